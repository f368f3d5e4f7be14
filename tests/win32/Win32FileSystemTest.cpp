// The Win32 file layer on a real (Wine) file system: whole-or-nothing replacement, read-only
// and running targets, missing folders, the zip reader's causes from GetLastError, file
// identity, times and attributes, and names of any characters and any length.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "digest/Md5Digest.h"
#include "platform/CFile.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/InstallationLock.h"
#include "platform/StagedReplace.h"
#include "platform/win32/WideText.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "update/ProgramFolder.h"

namespace {

using platform::CFile;
using platform::CFileException;
using testing_support::ReadFile;
using testing_support::TempDir;

// Directory iteration gives no fixed order, so the names are sorted and can be compared with a
// literal list. Comparing the whole list, not looking for one name, is what exposes a stray
// temporary file.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Ask only about a file known to exist: on failure GetFileAttributesA returns
// INVALID_FILE_ATTRIBUTES, which has all bits set, and a masked test would then read every
// attribute as present.
DWORD Attributes(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }

class Win32FileLayerTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so every test has a TempDir object of its
  // own. The exact folder listings below count on no other test's files being in it.
  TempDir dir_;
};

TEST_F(Win32FileLayerTest, ReplacementIsWholeAndLeavesNoTemporaryFile) {
  // The source is far longer than the three bytes of "old", so a target cut short or left partly
  // old would differ in size as well as in content.
  const std::string source = dir_.Write("new.bin", std::string(200000, 'n'));
  struct Case {
    const char* name;
    bool exists;
    DWORD attributes;
  };
  // Each pass ends by resetting the attributes and deleting target.bin, because DeleteFileA
  // refuses a read-only file. The next case can then build its own starting state, and the listing
  // check sees no leftovers.
  for (const Case& c :
       {Case{"new target", false, 0}, Case{"ordinary target", true, 0},
        Case{"read-only target", true, FILE_ATTRIBUTE_READONLY},
        Case{"hidden read-only target", true, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}}) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_ / "target.bin";
    if (c.exists) {
      dir_.Write("target.bin", "old");
      if (c.attributes != 0) {
        ASSERT_TRUE(::SetFileAttributesA(target.c_str(), c.attributes));
      }
    }
    // A plain CopyFileA onto an existing hidden or read-only file fails with access denied, so
    // these cases succeed only if the replacement deals with the old file's attributes itself.
    ASSERT_TRUE(platform::CopyFileReplace(source, target));
    EXPECT_EQ(ReadFile(target), std::string(200000, 'n'));
    // The old file's attributes stay with the name.
    if (c.attributes != 0) {
      EXPECT_EQ(Attributes(target) & c.attributes, c.attributes);
    }
    // The target's content is checked before this; here the folder must hold the source and the
    // target and nothing else, whatever intermediate name the copy used.
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"new.bin", "target.bin"}));

    // The target still carries the case's attributes here, so the write is tried against a
    // read-only or hidden file too. It also shrinks the file from 200000 bytes to 7, where an
    // overwrite in place without truncation would leave a tail.
    ASSERT_TRUE(platform::WriteFileReplace(target, "written"));
    EXPECT_EQ(ReadFile(target), "written");
    ::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(target.c_str());
  }
}

TEST_F(Win32FileLayerTest, FailedReplacementLeavesTheTargetAsItWas) {
  const std::string source = dir_.Write("new.bin", "new");
  const std::string target = dir_.Write("target.bin", "old");
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::string source;
    std::string target;
  };
  // Each case breaks a different part of the replacement: the place to write to, the data to read,
  // and the kind of object being replaced. The checks in the loop are the same for all, so
  // target.bin must survive even the cases that do not name it.
  const Case cases[] = {
      {"target in a missing folder", source, dir_ / "missing/target.bin"},
      {"missing source", dir_ / "none.bin", target},
      {"folder in the target's place", source, dir_ / "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::CopyFileReplace(c.source, c.target));
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_TRUE(platform::IsDirectory(dir_ / "folder"));
    // The exact list shows two things at once: no temporary file stays behind after a failure, and
    // the missing folder was not created on the way.
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"folder", "new.bin", "target.bin"}));
  }
  EXPECT_FALSE(platform::WriteFileReplace(dir_ / "missing/x", "x"));
  EXPECT_FALSE(platform::PathExists(dir_ / "missing"));
}

