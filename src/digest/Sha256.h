// SHA-256 (FIPS 180-4) of byte streams and files, over libgcrypt: the strong digest that the
// release index gives every file and patch, beside the manifest's MD5.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/Result.h"

namespace digest {

class Sha256 {
 public:
  static constexpr std::size_t kDigestTextSize = 64;  // characters of a digest text
  // Bytes asked of a file per read in FileSha256Hex: the buffer is all the memory a file's
  // digest takes besides the library's state, whatever the file's size.
  static constexpr std::size_t kFileReadSize = 64 * 1024;

  // Starts an empty message. Never throws for the library's sake: Ready says whether
  // libgcrypt could be used.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Done, or why libgcrypt cannot digest (a library older than the headers, or one that
  // refuses the algorithm). An object that is not ready takes no bytes and gives an empty
  // FinalHex, which matches no stated digest, so a caller that forgets to ask fails closed.
  const platform::StepResult& Ready() const { return ready_; }

  // Feeds `size` bytes at `data`; `data` may be null only when `size` is 0.
  void Update(const void* data, std::size_t size);

  // The message's digest as 64 characters from 0-9 and a-f (empty when not Ready). The object
  // then holds an empty message again and serves the next one.
  std::string FinalHex();

 private:
  struct State;
  std::unique_ptr<State> state_;  // null when not Ready
  platform::StepResult ready_;
};

// Digests the file at `path`, a path as the file layer takes it (platform/FileSystem.h), into
// `hex`. False when the file cannot be opened or read, with `reason` (if given) telling why;
// `hex` is then untouched.
bool FileSha256Hex(const std::string& path, std::string& hex, std::string* reason = nullptr);

// As FileSha256Hex, for a path exactly as the system names it (platform::OpenNativeStream):
// the publisher's tool digests files by the names the system gave them.
bool NativeFileSha256Hex(const std::string& nativePath, std::string& hex,
                         std::string* reason = nullptr);

}  // namespace digest
