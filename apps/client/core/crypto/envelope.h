#pragma once

#include <span>

#include "base/result.h"
#include "base/secret.h"

namespace kelvoran {

// The sealed envelope, the one symmetric format of the system:
//   nonce (12 random bytes) | ChaCha20-Poly1305 ciphertext (n bytes) | tag (16 bytes)
// with no associated data. An envelope is always 28 bytes longer than its plaintext.
inline constexpr std::size_t kNonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
inline constexpr std::size_t kTagBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;
inline constexpr std::size_t kEnvelopeOverhead = kNonceBytes + kTagBytes;

using Nonce = std::span<const unsigned char, kNonceBytes>;

// ChaCha20-Poly1305 (RFC 8439, 96-bit nonce) with an explicit nonce: ciphertext | tag.
// The caller guarantees that a nonce is never reused under one key.
Bytes aead_seal(const SecretKey& key, Nonce nonce, ByteView plaintext, ByteView associated_data);

// Opens ciphertext | tag; the error is the reason only.
Result<SecretBuffer> aead_open(const SecretKey& key, Nonce nonce, ByteView sealed,
                               ByteView associated_data);

// Seals under a fresh random nonce. Fails with "encrypt failed: {reason}".
Result<Bytes> seal_envelope(const SecretKey& key, ByteView plaintext);

// Opens an envelope, checking in this order: "ciphertext too short (missing nonce)" for
// fewer than 12 bytes, then "decrypt failed: {reason}" for any authentication failure
// (which includes fewer than 16 bytes after the nonce). A wrong key and a damaged envelope
// are not told apart.
Result<SecretBuffer> open_envelope(const SecretKey& key, ByteView envelope);

}  // namespace kelvoran
