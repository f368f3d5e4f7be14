/*
 * Checks the file functions against the real Linux file system: reading, replacing, renaming,
 * removing, and querying kind, mode and times. Most tests lay out files, links, FIFOs or folders
 * in a temporary folder, run a table of cases over them, and then look at the disk itself as well
 * as at the returned value. That second look is what catches a replaced file with the wrong mode,
 * a leftover temporary file or a write that went through a link. The full-disk test needs root
 * because it mounts a file system of its own.
 */
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "platform/StagedReplace.h"
#include "support/TempDir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// Masks off the file type but keeps the set-user-ID, set-group-ID and sticky bits beside the nine
// permission bits: an st_mode of 0104755 gives 04755. A mask of 0777 would hide exactly the bits
// the replacement tests look for. A failed stat is reported and yields 0, since the struct starts
// zeroed.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Counts direct entries only, hidden ones included, so a temporary file left under whatever name
// shows up as one too many. What lies inside subfolders is not counted.
bool OnlyEntriesAre(const std::string& folder, std::size_t count) {
  std::size_t seen = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++seen;
  return seen == count;
}

TEST(FileSystemTest, BackslashPathsReachTheSameFiles) {
  TempDir dir;
  dir.Write("a/b.txt", "hello");
  std::string content;
  // Every slash is turned, those of the temporary folder's own path and the leading one too, so a
  // path such as /tmp/t/a/b.txt arrives as \tmp\t\a\b.txt. Converting only the last separator
  // would not be enough to find the file.
  const std::string windowsForm =
      platform::ReplaceChar(dir / "a\\b.txt", '/', '\\', platform::CodePage::Utf8);
  ASSERT_EQ(platform::ReadWholeFile(windowsForm, content), platform::ReadResult::Ok);
  EXPECT_EQ(content, "hello");
}

TEST(FileSystemTest, ReadWholeFileResults) {
  TempDir dir;
  dir.Write("empty", "");
  // The explicit length of 3 keeps the NUL and the b after it; built from the literal alone, the
  // string would end after the a.
  dir.Write("data", std::string("a\0b", 3));
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path;
    platform::ReadResult result;
    std::string content;
  };
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "fifo", dir / "to-fifo");
  std::filesystem::create_symlink(dir / "data", dir / "to-data");
  const Case cases[] = {
      {dir / "data", platform::ReadResult::Ok, std::string("a\0b", 3)},
      {dir / "to-data", platform::ReadResult::Ok, std::string("a\0b", 3)},
      {dir / "empty", platform::ReadResult::Ok, ""},
      {dir / "missing", platform::ReadResult::OpenFailed, ""},
      {dir / "folder", platform::ReadResult::OpenFailed, ""},
      // Never opened for reading, so no writer is waited for.
      {dir / "fifo", platform::ReadResult::OpenFailed, ""},
      {dir / "to-fifo", platform::ReadResult::OpenFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts non-empty so that the failing rows, which expect an empty string, prove that a failed
    // read clears what the caller passed in.
    std::string content = "stale";
    EXPECT_EQ(platform::ReadWholeFile(c.path, content), c.result);
    EXPECT_EQ(content, c.content);
  }
}

