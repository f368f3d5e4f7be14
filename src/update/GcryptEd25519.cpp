// The Ed25519 operations over libgcrypt (started by digest/GcryptLibrary). libgcrypt
// is built for Linux and for the Windows cross build alike, so both verify with the same code.
#include <gcrypt.h>

#include <cstring>

#include "digest/GcryptLibrary.h"
#include "update/Ed25519.h"

namespace update::ed25519 {

namespace {

// Owns one S-expression.
class Sexp {
 public:
  Sexp() = default;
  explicit Sexp(gcry_sexp_t sexp) : sexp_(sexp) {}
  ~Sexp() { gcry_sexp_release(sexp_); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t* Out() { return &sexp_; }
  gcry_sexp_t get() const { return sexp_; }
  explicit operator bool() const { return sexp_ != nullptr; }

 private:
  gcry_sexp_t sexp_ = nullptr;
};

// Copies the value of the token `name` inside `sexp` into `out`. libgcrypt writes a point in
// its compact form, optionally behind a 0x40 prefix; a seed may lose leading zero bytes, so a
// shorter one is padded in front. Anything else does not fit.
template <std::size_t N>
bool TakeValue(gcry_sexp_t sexp, const char* name, std::array<std::uint8_t, N>& out,
               bool padFront) {
  Sexp token(gcry_sexp_find_token(sexp, name, 0));
  if (!token) return false;
  std::size_t size = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &size);
  if (data == nullptr) return false;
  if (size == N + 1 && static_cast<unsigned char>(data[0]) == 0x40) {
    ++data;
    --size;
  }
  if (size > N || (size < N && !padFront)) return false;
  out.fill(0);
  std::memcpy(out.data() + (N - size), data, size);
  return true;
}

// The order L of Ed25519's base point, little-endian as the signature's S half is written.
constexpr std::uint8_t kGroupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                          0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032 takes S only below L. libgcrypt reduces it instead, so S + L (and S + 2L, ...) would
// verify as well, and one manifest would have several valid signature texts.
bool IsCanonicalScalar(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;  // S == L
}

bool BuildData(Sexp& data, std::string_view message) {
  return gcry_sexp_build(data.Out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                         static_cast<int>(message.size()), message.data()) == 0;
}

}  // namespace

bool Verify(const PublicKey& key, std::string_view message, const Signature& signature) {
  if (!IsCanonicalScalar(signature.data() + 32) || !digest::GcryptLibraryReady()) return false;
  Sexp publicKey, data, sig;
  if (gcry_sexp_build(publicKey.Out(), nullptr,
                      "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0 ||
      !BuildData(data, message) ||
      gcry_sexp_build(sig.Out(), nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  return gcry_pk_verify(sig.get(), data.get(), publicKey.get()) == 0;
}

bool GenerateKey(SecretKey& secret, PublicKey& key) {
  if (!digest::GcryptLibraryReady()) return false;
  Sexp params, pair;
  if (gcry_sexp_build(params.Out(), nullptr, "(genkey(ecc(curve Ed25519)(flags eddsa)))") != 0 ||
      gcry_pk_genkey(pair.Out(), params.get()) != 0) {
    return false;
  }
  Sexp privatePart(gcry_sexp_find_token(pair.get(), "private-key", 0));
  return privatePart && TakeValue(privatePart.get(), "q", key, false) &&
         TakeValue(privatePart.get(), "d", secret, true);
}

bool Sign(const SecretKey& secret, const PublicKey& key, std::string_view message,
          Signature& signature) {
  if (!digest::GcryptLibraryReady()) return false;
  Sexp privateKey, data, sig;
  if (gcry_sexp_build(privateKey.Out(), nullptr,
                      "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))",
                      static_cast<int>(key.size()), key.data(), static_cast<int>(secret.size()),
                      secret.data()) != 0 ||
      !BuildData(data, message) || gcry_pk_sign(sig.Out(), data.get(), privateKey.get()) != 0) {
    return false;
  }
  std::array<std::uint8_t, 32> r{}, s{};
  if (!TakeValue(sig.get(), "r", r, false) || !TakeValue(sig.get(), "s", s, false)) return false;
  std::memcpy(signature.data(), r.data(), 32);
  std::memcpy(signature.data() + 32, s.data(), 32);
  // A key file whose halves do not belong together would sign with a key no launcher holds.
  return Verify(key, message, signature);
}

}  // namespace update::ed25519
