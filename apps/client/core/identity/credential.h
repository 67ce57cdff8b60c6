#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "identity/identity_state.h"

namespace kelvoran {

struct Argon2Params {
  uint32_t memory_kib;
  uint32_t iterations;
  uint32_t lanes;
};

// The credential's parameters. Changing any of them changes every identity there is.
inline constexpr Argon2Params kCredentialParams = {19456, 2, 1};
inline constexpr std::string_view kCredentialSaltPrefix = "kelvoran:";

// The legacy key-wrap blob: salt (16) | nonce (12) | ciphertext of the secret (32) | tag (16).
inline constexpr std::size_t kWrapSaltBytes = 16;
inline constexpr std::size_t kWrapHeaderBytes = kWrapSaltBytes + 12;
inline constexpr std::size_t kWrappedKeyBytes = kWrapHeaderBytes + 32 + 16;

// Argon2id, version 0x13 (RFC 9106), into `out`. The error is libargon2's own message.
Status argon2id(const Argon2Params& params, ByteView password, ByteView salt, ByteView secret,
                ByteView associated_data, std::span<unsigned char> out);

// The identity of a username and password: Argon2id with kCredentialParams over the
// password, salted with "kelvoran:" + username, both used exactly as given (no trimming, case
// folding or normalisation). Fails with "argon2 derive failed: {reason}".
Result<IdentityPtr> derive_identity(std::string_view username, std::string_view password);

// Wraps a secret under a password: fresh random salt and nonce, Argon2id wrap key, AEAD.
// Fails with "argon2 key derive failed: {reason}" or "encrypt key failed: {reason}".
Result<Bytes> encrypt_key(const SecretKey& secret, std::string_view password);

// Unwraps a blob of any length, checking in this order: "encrypted key blob too short"
// (under 28 bytes), "argon2 key derive failed: {reason}", "wrong password or corrupted key
// file" (authentication failure), "decrypted key has wrong length" (not 32 bytes).
Result<SecretKey> decrypt_key(ByteView blob, std::string_view password);

}  // namespace kelvoran
