#include "identity/identity.h"

#include "base/hex.h"
#include "crypto/keys.h"

namespace kelvoran {

IdentityPtr Identity::from_secret_bytes(std::span<const unsigned char, 32> secret) {
  ensure_sodium();
  IdentityPtr identity(new Identity());
  std::copy(secret.begin(), secret.end(), identity->secret_.data());
  crypto_sign_seed_keypair(identity->verifying_key_.data(), identity->signing_key_.data(),
                           identity->secret_.data());

  SecretArray<crypto_hash_sha512_BYTES> digest;
  crypto_hash_sha512(digest.data(), identity->secret_.data(), identity->secret_.size());
  std::copy_n(digest.data(), identity->x25519_secret_.size(), identity->x25519_secret_.data());
  identity->x25519_public_ = kelvoran::x25519_public_key(identity->x25519_secret_);
  return identity;
}

// The SecretArray members wipe themselves.
Identity::~Identity() = default;

std::string Identity::peer_id() const { return to_hex(verifying_key_); }

std::string Identity::fingerprint() const { return fingerprint_of(peer_id()); }

std::string Identity::verifier() const { return verifier_of(verifying_key_); }

Signature Identity::sign(ByteView message) const {
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       signing_key_.data());
  return signature;
}

std::string verifier_of(const PublicKey& public_key) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, public_key.data(), public_key.size());
  return to_hex(digest);
}

std::string fingerprint_of(const std::string& peer_id) {
  return peer_id.size() <= 6 ? peer_id : peer_id.substr(peer_id.size() - 6);
}

void IdentityDeleter::operator()(Identity* identity) const { delete identity; }

}  // namespace kelvoran
