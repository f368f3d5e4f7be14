#include "manifest/ManifestSignature.h"

#include <algorithm>

#include "manifest/Base64.h"

namespace update {

namespace {

constexpr std::size_t kSignatureTextSize = 88;  // 64 bytes in base64

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The one signature line's release number and where its value stands (possibly empty).
struct LineParts {
  std::uint64_t release = 0;
  std::size_t valueOffset = 0;
  std::size_t valueSize = 0;
};

SignatureParse LocateLine(std::string_view text, LineParts& parts) {
  const std::size_t tag = text.find(kSignatureTag);
  if (tag == std::string_view::npos) return SignatureParse::Missing;
  if (text.find(kSignatureTag, tag + 1) != std::string_view::npos) {
    return SignatureParse::Duplicated;
  }
  // The tag must be the one inside a line that starts with the full prefix.
  const std::size_t tagInPrefix = kSignatureLinePrefix.find(kSignatureTag);
  if (tag < tagInPrefix) return SignatureParse::Malformed;
  const std::size_t start = tag - tagInPrefix;
  if (start > 0 && !IsLineBreak(text[start - 1])) return SignatureParse::Malformed;
  if (text.substr(start, kSignatureLinePrefix.size()) != kSignatureLinePrefix) {
    return SignatureParse::Malformed;
  }

  std::size_t at = start + kSignatureLinePrefix.size();
  const std::size_t digits = at;
  std::uint64_t release = 0;
  while (at < text.size() && IsDigit(text[at]) && at - digits < 12) {
    release = release * 10 + std::uint64_t(text[at] - '0');
    ++at;
  }
  if (at == digits || text[digits] == '0' || release > kMaxRelease) {
    return SignatureParse::Malformed;
  }
  if (text.substr(at, kSignatureValuePrefix.size()) != kSignatureValuePrefix) {
    return SignatureParse::Malformed;
  }
  at += kSignatureValuePrefix.size();
  const std::size_t value = at;
  while (at < text.size() && text[at] != ' ' && !IsLineBreak(text[at])) ++at;
  const std::size_t valueEnd = at;
  if (text.substr(at, kSignatureLineSuffix.size()) != kSignatureLineSuffix) {
    return SignatureParse::Malformed;
  }
  at += kSignatureLineSuffix.size();
  if (at < text.size() && !IsLineBreak(text[at])) return SignatureParse::Malformed;

  parts = {release, value, valueEnd - value};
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
  std::string line(kSignatureLinePrefix);
  line += std::to_string(release);
  line += kSignatureValuePrefix;
  line += kSignatureLineSuffix;
  line += "\r\n";
  return line;
}

bool InsertSignatureValue(std::string& text, const ed25519::Signature& signature) {
  LineParts parts;
  if (LocateLine(text, parts) != SignatureParse::Ok || parts.valueSize != 0) return false;
  text.insert(parts.valueOffset, Base64Encode(signature.data(), signature.size()));
  return true;
}

const char* DescribeSignatureParse(SignatureParse parse) {
  switch (parse) {
    case SignatureParse::Ok: return "a signature line";
    case SignatureParse::Missing: return "no signature line";
    case SignatureParse::Duplicated: return "more than one signature line";
    case SignatureParse::Malformed:
      return "a signature line not of the form "
             "\"<!-- merovel-signature: release=N sig=BASE64 -->\"";
  }
  return "an unknown signature state";
}

}  // namespace update