// The running file is moved aside, and stays there while it runs: it goes with the first
// RemoveMovedAside after the program has ended.
TEST_F(Win32FileLayerTest, RunningProgramIsReplacedByMovingItAside) {
  // A copy of this very program, running, as the launcher's own .exe is during an update.
  const std::string program = dir_ / "running.exe";
  ASSERT_TRUE(::CopyFileA(platform::ExecutablePath().c_str(), program.c_str(), FALSE));
  // The path is quoted because CreateProcessA gets no separate application name and would split an
  // unquoted path at a space. GoogleTest skips DISABLED_ tests unless told otherwise, hence the
  // extra flag. The child sleeps 20 seconds, so it ends by itself even if an assertion leaves this
  // test early.
  std::string command =
      "\"" + program + "\" --gtest_also_run_disabled_tests --gtest_filter=*DISABLED_StayAlive";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &process));
  ::Sleep(500);
  // A wait of zero milliseconds only asks for the state: WAIT_TIMEOUT means the child is still
  // running. Had it already exited, its file would no longer be in use and the replacement below
  // would prove nothing.
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 0), WAIT_TIMEOUT);

  // Windows refuses to write to or delete the image of a running process but lets it be renamed,
  // which is what makes room for the new content under the old name.
  EXPECT_TRUE(platform::WriteFileReplace(program, "new release"));
  EXPECT_EQ(ReadFile(program), "new release");
  const std::string aside = program + platform::kMovedAsideSuffix;
  EXPECT_TRUE(platform::PathExists(aside));
  // The child still runs from the moved file, so this call must leave it in place without harm;
  // the same call is repeated once the process is gone.
  platform::RemoveMovedAside(program);
  EXPECT_TRUE(platform::PathExists(aside));

  ::TerminateProcess(process.hProcess, 0);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // TerminateProcess returns before the process has ended, so the wait on its handle has to come
  // before this call. Without it the image could still be in use and the removal could fail by
  // timing.
  platform::RemoveMovedAside(program);
  EXPECT_FALSE(platform::PathExists(aside));
  EXPECT_EQ(ReadFile(program), "new release");
}

// Run only by the test above, in a copy of this program.
TEST(Win32FileLayerHelper, DISABLED_StayAlive) { ::Sleep(20000); }

TEST_F(Win32FileLayerTest, OpenFailuresCarryTheirCause) {
  const std::string file = dir_.Write("held.bin", "x");
  std::filesystem::create_directory(dir_ / "folder");
  // Held open for writing with no sharing, as another program writing it would.
  const HANDLE held = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case {
    const char* name;
    std::string path;
    CFile::OpenMode mode;
    CFileException::Cause cause;
  };
  // The first two rows differ only in what is missing: the system reports a missing last component
  // as file not found, and a missing folder above it as path not found. Opening a folder as a
  // plain file is reported as access denied.
  const Case cases[] = {
      {"missing file", dir_ / "none.zip", CFile::modeRead, CFileException::fileNotFound},
      {"missing folder", dir_ / "none/x.zip", CFile::modeRead, CFileException::badPath},
      {"create in a missing folder", dir_ / "none/x.bin", CFile::modeCreateWrite,
       CFileException::badPath},
      {"file another program writes", file, CFile::modeRead, CFileException::sharingViolation},
      {"folder", dir_ / "folder", CFile::modeRead, CFileException::accessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CFile opened(c.path, c.mode);
      // Reached only if the constructor did not throw. The failure is recorded and the loop goes
      // on, so the remaining cases are still tried.
      ADD_FAILURE() << "opened";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.cause(), c.cause);
      // The exception names the absolute path even when the caller's spelling was different, and
      // the description puts that path and a colon before the cause.
      EXPECT_EQ(e.path(), platform::AbsolutePath(c.path));
      EXPECT_NE(e.Describe().find(e.path() + ": "), std::string::npos);
    }
  }
  std::string content;
  // The same file is read twice, first while the exclusive handle is open and then after it is
  // closed. The second result shows that the handle alone caused the first failure.
  EXPECT_EQ(platform::ReadWholeFile(file, content), platform::ReadResult::OpenFailed);
  ::CloseHandle(held);
  EXPECT_EQ(platform::ReadWholeFile(file, content), platform::ReadResult::Ok);
  EXPECT_EQ(content, "x");
}

