/*
 * Turns an integer result code into a thrown exception with its message already written.
 * ThrowZipException maps the code through CauseFromCode, and the constructor joins the file name,
 * the cause's name and its meaning into one line. For code -3 on /a/b.zip that line reads
 * "/a/b.zip: zlibDataError (the deflate data is corrupt)". A new cause needs a case in all three
 * switches, or it falls to their defaults.
 */
#include "zip/CZipException.h"

namespace zip {

namespace {

const char* CauseMeaning(int cause) {
  switch (cause) {
    case CZipException::zlibStreamEnd: return "the deflate stream ended";
    case CZipException::zlibNeedDict: return "the deflate data asks for a preset dictionary";
    case CZipException::zlibErrno: return "zlib reported a system error";
    case CZipException::zlibStreamError: return "the inflate stream is in an invalid state";
    case CZipException::zlibDataError: return "the deflate data is corrupt";
    case CZipException::zlibMemError: return "out of memory while inflating";
    case CZipException::zlibBufError: return "the deflate data is truncated";
    case CZipException::zlibVersionError: return "the zlib library is incompatible";
    case CZipException::zipBadCall: return "an entry operation was called out of order";
    case CZipException::zipBadArchive: return "not a usable zip archive";
    case CZipException::zipCrcMismatch: return "the unpacked data fails its CRC-32 check";
    default: return "unknown zip failure";
  }
}

}  // namespace

// The text is built once here, so what() only hands out a pointer and needs no memory. An unlisted
// cause is stored unchanged, though the message calls it otherError.
CZipException::CZipException(int cause, const char* fileName, bool originFlag)
    : originFlag_(originFlag), fileName_(fileName != nullptr ? fileName : ""), cause_(cause) {
  // The placeholder goes into the message only; fileName() still returns an empty string.
  message_ = fileName_.empty() ? std::string("(no archive open)") : fileName_;
  message_ += ": ";
  message_ += CauseName(cause_);
  message_ += " (";
  message_ += CauseMeaning(cause_);
  message_ += ")";
}

const char* CZipException::CauseName(int cause) {
  switch (cause) {
    case zlibStreamEnd: return "zlibStreamEnd";
    case zlibNeedDict: return "zlibNeedDict";
    case zlibErrno: return "zlibErrno";
    case zlibStreamError: return "zlibStreamError";
    case zlibDataError: return "zlibDataError";
    case zlibMemError: return "zlibMemError";
    case zlibBufError: return "zlibBufError";
    case zlibVersionError: return "zlibVersionError";
    case zipBadCall: return "zipBadCall";
    case zipBadArchive: return "zipBadArchive";
    case zipCrcMismatch: return "zipCrcMismatch";
    default: return "otherError";
  }
}

// Codes and causes are different numberings: code 1 becomes zlibStreamEnd, whose value is 2.
// Passing a cause in here would therefore map it a second time, 2 turning into zlibNeedDict.
int CauseFromCode(int code) {
  switch (code) {
    case 1: return CZipException::zlibStreamEnd;
    case 2: return CZipException::zlibNeedDict;
    case -1: return CZipException::zlibErrno;
    case -2: return CZipException::zlibStreamError;
    case -3: return CZipException::zlibDataError;
    case -4: return CZipException::zlibMemError;
    case -5: return CZipException::zlibBufError;
    case -6: return CZipException::zlibVersionError;
    case ZIP_BAD_CALL: return CZipException::zipBadCall;
    case ZIP_BAD_ARCHIVE: return CZipException::zipBadArchive;
    case ZIP_CRC_MISMATCH: return CZipException::zipCrcMismatch;
    default: return CZipException::otherError;
  }
}

void ThrowZipException(int code, const char* fileName, bool originFlag) {
  throw CZipException(CauseFromCode(code), fileName, originFlag);
}

}  // namespace zip
