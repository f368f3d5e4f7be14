/*
 * Drives the file class on real files and checks both halves of its contract: bytes, length,
 * position and path when things go well, and a thrown exception with cause and path when they
 * don't. Files are made in a temporary folder of the test's own, except for the full disk, which
 * the system's /dev/full device plays.
 */
#include "platform/CFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

using platform::CFile;
using platform::CFileException;
using testing_support::TempDir;

TEST(CFileTest, WriteReadSeekAndAbsolutePath) {
  TempDir dir;
  // Makes the bare name "sub.bin" resolve inside the temporary folder. Declared after dir, so it
  // is destroyed before the folder is.
  testing_support::ScopedCurrentDirectory inDir(dir.path());
  {
    CFile out("sub.bin", CFile::modeCreateWrite);
    EXPECT_EQ(out.GetFilePath(), dir / "sub.bin");
    out.Write("0123456789", 10);
    out.Close();
  }
  CFile in("sub.bin", CFile::modeRead);
  EXPECT_EQ(in.GetLength(), 10u);
  in.SeekFromStart(6);
  char buffer[8] = {};
  // From offset 6 of 10 bytes only 4 are left, so the 8-byte request comes back short instead of
  // throwing.
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
}

TEST(CFileTest, FailuresThrowWithCauseAndPath) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    CFile::OpenMode mode;
    CFileException::Cause cause;
  };
  const Case cases[] = {
      {dir / "missing", CFile::modeRead, CFileException::fileNotFound},
      {dir / "no/folder/file", CFile::modeCreateWrite, CFileException::fileNotFound},
      {dir / "folder", CFile::modeRead, CFileException::badPath},
      // A FIFO is refused at once, never waited on for a writer or a reader.
      {dir / "fifo", CFile::modeRead, CFileException::badSeek},
      {dir / "fifo", CFile::modeCreateWrite, CFileException::genericException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      CFile file(c.path, c.mode);
      ADD_FAILURE() << "no exception";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.cause(), c.cause);
      EXPECT_EQ(e.path(), c.path);
      EXPECT_NE(e.Describe().find(c.path), std::string::npos);
      // A handler that knows only std::exception gets the same text.
      const std::exception& general = e;
      EXPECT_EQ(general.what(), e.Describe());
    }
  }
}

TEST(CFileTest, FullDiskThrowsDiskFull) {
  if (!std::filesystem::exists("/dev/full")) GTEST_FAIL() << "/dev/full is needed";
  CFile out("/dev/full", CFile::modeCreateWrite);
  try {
    // /dev/full opens normally and refuses writes for lack of space. Write itself must throw: a
    // byte held in a buffer until Close would reach ADD_FAILURE.
    out.Write("x", 1);
    ADD_FAILURE() << "no exception";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.cause(), CFileException::diskFull);
  }
}

}  // namespace
