/*
 * Tests manifest signing from the bottom up: base64 text, Ed25519 signing and verifying, the exact
 * form of the signature line, and finally whether a received manifest is taken. A manifest is
 * signed while its sig= value is still empty and the value is put in afterwards, so the fixture
 * builds, signs and inserts in that order. The later tests alter such a text in one way at a time
 * and pass it to VerifyManifest and IsAuthenticResponse. The second takes its keys as base64 text
 * and also weighs the release of the manifest stored on disk.
 */
#include "manifest/ManifestSignature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "digest/Ed25519.h"
#include "manifest/Base64.h"
#include "manifest/ManifestAuthenticity.h"
#include "support/NoiseBytes.h"
#include "support/TempDir.h"

namespace {

namespace ed = update::ed25519;

// Reads exactly 2 * N characters, so the text must hold at least that many: FromHex<32> needs 64.
// The size is part of the type, which lets the result go straight in as a key (32 bytes) or a
// signature (64 bytes). std::stoi throws when a pair does not start with a hex digit.
template <std::size_t N>
std::array<std::uint8_t, N> FromHex(const char* hex) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = std::uint8_t(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return out;
}

// 32 bytes become 44 characters, the last of them a single "=", because two bytes are left over
// after ten groups of three. The key list test relies on this when it cuts the text to 43.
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
  // Two fixed texts pin the alphabet and the padding: six bytes fill two groups exactly, while two
  // bytes give three characters and one "=".
  EXPECT_EQ(update::Base64Encode(reinterpret_cast<const std::uint8_t*>("foobar"), 6), "Zm9vYmFy");
  EXPECT_EQ(update::Base64Encode(reinterpret_cast<const std::uint8_t*>("fo"), 2), "Zm8=");

  // The decoder takes one text per byte string. In "Zm9=" the 9 stands for 61, binary 111101,
  // whose low two bits belong to no byte and must be zero; 8 stands for 60, binary 111100, so
  // "Zm8=" is the accepted text. "Zh==" fails in the same way with four spare bits. The others
  // lack padding, have it in the middle, or hold a character outside the alphabet.
  const char* refused[] = {
      "Zm8",      "Zm9=Zm9v", "Zm=8", "Z===", "Zm9",
      "Zm8 ",     " Zm8=",    "Zm9-", "Zm9=",  // unused bits set: the canonical text is "Zm8="
      "Zg==Zg==", "Zh=="};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(update::Base64Decode(text));
  }
}

