#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvoran {

// JSON text being written as bytes: the container a raw answer carries, so that the text
// becomes an answer without being copied.
using JsonTextBytes = std::vector<std::uint8_t>;

inline void append_json_raw(JsonTextBytes& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  out.insert(out.end(), bytes, bytes + text.size());
}

// Appends `text` as a JSON string literal, byte for byte as the hosts' compact
// serialisation writes it (no ASCII escaping; malformed UTF-8 replaced).
void append_json_string(JsonTextBytes& out, std::string_view text);

void append_json_integer(JsonTextBytes& out, int64_t value);

inline void append_json_bool(JsonTextBytes& out, bool value) {
  append_json_raw(out, value ? "true" : "false");
}

}  // namespace kelvoran
