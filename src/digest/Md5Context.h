// The state of one message being digested. The caller owns it and hands it to every Md5Digest
// operation, so one Md5Digest object can serve any number of messages.
#pragma once

#include <cstdint>

namespace digest {

struct Md5Context {
  std::uint32_t state[4];    // running state: the words A, B, C, D of RFC 1321, in that order
  std::uint32_t count[2];    // message length in bits modulo 2^64; count[0] is the low word
  unsigned char buffer[64];  // bytes of the current block that have not been transformed yet
};

}  // namespace digest
