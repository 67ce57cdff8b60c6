#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvoran::discovery {

// HMAC-SHA1, needed only because TURN servers authenticate REST credentials with it (coturn's
// `use-auth-secret`). Computed by OpenSSL; not for anything else.
using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest hmac_sha1(std::string_view key, std::string_view message);

}  // namespace kelvoran::discovery