// Each object that may stand at one of the launcher's own names, beside a file outside that no
// open may reach through a link and a FIFO that no open may wait on.
TEST(FileSystemTest, OwnFilesOpenOnlyAsRegularFilesAtTheirOwnName) {
  TempDir dir;
  const std::string outside = dir.Write("outside.txt", "outside\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    bool isFile;  // what a file of the launcher's own would be; nothing there is created
  };
  // Each plant gets the full path to fill. The first row cuts the folder and its separator off
  // again, because dir.Write takes a name relative to the temporary folder.
  const Case cases[] = {
      {"a file",
       [&](const std::string& at) { dir.Write(at.substr(dir.path().size() + 1), "mine\n"); }, true},
      {"nothing", [](const std::string&) {}, false},
      {"a link to a file outside",
       [&](const std::string& at) { std::filesystem::create_symlink(outside, at); }, false},
      {"a link leading nowhere",
       [&](const std::string& at) { std::filesystem::create_symlink(dir / "elsewhere.txt", at); },
       false},
      {"a link to a FIFO",
       [&](const std::string& at) { std::filesystem::create_symlink(dir / "fifo", at); }, false},
      // The same file as the one outside: a write, or emptying it, would change that one.
      {"a hard link to a file outside",
       [&](const std::string& at) { std::filesystem::create_hard_link(outside, at); }, false},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
      {"a folder", [](const std::string& at) { std::filesystem::create_directory(at); }, false},
  };
  const platform::OwnFileMode modes[] = {platform::OwnFileMode::Read, platform::OwnFileMode::Append,
                                         platform::OwnFileMode::Truncate};
  int n = 0;
  for (const Case& c : cases) {
    for (const platform::OwnFileMode mode : modes) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(static_cast<int>(mode)));
      // A fresh name for each mode, because planting a link, FIFO or folder fails where something
      // already stands, and an earlier append or truncation would have changed the text the next
      // mode expects.
      const std::string path = dir / ("own" + std::to_string(n++));
      c.plant(path);
      const bool nothing = std::string(c.name) == "nothing";
      // Where nothing stands, Append and Truncate create the file while Read fails. Apart from
      // that, only the plain file opens, in all three modes.
      const bool opens = c.isFile || (nothing && mode != platform::OwnFileMode::Read);
      std::FILE* file = platform::OpenOwnFile(path, mode);
      EXPECT_EQ(file != nullptr, opens);
      if (file == nullptr) continue;
      if (mode == platform::OwnFileMode::Read) {
        char line[16] = {};
        EXPECT_NE(std::fgets(line, sizeof line, file), nullptr);
        EXPECT_STREQ(line, "mine\n");
      } else {
        EXPECT_GE(std::fputs("new\n", file), 0);
      }
      EXPECT_EQ(std::fclose(file), 0);
      // Appending gives "mine" and "new" on top of a planted file but just "new" where the open
      // created it; truncating gives "new" either way.
      const char* expected = mode == platform::OwnFileMode::Read       ? "mine\n"
                             : mode == platform::OwnFileMode::Truncate ? "new\n"
                             : nothing                                 ? "new\n"
                                                                       : "mine\nnew\n";
      EXPECT_EQ(ReadFile(path), expected);
    }
    // The bounded read gets an untouched plant of its own, since the truncating open above may
    // have replaced the text. The bound of 64 is far above the 5 bytes of "mine" and its line end,
    // so the outcome depends only on the kind of object.
    const std::string path = dir / ("own" + std::to_string(n++));
    c.plant(path);
    std::string content;
    EXPECT_EQ(platform::ReadOwnFile(path, content, 64) == platform::ReadResult::Ok, c.isFile);
  }
  // Checked once after all cases: the symbolic and hard links led here, so one write through
  // either would show. The line after it covers the dangling link, where a creating open that
  // followed the link would have made the missing target.
  EXPECT_EQ(ReadFile(outside), "outside\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.txt"));
}

// An own file is read only when it fits its bound, and one past it takes no memory for its
// size: a sparse file can claim gigabytes that the disk does not hold.
TEST(FileSystemTest, OwnFilesAreReadOnlyWithinTheirBound) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint64_t size;
    std::uint64_t limit;
    platform::ReadResult result;
  };
  // The sparse row is 3 * 2^30 = 3221225472 bytes, past what a 32-bit int holds, hence the ull
  // suffix.
  const Case cases[] = {
      {"empty", 0, 0, platform::ReadResult::Ok},
      {"exactly the bound", 4096, 4096, platform::ReadResult::Ok},
      {"one byte past it", 4097, 4096, platform::ReadResult::SizeFailed},
      {"a sparse 3 GiB file", 3ull << 30, 4096, platform::ReadResult::SizeFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, "");
    // Growing the empty file this way leaves a hole that reads as zeros, so the big row needs no
    // real disk space.
    std::filesystem::resize_file(path, c.size);
    std::string content = "left over";
    EXPECT_EQ(platform::ReadOwnFile(path, content, c.limit), c.result);
    // The 9 bytes of "left over" must be gone after a refusal as well, so a size of 0 is expected
    // there and not merely an unchanged string.
    EXPECT_EQ(content.size(), c.result == platform::ReadResult::Ok ? c.size : 0);
  }
}

