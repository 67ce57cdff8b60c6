#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace kelvoran {

class Identity;

// The keys an unlocked identity derives; the primitives live in crypto/keys.h.

// The peer key between `identity` and a remote X25519 key and peer ID.
Result<SecretKey> peer_key(const Identity& identity,
                           std::span<const unsigned char, 32> remote_x25519_public,
                           std::string_view remote_peer_id);

// SHA-256 over the identity's unclamped X25519 static secret.
SecretKey at_rest_key(const Identity& identity);

// HKDF-SHA256 without salt over the identity secret, info "kelvoran-contact-encryption-v1".
SecretKey contact_data_key(const Identity& identity);

// Seals a text under the identity's contact-data key; see crypto/keys.h.
Result<Bytes> encrypt_contact_data(const Identity& identity, std::string_view text);
Result<std::string> decrypt_contact_data(const Identity& identity, ByteView envelope);

}  // namespace kelvoran
