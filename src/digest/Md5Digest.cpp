/*
 * Computes MD5 over bytes handed in piece by piece, and over whole files by way of the same steps.
 * Init prepares a caller's context, Update gathers bytes into 64-byte blocks and runs Transform on
 * each full one, and Final sends the padding and the length through Update before writing the
 * state out. Between calls the bit count in the context is the sole record of how many buffer
 * bytes are in use. The file functions run that sequence over a read loop and add the digits to
 * the caller's text only once the file has been read without error.
 */
#include "digest/Md5Digest.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "digest/HexText.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFile.h"

namespace digest {

namespace {

// Words are little-endian in MD5 whatever the machine's order; on a little-endian machine the
// load is a plain unaligned read.
inline std::uint32_t LoadLittle(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t word;
    // Transform may pass an address inside the caller's own bytes, aligned or not; a copy is
    // defined for it, where reading through a cast pointer would not be.
    std::memcpy(&word, p, sizeof word);
    return word;
  } else {
    // Each byte is widened to unsigned before its shift: promoted to int, a byte of 0x80 or more
    // moved up by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
}

// Shifting the value rather than copying its memory gives the same bytes on any machine:
// 0x67452301 is stored as 01 23 45 67.
inline void StoreLittle(unsigned char* p, std::uint32_t word) {
  p[0] = static_cast<unsigned char>(word);
  p[1] = static_cast<unsigned char>(word >> 8);
  p[2] = static_cast<unsigned char>(word >> 16);
  p[3] = static_cast<unsigned char>(word >> 24);
}

// One step of a round: a = b + ((a + fn(b, c, d) + x + t) <<< s). The sum is ordered so
// that only the last terms wait for b, the word computed by the step before: the rounds are
// one long chain, and its length sets the speed. In G the two masked halves share no bit, so
// adding them is the RFC's OR. Shift amounts are constants, so each rotation is one
// instruction.
#define MEROVEL_MD5_STEP_F(a, b, c, d, x, t, s) \
  (a) += (x) + (t);                             \
  (a) += (d) ^ ((b) & ((c) ^ (d)));             \
  (a) = std::rotl((a), (s)) + (b)
#define MEROVEL_MD5_STEP_G(a, b, c, d, x, t, s) \
  (a) += (x) + (t) + ((c) & ~(d));              \
  (a) += (b) & (d);                             \
  (a) = std::rotl((a), (s)) + (b)
#define MEROVEL_MD5_STEP_H(a, b, c, d, x, t, s) \
  (a) += (x) + (t);                             \
  (a) += (b) ^ ((c) ^ (d));                     \
  (a) = std::rotl((a), (s)) + (b)
#define MEROVEL_MD5_STEP_I(a, b, c, d, x, t, s) \
  (a) += (x) + (t);                             \
  (a) += (c) ^ ((b) | ~(d));                    \
  (a) = std::rotl((a), (s)) + (b)

}  // namespace

Md5Digest::Md5Digest() {
  std::memset(padding_, 0, sizeof padding_);
  padding_[0] = 0x80;
}

void Md5Digest::Init(Md5Context& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  // The buffer needs no clearing: with a count of zero, Update writes every byte of it before
  // Transform reads it.
  context.count[0] = 0;
  context.count[1] = 0;
  // These are the bytes the constructor already stored, so messages under way in other contexts
  // are not disturbed. It is still a write to the object, one reason two threads may not share it.
  std::memset(padding_, 0, sizeof padding_);
  padding_[0] = 0x80;
}

void Md5Digest::Update(Md5Context& context, const unsigned char* input, std::uint32_t length) {
  // Leaves before any memcpy, which may not be given a null pointer even for zero bytes.
  if (length == 0) return;
  // Bytes already waiting in the buffer: the bit count divided by 8, modulo 64. After 70 bytes the
  // count is 560, and 560 >> 3 is 70, which leaves 6.
  std::uint32_t index = (context.count[0] >> 3) & 0x3f;

  // The length in bits can need 35 bits. The low 32 go into count[0], and a sum smaller than what
  // was added means it wrapped, so one is carried. The three bits the shift drops are length >>
  // 29: for 0x20000000 bytes lowBits is 0 and count[1] grows by 1.
  const std::uint32_t lowBits = length << 3;
  context.count[0] += lowBits;
  if (context.count[0] < lowBits) ++context.count[1];
  context.count[1] += length >> 29;

  std::uint32_t done = 0;
  const std::uint32_t room = 64 - index;
  // With 60 bytes waiting and 200 given, 4 complete the buffered block, two further blocks are
  // taken at offsets 4 and 68, a third at 132, and the last 4 bytes stay for the next call. The
  // loop compares length - done, which cannot go below zero, since done + 64 could wrap for a
  // length near 2^32.
  if (length >= room) {
    std::memcpy(&context.buffer[index], input, room);
    Transform(context.state, context.buffer);
    // Whole blocks go straight from the caller's bytes, without passing the buffer.
    for (done = room; length - done >= 64; done += 64) Transform(context.state, input + done);
    index = 0;
  }
  // At most 63 bytes are left here, and they fit behind index: either the block was not filled, or
  // index is 0 again.
  std::memcpy(&context.buffer[index], input + done, length - done);
}

void Md5Digest::Final(unsigned char (&digest)[kDigestSize], Md5Context& context) {
  // The length is taken before the padding changes the count.
  unsigned char bits[8];
  StoreLittle(bits, context.count[0]);
  StoreLittle(bits + 4, context.count[1]);

  const std::uint32_t index = (context.count[0] >> 3) & 0x3f;
  // Pads to 56 bytes modulo 64, so that the 8 length bytes end a block exactly: with 3 bytes
  // waiting, 53 are added, and with 60 waiting, 60 are added and a second block is used. The
  // result runs from 1 to 64, so the 0x80 byte is always included and padding_ is never overrun.
  const std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  Update(context, padding_, padLength);
  // This completes the last block, so Update transforms it and the state is final when the next
  // line reads it.
  Update(context, bits, sizeof bits);

  for (int i = 0; i < 4; ++i) StoreLittle(digest + 4 * i, context.state[i]);
  std::memset(&context, 0, sizeof context);
}

void Md5Digest::Transform(std::uint32_t (&state)[4], const unsigned char* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittle(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // The names move round instead of the values: the word one step writes is the second argument of
  // the next, in the order a, d, c, b. Swapping two lines would therefore change the result.
  MEROVEL_MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478, 7);
  MEROVEL_MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756, 12);
  MEROVEL_MD5_STEP_F(c, d, a, b, x[2], 0x242070db, 17);
  MEROVEL_MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceee, 22);
  MEROVEL_MD5_STEP_F(a, b, c, d, x[4], 0xf57c0faf, 7);
  MEROVEL_MD5_STEP_F(d, a, b, c, x[5], 0x4787c62a, 12);
  MEROVEL_MD5_STEP_F(c, d, a, b, x[6], 0xa8304613, 17);
  MEROVEL_MD5_STEP_F(b, c, d, a, x[7], 0xfd469501, 22);
  MEROVEL_MD5_STEP_F(a, b, c, d, x[8], 0x698098d8, 7);
  MEROVEL_MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7af, 12);
  MEROVEL_MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1, 17);
  MEROVEL_MD5_STEP_F(b, c, d, a, x[11], 0x895cd7be, 22);
  MEROVEL_MD5_STEP_F(a, b, c, d, x[12], 0x6b901122, 7);
  MEROVEL_MD5_STEP_F(d, a, b, c, x[13], 0xfd987193, 12);
  MEROVEL_MD5_STEP_F(c, d, a, b, x[14], 0xa679438e, 17);
  MEROVEL_MD5_STEP_F(b, c, d, a, x[15], 0x49b40821, 22);

  // Each round uses all sixteen words once. This one starts at word 1 and goes on by 5, modulo 16.
  MEROVEL_MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
  MEROVEL_MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
  MEROVEL_MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
  MEROVEL_MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MEROVEL_MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
  MEROVEL_MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
  MEROVEL_MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
  MEROVEL_MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MEROVEL_MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
  MEROVEL_MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
  MEROVEL_MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
  MEROVEL_MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
  MEROVEL_MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
  MEROVEL_MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
  MEROVEL_MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
  MEROVEL_MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Starts at word 5 and goes on by 3, modulo 16.
  MEROVEL_MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942, 4);
  MEROVEL_MD5_STEP_H(d, a, b, c, x[8], 0x8771f681, 11);
  MEROVEL_MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122, 16);
  MEROVEL_MD5_STEP_H(b, c, d, a, x[14], 0xfde5380c, 23);
  MEROVEL_MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44, 4);
  MEROVEL_MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9, 11);
  MEROVEL_MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60, 16);
  MEROVEL_MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70, 23);
  MEROVEL_MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6, 4);
  MEROVEL_MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fa, 11);
  MEROVEL_MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085, 16);
  MEROVEL_MD5_STEP_H(b, c, d, a, x[6], 0x04881d05, 23);
  MEROVEL_MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039, 4);
  MEROVEL_MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5, 11);
  MEROVEL_MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8, 16);
  MEROVEL_MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665, 23);

  // Starts at word 0 and goes on by 7, modulo 16.
  MEROVEL_MD5_STEP_I(a, b, c, d, x[0], 0xf4292244, 6);
  MEROVEL_MD5_STEP_I(d, a, b, c, x[7], 0x432aff97, 10);
  MEROVEL_MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7, 15);
  MEROVEL_MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039, 21);
  MEROVEL_MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3, 6);
  MEROVEL_MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92, 10);
  MEROVEL_MD5_STEP_I(c, d, a, b, x[10], 0xffeff47d, 15);
  MEROVEL_MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1, 21);
  MEROVEL_MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4f, 6);
  MEROVEL_MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MEROVEL_MD5_STEP_I(c, d, a, b, x[6], 0xa3014314, 15);
  MEROVEL_MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1, 21);
  MEROVEL_MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82, 6);
  MEROVEL_MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235, 10);
  MEROVEL_MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MEROVEL_MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391, 21);

  // state has not been written since the block began, so this adds the block's result to the value
  // it started from, wrapping modulo 2^32.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MEROVEL_MD5_STEP_F
