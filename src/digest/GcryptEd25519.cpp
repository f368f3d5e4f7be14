// Ed25519 over libgcrypt's primitives (started by digest/GcryptLibrary): SHA-512 as a stream
// and the point arithmetic of its "Ed25519" curve. libgcrypt's own EdDSA calls take the message
// inside an S-expression, whose every value is limited to 64 KiB (a larger one aborts the
// process in libgcrypt 1.10), while a manifest may be many MiB. Only the steps of RFC 8032
// that join those primitives are written here, and they give libgcrypt's results bit for bit:
// the same deterministic signatures, and verification by the same unreduced equation, so a
// launcher that verifies through libgcrypt's EdDSA and this one agree on every manifest small
// enough for the former. libgcrypt is built for Linux and for the Windows cross build alike.
#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "digest/Ed25519.h"
#include "digest/GcryptLibrary.h"

namespace update::ed25519 {

namespace {

struct MpiRelease {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
struct PointRelease {
  void operator()(gcry_mpi_point_t point) const { gcry_mpi_point_release(point); }
};
struct ContextRelease {
  void operator()(gcry_ctx_t context) const { gcry_ctx_release(context); }
};
struct DigestClose {
  void operator()(gcry_md_hd_t digest) const { gcry_md_close(digest); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;
using Point = std::unique_ptr<gcry_mpi_point, PointRelease>;
using Context = std::unique_ptr<gcry_context, ContextRelease>;
using Digest = std::unique_ptr<gcry_md_handle, DigestClose>;

using Bytes32 = std::array<std::uint8_t, 32>;

// Secrets are wiped where they were held: the signing command keeps nothing of them after it.
void Wipe(void* data, std::size_t size) {
  volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// The order L of Ed25519's base point, little-endian as the signature's S half is written.
constexpr std::uint8_t kGroupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                          0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032 takes S only below L. The point arithmetic reduces it instead, so S + L (and S + 2L,
// ...) would verify as well, and one manifest would have several valid signature texts.
bool IsCanonicalScalar(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;  // S == L
}

// Ed25519 writes its numbers little-endian; libgcrypt reads and prints them big-endian.
Mpi FromLittleEndian(const std::uint8_t* bytes, std::size_t size) {
  std::uint8_t reversed[64];
  std::reverse_copy(bytes, bytes + size, reversed);
  gcry_mpi_t mpi = nullptr;
  const bool read = gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, reversed, size, nullptr) == 0;
  Wipe(reversed, sizeof reversed);
  return Mpi(read ? mpi : nullptr);
}

bool ToLittleEndian(gcry_mpi_t mpi, Bytes32& out) {
  std::uint8_t big[32];
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, big, sizeof big, &written, mpi) != 0) return false;
  out.fill(0);
  std::reverse_copy(big, big + written, out.begin());
  Wipe(big, sizeof big);
  return true;
}

// The curve's context with its base point, its order L and its field's prime p.
struct Curve {
  Context context;
  Point base;
  Mpi order;
  Mpi prime;

  bool Open() {
    gcry_ctx_t opened = nullptr;
    if (gcry_mpi_ec_new(&opened, nullptr, "Ed25519") != 0) return false;
    context.reset(opened);
    base.reset(gcry_mpi_ec_get_point("g", opened, 1));
    order.reset(gcry_mpi_ec_get_mpi("n", opened, 1));
    prime.reset(gcry_mpi_ec_get_mpi("p", opened, 1));
    return base && order && prime;
  }

  Point Times(gcry_mpi_t scalar, gcry_mpi_point_t point) const {
    Point product(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(product.get(), scalar, point, context.get());
    return product;
  }

  // The point's 32-byte form: y little-endian, the low bit of x in the top bit, both reduced
  // (a decoded point keeps the coordinates as written).
  bool Encode(gcry_mpi_point_t point, Bytes32& out) const {
    const Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), point, context.get()) != 0) return false;
    gcry_mpi_mod(x.get(), x.get(), prime.get());
    gcry_mpi_mod(y.get(), y.get(), prime.get());
    if (!ToLittleEndian(y.get(), out)) return false;
    if (gcry_mpi_test_bit(x.get(), 0)) out[31] |= 0x80;
    return true;
  }

