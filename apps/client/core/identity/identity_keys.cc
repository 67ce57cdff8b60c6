#include "identity/identity_keys.h"

#include "crypto/keys.h"
#include "identity/identity.h"

namespace kelvoran {

Result<SecretKey> peer_key(const Identity& identity,
                           std::span<const unsigned char, 32> remote_x25519_public,
                           std::string_view remote_peer_id) {
  auto shared = x25519_shared_secret(identity.x25519_secret(), remote_x25519_public);
  if (!shared) return std::move(shared).take_error();
  return derive_peer_key(*shared, identity.peer_id(), remote_peer_id);
}

SecretKey at_rest_key(const Identity& identity) { return at_rest_key_of(identity.x25519_secret()); }

SecretKey contact_data_key(const Identity& identity) {
  return contact_data_key_of(identity.secret());
}

Result<Bytes> encrypt_contact_data(const Identity& identity, std::string_view text) {
  return encrypt_contact_data(contact_data_key(identity), text);
}

Result<std::string> decrypt_contact_data(const Identity& identity, ByteView envelope) {
  return decrypt_contact_data(contact_data_key(identity), envelope);
}

}  // namespace kelvoran
