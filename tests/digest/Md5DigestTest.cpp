#include "digest/Md5Digest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using digest::Md5Context;
using digest::Md5Digest;
using testing_support::TempDir;

// RFC 1321's test suite (its appendix A.5), message and digest as the RFC prints them.
struct Vector {
  const char* message;
  const char* digest;
};
constexpr Vector kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890"
     "1234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string Hex(const unsigned char (&digest)[Md5Digest::kDigestSize]) {
  std::string text;
  char pair[3];
  for (const unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// Digest of `message` fed to one context in the given pieces, in order.
std::string DigestOfPieces(Md5Digest& md5, const std::string& message,
                           std::initializer_list<std::size_t> cuts) {
  Md5Context context;
  md5.Init(context);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    md5.Update(context, reinterpret_cast<const unsigned char*>(message.data()) + from,
               static_cast<std::uint32_t>(cut - from));
    from = cut;
  }
  md5.Update(context, reinterpret_cast<const unsigned char*>(message.data()) + from,
             static_cast<std::uint32_t>(message.size() - from));
  unsigned char digest[Md5Digest::kDigestSize];
  md5.Final(digest, context);
  return Hex(digest);
}

// The digest md5sum gives for the file, computed by a program that shares nothing with ours.
std::string MdSumOf(const std::string& path) {
  const std::string command = "md5sum -b '" + path + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  if (!got || status != 0) return "md5sum failed";
  return std::string(line, 32);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(Md5DigestTest, RfcSuiteSplitAtEveryOffset) {
  Md5Digest md5;
  for (const Vector& v : kRfcSuite) {
    const std::string message = v.message;
    SCOPED_TRACE(message);
    EXPECT_EQ(DigestOfPieces(md5, message, {}), v.digest);
    // Two and three pieces cut anywhere, so every path through the partial-block buffer runs.
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(DigestOfPieces(md5, message, {cut}), v.digest);
      EXPECT_EQ(DigestOfPieces(md5, message, {cut / 2, cut}), v.digest);
    }
  }
}

TEST(Md5DigestTest, RfcSuiteAsFiles) {
  TempDir dir;
  Md5Digest md5;
  int n = 0;
  for (const Vector& v : kRfcSuite) {
    SCOPED_TRACE(v.message);
    const std::string path = dir.Write("vector" + std::to_string(n++), v.message);
    std::string text;
    EXPECT_EQ(md5.FileMd5Hex(path, text), 0);
    EXPECT_EQ(text, v.digest);
  }
}

// Sizes on both sides of the 64-byte blocks, of the 56-byte padding limit and of the reads.
TEST(Md5DigestTest, FilesAroundBlockAndReadBoundariesAgreeWithMd5sum) {
  constexpr std::size_t kRead = Md5Digest::kFileReadSize;
  const std::size_t sizes[] = {0,
                               1,
                               55,
                               56,
                               57,
                               63,
                               64,
                               65,
                               119,
                               120,
                               1023,
                               1024,
                               1025,
                               kRead - 1,
                               kRead,
                               kRead + 1,
                               2 * kRead + 56,
                               3 * 1024 * 1024 + 17};
  TempDir dir;
  Md5Digest md5;  // one object for every file, as the update pass keeps it
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string path = dir.Write("f" + std::to_string(size), RandomBytes(size, size));
    std::string text;
    ASSERT_EQ(md5.FileMd5Hex(path, text), 0);
    EXPECT_EQ(text, MdSumOf(path));
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(Md5DigestTest, TextIsAppendedAndLeftAloneOnFailure) {
  TempDir dir;
  const std::string abc = dir.Write("abc", "abc");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path;
    std::string before;
    int result;
    std::string after;
    int error;
  };
  const Case cases[] = {
      {abc, "", 0, "900150983cd24fb0d6963f7d28e17f72", 0},
      {abc, "digest: ", 0, "digest: 900150983cd24fb0d6963f7d28e17f72", 0},
      {dir / "missing", "", -1, "", ENOENT},
      {dir / "missing", "kept", -1, "kept", ENOENT},
      // A folder opens on POSIX but every read fails; it must not pass for an empty file.
      {dir / "folder", "", -1, "", EISDIR},
      {dir / "folder", "kept", -1, "kept", EISDIR},
  };
  Md5Digest md5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " after '" + c.before + "'");
    std::string text = c.before;
    errno = 0;
    EXPECT_EQ(md5.FileMd5Hex(c.path, text), c.result);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_EQ(text, c.after);
  }
}