TEST(FileSystemTest, ObjectAtNamesWhatStandsThereWithoutFollowingALink) {
  TempDir dir;
  dir.Write("file", "x");
  std::filesystem::create_hard_link(dir / "file", dir / "second name");
  dir.Write("single", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "socket";
  // sun_path is a fixed array and the path is copied with its terminating NUL, so the length must
  // stay strictly below the array's size. A very long temporary folder path stops the test here
  // instead of overrunning the array.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Binding is what creates the socket's entry in the folder. The entry outlives the descriptor,
  // so the listener can be closed before the table runs.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(listener);
  using platform::ObjectKind;
  // Both names of a hard-linked file count as LinkedFile, the first one too, because the link
  // count belongs to the file and not to a name. "single" has one name and shows the plain case.
  const std::pair<std::string, ObjectKind> cases[] = {
      {dir / "single", ObjectKind::File},
      {dir / "file", ObjectKind::LinkedFile},
      {dir / "second name", ObjectKind::LinkedFile},
      {dir / "folder", ObjectKind::Folder},
      {dir / "link", ObjectKind::Link},
      {dir / "fifo", ObjectKind::Fifo},
      {socketPath, ObjectKind::Socket},
      {"/dev/null", ObjectKind::Device},
      {dir / "missing", ObjectKind::Missing},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform::ObjectAt(path), kind);
  }
  // A link to a folder goes as a link; the folder stays.
  EXPECT_TRUE(platform::RemoveFile(dir / "link"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_FALSE(platform::RemoveFile(dir / "folder"));
}

TEST(FileSystemTest, RenameWithoutReplacingNeverReplaces) {
  TempDir dir;
  dir.Write("folder/held.txt", "held");
  dir.Write("file", "file");
  std::filesystem::create_directory(dir / "empty");
  EXPECT_FALSE(platform::RenameWithoutReplacing(dir / "folder", dir / "file"));
  // The telling case: plain rename() on POSIX lets a folder take the place of an empty folder, so
  // only a call that really refuses to replace fails here.
  EXPECT_FALSE(platform::RenameWithoutReplacing(dir / "folder", dir / "empty"));
  EXPECT_EQ(ReadFile(dir / "file"), "file");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
  ASSERT_TRUE(platform::RenameWithoutReplacing(dir / "folder", dir / "aside"));
  EXPECT_EQ(ReadFile(dir / "aside/held.txt"), "held");
  EXPECT_TRUE(platform::RemoveEmptyFolder(dir / "empty"));
  // "aside" now holds held.txt, so removing it must fail; the removal is not recursive.
  EXPECT_FALSE(platform::RemoveEmptyFolder(dir / "aside"));
}

// A new file from the server must never run with its owner's rights because the file it
// replaced could: every way a target is replaced keeps read, write and execute only.
TEST(FileSystemTest, ReplacedFilesNeverKeepASpecialBit) {
  TempDir dir;
  const std::string source = dir.Write("source", "new");
  struct Case {
    const char* name;
    mode_t targetMode;  // 0: no target yet
    mode_t sourceMode;
    std::function<bool(const std::string&)> replace;
    mode_t expected;
  };
  // The three lambdas give each way of replacing the same shape, so that one table can run them
  // all. They refer to source and read its mode when called, after the loop has set it.
  const auto copy = [&](const std::string& target) {
    return platform::CopyFileReplace(source, target);
  };
  const auto write = [&](const std::string& target) {
    return platform::WriteFileReplace(target, "new");
  };
  // The download takes over the mode the loop has just given source, so the sourceMode column
  // applies to staging as well. Staging has two steps, a file beside the target and then a rename
  // over it, and the mode is judged after both.
  const auto stage = [&](const std::string& target) {
    const std::string download = dir.Write("download", "new");
    ::chmod(download.c_str(), ModeOf(source));
    return platform::StageFile(download, target + ".new", target) &&
           platform::RenameOver(target + ".new", target);
  };
  // Where a target exists its own mode counts, less the special bits: 04755 becomes 0755 although
  // the source is 0644. Without a target the source's mode is reduced the same way, 06711 to 0711.
  // Writing has no source file, so its sourceMode has no effect.
  const Case cases[] = {
      {"copy over set-user-ID", 04755, 0644, copy, 0755},
      {"copy over set-group-ID and sticky", 03750, 0644, copy, 0750},
      {"copy of a set-user-ID source", 0, 04755, copy, 0755},
      {"write over set-group-ID", 02644, 0644, write, 0644},
      {"stage over set-user-ID", 04755, 0644, stage, 0755},
      {"stage of a set-user-ID download", 0, 06711, stage, 0711},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir / ("target" + std::to_string(n++));
    if (c.targetMode != 0) {
      dir.Write(target.substr(dir.path().size() + 1), "old");
      // The mode is set after the content is written, because writing to a file can make the
      // system drop its set-user-ID and set-group-ID bits.
      ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
    }
    ASSERT_EQ(::chmod(source.c_str(), c.sourceMode), 0);
    ASSERT_TRUE(c.replace(target));
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(ModeOf(target), c.expected);
  }
}

TEST(FileSystemTest, CopyReplacesContentAndKeepsTheTargetsPermissions) {
  TempDir dir;
  const std::string source = dir.Write("new", "new content");
  const std::string target = dir.Write("target", "old");
  ::chmod(source.c_str(), 0600);
  ::chmod(target.c_str(), 0751);
  // The modes differ on purpose: a copy that carried the source's mode along would leave 0600
  // instead of 0751.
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
  // Covers failures on both sides. In the last two rows the source is readable, so the copy fails
  // because of the target, when a temporary file could already have been made.
  const Case cases[] = {
      {dir / "missing", target},              // nothing to copy
      {dir / "folder", target},               // a folder is no source
      {source, dir / "folder"},               // a folder in the target's place stays
      {source, dir / "no/such/folder/file"},  // the target's folder is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    EXPECT_FALSE(platform::CopyFileReplace(c.source, c.target));
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  // Source, target and folder make three; a temporary file left by a failed copy would be a
  // fourth.
  EXPECT_TRUE(OnlyEntriesAre(dir.path(), 3));
}

TEST(FileSystemTest, WriteReplaceStoresExactBytesAndKeepsPermissions) {
  TempDir dir;
  const std::string target = dir.Write("main.htm", "old");
  ::chmod(target.c_str(), 0640);
  // Five bytes: a, NUL, b, CR and LF. They show that the content is neither cut at the NUL nor has
  // its line end translated.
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
  // The copy's source lives in a second temporary folder outside the mount, because its 1 MiB
  // would not fit into 64 KiB and the mount must hold nothing but the target.
  testing_support::TempDir source;
  const std::string big = source.Write("big", std::string(1 << 20, 'x'));
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes it
  // before the replacement starts.
  std::ofstream(target) << "old";
  const bool written = platform::WriteFileReplace(target, std::string(1 << 20, 'y'));
  const bool copied = platform::CopyFileReplace(big, target);
  // Everything is gathered into variables first and judged only after the unmount. An assertion
  // that returned early in between would leave the file system mounted inside a folder that is
  // about to be removed.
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
  // The child becomes the copied program. If that fails it leaves through _exit, so that it
  // neither runs the rest of the tests nor flushes the parent's buffered output a second time.
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(100 * 1000);  // let it start; the copy must work whether or not it has
  const std::string source = dir.Write("replacement", "#!/bin/sh\necho replaced\n");
  // Linux refuses to open a running program's file for writing (ETXTBSY), so overwriting in place
  // would fail; putting a new file under the name works and leaves the running one its old
  // content. The result is asserted only after the child is killed and reaped, or a failure would
  // leave it sleeping.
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
  // A file that is already gone counts as a failure, so a caller cannot read false as "still
  // there".
  EXPECT_FALSE(platform::RemoveFile(dir / "missing"));
  EXPECT_TRUE(platform::RemoveFile(file));
  EXPECT_FALSE(platform::PathExists(file));
}

TEST(FileSystemTest, SameFileFollowsLinksAndBackslashes) {
  TempDir dir;
  const std::string file = dir.Write("file", "same bytes");
  // Equal content under a separate file: it must compare as different, which rules out a
  // comparison by bytes.
  const std::string twin = dir.Write("twin", "same bytes");
  std::filesystem::create_hard_link(file, dir / "hard");
  std::filesystem::create_symlink(file, dir / "soft");
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::string other;
    bool same;
  };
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
    // Asked both ways round, so that a missing path gives false whether it comes first or second.
    EXPECT_EQ(platform::IsSameFile(c.other, file), c.same);
    EXPECT_EQ(platform::IsSameFile(file, c.other), c.same);
  }
}

TEST(FileSystemTest, AttributesMapToWriteBits) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  ::chmod(file.c_str(), 0644);
  // Read-only clears all three write bits, 0644 to 0444. Clearing the attribute below gives back
  // the owner's write bit only, 0444 to 0644 and not 0666.
  ASSERT_TRUE(platform::ApplyFileAttributes(file, platform::kAttributeReadOnly));
  EXPECT_EQ(ModeOf(file), 0444u);
  platform::FileStatus status;
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_TRUE(status.attributes & platform::kAttributeReadOnly);
  ASSERT_TRUE(platform::ApplyFileAttributes(file, 0));
  EXPECT_EQ(ModeOf(file), 0644u);
  // The leading 0100000 is the regular-file type as st_mode carries it; only the permission part,
  // 0755, may reach the file.
  ASSERT_TRUE(platform::SetFilePermissions(file, 0100755));
  EXPECT_EQ(ModeOf(file), 0755u);
}

