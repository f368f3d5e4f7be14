// Base64 (RFC 4648, standard alphabet, with padding) for the keys and signatures that travel as
// text: in the manifest, in the build's key list and in the publisher's key file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

std::string Base64Encode(const std::uint8_t* data, std::size_t size);

// The bytes `text` encodes, or nothing when it is not the one canonical encoding of them: a
// length that is not a multiple of four, a character outside the alphabet (white space
// included), padding anywhere but at the end, or unused bits that are not zero. A signature
// must have one spelling only, so that no second text verifies as the same one.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace update
