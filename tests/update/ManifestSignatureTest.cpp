/*
 * Checks the chain that decides whether a manifest is taken, from the bottom up: Base64 text,
 * Ed25519 signatures, the signature line, and the verdict on a whole response. The fixture makes
 * fresh keys and builds manifests by signing the text with an empty value and then inserting the
 * signature, so the verifier has to undo that insertion before it checks. The later tests alter
 * such a manifest, the list of accepted keys or the stored manifest, and look at what is still
 * accepted. A stored manifest matters through its release number, which keeps an older one from
 * replacing it.
 */
#include "update/ManifestSignature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"
#include "update/Base64.h"
#include "update/Ed25519.h"
#include "update/ManifestAuthenticity.h"

namespace {

namespace ed = update::ed25519;

// Turns two hex digits into each byte, for instance "3d" into 61. The caller must supply at least
// 2 * N digits, since the length is not checked here.
template <std::size_t N>
std::array<std::uint8_t, N> FromHex(const char* hex) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = std::uint8_t(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return out;
}

// Gives the form in which keys stand in a key list: 32 bytes become 44 characters, the last of
// them a "=".
std::string ToBase64(const ed::PublicKey& key) {
  return update::Base64Encode(key.data(), key.size());
}

TEST(Base64Test, EncodesAndDecodesOnlyTheCanonicalForm) {
  const std::string bytes = "\x00\xff\x10 merovel";
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    SCOPED_TRACE(size);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::string text = update::Base64Encode(data, size);
    const auto back = update::Base64Decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), bytes.substr(0, size));
  }
  // Fixed texts, so that an encoder and a decoder sharing one mistake would not pass. Six bytes
  // fill two groups of four characters; two bytes give three characters and one "=".
  EXPECT_EQ(update::Base64Encode(reinterpret_cast<const std::uint8_t*>("foobar"), 6), "Zm9vYmFy");
  EXPECT_EQ(update::Base64Encode(reinterpret_cast<const std::uint8_t*>("fo"), 2), "Zm8=");

  // A value must have one text only. In "Zm9=" the 9 stands for 61, binary 111101, whose last two
  // bits belong to no byte; the canonical 8 is 60, with both bits clear. "Zh==" breaks the same
  // rule with its last four bits. Padding that is missing, or that comes before the end, is
  // refused too, as are blanks and characters outside the alphabet.
  const char* refused[] = {
      "Zm8",      "Zm9=Zm9v", "Zm=8", "Z===", "Zm9",
      "Zm8 ",     " Zm8=",    "Zm9-", "Zm9=",  // unused bits set: the canonical text is "Zm8="
      "Zg==Zg==", "Zh=="};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(update::Base64Decode(text));
  }
}

