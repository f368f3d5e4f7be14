#include "zip/CZipException.h"

#include <gtest/gtest.h>

#include "zip/ZipArchiveBase.h"

namespace {

using zip::CZipException;

TEST(CZipExceptionTest, CauseFromCodeMapsEveryCodeOnce) {
  struct Case {
    int code;
    int cause;
  };
  const Case cases[] = {
      {1, CZipException::zlibStreamEnd},     {2, CZipException::zlibNeedDict},
      {-1, CZipException::zlibErrno},        {-2, CZipException::zlibStreamError},
      {-3, CZipException::zlibDataError},    {-4, CZipException::zlibMemError},
      {-5, CZipException::zlibBufError},     {-6, CZipException::zlibVersionError},
      {-102, CZipException::zipBadCall},     {-103, CZipException::zipBadArchive},
      {-105, CZipException::zipCrcMismatch},
      // Codes next to the listed ones, and zlib's Z_OK, belong to no cause of their own.
      {0, CZipException::otherError},        {3, CZipException::otherError},
      {-7, CZipException::otherError},       {-100, CZipException::otherError},
      {-101, CZipException::otherError},     {-104, CZipException::otherError},
      {-106, CZipException::otherError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(zip::CauseFromCode(c.code), c.cause);
  }
  // The causes are numbered 1 to 12 as the table above assumes.
  EXPECT_EQ(CZipException::otherError, 1);
  EXPECT_EQ(CZipException::zipCrcMismatch, 12);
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

// A bare base has no archive: its raises name no file and carry the base's origin flag.
TEST(CZipExceptionTest, RaiseIfErrorPassesOnlyOkAndNeedDict) {
  const zip::ZipArchiveBase base;
  EXPECT_TRUE(base.IsArchiveClosed());
  EXPECT_EQ(base.RaiseIfError(0), 0);
  EXPECT_EQ(base.RaiseIfError(2), 2);
  struct Case {
    int code;
    int cause;
  };
  const Case raised[] = {
      {1, CZipException::zlibStreamEnd},
      {-3, CZipException::zlibDataError},
      {-5, CZipException::zlibBufError},
      {-103, CZipException::zipBadArchive},
      {7, CZipException::otherError},
  };
  for (const Case& c : raised) {
    SCOPED_TRACE(c.code);
    try {
      base.RaiseIfError(c.code);
      ADD_FAILURE() << "no exception";
    } catch (const CZipException& e) {
      EXPECT_EQ(e.cause(), c.cause);
      EXPECT_EQ(e.fileName(), "");
      EXPECT_TRUE(e.originFlag());
    }
  }
}

}  // namespace