#undef MEROVEL_MD5_STEP_G
#undef MEROVEL_MD5_STEP_H
#undef MEROVEL_MD5_STEP_I

int Md5Digest::FileMd5Hex(const std::string& path, std::string& text) {
  return NativeFileMd5Hex(platform::ToNativePath(path), text);
}

int Md5Digest::NativeFileMd5Hex(const std::string& nativePath, std::string& text) {
  platform::UniqueFile file(platform::OpenNativeStream(nativePath, "rb"));
  if (!file) return -1;
  // Our read buffer is the only one: the runtime's own buffer would add a copy of every byte.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kFileReadSize);

  Md5Context context;
  Init(context);
  for (;;) {
    // A count of zero means the end or a failure alike; ferror tells them apart after the loop.
    // The count is at most 65536, so the cast below loses nothing.
    const std::size_t got = std::fread(buffer.get(), 1, kFileReadSize, file.get());
    if (got == 0) break;
    Update(context, buffer.get(), static_cast<std::uint32_t>(got));
  }
  unsigned char digest[kDigestSize];
  Final(digest, context);
  if (std::ferror(file.get())) {
    // Closing the file may set errno itself, so the cause of the read failure is kept across it.
    const int cause = errno;
    file.reset();
    errno = cause;
    return -1;
  }
  file.reset();
  digest::AppendHex(text, digest, kDigestSize);
  return 0;
}

void Md5Digest::FinalHex(Md5Context& context, std::string& text) {
  unsigned char digest[kDigestSize];
  Final(digest, context);
  digest::AppendHex(text, digest, kDigestSize);
}

}  // namespace digest
