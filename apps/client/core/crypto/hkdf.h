#pragma once

#include <span>

#include "base/secret.h"

namespace kelvoran {

// HKDF with SHA-256 (RFC 5869), written over libsodium's HMAC-SHA256 because the libsodium
// we build against has no HKDF of its own.

// Extract: PRK = HMAC-SHA256(salt, ikm). An empty salt stands for 32 zero bytes.
SecretKey hkdf_sha256_extract(ByteView salt, ByteView ikm);

// Expand: fills `out` with T(1) | T(2) | ... where T(i) = HMAC-SHA256(prk, T(i-1) | info | i).
// REQUIRES: out.size() <= 255 * 32.
void hkdf_sha256_expand(const SecretKey& prk, ByteView info, std::span<unsigned char> out);

// Extract then expand into a 32-byte key.
SecretKey hkdf_sha256(ByteView salt, ByteView ikm, ByteView info);

}  // namespace kelvoran