  // The point a key names, when it is one of the curve written in its one canonical form. The
  // decoding solves the curve's equation for x, so it fails for a y that names no point; but
  // it takes a y of p or more, and x = 0 with the sign bit set, as well, which the canonical
  // encoding of what it found then tells apart. (The library's own on-curve test is no use
  // here: it ends the process for a point with short coordinates, such as the neutral one.)
  Point Decode(const PublicKey& key) const {
    const Mpi value(gcry_mpi_set_opaque_copy(nullptr, key.data(), 8 * key.size()));
    Point point(gcry_mpi_point_new(0));
    Bytes32 again{};
    if (!value || gcry_mpi_ec_decode_point(point.get(), value.get(), context.get()) != 0 ||
        !Encode(point.get(), again) || again != key) {
      return nullptr;
    }
    return point;
  }
};

// SHA-512 of the parts one after another, fed as they lie: a message of any size.
bool Sha512(std::initializer_list<std::string_view> parts, std::uint8_t (&out)[64]) {
  gcry_md_hd_t opened = nullptr;
  if (gcry_md_open(&opened, GCRY_MD_SHA512, 0) != 0) return false;
  const Digest digest(opened);
  for (const std::string_view part : parts) gcry_md_write(opened, part.data(), part.size());
  const unsigned char* result = gcry_md_read(opened, GCRY_MD_SHA512);
  if (result == nullptr) return false;
  std::memcpy(out, result, 64);
  return true;
}

// SHA-512 of the parts as a number modulo L.
Mpi HashScalar(const Curve& curve, std::initializer_list<std::string_view> parts) {
  std::uint8_t hash[64];
  if (!Sha512(parts, hash)) return nullptr;
  Mpi scalar = FromLittleEndian(hash, sizeof hash);
  Wipe(hash, sizeof hash);
  if (scalar) gcry_mpi_mod(scalar.get(), scalar.get(), curve.order.get());
  return scalar;
}

std::string_view View(const std::uint8_t* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// What a seed expands to: the secret scalar a and the prefix the per-message nonce is made
// from (the two halves of its SHA-512, the first clamped).
struct Expanded {
  Mpi scalar;
  std::uint8_t prefix[32]{};

  ~Expanded() { Wipe(prefix, sizeof prefix); }

  bool From(const SecretKey& secret) {
    std::uint8_t hash[64];
    if (!Sha512({View(secret.data(), secret.size())}, hash)) return false;
    hash[0] &= 248;
    hash[31] &= 127;
    hash[31] |= 64;
    scalar = FromLittleEndian(hash, 32);
    std::memcpy(prefix, hash + 32, 32);
    Wipe(hash, sizeof hash);
    return scalar != nullptr;
  }
};

bool PublicKeyOf(const Curve& curve, const Expanded& expanded, PublicKey& key) {
  const Point point = curve.Times(expanded.scalar.get(), curve.base.get());
  return curve.Encode(point.get(), key);
}

}  // namespace

bool Verify(const PublicKey& key, std::string_view message, const Signature& signature) {
  if (!IsCanonicalScalar(signature.data() + 32) || !digest::GcryptLibraryReady()) return false;
  Curve curve;
  if (!curve.Open()) return false;
  const Point keyPoint = curve.Decode(key);
  if (!keyPoint) return false;
  const Mpi s = FromLittleEndian(signature.data() + 32, 32);
  const Mpi k = HashScalar(curve, {View(signature.data(), 32), View(key.data(), 32), message});
  if (!s || !k) return false;
  // R = [S]B - [k]A, compared in its encoded form: an R written in any other form than the
  // canonical one, or naming no point, matches nothing.
  const Point sB = curve.Times(s.get(), curve.base.get());
  const Point kA = curve.Times(k.get(), keyPoint.get());
  const Point r(gcry_mpi_point_new(0));
  gcry_mpi_ec_sub(r.get(), sB.get(), kA.get(), curve.context.get());
  Bytes32 encoded{};
  return curve.Encode(r.get(), encoded) &&
         std::equal(encoded.begin(), encoded.end(), signature.begin());
}

bool GenerateKey(SecretKey& secret, PublicKey& key) {
  if (!digest::GcryptLibraryReady()) return false;
  gcry_randomize(secret.data(), secret.size(), GCRY_VERY_STRONG_RANDOM);
  Curve curve;
  Expanded expanded;
  return curve.Open() && expanded.From(secret) && PublicKeyOf(curve, expanded, key);
}

bool Sign(const SecretKey& secret, const PublicKey& key, std::string_view message,
          Signature& signature) {
  if (!digest::GcryptLibraryReady()) return false;
  Curve curve;
  Expanded expanded;
  PublicKey derived{};
  // A key file whose halves do not belong together would sign with a key no launcher holds.
  if (!curve.Open() || !expanded.From(secret) || !PublicKeyOf(curve, expanded, derived) ||
      derived != key) {
    return false;
  }
  const Mpi r = HashScalar(curve, {View(expanded.prefix, 32), message});
  if (!r) return false;
  Bytes32 rEncoded{};
  if (!curve.Encode(curve.Times(r.get(), curve.base.get()).get(), rEncoded)) return false;
  const Mpi k = HashScalar(curve, {View(rEncoded.data(), 32), View(key.data(), 32), message});
  if (!k) return false;
  // S = (r + k * a) mod L
  const Mpi s(gcry_mpi_new(0));
  gcry_mpi_mulm(s.get(), k.get(), expanded.scalar.get(), curve.order.get());
  gcry_mpi_addm(s.get(), s.get(), r.get(), curve.order.get());
  Bytes32 sBytes{};
  if (!ToLittleEndian(s.get(), sBytes)) return false;
  std::copy(rEncoded.begin(), rEncoded.end(), signature.begin());
  std::copy(sBytes.begin(), sBytes.end(), signature.begin() + 32);
  // Handed out only once it verifies, as any launcher will check it.
  return Verify(key, message, signature);
}

}  // namespace update::ed25519
