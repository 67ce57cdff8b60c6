#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

// Standard base64 (RFC 4648 alphabet with "+" and "/", padded with "=").
std::string encode_base64(const unsigned char* bytes, size_t size);

// The bytes of standard, padded base64 text, or nullopt when the text is not such base64.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text);

}  // namespace kelvoran