TEST(FileSystemTest, TimesAreSetInWholeSecondsAndZeroLeavesThem) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  // The modification time comes first, the access time second; the 100 seconds between them would
  // expose a swap.
  ASSERT_TRUE(platform::SetFileTimes(file, 1000000000, 1000000100));
  platform::FileStatus status;
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_EQ(status.modified, 1000000000);
  EXPECT_EQ(status.accessed, 1000000100);
  // Zero means "leave as it is", so the modification time must still be the one set above, not
  // 1970.
  ASSERT_TRUE(platform::SetFileTimes(file, 0, 5));
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_EQ(status.modified, 1000000000);
}

TEST(FileSystemTest, SplitPathGivesTheFolderWithItsSeparator) {
  struct Case {
    std::string path;
    std::string folder;
  };
  // The folder keeps its last separator, of either kind, so that folder plus name gives the path
  // again. A bare name has an empty folder, and the root is its own folder.
  const Case cases[] = {
      {"/a/b/c.zip", "/a/b/"},
      {"data\\x.dat", "data\\"},
      {"name", ""},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The drive starts as "x" because it must be emptied, not just left alone.
    std::string drive = "x", folder;
    platform::SplitPath(c.path, drive, folder);
    EXPECT_EQ(drive, "");
    EXPECT_EQ(folder, c.folder);
  }
}

TEST(FileSystemTest, ModuleFileNameIsThisExecutable) {
  const std::string exe = platform::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  // The expected path has its links resolved, so a path that still ran through a symbolic link
  // would not match.
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
}

}  // namespace
