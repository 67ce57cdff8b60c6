#include "crypto/keys.h"

#include "base/utf8.h"
#include "crypto/envelope.h"
#include "crypto/hkdf.h"

namespace kelvoran {
namespace {

ByteView text_bytes(std::string_view text) {
  return ByteView(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

std::array<unsigned char, 32> x25519_public_key(const SecretKey& secret) {
  ensure_sodium();
  std::array<unsigned char, 32> public_key{};
  crypto_scalarmult_curve25519_base(public_key.data(), secret.data());
  return public_key;
}

Result<SecretKey> x25519_shared_secret(const SecretKey& secret,
                                       std::span<const unsigned char, 32> remote_public) {
  ensure_sodium();
  SecretKey shared;
  if (crypto_scalarmult_curve25519(shared.data(), secret.data(), remote_public.data()) != 0) {
    return fail("remote public key has small order");
  }
  return shared;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  ensure_sodium();
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) {
    return false;
  }
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

bool is_ed25519_point(ByteView public_key) {
  ensure_sodium();
  if (public_key.size() != crypto_core_ed25519_BYTES) return false;
  // Point addition decodes both operands and checks that they lie on the curve, and
  // nothing more: unlike crypto_core_ed25519_is_valid_point it accepts points of small
  // order, which decode fine.
  static const std::array<unsigned char, crypto_core_ed25519_BYTES> kBasePoint = [] {
    std::array<unsigned char, crypto_core_ed25519_BYTES> point{};
    unsigned char one[crypto_core_ed25519_SCALARBYTES] = {1};
    crypto_scalarmult_ed25519_base_noclamp(point.data(), one);
    return point;
  }();
  unsigned char sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, public_key.data(), kBasePoint.data()) == 0;
}

std::string peer_key_info(std::string_view local_peer_id, std::string_view remote_peer_id) {
  // std::string_view compares as unsigned bytes, a prefix first.
  const bool local_first = local_peer_id <= remote_peer_id;
  std::string_view first = local_first ? local_peer_id : remote_peer_id;
  std::string_view second = local_first ? remote_peer_id : local_peer_id;
  std::string info = "kelvoran-e2e:";
  info.append(first).append(":").append(second);
  return info;
}

SecretKey derive_peer_key(const SecretKey& shared_secret, std::string_view local_peer_id,
                          std::string_view remote_peer_id) {
  return hkdf_sha256({}, shared_secret.view(),
                     text_bytes(peer_key_info(local_peer_id, remote_peer_id)));
}

SecretKey at_rest_key_of(const SecretKey& x25519_secret) {
  ensure_sodium();
  SecretKey key;
  crypto_hash_sha256(key.data(), x25519_secret.data(), x25519_secret.size());
  return key;
}

SecretKey contact_data_key_of(const SecretKey& identity_secret) {
  return hkdf_sha256({}, identity_secret.view(), text_bytes("kelvoran-contact-encryption-v1"));
}

SecretKey generate_group_key() {
  ensure_sodium();
  SecretKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

Result<Bytes> encrypt_contact_data(const SecretKey& key, std::string_view text) {
  return seal_envelope(key, text_bytes(text));
}

Result<std::string> decrypt_contact_data(const SecretKey& key, ByteView envelope) {
  auto opened = open_envelope(key, envelope);
  if (!opened) return std::move(opened).take_error();
  if (auto error = utf8_error(opened->view())) {
    return fail("invalid UTF-8 in decrypted contact data: " + *error);
  }
  return std::string(reinterpret_cast<const char*>(opened->data()), opened->size());
}

}  // namespace kelvoran
