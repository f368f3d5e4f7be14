// MD5 (RFC 1321) of byte streams and of files, the digest text that the manifest's entries
// are compared with.
//
// The object holds no message state; that lives in an Md5Context owned by the caller, so one
// object serves any number of digests, one after another or interleaved with separate
// contexts. Neither the object nor a context may be used by two threads at once; the launcher
// gives the walk and each download worker objects and contexts of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "digest/Md5Context.h"

namespace digest {

class Md5Digest {
 public:
  static constexpr std::size_t kDigestSize = 16;      // bytes of a digest
  static constexpr std::size_t kDigestTextSize = 32;  // characters of a digest text
  // Bytes asked of the file per read in FileMd5Hex. Large enough that the system calls
  // vanish next to the arithmetic; this and one context are all the memory a file's digest
  // takes, whatever the file's size.
  static constexpr std::size_t kFileReadSize = 64 * 1024;

  Md5Digest();
  virtual ~Md5Digest() = default;

  // Starts a message in `context`: the RFC's initial state, a bit count of zero. Any state the
  // context held is forgotten.
  void Init(Md5Context& context);

  // Feeds `length` bytes at `input` into the message. `input` may be null only when `length`
  // is 0. A message longer than 4 GiB is fed in pieces; the bit count wraps modulo 2^64 as the
  // RFC has it.
  void Update(Md5Context& context, const unsigned char* input, std::uint32_t length);

  // Finishes the message: pads it, writes the 16-byte digest (word A's bytes first, each word
  // little-endian) and fills the whole context with zero bytes. The context serves another
  // message only after a new Init.
  void Final(unsigned char (&digest)[kDigestSize], Md5Context& context);

  // Final, with the digest appended to `text` as its 32-character digest text.
  void FinalHex(Md5Context& context, std::string& text);

  // Digests the file at `path`, a path as every call of the file layer takes it
  // (platform/FileSystem.h: `\` and `/` both separate), so the path that names a target to the
  // rest of the update pass names it here too.
  //   0   the digest text, 32 characters from 0-9 and a-f, is appended to `text`.
  //  -1   the file could not be opened, or a read failed (a folder fails so on POSIX, where
  //       it opens but cannot be read): `text` is untouched and errno tells the cause.
  // A read failure gives -1 rather than the digest of the bytes read until then, because that
  // digest would name content the file does not have.
  int FileMd5Hex(const std::string& path, std::string& text);

  // As FileMd5Hex, for a path exactly as the system names it, opened as it stands
  // (platform::OpenNativeStream): the publisher's tool digests files by the names the system
  // gave them, and on POSIX such a name may hold a backslash.
  int NativeFileMd5Hex(const std::string& nativePath, std::string& text);

 private:
  // The compression function on one 64-byte block.
  static void Transform(std::uint32_t (&state)[4], const unsigned char* block);

  unsigned char padding_[64];  // 0x80 and 63 zero bytes: what Final pads a message with
};

}  // namespace digest
