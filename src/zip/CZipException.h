// The zip reader's one exception type, and the table that turns a result code into its cause.
//
// zlib's result codes and the reader's own codes (ZIP_BAD_CALL, ZIP_BAD_ARCHIVE,
// ZIP_CRC_MISMATCH) share one integer space, so a single table maps any code a reader meets to
// the cause a handler sees. Failures of the file layer are not zip failures: they travel as
// platform::CFileException and never become a CZipException.
//
// Pure values; any thread may create, copy or inspect them.
#pragma once

#include <exception>
#include <string>

namespace zip {

// The reader's own result codes. They sit below zlib's codes (0 to -6) and never collide.
inline constexpr int ZIP_BAD_CALL = -102;      // an entry operation without the state it needs
inline constexpr int ZIP_BAD_ARCHIVE = -103;   // the archive's structure is wrong or unsupported
inline constexpr int ZIP_CRC_MISMATCH = -105;  // unpacked data differs from the recorded CRC-32

class CZipException : public std::exception {
 public:
  enum Cause {
    otherError = 1,    // any code not listed below, 0 included
    zlibStreamEnd,     // 1, Z_STREAM_END
    zlibNeedDict,      // 2, Z_NEED_DICT
    zlibErrno,         // -1, Z_ERRNO
    zlibStreamError,   // -2, Z_STREAM_ERROR
    zlibDataError,     // -3, Z_DATA_ERROR
    zlibMemError,      // -4, Z_MEM_ERROR
    zlibBufError,      // -5, Z_BUF_ERROR
    zlibVersionError,  // -6, Z_VERSION_ERROR
    zipBadCall,        // ZIP_BAD_CALL
    zipBadArchive,     // ZIP_BAD_ARCHIVE
    zipCrcMismatch,    // ZIP_CRC_MISMATCH
  };

  // A null `fileName` gives an empty one (the archive was not open when the failure arose).
  CZipException(int cause, const char* fileName, bool originFlag);

  int cause() const { return cause_; }
  // The archive's absolute path, or empty.
  const std::string& fileName() const { return fileName_; }
  // The raising object's origin flag; false for everything a ZipReader raises.
  bool originFlag() const { return originFlag_; }

  // "PATH: cause name (what it means)", for messages.
  const char* what() const noexcept override { return message_.c_str(); }

  // The cause's name as written above ("zipBadArchive"); "otherError" for an unknown value.
  static const char* CauseName(int cause);

 private:
  bool originFlag_;
  std::string fileName_;
  int cause_;
  std::string message_;
};

// The cause of a result code: the table in CZipException::Cause, every other code otherError.
int CauseFromCode(int code);

// Throws a CZipException with the cause of `code`. A null `fileName` reports none.
[[noreturn]] void ThrowZipException(int code, const char* fileName, bool originFlag);

}  // namespace zip
