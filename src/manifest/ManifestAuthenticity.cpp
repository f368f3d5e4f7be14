#include "manifest/ManifestAuthenticity.h"

#include "manifest/Base64.h"
#include "net/HttpTransfer.h"
#include "platform/FileSystem.h"

namespace update {

bool ParseKeyList(std::string_view list, std::vector<ed25519::PublicKey>& keys) {
  keys.clear();
  if (list.empty()) return true;
  for (;;) {
    const std::size_t end = list.find(',');
    const auto bytes = Base64Decode(list.substr(0, end));
    if (!bytes || bytes->size() != ed25519::PublicKey{}.size()) return false;
    ed25519::PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys.push_back(key);
    if (end == std::string_view::npos) return true;
    list.remove_prefix(end + 1);
  }
}

SignatureVerdict VerifyManifest(std::string_view text,
                                const std::vector<ed25519::PublicKey>& keys) {
  SignatureVerdict verdict;
  ManifestSignature found;
  verdict.parse = ParseManifestSignature(text, found);
  if (verdict.parse != SignatureParse::Ok) return verdict;
  verdict.release = found.release;
  const std::string message = SignedBytes(text, found);
  for (const ed25519::PublicKey& key : keys) {
    if (ed25519::Verify(key, message, found.signature)) {
      verdict.verified = true;
      break;
    }
  }
  return verdict;
}

bool IsAuthenticResponse(std::string_view response, const std::string& storedPath,
                         std::string_view keyList) {
  if (keyList.empty()) return true;
  std::vector<ed25519::PublicKey> keys;
  if (!ParseKeyList(keyList, keys)) return false;
  const SignatureVerdict received = VerifyManifest(response, keys);
  if (!received.verified) return false;

  // Only a stored manifest that verifies sets the floor: one from before signing, or one that
  // was damaged on disk, must not lock the installation out of every later release.
  std::string stored;
  // The launcher's own file: a link, a hard link or a FIFO planted at its name is never read,
  // and nothing larger than a manifest the launcher would have fetched.
  constexpr std::uint64_t kLongestStored = net::TransferLimits{}.maxTextBytes;
  if (platform::ReadOwnFile(storedPath, stored, kLongestStored) != platform::ReadResult::Ok) {
    return true;
  }
  const SignatureVerdict previous = VerifyManifest(stored, keys);
  return !previous.verified || received.release >= previous.release;
}

}  // namespace update
