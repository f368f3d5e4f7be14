/*
 * Digests bytes and files through one libgcrypt handle per object. The constructor keeps a handle
 * only once the library is ready and the handle has opened; Update and FinalHex test for that
 * handle, so an object without one ignores input and returns empty text. The file function feeds
 * it block by block and assigns the caller's text only after ruling out a read error.
 */
#include "digest/Sha256.h"

#include <gcrypt.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "digest/GcryptLibrary.h"
#include "platform/FileSystem.h"

namespace digest {

// Owns the library's handle, so that no path out of the class forgets to close it.
struct Sha256::State {
  gcry_md_hd_t handle = nullptr;
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { gcry_md_close(handle); }
};

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void SetReason(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
}

}  // namespace

Sha256::Sha256() {
  if (!GcryptLibraryReady()) {
    ready_ = platform::StepFailed("libgcrypt is older than the program was built for");
    return;
  }
  // Held locally until the handle is open: on failure it is destroyed here and state_ stays null,
  // the mark of an object that is not ready.
  auto state = std::make_unique<State>();
  if (gcry_md_open(&state->handle, GCRY_MD_SHA256, 0) != 0) {
    ready_ = platform::StepFailed("libgcrypt refuses SHA-256");
    return;
  }
  state_ = std::move(state);
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (state_ && size != 0) gcry_md_write(state_->handle, data, size);
}

std::string Sha256::FinalHex() {
  if (!state_) return {};
  // Reading finalises the digest and returns a pointer into the handle's own memory, so the digits
  // must be made before the reset below.
  const unsigned char* digest = gcry_md_read(state_->handle, GCRY_MD_SHA256);
  std::string text;
  text.reserve(kDigestTextSize);
  for (std::size_t i = 0; i < kDigestTextSize / 2; ++i) {
    text += kHexDigits[digest[i] >> 4];
    text += kHexDigits[digest[i] & 0x0f];
  }
  gcry_md_reset(state_->handle);
  return text;
}

bool FileSha256Hex(const std::string& path, std::string& hex, std::string* reason) {
  return NativeFileSha256Hex(platform::ToNativePath(path), hex, reason);
}

bool NativeFileSha256Hex(const std::string& nativePath, std::string& hex, std::string* reason) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenNativeStream(nativePath, "rb"));
  if (!file) {
    SetReason(reason, "cannot be opened: " + std::generic_category().message(errno));
    return false;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  Sha256 sha;
  // Asked before reading, because an unready object would otherwise end in an empty digest
  // reported as success.
  if (const platform::StepResult& ready = sha.Ready(); !ready.Ok()) {
    SetReason(reason, ready.reason);
    return false;
  }
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(Sha256::kFileReadSize);
  for (;;) {
    const std::size_t got = std::fread(buffer.get(), 1, Sha256::kFileReadSize, file.get());
    if (got == 0) break;
    sha.Update(buffer.get(), got);
  }
  // A digest of the bytes read before a failure would name content the file does not have.
  if (std::ferror(file.get())) {
    SetReason(reason, "cannot be read: " + std::generic_category().message(errno));
    return false;
  }
  hex = sha.FinalHex();
  return true;
}

}  // namespace digest
