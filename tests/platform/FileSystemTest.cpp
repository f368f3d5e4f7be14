#include "platform/FileSystem.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool OnlyEntriesAre(const std::string& folder, std::size_t count) {
  std::size_t seen = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++seen;
  return seen == count;
}

TEST(FileSystemTest, BackslashPathsReachTheSameFiles) {
  TempDir dir;
  dir.Write("a/b.txt", "hello");
  std::string content;
  const std::string windowsForm = platform::ReplaceChar(dir / "a\\b.txt", '/', '\\',
                                                        platform::CodePage::Utf8);
  ASSERT_EQ(platform::ReadWholeFile(windowsForm, content), platform::ReadResult::Ok);
  EXPECT_EQ(content, "hello");
}

TEST(FileSystemTest, ReadWholeFileResults) {
  TempDir dir;
  dir.Write("empty", "");
  dir.Write("data", std::string("a\0b", 3));
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path;
    platform::ReadResult result;
    std::string content;
  };
  const Case cases[] = {
      {dir / "data", platform::ReadResult::Ok, std::string("a\0b", 3)},
      {dir / "empty", platform::ReadResult::Ok, ""},
      {dir / "missing", platform::ReadResult::OpenFailed, ""},
      {dir / "folder", platform::ReadResult::OpenFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string content = "stale";
    EXPECT_EQ(platform::ReadWholeFile(c.path, content), c.result);
    EXPECT_EQ(content, c.content);
  }
}

TEST(FileSystemTest, CopyReplacesContentAndKeepsTheTargetsPermissions) {
  TempDir dir;
  const std::string source = dir.Write("new", "new content");
  const std::string target = dir.Write("target", "old");
  ::chmod(source.c_str(), 0600);
  ::chmod(target.c_str(), 0751);
  ASSERT_TRUE(platform::CopyFileReplace(source, target));
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ModeOf(target), 0751u);
  EXPECT_TRUE(OnlyEntriesAre(dir.path(), 2)) << "no temporary file may be left";
}

TEST(FileSystemTest, CopyToANewTargetTakesTheSourcesPermissions) {
  TempDir dir;
  const std::string source = dir.Write("tool", "#!/bin/sh\n");
  ::chmod(source.c_str(), 0755);
  ASSERT_TRUE(platform::CopyFileReplace(source, dir / "copy"));
  EXPECT_EQ(ModeOf(dir / "copy"), 0755u);
  EXPECT_EQ(ReadFile(dir / "copy"), "#!/bin/sh\n");
}

TEST(FileSystemTest, FailedCopyLeavesTheTargetAndNoLitter) {
  TempDir dir;
  const std::string source = dir.Write("source", "new");
  const std::string target = dir.Write("target", "old");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string source;
    std::string target;
  };
  const Case cases[] = {
      {dir / "missing", target},               // nothing to copy
      {dir / "folder", target},                // a folder is no source
      {source, dir / "folder"},                // a folder in the target's place stays
      {source, dir / "no/such/folder/file"},   // the target's folder is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    EXPECT_FALSE(platform::CopyFileReplace(c.source, c.target));
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_TRUE(OnlyEntriesAre(dir.path(), 3));
}

TEST(FileSystemTest, WriteReplaceStoresExactBytesAndKeepsPermissions) {
  TempDir dir;
  const std::string target = dir.Write("main.htm", "old");
  ::chmod(target.c_str(), 0640);
  const std::string content("a\0b\r\n", 5);
  ASSERT_TRUE(platform::WriteFileReplace(target, content));
  EXPECT_EQ(ReadFile(target), content);
  EXPECT_EQ(ModeOf(target), 0640u);
  ASSERT_TRUE(platform::WriteFileReplace(dir / "new.htm", "x"));
  EXPECT_EQ(ModeOf(dir / "new.htm"), 0644u);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(platform::WriteFileReplace(dir / "folder", "x"));
  EXPECT_TRUE(OnlyEntriesAre(dir.path(), 3));
}