TEST_F(Win32FileLayerTest, WrittenFileReadsBackAndSeeks) {
  const std::string path = dir_ / "out.bin";
  {
    CFile out(path, CFile::modeCreateWrite);
    out.Write("0123456789", 10);
    out.Close();
  }
  CFile in(path, CFile::modeRead);
  EXPECT_EQ(in.GetLength(), 10u);
  EXPECT_EQ(in.SeekFromStart(4), 4u);
  char buffer[16] = {};
  // From offset 4 of 10 bytes there are 6 left, so a request for 16 returns 6 and is not an error.
  // The buffer was zeroed, so the bytes after "456789" end the string.
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 6u);
  EXPECT_EQ(std::string(buffer), "456789");
  in.Close();

  // A new file is made only where nothing is: what is there stays as it was.
  const std::string fresh = dir_ / "fresh.bin";
  {
    CFile out(fresh, CFile::modeCreateNew);
    // There is no Close here, unlike in the first block: leaving the scope has to close the file
    // before its content is read back.
    out.Write("new", 3);
  }
  EXPECT_EQ(ReadFile(fresh), "new");
  std::filesystem::create_directory(dir_ / "folder");
  for (const std::string& taken : {path, fresh, dir_ / "folder"}) {
    SCOPED_TRACE(taken);
    EXPECT_THROW(CFile(taken, CFile::modeCreateNew), CFileException);
  }
  EXPECT_EQ(ReadFile(path), "0123456789");
  EXPECT_EQ(ReadFile(fresh), "new");
}

TEST_F(Win32FileLayerTest, SameFileByVolumeAndIndex) {
  const std::string file = dir_.Write("a.bin", "a");
  const std::string other = dir_.Write("b.bin", "b");
  ASSERT_TRUE(::CreateHardLinkA((dir_ / "link.bin").c_str(), file.c_str(), nullptr));
  // The second spelling differs in letter case and has an extra "." component, so comparing the
  // texts would call these two files. The hard link is the stronger case: a wholly different name
  // with the same volume and file index.
  EXPECT_TRUE(platform::IsSameFile(file, dir_.path() + "\\.\\A.BIN"));
  EXPECT_TRUE(platform::IsSameFile(file, dir_ / "link.bin"));
  EXPECT_FALSE(platform::IsSameFile(file, other));
  // A path that cannot be opened counts as a different file; the answer is false, with no error to
  // handle.
  EXPECT_FALSE(platform::IsSameFile(file, dir_ / "none.bin"));
}