// FileMd5Hex reads the file that every other call of the file layer would read by that path;
// NativeFileMd5Hex takes the path as the system names it, a backslash in a POSIX name included.
TEST(Md5DigestTest, FileLayerPathsAndNativePaths) {
  TempDir dir;
  dir.Write("sub/abc", "abc");
  struct Case {
    std::string path;
    bool native;
    std::string digest;  // empty: the call gives -1
  };
  std::vector<Case> cases = {
      {dir.path() + "/sub/abc", false, "900150983cd24fb0d6963f7d28e17f72"},
      {dir.path() + "\\sub\\abc", false, "900150983cd24fb0d6963f7d28e17f72"},
      {dir.path() + "/sub\\abc", false, "900150983cd24fb0d6963f7d28e17f72"},
  };
#ifndef _WIN32
  dir.Write("back\\slash", "a");
  cases.push_back({dir.path() + "/back\\slash", true, "0cc175b9c0f1b6a831c399e269772661"});
  cases.push_back({dir.path() + "/back\\slash", false, ""});  // names back/slash
  cases.push_back({dir.path() + "/sub\\abc", true, ""});
#endif
  Md5Digest md5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.native ? " (native)" : " (file layer)"));
    std::string text;
    const int result = c.native ? md5.NativeFileMd5Hex(c.path, text) : md5.FileMd5Hex(c.path, text);
    EXPECT_EQ(result, c.digest.empty() ? -1 : 0);
    EXPECT_EQ(text, c.digest);
  }
}

TEST(Md5DigestTest, FinalZeroesTheContextAndContextsDoNotMix) {
  Md5Digest md5;
  Md5Context first;
  Md5Context second;
  md5.Init(first);
  md5.Init(second);
  // Interleaved on one object: the object holds nothing of a message.
  md5.Update(first, reinterpret_cast<const unsigned char*>("ab"), 2);
  md5.Update(second, reinterpret_cast<const unsigned char*>("message "), 8);
  md5.Update(first, reinterpret_cast<const unsigned char*>("c"), 1);
  md5.Update(second, reinterpret_cast<const unsigned char*>("digest"), 6);

  unsigned char digest[Md5Digest::kDigestSize];
  md5.Final(digest, first);
  EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
  md5.Final(digest, second);
  EXPECT_EQ(Hex(digest), "f96b697d7cb7938d525a2f31aaf161d0");

  const Md5Context zero{};
  EXPECT_EQ(std::memcmp(&first, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&second, &zero, sizeof zero), 0);

  // A context used again after a new Init starts from scratch.
  md5.Init(first);
  md5.Update(first, reinterpret_cast<const unsigned char*>("a"), 1);
  md5.Final(digest, first);
  EXPECT_EQ(Hex(digest), "0cc175b9c0f1b6a831c399e269772661");
}

// Files of 512 MiB and more pass 2^32 bits; the count's low word must carry into the high one,
// or every such file's digest is wrong.
TEST(Md5DigestTest, BitCountCarriesIntoTheHighWord) {
  Md5Digest md5;
  struct Case {
    std::uint32_t low, high;
    std::uint32_t length;
    std::uint32_t wantLow, wantHigh;
  };
  const Case cases[] = {
      {0xfffffff8u, 0, 1, 0, 1},
      {0xfffffff8u, 7, 2, 8, 8},
      {0xffffff00u, 0, 31, 0xfffffff8u, 0},
      {0x00000000u, 0xffffffffu, 64, 512, 0xffffffffu},
      {0xfffffe08u, 0xffffffffu, 63, 0, 0},  // 2^64 bits wrap to nothing, as the RFC says
  };
  static const unsigned char bytes[64] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.high << ":" << c.low << " + " << c.length);
    Md5Context context;
    md5.Init(context);
    context.count[0] = c.low;
    context.count[1] = c.high;
    md5.Update(context, bytes, c.length);
    EXPECT_EQ(context.count[0], c.wantLow);
    EXPECT_EQ(context.count[1], c.wantHigh);
  }
}

}  // namespace