// A small file system of its own shows what a full disk does to a replacement: the old file
// stays whole and no temporary file is left. Mounting needs root, which the test runs as.
TEST(FileSystemTest, FullDiskLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string mount = dir / "small";
  std::filesystem::create_directory(mount);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=64k tmpfs " + mount).c_str()), 0)
      << "mounting a tmpfs needs root";
  const std::string target = mount + "/file";
  testing_support::TempDir source;
  const std::string big = source.Write("big", std::string(1 << 20, 'x'));
  std::ofstream(target) << "old";
  const bool written = platform::WriteFileReplace(target, std::string(1 << 20, 'y'));
  const bool copied = platform::CopyFileReplace(big, target);
  const std::string after = ReadFile(target);
  const bool clean = OnlyEntriesAre(mount, 1);
  std::system(("umount " + mount).c_str());
  EXPECT_FALSE(written);
  EXPECT_FALSE(copied);
  EXPECT_EQ(after, "old");
  EXPECT_TRUE(clean);
}

TEST(FileSystemTest, CopyOverARunningExecutable) {
  TempDir dir;
  const std::string program = dir / "sleeper";
  std::filesystem::copy_file("/bin/sleep", program);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(100 * 1000);  // let it start; the copy must work whether or not it has
  const std::string source = dir.Write("replacement", "#!/bin/sh\necho replaced\n");
  const bool copied = platform::CopyFileReplace(source, program);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(copied);
  EXPECT_EQ(ReadFile(program), "#!/bin/sh\necho replaced\n");
}

TEST(FileSystemTest, DeleteAndExistence) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_TRUE(platform::PathExists(file));
  EXPECT_TRUE(platform::PathExists(dir / "folder"));
  EXPECT_FALSE(platform::PathExists(dir / "missing"));
  EXPECT_FALSE(platform::RemoveFile(dir / "folder"));
  EXPECT_FALSE(platform::RemoveFile(dir / "missing"));
  EXPECT_TRUE(platform::RemoveFile(file));
  EXPECT_FALSE(platform::PathExists(file));
}

TEST(FileSystemTest, SameFileFollowsLinksAndBackslashes) {
  TempDir dir;
  const std::string file = dir.Write("file", "same bytes");
  const std::string twin = dir.Write("twin", "same bytes");
  std::filesystem::create_hard_link(file, dir / "hard");
  std::filesystem::create_symlink(file, dir / "soft");
  std::filesystem::create_directory(dir / "sub");
  struct Case { std::string other; bool same; };
  const Case cases[] = {
      {file, true},
      {dir / "hard", true},
      {dir / "soft", true},
      {dir / "sub/../file", true},
      {platform::ReplaceChar(file, '/', '\\', platform::CodePage::Utf8), true},
      {twin, false},
      {dir / "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(platform::IsSameFile(c.other, file), c.same);
    EXPECT_EQ(platform::IsSameFile(file, c.other), c.same);
  }
}

TEST(FileSystemTest, AttributesMapToWriteBits) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(platform::ApplyFileAttributes(file, platform::kAttributeReadOnly));
  EXPECT_EQ(ModeOf(file), 0444u);
  platform::FileStatus status;
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_TRUE(status.attributes & platform::kAttributeReadOnly);
  ASSERT_TRUE(platform::ApplyFileAttributes(file, 0));
  EXPECT_EQ(ModeOf(file), 0644u);
  ASSERT_TRUE(platform::SetFilePermissions(file, 0100755));
  EXPECT_EQ(ModeOf(file), 0755u);
}

TEST(FileSystemTest, TimesAreSetInWholeSecondsAndZeroLeavesThem) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  ASSERT_TRUE(platform::SetFileTimes(file, 1000000000, 1000000100));
  platform::FileStatus status;
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_EQ(status.modified, 1000000000);
  EXPECT_EQ(status.accessed, 1000000100);
  ASSERT_TRUE(platform::SetFileTimes(file, 0, 5));
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_EQ(status.modified, 1000000000);
}

TEST(FileSystemTest, SplitPathGivesTheFolderWithItsSeparator) {
  struct Case { std::string path; std::string folder; };
  const Case cases[] = {
      {"/a/b/c.zip", "/a/b/"},
      {"data\\x.dat", "data\\"},
      {"name", ""},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string drive = "x", folder;
    platform::SplitPath(c.path, drive, folder);
    EXPECT_EQ(drive, "");
    EXPECT_EQ(folder, c.folder);
  }
}

TEST(FileSystemTest, ModuleFileNameIsThisExecutable) {
  const std::string exe = platform::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
}

}  // namespace
