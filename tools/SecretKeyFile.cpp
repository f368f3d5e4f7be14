/*
 * Turns a key pair into a short text file and back. Writing formats the whole text first, then
 * puts it into a newly created file that is removed again if any step fails. Reading takes the
 * same heading and labels in the same order, each line parsed from where the last one ended, so
 * the two directions must change together.
 */
#include "SecretKeyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CommandTable.h"
#include "Descriptor.h"
#include "InputFile.h"
#include "manifest/Base64.h"

namespace release_tool {

namespace {

constexpr char kHeading[] = "merovel-release Ed25519 secret key\n";
constexpr char kSecretLabel[] = "secret ";
constexpr char kPublicLabel[] = "public ";

// The 32 bytes after `label` on the line starting at `at`; moves `at` past the line.
template <std::size_t N>
bool ReadKeyLine(const std::string& text, std::size_t& at, const char* label,
                 std::array<std::uint8_t, N>& out) {
  const std::size_t labelSize = std::strlen(label);
  const std::size_t end = text.find('\n', at);
  // No label holds a line feed, so a match also proves that the label ends at or before `end`, and
  // the length taken below cannot wrap around.
  if (end == std::string::npos || text.compare(at, labelSize, label) != 0) return false;
  const auto bytes =
      update::Base64Decode(std::string_view(text).substr(at + labelSize, end - at - labelSize));
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  at = end + 1;
  return true;
}

}  // namespace

std::string FormatSecretKeyFile(const SecretKeyPair& pair) {
  return std::string(kHeading) + kSecretLabel +
         update::Base64Encode(pair.secret.data(), pair.secret.size()) + "\n" + kPublicLabel +
         update::Base64Encode(pair.key.data(), pair.key.size()) + "\n";
}

bool WriteNewSecretKeyFile(const std::string& path, const SecretKeyPair& pair, std::string& error) {
  // O_EXCL makes the existence check and the creation one step, and refuses even a dangling
  // symbolic link at the name.
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    error = path + ": " +
            (errno == EEXIST ? "exists already; a key is never overwritten" : std::strerror(errno));
    return false;
  }
  const std::string text = FormatSecretKeyFile(pair);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += std::size_t(n);
  }
  const bool complete = written == text.size() && ::fsync(fd.get()) == 0;
  // Saved here because Close and unlink may set errno anew.
  const int cause = errno;
  // Close comes first so that it runs after a failed write too. Removing the partial file lets a
  // retry pass O_EXCL.
  if (!fd.Close() || !complete) {
    ::unlink(path.c_str());
    error = path + ": cannot be written: " + std::strerror(complete ? errno : cause);
    return false;
  }
  return true;
}

int ReadSecretKeyFile(const std::string& path, SecretKeyPair& pair, std::string& error) {
  std::string text;
  if (const InputStatus read = ReadRegularFile(path, LinkRule::Follow, text, error);
      read != InputStatus::Ok) {
    error += "; cannot read the key file";
    return ExitStatusOf(read);
  }
  std::size_t at = std::strlen(kHeading);
  // Bytes after the public line are refused as well. A failure there leaves `pair.secret` already
  // filled, so `pair` counts only when kDone is returned.
  if (text.compare(0, at, kHeading) != 0 || !ReadKeyLine(text, at, kSecretLabel, pair.secret) ||
      !ReadKeyLine(text, at, kPublicLabel, pair.key) || at != text.size()) {
    error = path + ": not a key file written by merovel-release keygen";
    return kFailed;
  }
  return kDone;
}

}  // namespace release_tool
