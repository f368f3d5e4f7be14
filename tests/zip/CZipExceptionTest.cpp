#include "zip/CZipException.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <iterator>
#include <set>
#include <string>

#include "zip/ZipArchiveBase.h"

namespace {

using zip::CZipException;

// What a handler sees of each failure the reader can meet, zlib's results named as zlib names
// them: a cause of its own, named in the message, on an exception from a base with no archive
// (so no file name, and the base's origin flag). Z_OK and Z_NEED_DICT are no failures.
TEST(CZipExceptionTest, EveryFailureReachesTheHandlerAsACauseOfItsOwn) {
  const zip::ZipArchiveBase base;
  EXPECT_TRUE(base.IsArchiveClosed());
  EXPECT_EQ(base.RaiseIfError(Z_OK), Z_OK);
  EXPECT_EQ(base.RaiseIfError(Z_NEED_DICT), Z_NEED_DICT);

  const int failures[] = {Z_STREAM_END,         Z_ERRNO,           Z_STREAM_ERROR,
                          Z_DATA_ERROR,         Z_MEM_ERROR,       Z_BUF_ERROR,
                          Z_VERSION_ERROR,      zip::ZIP_BAD_CALL, zip::ZIP_BAD_ARCHIVE,
                          zip::ZIP_CRC_MISMATCH};
  std::set<int> causes;
  std::set<std::string> messages;
  for (const int code : failures) {
    SCOPED_TRACE(code);
    try {
      base.RaiseIfError(code);
      ADD_FAILURE() << "no exception";
    } catch (const CZipException& e) {
      EXPECT_NE(e.cause(), CZipException::otherError);
      EXPECT_EQ(e.fileName(), "");
      EXPECT_TRUE(e.originFlag());
      causes.insert(e.cause());
      messages.insert(e.what());
    }
  }
  EXPECT_EQ(causes.size(), std::size(failures));
  EXPECT_EQ(messages.size(), std::size(failures));
  // The reader's three failures are the three a handler can tell by name.
  EXPECT_EQ(zip::CauseFromCode(zip::ZIP_BAD_ARCHIVE), CZipException::zipBadArchive);
  EXPECT_EQ(zip::CauseFromCode(zip::ZIP_CRC_MISMATCH), CZipException::zipCrcMismatch);
  EXPECT_EQ(zip::CauseFromCode(zip::ZIP_BAD_CALL), CZipException::zipBadCall);

  // A code nobody defined, and one between the reader's own, are some other failure.
  for (const int code : {3, -7, -104}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(zip::CauseFromCode(code), CZipException::otherError);
  }
}

TEST(CZipExceptionTest, ThrownExceptionCarriesCauseNameAndFlag) {
  try {
    zip::ThrowZipException(zip::ZIP_CRC_MISMATCH, "/data/pkg.zip", true);
    FAIL() << "no exception";
  } catch (const CZipException& e) {
    EXPECT_EQ(e.cause(), CZipException::zipCrcMismatch);
    EXPECT_EQ(e.fileName(), "/data/pkg.zip");
    EXPECT_TRUE(e.originFlag());
    EXPECT_STREQ(e.what(),
                 "/data/pkg.zip: zipCrcMismatch (the unpacked data fails its CRC-32 check)");
  }
  // A null name is an empty one, and the message says so rather than start with ": ".
  const CZipException unnamed(CZipException::zipBadCall, nullptr, false);
  EXPECT_EQ(unnamed.fileName(), "");
  EXPECT_EQ(std::string(unnamed.what()).rfind("(no archive open): zipBadCall", 0), 0u);
}

}  // namespace
