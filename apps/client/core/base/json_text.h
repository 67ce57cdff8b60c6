#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvoran {

// Appends `text` as a JSON string literal, byte for byte as the hosts' compact
// serialisation writes it (no ASCII escaping; malformed UTF-8 replaced).
void append_json_string(std::string& out, std::string_view text);

void append_json_integer(std::string& out, int64_t value);

inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace kelvoran
