#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace kelvoran {

// Lower-case hex, the one form the core writes.
std::string to_hex(ByteView bytes);

// Decodes hex in either case. The error is the reason only ("odd number of digits",
// "invalid hex character at position 3"); callers put their own prefix before it. The
// reason never repeats the input, which may be key material.
Result<Bytes> from_hex(std::string_view text);

// As from_hex, into a buffer that is wiped when released (for keys carried as hex).
Result<SecretBuffer> secret_from_hex(std::string_view text);

}  // namespace kelvoran
