#pragma once

#include <array>
#include <span>
#include <string>

#include "base/secret.h"
#include "identity/identity_state.h"

namespace kelvoran {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<unsigned char, kPublicKeyBytes>;
using Signature = std::array<unsigned char, kSignatureBytes>;

// The unlocked identity's key material, all of it following from one 32-byte secret:
//   - Ed25519 (RFC 8032) with the secret as seed; the public key is the peer ID;
//   - X25519 (RFC 7748) with the first 32 bytes of SHA-512(secret) as static secret, kept
//     unclamped (X25519 clamps it on every use), so its public key is the Montgomery form of
//     the Ed25519 public key.
// Every secret member is wiped when the identity is destroyed, which happens whenever
// IdentityState drops or replaces it. Built only by from_secret_bytes; never copied.
class Identity {
 public:
  static IdentityPtr from_secret_bytes(std::span<const unsigned char, 32> secret);

  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  ~Identity();

  const PublicKey& public_key() const { return verifying_key_; }
  const PublicKey& x25519_public_key() const { return x25519_public_; }

  // Lower-case hex of the Ed25519 public key (64 characters).
  std::string peer_id() const;
  // The last 6 characters of the peer ID.
  std::string fingerprint() const;
  // Lower-case hex of SHA-256 over the Ed25519 public key: what the identity files keep
  // instead of any key.
  std::string verifier() const;

  // Ed25519 signature over `message`.
  Signature sign(ByteView message) const;

  // The raw secret and the unclamped X25519 static secret, for the key derivations of the
  // crypto module. Callers wipe whatever they derive.
  const SecretKey& secret() const { return secret_; }
  const SecretKey& x25519_secret() const { return x25519_secret_; }

 private:
  Identity() = default;

  SecretKey secret_;
  SecretArray<crypto_sign_SECRETKEYBYTES> signing_key_;  // seed | public key, as libsodium keeps it
  PublicKey verifying_key_{};
  SecretKey x25519_secret_;
  PublicKey x25519_public_{};
};

// The verifier of an Ed25519 public key: lower-case hex of its SHA-256.
std::string verifier_of(const PublicKey& public_key);

// The fingerprint of a peer ID: its last 6 characters (all of it when shorter).
std::string fingerprint_of(const std::string& peer_id);

}  // namespace kelvoran
