// The publisher's signature inside a manifest. It is one line of the page part, an HTML
// comment, so that a launcher built without keys, a browser and the main program all read the
// manifest as before:
//
//   <!-- merovel-signature: release=N sig=BASE64 -->
//
// N is the release number (decimal, 1 or more, no leading zero), BASE64 the 64-byte Ed25519
// signature (88 characters). The signature covers the manifest's every byte except BASE64
// itself: the page part, the signature line with its release number and its place, the file
// list and whatever follows it. A line moved, a byte changed anywhere or a release number
// raised therefore breaks it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "digest/Ed25519.h"
#include "manifest/TaggedLine.h"
#include "manifest/TextFields.h"

namespace update {

inline constexpr std::string_view kSignatureTag = "merovel-signature:";
inline constexpr std::string_view kSignatureLinePrefix = "<!-- merovel-signature: release=";
inline constexpr std::string_view kSignatureValuePrefix = " sig=";
inline constexpr std::string_view kSignatureLineSuffix = " -->";

inline constexpr TaggedLineForm kSignatureLine{
    kSignatureTag,
    kSignatureLinePrefix,
    kSignatureLineSuffix,
    "no signature line",
    "a signature line",
    "more than one signature line",
    "a signature line not of the form \"<!-- merovel-signature: release=N sig=BASE64 -->\"",
};

// The name the signature's callers know the line's states by.
using SignatureParse = TaggedLine;

struct ManifestSignature {
  std::uint64_t release = 0;
  ed25519::Signature signature{};
  // Where BASE64 stands in the text, and how long it is.
  std::size_t valueOffset = 0;
  std::size_t valueSize = 0;
};

// Finds the text's one signature line (TaggedLine.h) and reads it. Only Ok fills `found`.
SignatureParse ParseManifestSignature(std::string_view text, ManifestSignature& found);

// The bytes the signature covers: `text` without the signature's value.
std::string SignedBytes(std::string_view text, const ManifestSignature& found);

// The signature line for `release` without its value, ending with CR LF: what the publisher
// puts into the manifest before signing, and then fills in with InsertSignatureValue.
std::string UnsignedSignatureLine(std::uint64_t release);

// Writes `signature` into the empty value of the one signature line in `text`. False when the
// text holds no such line or more than one tag.
bool InsertSignatureValue(std::string& text, const ed25519::Signature& signature);

// Why a parse failed, for the publisher's messages.
const char* DescribeSignatureParse(SignatureParse parse);

}  // namespace update