// RFC 8032, section 7.1, test 2.
const char kVectorKey[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// The first line is the point R and the second the number S, 32 bytes each.
const char kVectorSignature[] =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
const std::string kVectorMessage("\x72", 1);

// The library's results must be Ed25519's, bit for bit.
TEST(Ed25519Test, SignsAndVerifiesTheStandardsVector) {
  const auto secret =
      FromHex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const auto key = FromHex<32>(kVectorKey);
  const auto expected = FromHex<64>(kVectorSignature);
  const std::string& message = kVectorMessage;
  ed::Signature signature{};
  // Ed25519 uses no random input when signing, so the result can be compared with the standard's
  // bytes directly.
  ASSERT_TRUE(ed::Sign(secret, key, message, signature));
  EXPECT_EQ(signature, expected);
  EXPECT_TRUE(ed::Verify(key, message, signature));

  EXPECT_FALSE(ed::Verify(key, "\x73", signature));
  EXPECT_FALSE(ed::Verify(key, "", signature));
  ed::Signature flipped = signature;
  // Changes the top byte of S from 0x00 to 0x01. That is still below L, whose top byte is 0x10, so
  // the refusal has to come from the signature equation and not from the range check.
  flipped[63] ^= 0x01;
  EXPECT_FALSE(ed::Verify(key, message, flipped));
  ed::PublicKey other = key;
  other[0] ^= 0x01;
  EXPECT_FALSE(ed::Verify(other, message, signature));
  // A key file whose public half belongs to another seed must not give a signature.
  EXPECT_FALSE(ed::Sign(secret, other, message, signature));
}

// S must be below the group order L: S + L gives the same point arithmetic, so a library that
// reduces S would take a second text of one signature.
TEST(Ed25519Test, OnlyTheCanonicalSIsAccepted) {
  const auto key = FromHex<32>(kVectorKey);
  const auto signature = FromHex<64>(kVectorSignature);
  const std::string& message = kVectorMessage;
  // Shows that the unaltered signature is good, so the refusals below can be put down to the
  // change in S.
  ASSERT_TRUE(ed::Verify(key, message, signature));
  // L, little-endian.
  const auto order =
      FromHex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  ed::Signature plusOrder = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Adds L to S byte by byte from the lowest, leaving R in the first 32 bytes alone. The first
    // bytes give 0x08 + 0xed = 0xf5 without a carry; the second give 0x5a + 0xd3 = 0x12d, so 0x2d
    // is stored and 1 is carried on.
    const unsigned sum = plusOrder[32 + i] + order[i] + carry;
    plusOrder[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // The sum must fit into 32 bytes; a carry left over would mean that a different number was
  // tested.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed::Verify(key, message, plusOrder));
  ed::Signature atOrder = signature;
  // S equal to L is the smallest value the rule shuts out.
  std::copy(order.begin(), order.end(), atOrder.begin() + 32);
  EXPECT_FALSE(ed::Verify(key, message, atOrder));
}

TEST(Ed25519Test, GeneratedKeysSignAndDiffer) {
  ed::SecretKey secretA, secretB;
  ed::PublicKey keyA, keyB;
  ASSERT_TRUE(ed::GenerateKey(secretA, keyA));
  ASSERT_TRUE(ed::GenerateKey(secretB, keyB));
  EXPECT_NE(keyA, keyB);
  ed::Signature signature;
  // Both keys get the same message and signature below, so the key alone makes the difference.
  ASSERT_TRUE(ed::Sign(secretA, keyA, "manifest", signature));
  EXPECT_TRUE(ed::Verify(keyA, "manifest", signature));
  EXPECT_FALSE(ed::Verify(keyB, "manifest", signature));
}

// The canonical Base64 length for 64 bytes is 88: 21 groups for 63 bytes, then two characters and
// "==" for the last one. The rows that take 86 characters cut off exactly this padding.
constexpr char kSig[] =
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";

TEST(ManifestSignatureTest, ReadsOnlyOneLineOfTheExactForm) {
  const std::string line = std::string("<!-- merovel-signature: release=7 sig=") + kSig + " -->";
  struct Case {
    std::string text;
    update::SignatureParse parse;
    std::uint64_t release;
  };
  // The line has to begin at the start of the text or after a line break, and to finish at a CR,
  // an LF or the end of the text. Releases run from 1 to 999999999999, so twelve digits pass and
  // thirteen do not, and a leading zero is refused. Tags are counted before the form is checked,
  // which is why a second, broken line gives Duplicated.
  const Case cases[] = {
      {"page\r\n" + line + "\r\n[HTML_END]\r\n", update::SignatureParse::Ok, 7},
      {line + "\n[HTML_END]", update::SignatureParse::Ok, 7},
      {"page\r" + line, update::SignatureParse::Ok, 7},
      {"<!-- merovel-signature: release=999999999999 sig=" + std::string(kSig) + " -->",
       update::SignatureParse::Ok, 999999999999ULL},
      {"page\r\n[HTML_END]\r\n", update::SignatureParse::Missing, 0},
      {line + "\r\n" + line + "\r\n", update::SignatureParse::Duplicated, 0},
      {line + "\r\n<!-- merovel-signature: -->", update::SignatureParse::Duplicated, 0},
      {"page " + line, update::SignatureParse::Malformed, 0},
      {" " + line, update::SignatureParse::Malformed, 0},
      {line + " ", update::SignatureParse::Malformed, 0},
      {line + "x\r\n", update::SignatureParse::Malformed, 0},
      {"merovel-signature: release=7", update::SignatureParse::Malformed, 0},
      {"<!-- merovel-signature: release=07 sig=" + std::string(kSig) + " -->",
       update::SignatureParse::Malformed, 0},
      {"<!-- merovel-signature: release=0 sig=" + std::string(kSig) + " -->",
       update::SignatureParse::Malformed, 0},
      {"<!-- merovel-signature: release= sig=" + std::string(kSig) + " -->",
       update::SignatureParse::Malformed, 0},
      {"<!-- merovel-signature: release=1000000000000 sig=" + std::string(kSig) + " -->",
       update::SignatureParse::Malformed, 0},
      {"<!-- merovel-signature: release=7 sig=" + std::string(kSig, 86) + " -->",
       update::SignatureParse::Malformed, 0},
      {"<!-- merovel-signature: release=7 sig=" + std::string(kSig, 86) + "B= -->",
       update::SignatureParse::Malformed, 0},  // unused bits set
      {"<!-- merovel-signature: release=7 sig= -->", update::SignatureParse::Malformed, 0},
      {"<!-- merovel-signature: release=7 sig=" + std::string(kSig) + "  -->",
       update::SignatureParse::Malformed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    update::ManifestSignature found;
    EXPECT_EQ(update::ParseManifestSignature(c.text, found), c.parse);
    // The release is compared only after a successful parse; the 0 in the other rows is a filler.
    if (c.parse == update::SignatureParse::Ok) {
      EXPECT_EQ(found.release, c.release);
    }
  }
}

// A manifest as the publisher's tool writes it, signed with a fresh key.
class SignedManifestTest : public testing::Test {
 protected:
  // The second pair stands for a signer whose key is not on the accepted list.
  void SetUp() override {
    ASSERT_TRUE(ed::GenerateKey(secret_, key_));
    ASSERT_TRUE(ed::GenerateKey(otherSecret_, otherKey_));
  }

  std::string Signed(std::uint64_t release, const ed::SecretKey& secret, const ed::PublicKey& key,
                     const std::string& page = "<html>page</html>\r\n") {
    std::string text = page + update::UnsignedSignatureLine(release) +
                       "[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + kEntry + "\r\n[FILE_LIST_END]\r\n";
    // The order matters: the signature is made over the text while its value is still empty,
    // because it cannot cover itself. Inserting it afterwards changes the text in that one place,
    // and the helper returns the finished manifest.
    ed::Signature signature;
    EXPECT_TRUE(ed::Sign(secret, key, text, signature));
    EXPECT_TRUE(update::InsertSignatureValue(text, signature));
    return text;
  }
  std::string Signed(std::uint64_t release) { return Signed(release, secret_, key_); }

  // Changes the first occurrence only, on a copy. The check on the position keeps a case from
  // testing an unchanged manifest when the text looked for is not there.
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  }

  // Takes the first comment in the text, line break included, so a page passed to Signed must not
  // contain a comment of its own.
  static std::string SignatureLine(const std::string& text) {
    const std::size_t start = text.find("<!--");
    return text.substr(start, text.find("\r\n", start) + 2 - start);
  }

  static constexpr char kEntry[] =
      "0123456789abcdef0123456789abcdef qtpdmain.exe http://127.0.0.1/files/qtpdmain.exe";

  ed::SecretKey secret_, otherSecret_;
  ed::PublicKey key_, otherKey_;
};

TEST_F(SignedManifestTest, EveryByteButTheValueIsCovered) {
  const std::string good = Signed(5);
  const update::SignatureVerdict verdict = update::VerifyManifest(good, {key_});
  EXPECT_TRUE(verdict.verified);
  EXPECT_EQ(verdict.release, 5u);
  // One matching key is enough, wherever it stands in the list.
  EXPECT_TRUE(update::VerifyManifest(good, {otherKey_, key_}).verified);

  const std::string line = SignatureLine(good);
  struct Case {
    const char* what;
    std::string text;
  };
  // Each row is one change to a manifest that verifies. The release stands in the signature line
  // itself and is covered all the same, and so is the line's position: moving it keeps the same
  // bytes but breaks the signature. The last row has a genuine signature by the right key, but
  // made over another page.
  const Case cases[] = {
      {"digest changed", Replace(good, "0123456789abcdef0123", "1123456789abcdef0123")},
      {"url changed", Replace(good, "/files/qtpdmain.exe", "/evil/qtpdmain.exe")},
      {"page byte changed", Replace(good, "<html>page", "<html>Page")},
      {"release raised", Replace(good, "release=5", "release=6")},
      {"line removed", Replace(good, line, "")},
      {"line duplicated", Replace(good, line, line + line)},
      {"line moved to the top", line + Replace(good, line, "")},
      {"line moved after the list", Replace(good, line, "") + line},
      {"byte appended", good + "\r\n"},
      {"byte prepended", "\n" + good},
      {"CR LF turned into LF", Replace(good, "[HTML_END]\r\n", "[HTML_END]\n")},
      {"signed by another key", Signed(5, otherSecret_, otherKey_)},
      {"signature of another page",
       Replace(good, line, SignatureLine(Signed(5, secret_, key_, "<html>other</html>\r\n")))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(update::VerifyManifest(c.text, {key_}).verified);
    // The path names no existing file, so no stored release takes part and the signature alone
    // decides.
    EXPECT_FALSE(update::IsAuthenticResponse(c.text, "no-stored-manifest", ToBase64(key_)));
  }
  EXPECT_TRUE(update::IsAuthenticResponse(good, "no-stored-manifest", ToBase64(key_)));
  EXPECT_TRUE(update::IsAuthenticResponse(good, "no-stored-manifest",
                                          ToBase64(otherKey_) + "," + ToBase64(key_)));
}

TEST_F(SignedManifestTest, KeyListsThatDoNotParseAcceptNothing) {
  const std::string good = Signed(1);
  const std::string key = ToBase64(key_);
  // One bad item spoils the whole list, even beside a good key: an empty item before or after the
  // comma, a wrong separator, a key without its "=", or characters behind the padding. "AAAA" is
  // proper Base64, but gives 3 bytes and not 32.
  const std::string lists[] = {key + ",",         "," + key,    key + ";" + key,
                               key.substr(0, 43), key + "AAAA", "AAAA"};
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    std::vector<ed::PublicKey> keys;
    EXPECT_FALSE(update::ParseKeyList(list, keys));
    // The manifest is signed by the very key in most of these lists, so the refusal is due to the
    // list. A list that cannot be read must not be treated like the empty one below, which
    // switches the check off.
    EXPECT_FALSE(update::IsAuthenticResponse(good, "no-stored-manifest", list));
  }
  // Without keys every response is taken, signed or not, as before signing existed.
  EXPECT_TRUE(update::IsAuthenticResponse("page\r\n[HTML_END]\r\n", "no-stored-manifest", ""));
  // Two signature lines would be refused as duplicated if a key were given.
  EXPECT_TRUE(update::IsAuthenticResponse(good + good, "no-stored-manifest", ""));
}

TEST_F(SignedManifestTest, AReleaseBelowTheStoredOneIsRefused) {
  testing_support::TempDir dir;
  const std::string stored = dir.path() + "/main.htm";
  const auto store = [&](const std::string& text) {
    // The stream is a temporary, so the file is written out and closed by the end of this
    // statement, before the response is checked against it.
    std::ofstream(stored, std::ios::binary) << text;
  };
  struct Case {
    const char* what;
    std::string storedText;  // empty: no stored manifest
    std::uint64_t received;
    bool accepted;
  };
  // A release equal to the stored one is accepted, so the same manifest can be received again; 3
  // against a stored 4 is refused. The stored release counts only if that manifest itself verifies
  // with an accepted key. An unsigned, foreign or damaged file therefore cannot block updates,
  // even when it claims release 9.
  const Case cases[] = {
      {"nothing stored", "", 3, true},
      {"older stored", Signed(2), 3, true},
      {"same stored", Signed(3), 3, true},
      {"newer stored", Signed(4), 3, false},
      {"newer stored, unsigned", "page\r\n[HTML_END]\r\n", 3, true},
      {"newer stored, by a key not built in", Signed(9, otherSecret_, otherKey_), 3, true},
      {"newer stored, damaged", Replace(Signed(9), "<html>", "<HTML>"), 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the file of the case before, which the case with nothing stored would otherwise find.
    std::filesystem::remove(stored);
    if (!c.storedText.empty()) store(c.storedText);
    EXPECT_EQ(update::IsAuthenticResponse(Signed(c.received), stored, ToBase64(key_)), c.accepted);
  }
}

}  // namespace
