#include "manifest/ManifestSignature.h"

#include <algorithm>

#include "manifest/Base64.h"

namespace update {

namespace {

constexpr std::size_t kSignatureTextSize = 88;  // 64 bytes in base64

// The one signature line's release number and where its value stands (possibly empty).
struct LineParts {
  std::uint64_t release = 0;
  std::size_t valueOffset = 0;
  std::size_t valueSize = 0;
};

SignatureParse LocateLine(std::string_view text, LineParts& parts) {
  std::string_view value;
  const SignatureParse found = FindTaggedLine(text, kSignatureLine, value);
  if (found != SignatureParse::Ok) return found;
  // "N sig=BASE64": the number ends at the first " sig=", and BASE64 is one token.
  const std::size_t key = value.find(kSignatureValuePrefix);
  if (key == std::string_view::npos) return SignatureParse::Malformed;
  std::uint64_t release = 0;
  if (!ParseReleaseNumber(value.substr(0, key), release)) return SignatureParse::Malformed;
  const std::string_view signature = value.substr(key + kSignatureValuePrefix.size());
  if (signature.find(' ') != std::string_view::npos) return SignatureParse::Malformed;
  parts = {release, static_cast<std::size_t>(signature.data() - text.data()), signature.size()};
  return SignatureParse::Ok;
}

}  // namespace

SignatureParse ParseManifestSignature(std::string_view text, ManifestSignature& found) {
  LineParts parts;
  const SignatureParse parse = LocateLine(text, parts);
  if (parse != SignatureParse::Ok) return parse;
  if (parts.valueSize != kSignatureTextSize) return SignatureParse::Malformed;
  const auto bytes = Base64Decode(text.substr(parts.valueOffset, parts.valueSize));
  if (!bytes || bytes->size() != found.signature.size()) return SignatureParse::Malformed;
  found.release = parts.release;
  std::copy(bytes->begin(), bytes->end(), found.signature.begin());
  found.valueOffset = parts.valueOffset;
  found.valueSize = parts.valueSize;
  return SignatureParse::Ok;
}

std::string SignedBytes(std::string_view text, const ManifestSignature& found) {
  std::string bytes;
  bytes.reserve(text.size() - found.valueSize);
  bytes.append(text.substr(0, found.valueOffset));
  bytes.append(text.substr(found.valueOffset + found.valueSize));
  return bytes;
}

std::string UnsignedSignatureLine(std::uint64_t release) {
  return WriteTaggedLine(kSignatureLine,
                         std::to_string(release) + std::string(kSignatureValuePrefix));
}

bool InsertSignatureValue(std::string& text, const ed25519::Signature& signature) {
  LineParts parts;
  if (LocateLine(text, parts) != SignatureParse::Ok || parts.valueSize != 0) return false;
  text.insert(parts.valueOffset, Base64Encode(signature.data(), signature.size()));
  return true;
}

const char* DescribeSignatureParse(SignatureParse parse) {
  return DescribeTaggedLine(parse, kSignatureLine);
}

}  // namespace update
