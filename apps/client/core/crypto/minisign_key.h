#pragma once

#include <array>
#include <string_view>

#include "base/result.h"

namespace kelvoran {

// A minisign Ed25519 public key: the key ID that signatures name, and the key itself.
struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads the key from the base64 text of a two-line minisign public-key file
// ("untrusted comment: ...\n" then the base64 of "Ed" + key ID + key). Fails with
// "update public key is not a minisign public key".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64);

}  // namespace kelvoran