// Unlike FromHex it takes the length from the text, which suits messages of different sizes:
// "af82" gives two bytes. A single digit left at the end is ignored by the loop's bound. The
// result is a std::string, so zero bytes within a message are kept.
std::string FromHexText(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// RFC 8032, section 7.1, test 2.
const char kVectorKey[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// The key, signature and message of this vector are shared: the table below uses them, and so do
// the tests for odd keys and for the range of S.
const char kVectorSignature[] =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
const std::string kVectorMessage("\x72", 1);

// One reference case. The secret and key are 32 bytes each and the signature 64, all as hex text;
// the message is held as raw bytes, since it may contain zero bytes and run to megabytes.
struct Vector {
  const char* what;
  const char* secret;
  const char* key;
  std::string message;
  const char* signature;
};

// The seed and key of RFC 8032's SHA(abc) test, which also sign the long messages below.
const char kAbcSecret[] = "833536428a98040dbef1fa00c60dfccac0b6d05da66217b5d9444327b5023ecd";
// Must be the public half of the seed above, because Sign refuses a pair that does not belong
// together.
const char kAbcKey[] = "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf";

// RFC 8032, section 7.1: its every Ed25519 test. Then messages around and far past the 64 KiB
// that libgcrypt's S-expressions hold, as a manifest can be, signed by another implementation
// (OpenSSL 3.0, pkeyutl -sign -rawin) for a reference.
std::vector<Vector> Vectors() {
  // The signatures of the long messages are fixed below, so the bytes made here must be the same
  // on every run. Changing the number 8032, a size or the way Noise makes its bytes calls for new
  // reference signatures.
  const auto noise = [](std::size_t size) { return testing_support::Noise(size, 8032); };
  return {
      {"test 1, no message", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"test 2, one byte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       kVectorKey, kVectorMessage, kVectorSignature},
      {"test 3, two bytes", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", FromHexText("af82"),
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
       "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"test 1024, 1023 bytes", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
       "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
       FromHexText("08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98"
                   "fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
                   "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
                   "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
                   "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4fe"
                   "ba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
                   "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
                   "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
                   "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
                   "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
                   "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
                   "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
                   "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc"
                   "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
                   "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
                   "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
                   "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429e"
                   "c96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
                   "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c"
                   "42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
                   "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
                   "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
                   "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649"
                   "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
                   "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a3"
                   "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
                   "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
                   "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
                   "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1"
                   "369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
                   "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c"
                   "0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0"),
       "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c4"
       "36d94b5e8fcd4f681e30a6ac00a9704a188a03"},
      {"test SHA(abc), 64 bytes", kAbcSecret, kAbcKey,
       FromHexText("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                   "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"),
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c664"
       "31e0303dca179c138ac17ad9bef1177331a704"},
      {"64 KiB less one byte", kAbcSecret, kAbcKey, noise(65535),
       "f07a5825060c0754f035b9fdfe8c63de0038957c2fdd20ef7aae3810fe5cbd83d8965b7985616d02eb1fb64b20"
       "b82bc16a66eb07ce85859d0e5979485973ec0f"},
      {"64 KiB", kAbcSecret, kAbcKey, noise(65536),
       "fa53d1842aac87ec6287d00c3df97190d75e0c04fc0d65f0e529569a91e7fa7229c9575a0871e268ff61357b46"
       "c884bbf3ffc714ce8b35948b584774bf400604"},
      {"1 MiB", kAbcSecret, kAbcKey, noise(1 << 20),
       "8ea0b8511b78b6b2551da72834b52a2f9906c816cf646d1e20ae40538d818181ffc5c4e655a9149bde358070b5"
       "a39315f0a19f0171bcccfe28405adcceaa390e"},
      {"20 MiB", kAbcSecret, kAbcKey, noise(20 << 20),
       "f3724f10da8676eba357ab7b861beace79968155250edf4d0f5cbaa737c4936861229d505a4244f3a7c27d6fd6"
       "160bda51cacc0d37b134b4ab6a445177831b02"},
  };
}

// The library's results must be Ed25519's, bit for bit, at every size: signatures made here
// verify under every other implementation, and theirs here.
TEST(Ed25519Test, SignsAndVerifiesTheStandardsVectorsAndLongMessages) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.what);
    const auto secret = FromHex<32>(v.secret);
    const auto key = FromHex<32>(v.key);
    const auto expected = FromHex<64>(v.signature);
    ed::Signature signature{};
    // Ed25519 signing uses no randomness: seed and message determine the signature. That is why it
    // can be compared byte for byte with the expected one and not merely verified.
    ASSERT_TRUE(ed::Sign(secret, key, v.message, signature));
    EXPECT_EQ(signature, expected);
    EXPECT_TRUE(ed::Verify(key, v.message, expected));

    // One byte changed anywhere, one added, one taken away.
    std::vector<std::string> others{v.message + '\0'};
    // An empty message has no last byte to take away.
    if (!v.message.empty()) others.push_back(v.message.substr(0, v.message.size() - 1));
    // First, middle and last byte. For the empty message size() - 1 wraps round to the largest
    // size_t, and the bound check below skips all three positions before anything is indexed. For
    // a message of one byte the three positions coincide, which only repeats a check.
    for (const std::size_t at : {std::size_t{0}, v.message.size() / 2, v.message.size() - 1}) {
      if (at >= v.message.size()) continue;
      others.push_back(v.message);
      others.back()[at] ^= 0x01;
    }
    for (const std::string& other : others) EXPECT_FALSE(ed::Verify(key, other, expected));
    // The first 32 bytes of a signature are R and the rest is S, so bits 0 and 255 lie in R and
    // 256 and 500 in S. Bit 500, for example, is bit 4 of byte 62. A change in either half must be
    // noticed.
    for (const std::size_t bit : {0u, 255u, 256u, 500u}) {
      ed::Signature flipped = expected;
      flipped[bit / 8] ^= std::uint8_t(1u << (bit % 8));
      EXPECT_FALSE(ed::Verify(key, v.message, flipped)) << "bit " << bit;
    }
  }
}

TEST(Ed25519Test, AKeyOfOtherHalvesOrNoCanonicalPointSignsAndVerifiesNothing) {
  const auto secret =
      FromHex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const auto key = FromHex<32>(kVectorKey);
  const auto signature = FromHex<64>(kVectorSignature);
  const std::string& message = kVectorMessage;
  ed::PublicKey other = key;
  // One bit makes it another key, or no key at all; either way the good signature must not verify
  // under it.
  other[0] ^= 0x01;
  EXPECT_FALSE(ed::Verify(other, message, signature));
  // A key file whose public half belongs to another seed must not give a signature.
  ed::Signature made{};
  // The nonce of Ed25519 comes from the seed and the message, but the challenge also from the
  // public key. Signing one message under two different public halves would therefore give two
  // equations from which the secret scalar can be worked out.
  EXPECT_FALSE(ed::Sign(secret, other, message, made));

  // The neutral point written as y = p + 1: a decoding that took it would take any message
  // under it with R = B and S = 1. The same with y = 1 and the sign bit of an x that is 0.
  const auto forged = FromHex<64>(
      "5866666666666666666666666666666666666666666666666666666666666666"
      "0100000000000000000000000000000000000000000000000000000000000000");
  // A key is y in little-endian order with the sign of x in the top bit. The prime p is 2^255 -
  // 19, so its text starts with ed and ends with 7f, and the first row, starting with ee, is p +
  // 1, which reduces to y = 1. A decoder has to compare y with p before reducing it to tell such
  // texts from canonical ones.
  const char* keys[] = {
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0100000000000000000000000000000000000000000000000000000000000080",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "0200000000000000000000000000000000000000000000000000000000000000",  // no x for y = 2
      // The neutral point itself, canonical: short coordinates, which a check of the library's
      // ends the process on.
      "0100000000000000000000000000000000000000000000000000000000000000",
  };
  for (const char* text : keys) {
    SCOPED_TRACE(text);
    // Under the neutral point the equation S * B = R + k * A loses its last term, so R = B with S
    // = 1 satisfies it for any message. That one key is therefore tried with the ordinary
    // signature alone. The comparison is by content, and keys[5] must remain the neutral point if
    // rows are added.
    if (std::string_view(text) != keys[5]) {
      EXPECT_FALSE(ed::Verify(FromHex<32>(text), message, forged));
    }
    EXPECT_FALSE(ed::Verify(FromHex<32>(text), message, signature));
  }
}

// S must be below the group order L: S + L gives the same point arithmetic, so a library that
// reduces S would take a second text of one signature.
TEST(Ed25519Test, OnlyTheCanonicalSIsAccepted) {
  const auto key = FromHex<32>(kVectorKey);
  const auto signature = FromHex<64>(kVectorSignature);
  const std::string& message = kVectorMessage;
  // The untouched signature has to verify first, so that the refusals further down can be put down
  // to S alone.
  ASSERT_TRUE(ed::Verify(key, message, signature));
  // L, little-endian.
  const auto order =
      FromHex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  ed::Signature plusOrder = signature;
  unsigned carry = 0;
  // Adds L to S byte by byte from the lowest, S being bytes 32 to 63. The first byte is 0x08 +
  // 0xed = 0xf5 without a carry; the second is 0x5a + 0xd3 = 0x12d, which leaves 0x2d and carries
  // 1 into the third.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = plusOrder[32 + i] + order[i] + carry;
    plusOrder[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // S is below L and L is just over 2^252, so the sum fits into 32 bytes. A carry left over would
  // mean that the bytes no longer hold S + L.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed::Verify(key, message, plusOrder));
  ed::Signature atOrder = signature;
  // S equal to L is the smallest value out of range, which catches a comparison that lets the
  // bound itself through.
  std::copy(order.begin(), order.end(), atOrder.begin() + 32);
  EXPECT_FALSE(ed::Verify(key, message, atOrder));
}

TEST(Ed25519Test, GeneratedKeysSignAndDiffer) {
  // Two pairs are needed to show that keys differ from call to call and that a signature holds
  // under its own key but not under another freshly made one.
  ed::SecretKey secretA, secretB;
  ed::PublicKey keyA, keyB;
  ASSERT_TRUE(ed::GenerateKey(secretA, keyA));
  ASSERT_TRUE(ed::GenerateKey(secretB, keyB));
  EXPECT_NE(keyA, keyB);
  ed::Signature signature;
  ASSERT_TRUE(ed::Sign(secretA, keyA, "manifest", signature));
  EXPECT_TRUE(ed::Verify(keyA, "manifest", signature));
  EXPECT_FALSE(ed::Verify(keyB, "manifest", signature));
}

// Base64 of 64 bytes: 86 characters and two "=". It has the form the line's parser wants, so a
// line with it is read without complaint and fails only when it is verified.
constexpr char kSig[] =
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";

TEST(ManifestSignatureTest, ReadsOnlyOneLineOfTheExactForm) {
  // The line without a line end, so the rows can put CR LF, LF, a lone CR or nothing next to it.
  const std::string line = std::string("<!-- merovel-signature: release=7 sig=") + kSig + " -->";
  struct Case {
    std::string text;
    update::SignatureParse parse;
    std::uint64_t release;
  };
  // A release runs from 1 to 999999999999, without a leading zero, so a number of thirteen digits
  // is refused. The line must fill its whole line of text, with single blanks in the fixed places.
  // A second tag gives Duplicated even when that second line is itself broken, and a tag without
  // its frame gives Malformed, not Absent.
  const Case cases[] = {
      {"page\r\n" + line + "\r\n[HTML_END]\r\n", update::SignatureParse::Ok, 7},
      {line + "\n[HTML_END]", update::SignatureParse::Ok, 7},
      {"page\r" + line, update::SignatureParse::Ok, 7},
      {"<!-- merovel-signature: release=999999999999 sig=" + std::string(kSig) + " -->",
       update::SignatureParse::Ok, 999999999999ULL},
      {"page\r\n[HTML_END]\r\n", update::SignatureParse::Absent, 0},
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
      {"<!-- merovel-signature: release=7  sig=" + std::string(kSig) + " -->",
       update::SignatureParse::Malformed, 0},
      {"<!-- merovel-signature: release=7 sig=" + std::string(kSig) + " sig=" + kSig + " -->",
       update::SignatureParse::Malformed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    update::ManifestSignature found;
    EXPECT_EQ(update::ParseManifestSignature(c.text, found), c.parse);
    // The release is compared for accepted lines alone; the 0 in the other rows is just a filler.
    if (c.parse == update::SignatureParse::Ok) {
      EXPECT_EQ(found.release, c.release);
    }
  }
}

// A manifest as the publisher's tool writes it, signed with a fresh key.
class SignedManifestTest : public testing::Test {
 protected:
  // Fresh pairs for each test: key_ is the one the tests accept, and otherKey_ serves as a foreign
  // signer or as a second key in a list. ASSERT_TRUE in SetUp keeps the test body from running
  // without keys.
  void SetUp() override {
    ASSERT_TRUE(ed::GenerateKey(secret_, key_));
    ASSERT_TRUE(ed::GenerateKey(otherSecret_, otherKey_));
  }

  // Gives a complete signed manifest. The text is built with an empty sig= value, signed in that
  // state, and then given the value, so a verifier has to take the value out again to get the
  // signed bytes. Editing the text between Sign and InsertSignatureValue, or swapping the two,
  // would make it fail to verify. EXPECT is used because ASSERT needs a function returning void.
  std::string Signed(std::uint64_t release, const ed::SecretKey& secret, const ed::PublicKey& key,
                     const std::string& page = "<html>page</html>\r\n") {
    std::string text = page + update::UnsignedSignatureLine(release) +
                       "[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + kEntry + "\r\n[FILE_LIST_END]\r\n";
    ed::Signature signature;
    EXPECT_TRUE(ed::Sign(secret, key, text, signature));
    EXPECT_TRUE(update::InsertSignatureValue(text, signature));
    return text;
  }
  std::string Signed(std::uint64_t release) { return Signed(release, secret_, key_); }

  // Changes the first occurrence only. The check on the search makes a row whose text is not there
  // fail, where it could otherwise test an unchanged manifest.
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  }

  // Returns the line with its CR LF, so removing or moving it leaves no empty line behind. It
  // takes the first "<!--" in the text, so a page passed to Signed must not contain a comment of
  // its own.
  static std::string SignatureLine(const std::string& text) {
    const std::size_t start = text.find("<!--");
    return text.substr(start, text.find("\r\n", start) + 2 - start);
  }

  // The digest and address rows below search for parts of this text, so a change here has to be
  // carried over to them.
  static constexpr char kEntry[] =
      "0123456789abcdef0123456789abcdef qtpdmain.exe http://127.0.0.1/files/qtpdmain.exe";

  ed::SecretKey secret_, otherSecret_;
  ed::PublicKey key_, otherKey_;
};

TEST_F(SignedManifestTest, EveryByteButTheValueIsCovered) {
  const std::string good = Signed(5);
  // The verdict hands back the release along with the result; IsAuthenticResponse has to compare
  // that number with the stored manifest's.
  const update::SignatureVerdict verdict = update::VerifyManifest(good, {key_});
  EXPECT_TRUE(verdict.verified);
  EXPECT_EQ(verdict.release, 5u);
  // The matching key may stand anywhere in the list; here the first one does not fit and the
  // second does.
  EXPECT_TRUE(update::VerifyManifest(good, {otherKey_, key_}).verified);

  const std::string line = SignatureLine(good);
  struct Case {
    const char* what;
    std::string text;
  };
  // The rows touch the parts a signature might leave out: the list, the page, the release within
  // the signature line, the line's own place and the line ends. Bytes count as they are, so
  // turning a single CR LF into LF is enough to break it. In the last row the signature line is
  // genuine, but was made for a different page.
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
    // "no-stored-manifest" names a file that is not expected to exist, so the release comparison
    // plays no part here. The tests rely on there being no such file in the working directory.
    EXPECT_FALSE(update::IsAuthenticResponse(c.text, "no-stored-manifest", ToBase64(key_)));
  }
  EXPECT_TRUE(update::IsAuthenticResponse(good, "no-stored-manifest", ToBase64(key_)));
  // Keys in the text list are separated by a comma, and the second one is accepted as readily as
  // the first.
  EXPECT_TRUE(update::IsAuthenticResponse(good, "no-stored-manifest",
                                          ToBase64(otherKey_) + "," + ToBase64(key_)));
}

// A manifest of many thousand entries: past the 64 KiB at which libgcrypt's own EdDSA calls
// give up (by ending the process), and up to the largest text a manifest fetch takes.
TEST_F(SignedManifestTest, ManifestsOfAnySizeSignAndVerifyAndAForgedOneIsRefused) {
  for (const std::size_t size : {std::size_t{66000}, std::size_t{32u << 20}}) {
    SCOPED_TRACE(size);
    // The 400 bytes held back make room for the page's tags, the signature line, the markers and
    // the entry. The two asserts below confirm that the whole text ends up within 500 bytes under
    // the size and does not pass 32 MiB.
    const std::string good =
        Signed(5, secret_, key_, "<html>" + std::string(size - 400, 'p') + "</html>\r\n");
    ASSERT_GT(good.size(), size - 500);
    ASSERT_LE(good.size(), std::size_t{32u << 20});
    EXPECT_TRUE(update::VerifyManifest(good, {key_}).verified);
    EXPECT_TRUE(update::IsAuthenticResponse(good, "no-stored-manifest", ToBase64(key_)));
    // 64 zero bytes: what anyone can put there without a key.
    const std::string line = SignatureLine(good);
    // SignatureLine includes the CR LF, so the replacement has to bring its own; otherwise the
    // form of the text would change too and the refusal would prove less.
    const std::string forged =
        Replace(good, line,
                "<!-- merovel-signature: release=5 sig=" + std::string(kSig) + " -->\r\n");
    EXPECT_FALSE(update::VerifyManifest(forged, {key_}).verified);
    EXPECT_FALSE(update::IsAuthenticResponse(forged, "no-stored-manifest", ToBase64(key_)));
    // One byte of the page differs, the fourth "p", which shows that a large text is still covered
    // in its contents.
    EXPECT_FALSE(update::VerifyManifest(Replace(good, "pppp", "pppq"), {key_}).verified);
  }
}

TEST_F(SignedManifestTest, KeyListsThatDoNotParseAcceptNothing) {
  const std::string good = Signed(1);
  const std::string key = ToBase64(key_);
  // In turn: an empty part at the end, an empty part at the start, a wrong separator, a key
  // without its padding, a key with four characters too many, and a part that decodes to 3 bytes
  // where 32 are needed.
  const std::string lists[] = {key + ",",         "," + key,    key + ";" + key,
                               key.substr(0, 43), key + "AAAA", "AAAA"};
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    std::vector<ed::PublicKey> keys;
    // One bad part spoils the whole list. The first two lists do contain the key that signed the
    // manifest, and it is refused all the same.
    EXPECT_FALSE(update::ParseKeyList(list, keys));
    EXPECT_FALSE(update::IsAuthenticResponse(good, "no-stored-manifest", list));
  }
  // Without keys every response is taken, signed or not, as before signing existed.
  EXPECT_TRUE(update::IsAuthenticResponse("page\r\n[HTML_END]\r\n", "no-stored-manifest", ""));
  // Two manifests in a row hold two signature lines, which is refused as soon as there is a key;
  // with an empty list the signature is not looked at.
  EXPECT_TRUE(update::IsAuthenticResponse(good + good, "no-stored-manifest", ""));
}

