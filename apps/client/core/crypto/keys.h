#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace kelvoran {

// X25519 (RFC 7748). The scalar is clamped on use, so any 32 bytes serve as a secret.
std::array<unsigned char, 32> x25519_public_key(const SecretKey& secret);
// The shared secret with `remote_public`. Fails when the result is all zeros, which
// happens exactly for the small-order points: such a "shared" secret is known to everyone.
Result<SecretKey> x25519_shared_secret(const SecretKey& secret,
                                       std::span<const unsigned char, 32> remote_public);

// Plain Ed25519 verification (RFC 8032) as libsodium does it. The public key must already
// be known to be 32 bytes and the signature 64.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);
// Whether 32 bytes decode to a point of the Edwards curve.
bool is_ed25519_point(ByteView public_key);

// The info text of the peer key: "kelvoran-e2e:" + the smaller peer ID + ":" + the other,
// compared byte by byte (a prefix sorts first), so both ends build the same text.
std::string peer_key_info(std::string_view local_peer_id, std::string_view remote_peer_id);

// HKDF-SHA256 without salt over the X25519 shared secret, with the ordered info text.
SecretKey derive_peer_key(const SecretKey& shared_secret, std::string_view local_peer_id,
                          std::string_view remote_peer_id);

// SHA-256 over an unclamped X25519 static secret.
SecretKey at_rest_key_of(const SecretKey& x25519_secret);

// HKDF-SHA256 without salt over an identity secret, info "kelvoran-contact-encryption-v1".
SecretKey contact_data_key_of(const SecretKey& identity_secret);

// 32 bytes from the operating system's generator.
SecretKey generate_group_key();

// Seals a text under the contact-data key; the envelope as raw bytes.
Result<Bytes> encrypt_contact_data(const SecretKey& key, std::string_view text);
// Opens such an envelope; the opened bytes must be UTF-8 ("invalid UTF-8 in decrypted
// contact data: {reason}").
Result<std::string> decrypt_contact_data(const SecretKey& key, ByteView envelope);

}  // namespace kelvoran