TEST_F(Win32FileLayerTest, TimesAndAttributes) {
  const std::string file = dir_.Write("t.bin", "t");
  // The two times differ on purpose, so that swapping modified and accessed, on setting or on
  // reading back, would show.
  ASSERT_TRUE(platform::SetFileTimes(file, 1000000000, 1100000000));
  platform::FileStatus status;
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_EQ(status.modified, 1000000000);
  EXPECT_EQ(status.accessed, 1100000000);

  ASSERT_TRUE(platform::ApplyFileAttributes(file, platform::kAttributeReadOnly));
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_TRUE(status.attributes & platform::kAttributeReadOnly);
  // Removal does not override the read-only attribute. A caller that means to delete such a file
  // has to clear the attribute first, as the next step does.
  EXPECT_FALSE(platform::RemoveFile(file));
  ASSERT_TRUE(platform::ApplyFileAttributes(file, 0));
  ASSERT_TRUE(platform::GetFileStatus(file, status));
  EXPECT_FALSE(status.attributes & platform::kAttributeReadOnly);
  // A POSIX mode without write bits is the one thing Windows keeps of it.
  ASSERT_TRUE(platform::SetFilePermissions(file, 0555));
  EXPECT_TRUE(Attributes(file) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(platform::SetFilePermissions(file, 0755));
  EXPECT_FALSE(Attributes(file) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(platform::RemoveFile(file));
  // The file is already gone, and removing a missing file reports false, not success.
  EXPECT_FALSE(platform::RemoveFile(file));
}

TEST_F(Win32FileLayerTest, ArchivedModesKeepOnlyTheReadOnlyBit) {
  const std::string file = dir_.Write("a.bin", "a");
  struct Case {
    std::uint32_t mode;
    // In each row this is true exactly when the mode has no write bit: 0755 & 0222 is 0200, so the
    // file is writable, while 0555 & 0222 is 0, so it is read-only. The bits above the
    // permissions, as in 0100444 or 07555, do not change the result.
    bool readOnly;
  };
  // Whatever the file was before: each mode is applied from the opposite state.
  const Case cases[] = {{0644, false},   {0444, true},   {0555, true},  {0755, false},
                        {0100444, true}, {04777, false}, {07555, true}, {0200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    ASSERT_TRUE(platform::ApplyFileAttributes(file, c.readOnly ? 0 : platform::kAttributeReadOnly));
    ASSERT_TRUE(platform::ApplyArchivedPermissions(file, c.mode));
    EXPECT_EQ((Attributes(file) & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
  }
  ASSERT_TRUE(platform::ApplyFileAttributes(file, 0));
  EXPECT_FALSE(platform::ApplyArchivedPermissions(dir_ / "none.bin", 0644));
}

TEST_F(Win32FileLayerTest, OnlyFilesAreRegularAndFreeSpaceIsTheVolumes) {
  const std::string file = dir_.Write("r.bin", "r");
  std::filesystem::create_directory(dir_ / "folder");
  const struct {
    const char* name;
    std::string path;
    bool regular;
  } cases[] = {
      {"file", file, true},
      {"read-only file", dir_.Write("ro.bin", "r"), true},
      {"folder", dir_ / "folder", false},
      {"missing", dir_ / "none.bin", false},
      {"console device", "CONIN$", false},
      {"null device", "NUL", false},
  };
  // The file ro.bin was created while the table above was being initialised, so its attribute can
  // be set only now, before the loop asks about it.
  ASSERT_TRUE(platform::ApplyFileAttributes(dir_ / "ro.bin", platform::kAttributeReadOnly));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CONIN$ and NUL can be opened like files under Win32, so being able to open a name is not
    // enough to call it regular.
    EXPECT_EQ(platform::IsRegularFile(c.path), c.regular);
  }
  ASSERT_TRUE(platform::ApplyFileAttributes(dir_ / "ro.bin", 0));

  // Asked for a file not yet there, as before a download: the free bytes of its folder's volume.
  ULARGE_INTEGER available{};
  ASSERT_TRUE(::GetDiskFreeSpaceExA(dir_.path().c_str(), &available, nullptr, nullptr));
  const std::int64_t free = platform::FreeSpace(dir_ / "folder/new.bin");
  EXPECT_GT(free, 0);
  const std::int64_t expected = static_cast<std::int64_t>(available.QuadPart);
  // Other programs may write to or free space on the volume between the two queries, so the values
  // need only agree to within 64 MiB (64 << 20 = 67108864 bytes).
  EXPECT_LT(free > expected ? free - expected : expected - free, 64LL << 20);
  // With no folder to ask about, the answer is -1, which a caller can tell from 0, a full volume.
  EXPECT_EQ(platform::FreeSpace(dir_ / "none/deeper/new.bin"), -1);
}

// The launcher's own files and its lock: only a file on a disk at the name itself, and with
// no other name, is opened; a folder, a device name or a second name of a file elsewhere fails
// at once.
TEST_F(Win32FileLayerTest, OwnFilesAndTheLockTakeOnlyAFileOnADisk) {
  const std::string file = dir_.Write("own.log", "mine\n");
  std::filesystem::create_directory(dir_ / "folder");
  const std::string outside = dir_.Write("outside.txt", "outside\n");
  // After this both outside.txt and linked.log are names of one file with a link count of 2. That
  // is how the link can be recognised from the file itself, although it looks like an ordinary
  // one.
  std::filesystem::create_hard_link(outside, dir_ / "linked.log");
  const struct {
    const char* name;
    std::string path;
    bool isFile;
  } cases[] = {
      {"file", file, true},
      {"folder", dir_ / "folder", false},
      {"null device", "NUL", false},
      {"hard link to a file elsewhere", dir_ / "linked.log", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening in either mode and closing again must change nothing: own.log is expected below to
    // hold its first line and just the one appended to it.
    for (const platform::OwnFileMode mode :
         {platform::OwnFileMode::Read, platform::OwnFileMode::Append}) {
      std::FILE* stream = platform::OpenOwnFile(c.path, mode);
      EXPECT_EQ(stream != nullptr, c.isFile);
      if (stream != nullptr) std::fclose(stream);
    }
    std::string content;
    EXPECT_EQ(platform::ReadOwnFile(c.path, content, 64) == platform::ReadResult::Ok, c.isFile);
    platform::InstallationLock lock;
    EXPECT_EQ(lock.Acquire(c.path, 0), c.isFile);
    if (!c.isFile) {
      EXPECT_EQ(lock.LastFailure(), platform::InstallationLock::Failure::NotAFile);
    }
  }
  // Append creates a missing file, while for an existing one it keeps what is there and adds at
  // the end.
  std::FILE* appended = platform::OpenOwnFile(dir_ / "new.log", platform::OwnFileMode::Append);
  ASSERT_NE(appended, nullptr);
  std::fputs("line\n", appended);
  std::fclose(appended);
  appended = platform::OpenOwnFile(file, platform::OwnFileMode::Append);
  ASSERT_NE(appended, nullptr);
  std::fputs("more\n", appended);
  std::fclose(appended);
  EXPECT_EQ(ReadFile(dir_ / "new.log"), "line\n");
  EXPECT_EQ(ReadFile(file), "mine\nmore\n");
  // Never emptied through the second name either, and never read past its bound.
  EXPECT_EQ(platform::OpenOwnFile(dir_ / "linked.log", platform::OwnFileMode::Truncate), nullptr);
  EXPECT_EQ(ReadFile(outside), "outside\n");
  std::string content;
  // The file now holds "mine\n" and "more\n", 5 + 5 = 10 bytes. A bound of 9 is refused with
  // nothing handed over, and a bound of 10 is accepted, so the limit is inclusive.
  EXPECT_EQ(platform::ReadOwnFile(file, content, 9), platform::ReadResult::SizeFailed);
  EXPECT_EQ(content, "");
  EXPECT_EQ(platform::ReadOwnFile(file, content, 10), platform::ReadResult::Ok);
  EXPECT_EQ(platform::ObjectAt(dir_ / "linked.log"), platform::ObjectKind::LinkedFile);

  EXPECT_EQ(platform::ObjectAt(file), platform::ObjectKind::File);
  EXPECT_EQ(platform::ObjectAt(dir_ / "folder"), platform::ObjectKind::Folder);
  EXPECT_EQ(platform::ObjectAt(dir_ / "none"), platform::ObjectKind::Missing);
  // An existing name at the destination makes the rename fail, and the file there keeps its
  // content; the rename to a free name that follows succeeds.
  EXPECT_FALSE(platform::RenameWithoutReplacing(dir_ / "folder", file));
  EXPECT_EQ(ReadFile(file), "mine\nmore\n");
  ASSERT_TRUE(platform::RenameWithoutReplacing(dir_ / "folder", dir_ / "folder.aside"));
  EXPECT_TRUE(platform::RemoveEmptyFolder(dir_ / "folder.aside"));
  EXPECT_FALSE(platform::RemoveEmptyFolder(file));

  // Both spellings of one file resolve to one absolute name; a missing one to none.
  const std::string resolved = platform::ResolvedPath(file);
  // "\own.log" is 8 characters long. Without this check a shorter result, such as the empty string
  // for a missing file, would make size() - 8 wrap round and substr throw.
  ASSERT_GT(resolved.size(), 8u);
  EXPECT_EQ(resolved, platform::ResolvedPath(dir_.path() + "/./own.log"));
  EXPECT_EQ(resolved.substr(resolved.size() - 8), "\\own.log");
  EXPECT_EQ(platform::ResolvedPath(dir_ / "none"), "");
}

TEST_F(Win32FileLayerTest, LastErrorTextIsTheSystemsWordsForTheLatestFailure) {
  EXPECT_FALSE(platform::RemoveFile(dir_ / "none.bin"));
  const std::string missing = platform::LastErrorText();
  EXPECT_FALSE(platform::CreateFolder(dir_ / "none/deeper"));
  const std::string noPath = platform::LastErrorText();
  // Calls that succeed in between, and what they leave in GetLastError, change nothing.
  std::filesystem::create_directory(dir_ / "folder");
  EXPECT_FALSE(platform::CreateFolder(dir_ / "folder"));
  const std::string exists = platform::LastErrorText();
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_TRUE(platform::PathExists(dir_ / "folder"));
  // The text belongs to the last failed call of the layer and is not looked up from GetLastError
  // when asked for. Clearing the system's error code and a successful PathExists therefore both
  // leave it as it was.
  EXPECT_EQ(platform::LastErrorText(), exists);
  for (const std::string& text : {missing, noPath, exists}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("system error"), std::string::npos);
    // System messages usually end in a full stop and a line break; both must be stripped so that
    // the text can stand inside a log line.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');
  }
  EXPECT_NE(missing, noPath);
  EXPECT_NE(missing, exists);
}

TEST(Win32ClockTest, LocalTimestampIsLocalTimeWithItsOffset) {
  SYSTEMTIME before{};
  ::GetSystemTime(&before);
  const std::string stamp = platform::LocalTimestamp();
  int year, month, day, hour, minute, second, millis, offsetHours, offsetMinutes;
  char sign = 0;
  // The pattern has ten conversions, and all must match. The sign is read by %c on its own, so the
  // offset's hours and minutes are both read as plain numbers.
  ASSERT_EQ(std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &year, &month, &day,
                        &hour, &minute, &second, &millis, &sign, &offsetHours, &offsetMinutes),
            10)
      << stamp;
  // The widths in the pattern are maxima, so sscanf would accept "3" where "03" is due. Requiring
  // the full 29 characters catches missing zero padding.
  EXPECT_EQ(stamp.size(), std::string("2026-12-16T20:15:03.042+01:00").size()) << stamp;
  ASSERT_TRUE(sign == '+' || sign == '-') << stamp;
  // Local time minus its offset is the UTC time of the call.
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(year);
  local.wMonth = static_cast<WORD>(month);
  local.wDay = static_cast<WORD>(day);
  local.wHour = static_cast<WORD>(hour);
  local.wMinute = static_cast<WORD>(minute);
  local.wSecond = static_cast<WORD>(second);
  FILETIME localTime{};
  FILETIME utcTime{};
  ASSERT_TRUE(::SystemTimeToFileTime(&local, &localTime));
  ASSERT_TRUE(::SystemTimeToFileTime(&before, &utcTime));
  // A FILETIME counts 100-nanosecond steps in two 32-bit halves. The high half is widened before
  // the shift, which would otherwise exceed its 32 bits, and dividing by 10000000 gives whole
  // seconds.
  auto seconds = [](const FILETIME& t) {
    return static_cast<std::int64_t>(
        ((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000000ULL);
  };
  // The sign applies to hours and minutes together: "-03:30" gives -(3 * 3600 + 30 * 60) = -12600.
  // Applying it to the hours alone would be wrong by an hour in such zones.
  const std::int64_t offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
  const std::int64_t drift = seconds(localTime) - offset - seconds(utcTime);
  // SystemTimeToFileTime converts the fields without any time zone, so the subtraction of the
  // offset is the only shift. The clock was read before the stamp was made and fractions are
  // dropped, hence a narrow window instead of equality.
  EXPECT_GE(drift, -1) << stamp;
  EXPECT_LE(drift, 2) << stamp;
}

TEST_F(Win32FileLayerTest, ProgramAndCurrentFolder) {
  const std::string exe = platform::ExecutablePath();
  EXPECT_EQ(std::filesystem::path(exe).filename().string(), "win32_file_layer_tests.exe");
  EXPECT_TRUE(platform::PathExists(exe));
  // Entered here only to come back to it, however the test ends.
  const testing_support::ScopedCurrentDirectory comeBack(std::filesystem::current_path());
  const std::string before = platform::CurrentFolder();
  ASSERT_TRUE(platform::ChangeCurrentFolder(dir_.path()));
  // The folders are compared by identity, not by text, since the system may report the same folder
  // under another spelling than the one it was entered by.
  EXPECT_TRUE(platform::IsSameFile(platform::CurrentFolder(), dir_.path()));
  EXPECT_TRUE(platform::IsSameFile(platform::AbsolutePath("."), dir_.path()));
  EXPECT_FALSE(platform::ChangeCurrentFolder(dir_ / "none"));
  EXPECT_TRUE(platform::ChangeCurrentFolder(before));
  EXPECT_TRUE(platform::IsSameFile(platform::CurrentFolder(), before));
}

// The wide forms the layer hands the system: absolute, with the system's separators, and in
// the "\\?\" form that lifts the length limit; devices and forms of the system's own untouched.
TEST(Win32WidePathTest, PathsReachTheSystemAbsoluteAndInTheLongForm) {
  const testing_support::ScopedCurrentDirectory comeBack(std::filesystem::current_path());
  // This fixes what relative paths are resolved against, so the expected result for
  // "data\main.htm" can be written out in full.
  ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\windows"));
  const struct {
    const char* path;
    const wchar_t* wide;
  } cases[] = {
      {"C:\\p\\a.txt", L"\\\\?\\C:\\p\\a.txt"},
      {"C:/p//sub/./b.txt", L"\\\\?\\C:\\p\\sub\\b.txt"},
      {"C:\\p\\x\\..\\c.txt", L"\\\\?\\C:\\p\\c.txt"},
      {"data\\main.htm", L"\\\\?\\C:\\windows\\data\\main.htm"},
      {"\\\\server\\share\\d.txt", L"\\\\?\\UNC\\server\\share\\d.txt"},
      {"C:\\\xEA\xB9\x80\\\xE2\x82\xAC.txt", L"\\\\?\\C:\\\uAE40\\\u20AC.txt"},
      {"\\\\?\\C:\\verbatim\\.\\e", L"\\\\?\\C:\\verbatim\\.\\e"},
      {"NUL", L"\\\\.\\NUL"},
      {"C:\\p\\\xFF\xFE.txt", L""},  // no UTF-8: no name at all, rather than another one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Windows does not tidy a path that starts with "\\?\", so slashes, "." and ".." must be
    // resolved before the prefix is added: "C:/p//sub/./b.txt" becomes "\\?\C:\p\sub\b.txt". A
    // path already in that form keeps its "." for the same reason.
    EXPECT_EQ(platform::WidePath(c.path), std::wstring(c.wide));
  }
  // FullPath resolves in the same way but returns UTF-8 without the long-form prefix.
  EXPECT_EQ(platform::FullPath("data/main.htm"), "C:\\windows\\data\\main.htm");
  EXPECT_EQ(platform::Utf8FromWide(L"\uAE40\u20AC"), "\xEA\xB9\x80\xE2\x82\xAC");
}

// The names of a folder as the system stores them, in UTF-16.
std::vector<std::wstring> WideNames(const std::string& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((platform::WidePath(folder) + L"\\*").c_str(), &found);
  // A folder that cannot be searched gives the same empty list as an empty one, so an expected
  // empty result says nothing unless the folder is known to exist.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// Korean and the euro sign have no spelling in code page 936: through the wide calls such
// names are made, read, digested, resolved and entered as they are, and stored under their
// own characters.
TEST_F(Win32FileLayerTest, NamesOutsideTheSystemsCodePageAreReachedAsTheyAre) {
  // The test runs with LC_ALL=zh_CN.UTF-8, which gives Wine's ANSI code page 936.
  ASSERT_EQ(::GetACP(), 936u);
  const std::string folder = dir_.path() + "\\\xEA\xB9\x80\xEB\xAF\xBC\xEC\xA4\x80";  // 김민준
  const std::string file = folder + "/\xE4\xBB\xB7\xE6\xA0\xBC\xE2\x82\xAC.txt";  // 价格€.txt
  // Only the folders above the last component are created; the last one is taken as a file name,
  // so the write that follows finds its place free. Zero means success.
  EXPECT_EQ(update::CreateDirectoryChain(file), 0);
  ASSERT_TRUE(platform::WriteFileReplace(file, "unicode"));
  // The names are read back in UTF-16, so a character replaced on its way through the code page
  // would show here. Reading them through the same narrow conversion could hide the loss.
  EXPECT_EQ(WideNames(dir_.path()), std::vector<std::wstring>{L"\uAE40\uBBFC\uC900"});
  EXPECT_EQ(WideNames(folder), std::vector<std::wstring>{L"\u4EF7\u683C\u20AC.txt"});

  std::string content;
  ASSERT_EQ(platform::ReadWholeFile(file, content), platform::ReadResult::Ok);
  EXPECT_EQ(content, "unicode");
  EXPECT_TRUE(platform::IsRegularFile(file));
  std::string digest;
  digest::Md5Digest md5;
  ASSERT_EQ(md5.FileMd5Hex(file, digest), 0);
  EXPECT_EQ(digest, "8ab3b19e134f01fbaf94b8e15f3df090");
  {
    CFile opened(file, CFile::modeRead);
    EXPECT_EQ(opened.GetLength(), 7u);
    EXPECT_EQ(opened.GetFilePath(), platform::AbsolutePath(file));
  }
  std::FILE* appended = platform::OpenNativeStream(platform::ToNativePath(file), "ab");
  ASSERT_NE(appended, nullptr);
  std::fputs("!", appended);
  std::fclose(appended);
  ASSERT_EQ(platform::ReadWholeFile(file, content), platform::ReadResult::Ok);
  EXPECT_EQ(content, "unicode!");
  const std::string resolved = platform::ResolvedPath(file);
  // This is the path below the temporary folder, with its forward slash turned into the system's
  // separator. Only this tail is compared, because the temporary folder itself may resolve to a
  // different spelling.
  const std::string below = platform::ToNativePath(file.substr(dir_.path().size()));
  ASSERT_GT(resolved.size(), below.size());
  EXPECT_EQ(resolved.substr(resolved.size() - below.size()), below);

  const testing_support::ScopedCurrentDirectory comeBack(std::filesystem::current_path());
  ASSERT_TRUE(platform::ChangeCurrentFolder(folder));
  EXPECT_TRUE(platform::IsSameFile(platform::CurrentFolder(), folder));
  // The bare name is resolved against the folder just entered, so this works only if the change of
  // folder kept its characters intact.
  EXPECT_TRUE(platform::PathExists("\xE4\xBB\xB7\xE6\xA0\xBC\xE2\x82\xAC.txt"));
  EXPECT_TRUE(platform::RemoveFile(file));
  EXPECT_EQ(WideNames(folder), std::vector<std::wstring>{});
}

// Paths past 260 characters take the same calls as any other, from the folder chain to the
// staged commit; nothing is left beside the target.
TEST_F(Win32FileLayerTest, PathsLongerThan260CharactersAreReachedLikeAnyOther) {
  std::string folder = dir_.path();
  // Four components of 71 characters with their separators give 284, and "\target.bin" adds 11, so
  // the temporary folder's own path takes the total past 300. Each component stays well below the
  // 255 characters a single name may have.
  for (const char letter : {'a', 'b', 'c', 'd'}) folder += "\\" + std::string(70, letter);
  const std::string target = folder + "\\target.bin";
  ASSERT_GT(target.size(), 300u);
  EXPECT_EQ(update::CreateDirectoryChain(target), 0);
  ASSERT_TRUE(platform::IsDirectory(folder));
  ASSERT_TRUE(platform::WriteFileReplace(target, "old"));
  ASSERT_TRUE(platform::ApplyFileAttributes(target, platform::kAttributeReadOnly));

  const std::string source = dir_.Write("new.bin", "new");
  const std::string staged = target + ".merovel-new";
  // The order matters: the new content is staged beside the target, made durable, and only then
  // renamed over it. Renaming first could leave the target's name on data that a crash had kept
  // from reaching the disk.
  ASSERT_TRUE(platform::StageFile(source, staged, target));
  ASSERT_TRUE(platform::MakeDurable({staged}));
  ASSERT_TRUE(platform::RenameOver(staged, target));
  std::string content;
  ASSERT_EQ(platform::ReadWholeFile(target, content), platform::ReadResult::Ok);
  EXPECT_EQ(content, "new");
  EXPECT_EQ(WideNames(folder), std::vector<std::wstring>{L"target.bin"});

  platform::FileStatus status;
  ASSERT_TRUE(platform::GetFileStatus(target, status));
  // The old target was read-only, and the file that replaced it must be too. The attribute is
  // cleared next, since RemoveFile at the end would refuse a read-only file.
  EXPECT_TRUE(status.attributes & platform::kAttributeReadOnly);
  ASSERT_TRUE(platform::ApplyFileAttributes(target, 0));
  ASSERT_TRUE(platform::SetFileTimes(target, 1000000000, 1000000000));
  EXPECT_TRUE(platform::IsRegularFile(target));
  EXPECT_TRUE(
      platform::IsSameFile(target, folder + "\\.\\..\\" + std::string(70, 'd') + "\\TARGET.BIN"));
  EXPECT_GT(platform::FreeSpace(target), 0);
  {
    CFile opened(target, CFile::modeRead);
    EXPECT_EQ(opened.GetLength(), 3u);
  }
  // The staging moved the source; a new one is copied beside the target and renamed over it.
  ASSERT_TRUE(platform::CopyFileReplace(dir_.Write("new.bin", "newer"), target + ".copy"));
  ASSERT_TRUE(platform::RenameReplacing(target + ".copy", target));
  EXPECT_EQ(WideNames(folder), std::vector<std::wstring>{L"target.bin"});
  ASSERT_EQ(platform::ReadWholeFile(target, content), platform::ReadResult::Ok);
  EXPECT_EQ(content, "newer");
  EXPECT_TRUE(platform::RemoveFile(target));
  // A folder can be removed this way only when it is empty, so this also confirms that neither the
  // staged file nor the copy was left behind.
  EXPECT_TRUE(platform::RemoveEmptyFolder(folder));
}

// A short alias reaches the file, but is not its name: a file written under it would take the
// alias as its own name. Wine makes such aliases as Windows does ("AVER~ISH.TXT").
TEST_F(Win32FileLayerTest, AShortAliasIsToldFromTheNameItself) {
  const std::string file = dir_.Write("a long file name.txt", "x");
  std::filesystem::create_directory(dir_ / "a long folder name");
  const auto aliasOf = [](const std::string& path) {
    wchar_t shortPath[1024] = {};
    const DWORD got = ::GetShortPathNameW(platform::WidePath(path).c_str(), shortPath, 1024);
    const std::wstring wide(shortPath, got);
    // The last component is what follows the final backslash. If the system call fails, the text
    // is empty, npos + 1 wraps to 0, and the empty result is caught by the search for '~' below.
    return platform::Utf8FromWide(wide.substr(wide.find_last_of(L'\\') + 1));
  };
  const std::string fileAlias = aliasOf(file);
  const std::string folderAlias = aliasOf(dir_ / "a long folder name");
  // A volume that makes no short names returns the long one, which has no '~'. The test stops here
  // in that case, since there would be no alias to tell apart.
  ASSERT_NE(fileAlias.find('~'), std::string::npos) << fileAlias;
  ASSERT_NE(folderAlias.find('~'), std::string::npos) << folderAlias;
  EXPECT_TRUE(platform::IsAliasName(dir_ / fileAlias));
  EXPECT_TRUE(platform::IsAliasName(dir_ / folderAlias));
  EXPECT_FALSE(platform::IsAliasName(file));
  // Another letter case is still the name itself and not an alias.
  EXPECT_FALSE(platform::IsAliasName(dir_ / "A LONG FILE NAME.TXT"));
  // Below an alias the last component is judged alone; a new name is nobody's alias.
  dir_.Write("a long folder name/inner.txt", "y");
  EXPECT_FALSE(platform::IsAliasName(dir_ / folderAlias + "/inner.txt"));
  // A '~' followed by a digit is not enough to make an alias: nothing exists under this name, so
  // it could be created as it stands.
  EXPECT_FALSE(platform::IsAliasName(dir_ / "NONE~1.TXT"));
}

}  // namespace