TEST_F(SignedManifestTest, AReleaseBelowTheStoredOneIsRefused) {
  testing_support::TempDir dir;
  const std::string stored = dir.path() + "/main.htm";
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before it is read. Binary mode keeps CR LF as written; a translated line end would break the
  // stored signature.
  const auto store = [&](const std::string& text) {
    std::ofstream(stored, std::ios::binary) << text;
  };
  struct Case {
    const char* what;
    std::string storedText;  // empty: no stored manifest
    std::uint64_t received;
    bool accepted;
  };
  // A planted data/main.htm past 64 KiB, its signature 64 zero bytes.
  const std::string large = "<html>" + std::string(66000, 'p') + "</html>\r\n";
  // The forged copy keeps release 9, above the 3 received, so the row using it would be refused if
  // the stored release were believed without verifying the signature.
  const std::string signedLarge = Signed(9, secret_, key_, large);
  const std::string forgedLarge =
      Replace(signedLarge, SignatureLine(signedLarge),
              "<!-- merovel-signature: release=9 sig=" + std::string(kSig) + " -->\r\n");
  // The stored release counts only when the stored manifest verifies under a key in the list.
  // Received 3 against a verified 4 is refused, while an equal or older one passes. Unsigned,
  // damaged, forged or signed by another key, the stored text is left out of account, so a spoilt
  // file cannot block updates for good.
  const Case cases[] = {
      {"nothing stored", "", 3, true},
      {"older stored", Signed(2), 3, true},
      {"same stored", Signed(3), 3, true},
      {"newer stored", Signed(4), 3, false},
      {"newer stored, unsigned", "page\r\n[HTML_END]\r\n", 3, true},
      {"newer stored, by a key not built in", Signed(9, otherSecret_, otherKey_), 3, true},
      {"newer stored, damaged", Replace(Signed(9), "<html>", "<HTML>"), 3, true},
      {"newer stored, 66 KB", Signed(4, secret_, key_, large), 3, false},
      {"newer stored, 66 KB with a forged signature", forgedLarge, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous row stored, so a row with an empty text truly has no file. Removing
    // a file that is not there is no error, which covers the first pass.
    std::filesystem::remove(stored);
    if (!c.storedText.empty()) store(c.storedText);
    EXPECT_EQ(update::IsAuthenticResponse(Signed(c.received), stored, ToBase64(key_)), c.accepted);
  }
}

}  // namespace
