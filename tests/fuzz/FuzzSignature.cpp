// The signature check of a keyed launcher, and the publisher's signing it answers, with one
// fixed key pair. The input is read as a received manifest, whose verdict must agree with the
// signature line's parse; and as the text of a manifest to publish, grown by filler to a size
// the input chooses (anything up to the manifest fetch limit, so that large manifests are
// signed and checked as often as small ones), with the unsigned signature line put in where
// the input says. When the line stands once at a line's start it must sign, verify under the
// key and no other, cover every byte but its value, and fail once any one byte is changed.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "digest/Ed25519.h"
#include "manifest/Base64.h"
#include "manifest/ManifestAuthenticity.h"
#include "manifest/ManifestSignature.h"

namespace {

namespace ed = update::ed25519;

template <std::size_t N>
std::array<std::uint8_t, N> FromHex(const char* hex) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  }
  return out;
}

// RFC 8032, section 7.1: test 2's pair signs; test 1's key must refuse what it signs.
const ed::SecretKey kSecret =
    FromHex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
const ed::PublicKey kKey =
    FromHex<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const ed::PublicKey kOtherKey =
    FromHex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

// The manifest fetch limit: no larger manifest ever reaches the check.
constexpr std::size_t kLargestManifest = 32u << 20;

std::size_t Count(std::string_view text, std::string_view tag) {
  std::size_t count = 0;
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    ++count;
  }
  return count;
}

// File-list lines, so that a large manifest looks like one.
std::string Filler(std::size_t size) {
  static const std::string kLine =
      "0123456789abcdef0123456789abcdef|bin\\\xc4\xa3\xbf\xe9.dll|http://127.0.0.1/f.zip\r\n";
  std::string filler;
  filler.reserve(size);
  while (filler.size() < size) filler.append(kLine, 0, size - filler.size());
  return filler;
}

void CheckReceived(std::string_view text) {
  const update::SignatureVerdict verdict = update::VerifyManifest(text, {kKey, kOtherKey});
  update::ManifestSignature found;
  const update::SignatureParse parse = update::ParseManifestSignature(text, found);
  if (verdict.parse != parse || (parse != update::SignatureParse::Ok && verdict.verified)) {
    std::abort();
  }
  if (parse == update::SignatureParse::Ok &&
      (verdict.release != found.release || found.release == 0 ||
       found.release > update::kMaxRelease || found.valueSize != 88 ||
       update::SignedBytes(text, found).size() != text.size() - 88)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckReceived(std::string_view(reinterpret_cast<const char*>(data), size));

  FuzzedDataProvider input(data, size);
  const std::uint64_t release = input.ConsumeIntegralInRange<std::uint64_t>(1, update::kMaxRelease);
  const int scale = input.ConsumeIntegralInRange<int>(0, 25);
  const std::size_t grown = input.ConsumeIntegralInRange<std::size_t>(0, std::size_t{1} << scale);
  const std::size_t split = input.ConsumeIntegral<std::size_t>();
  const std::size_t changeAt = input.ConsumeIntegral<std::size_t>();
  const auto change = input.ConsumeIntegralInRange<std::uint8_t>(1, 255);
  std::string page = input.ConsumeRemainingBytesAsString();
  page += Filler(grown);

  const std::string line = update::UnsignedSignatureLine(release);
  if (page.size() + line.size() > kLargestManifest) page.resize(kLargestManifest - line.size());
  const std::size_t at = split % (page.size() + 1);
  const std::string unsignedText = page.substr(0, at) + line + page.substr(at);

  ed::Signature signature{};
  if (!ed::Sign(kSecret, kKey, unsignedText, signature)) std::abort();
  std::string text = unsignedText;
  const bool atLineStart = at == 0 || page[at - 1] == '\n' || page[at - 1] == '\r';
  const bool inserted = update::InsertSignatureValue(text, signature);
  if (inserted != (atLineStart && Count(unsignedText, update::kSignatureTag) == 1)) std::abort();
  if (!inserted) {
    if (text != unsignedText) std::abort();
    return 0;
  }

  update::ManifestSignature found;
  if (update::ParseManifestSignature(text, found) != update::SignatureParse::Ok ||
      found.release != release || found.signature != signature ||
      update::SignedBytes(text, found) != unsignedText) {
    std::abort();
  }
  const update::SignatureVerdict verdict = update::VerifyManifest(text, {kOtherKey, kKey});
  if (!verdict.verified || verdict.release != release) std::abort();
  if (update::VerifyManifest(text, {kOtherKey}).verified) std::abort();
  const std::string keyList = update::Base64Encode(kOtherKey.data(), kOtherKey.size()) + "," +
                              update::Base64Encode(kKey.data(), kKey.size());
  if (!update::IsAuthenticResponse(text, "/dev/null/main.htm", keyList)) std::abort();

  text[changeAt % text.size()] ^= static_cast<char>(change);
  if (update::VerifyManifest(text, {kKey}).verified) std::abort();
  return 0;
}
