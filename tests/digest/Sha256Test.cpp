#include "digest/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace {

using digest::Sha256;
using testing_support::TempDir;

// FIPS 180-4's examples and NIST's long-message vector.
struct Vector {
  std::string message;
  const char* digest;
};
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, GivesTheStandardsDigestsWhateverThePieces) {
  Sha256 sha;
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.message.substr(0, 20));
    // Whole, then byte by byte up to a block and in odd pieces: the object is reused each
    // time, so a digest that left state behind would spoil the next one.
    sha.Update(vector.message.data(), vector.message.size());
    EXPECT_EQ(sha.FinalHex(), vector.digest);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4097}}) {
      for (std::size_t at = 0; at < vector.message.size(); at += piece) {
        sha.Update(vector.message.data() + at, std::min(piece, vector.message.size() - at));
      }
      EXPECT_EQ(sha.FinalHex(), vector.digest) << "pieces of " << piece;
    }
  }
  sha.Update(nullptr, 0);
  EXPECT_EQ(sha.FinalHex(), kVectors[0].digest);
}

// The library is started by whichever thread comes first; digests made at once in several
// threads must all come out right.
TEST(Sha256Test, ThreadsDigestAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      Sha256 sha;
      for (int round = 0; round < 50; ++round) {
        sha.Update("abc", 3);
        results[i] = sha.FinalHex();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, kVectors[1].digest);
}

TEST(Sha256Test, DigestsFilesAndNamesWhyOneCannotBe) {
  TempDir dir;
  const std::string path = dir.Write("file.bin", kVectors[3].message);
  std::string hex = "untouched";
  std::string reason;
  ASSERT_TRUE(digest::FileSha256Hex(path, hex, &reason)) << reason;
  EXPECT_EQ(hex, kVectors[3].digest);

  ASSERT_TRUE(digest::FileSha256Hex(dir.Write("empty", ""), hex));
  EXPECT_EQ(hex, kVectors[0].digest);

  hex = "untouched";
  EXPECT_FALSE(digest::FileSha256Hex(dir / "missing", hex, &reason));
  EXPECT_EQ(hex, "untouched");
  EXPECT_NE(reason.find("cannot be opened"), std::string::npos) << reason;
#ifndef _WIN32
  // A folder opens on POSIX but cannot be read.
  reason.clear();
  EXPECT_FALSE(digest::FileSha256Hex(dir.path(), hex));
  EXPECT_FALSE(digest::FileSha256Hex(dir.path(), hex, &reason));
  EXPECT_NE(reason.find("cannot be read"), std::string::npos) << reason;
  EXPECT_EQ(hex, "untouched");
#endif
}

}  // namespace
