// Ed25519 (RFC 8032, pure form) for the manifest's signature: checked by the launcher, made by
// the publisher's tool, for a message of any size. The hash and the curve's arithmetic come
// from a cryptography library; GcryptEd25519.cpp only joins them as RFC 8032 says.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace update::ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;
// The 32-byte secret seed of RFC 8032, from which the signing scalar and prefix are derived.
using SecretKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// True only when `signature` is a valid signature of exactly `message` under `key`. A key that
// is no point of the curve, or a library that cannot be set up, gives false. Any thread.
bool Verify(const PublicKey& key, std::string_view message, const Signature& signature);

// A fresh key pair from the library's strong random source. False when the library fails.
bool GenerateKey(SecretKey& secret, PublicKey& key);

// Signs `message`. False when the library fails or `key` is not the public half of `secret`
// (the signature is checked with `key` before it is handed out).
bool Sign(const SecretKey& secret, const PublicKey& key, std::string_view message,
          Signature& signature);

}  // namespace update::ed25519
