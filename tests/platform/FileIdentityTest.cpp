// The identity of a file as the digest cache records it, on the system's real file system:
// every change that leaves the content's size and modification time as they were still shows
// in the change time or the file id. Built for Linux and for Windows (run under wine64).
#include "platform/FileIdentity.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace {

using platform::FileIdentity;
using testing_support::TempDir;

constexpr std::int64_t kNanosecondsPerSecond = 1000000000LL;

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sets the file's modification time to `nanoseconds` since 1970, as `touch -r` would.
bool SetModified(const std::string& path, std::int64_t nanoseconds) {
#ifdef _WIN32
  constexpr std::int64_t kEpochDifferenceTicks = 116444736000000000LL;
  const std::uint64_t ticks = static_cast<std::uint64_t>(nanoseconds / 100 + kEpochDifferenceTicks);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  HANDLE file =
      ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool set = ::SetFileTime(file, nullptr, nullptr, &time);
  ::CloseHandle(file);
  return set;
#else
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
  times[1].tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity identity;
  EXPECT_TRUE(platform::IdentityOfFile(path, identity)) << path;
  return identity;
}

// Long enough for a clock that steps coarsely to move on.
void LetTheClockMove() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(FileIdentityTest, AFileIsKnownByItsSizeTimesAndIdAndTheOpenFileIsTheSame) {
  TempDir dir;
  const std::string path = dir.Write("a.bin", "0123456789");
  const FileIdentity first = IdentityOf(path);
  EXPECT_EQ(first.size, 10u);
  // Nanoseconds since 1970: within a minute of now.
  EXPECT_LT(std::abs(first.modified - NowNanoseconds()), 60 * kNanosecondsPerSecond);
  EXPECT_EQ(IdentityOf(path), first);

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> open(platform::OpenFileToRead(path),
                                                       &std::fclose);
  ASSERT_NE(open, nullptr);
  FileIdentity ofOpen;
  ASSERT_TRUE(platform::IdentityOfOpenFile(open.get(), ofOpen));
  EXPECT_EQ(ofOpen, first);
}

// What each change leaves of the identity: a change of the same size with the modification
// time set back still moves the change time, and a file renamed over the name is another file.
TEST(FileIdentityTest, EveryChangeShowsWhateverItLeavesAsItWas) {
  TempDir dir;
  const std::string path = dir.Write("a.bin", "0123456789");
  const FileIdentity before = IdentityOf(path);
  ASSERT_NE(before.changed, 0) << "the system gives no change time";
  LetTheClockMove();

  dir.Write("a.bin", "abcdefghij");
  ASSERT_TRUE(SetModified(path, before.modified));
  const FileIdentity touched = IdentityOf(path);
  EXPECT_EQ(touched.size, before.size);
  EXPECT_EQ(touched.modified, before.modified);
  EXPECT_EQ(touched.file, before.file);
  EXPECT_GT(touched.changed, before.changed);
  EXPECT_NE(touched, before);

  const std::string other = dir.Write("b.bin", "0123456789");
  ASSERT_TRUE(SetModified(other, before.modified));
  std::filesystem::rename(other, path);
  const FileIdentity renamed = IdentityOf(path);
  EXPECT_EQ(renamed.size, before.size);
  EXPECT_EQ(renamed.modified, before.modified);
  EXPECT_NE(renamed.file, before.file);
  EXPECT_EQ(renamed.volume, before.volume);
}

TEST(FileIdentityTest, OnlyARegularFileHasAFileIdentityAndOnlyAFolderAFolderIdentity) {
  TempDir dir;
  const std::string file = dir.Write("f.txt", "x");
  FileIdentity identity;
  identity.size = 12345;
  EXPECT_FALSE(platform::IdentityOfFile(dir.path(), identity));
  EXPECT_FALSE(platform::IdentityOfFile(dir / "missing", identity));
  EXPECT_FALSE(platform::IdentityOfFolder(file, identity));
  EXPECT_EQ(identity.size, 12345u);  // untouched by a failure
  ASSERT_TRUE(platform::IdentityOfFolder(dir.path(), identity));
  EXPECT_EQ(identity.volume, IdentityOf(file).volume);
  EXPECT_NE(identity.file, IdentityOf(file).file);
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(platform::IdentityOfFile(dir / "fifo", identity));
  // Opened without waiting for a writer, and refused.
  EXPECT_EQ(platform::OpenFileToRead(dir / "fifo"), nullptr);
#endif
  EXPECT_EQ(platform::OpenFileToRead(dir.path()), nullptr);
}

}  // namespace
