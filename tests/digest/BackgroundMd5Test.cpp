#include "digest/BackgroundMd5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest/Md5Digest.h"

namespace {

using digest::BackgroundMd5;
using digest::Md5Context;
using digest::Md5Digest;

constexpr std::size_t kBlockSize = 1000;  // not a multiple of MD5's 64-byte block

// Byte i of the test message; no period that divides a block, so a block digested twice or
// out of turn gives another digest.
unsigned char MessageByte(std::size_t i) {
  return static_cast<unsigned char>((i * 131 + i / 7) & 0xff);
}

std::string DirectDigest(std::size_t prefix, std::size_t length) {
  Md5Digest md5;
  Md5Context context;
  md5.Init(context);
  for (std::size_t i = 0; i < prefix + length; ++i) {
    const unsigned char byte = MessageByte(i);
    md5.Update(context, &byte, 1);
  }
  std::string text;
  md5.FinalHex(context, text);
  return text;
}

// The message's first `prefix` bytes are digested before the background takes over (as a
// download does with its first bytes); the rest is added in pieces of the sizes in `fills`,
// one after another, cycling until `length` bytes are added, so that blocks go to the digest
// holding uneven counts.
TEST(BackgroundMd5Test, DigestEqualsTheDirectOneHoweverTheBlocksAreFilled) {
  struct Case {
    const char* name;
    std::size_t prefix;
    std::size_t length;
    std::vector<std::size_t> fills;
  };
  const Case cases[] = {
      {"nothing added", 0, 0, {kBlockSize}},
      {"nothing added after a prefix", 100, 0, {kBlockSize}},
      {"one partial block", 0, 10, {kBlockSize}},
      {"exactly the ring", 0, BackgroundMd5::kBlockCount * kBlockSize, {kBlockSize}},
      {"the ring many times over, full blocks", 37, 40 * kBlockSize + 3, {kBlockSize}},
      {"the ring many times over, uneven fills", 1000, 50 * kBlockSize, {1, 999, 64, 500, 63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Md5Digest md5;
    Md5Context context;
    md5.Init(context);
    for (std::size_t i = 0; i < c.prefix; ++i) {
      const unsigned char byte = MessageByte(i);
      md5.Update(context, &byte, 1);
    }
    {
      BackgroundMd5 background(context, kBlockSize);
      std::size_t added = 0;
      for (std::size_t turn = 0; added < c.length; ++turn) {
        const std::size_t size = c.fills[turn % c.fills.size()];
        const std::size_t count = std::min(size, c.length - added);
        char* space = background.Space(size);
        for (std::size_t i = 0; i < count; ++i) {
          space[i] = static_cast<char>(MessageByte(c.prefix + added + i));
        }
        // What lies past the count is not part of the message.
        std::memset(space + count, 0xee, size - count);
        background.Add(count);
        added += count;
      }
      background.Finish();
    }
    std::string text;
    md5.FinalHex(context, text);
    EXPECT_EQ(text, DirectDigest(c.prefix, c.length));
  }
}

// A download that fails gives its digest up: the object goes with blocks still waiting, and
// neither it nor its thread may hang.
TEST(BackgroundMd5Test, GoesWithoutFinishingWhateverIsWaiting) {
  for (std::size_t waiting = 0; waiting <= BackgroundMd5::kBlockCount; ++waiting) {
    SCOPED_TRACE(waiting);
    Md5Context context;
    Md5Digest().Init(context);
    BackgroundMd5 background(context, 1 << 20);
    for (std::size_t i = 0; i < waiting; ++i) {
      std::memset(background.Space(1 << 20), 'x', 1 << 20);
      background.Add(1 << 20);
    }
  }
}

}  // namespace
