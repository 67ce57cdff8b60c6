/*
 * Builds JSON text directly as bytes: string literals escaped the way the hosts' compact
 * serialiser escapes them, and integers. Valid UTF-8 is copied in runs between the characters that
 * need escaping. Invalid UTF-8 goes through the json library with replacement instead.
 */
#include "base/json_text.h"

#include <charconv>

#include "base/result.h"
#include "base/utf8.h"

namespace kelvoran {

void append_json_string(JsonTextBytes& out, std::string_view text) {
  ByteView bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (utf8_error(bytes)) {
    // Rare: leave the replacement rules to the serialiser the hosts use.
    append_json_raw(out,
                    json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 and above pass unescaped, since the text has already been checked as UTF-8.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain run before this byte, then moves the run's start past it.
    append_json_raw(out, text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        append_json_raw(out, "\\\"");
        break;
      case '\\':
        append_json_raw(out, "\\\\");
        break;
      case '\b':
        append_json_raw(out, "\\b");
        break;
      case '\f':
        append_json_raw(out, "\\f");
        break;
      case '\n':
        append_json_raw(out, "\\n");
        break;
      case '\r':
        append_json_raw(out, "\\r");
        break;
      case '\t':
        append_json_raw(out, "\\t");
        break;
      default:
        append_json_raw(out, "\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  append_json_raw(out, text.substr(plain));
  out.push_back('"');
}

void append_json_integer(JsonTextBytes& out, int64_t value) {
  // 24 bytes hold any int64; the longest form, that of the minimum value, has 20 characters.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  append_json_raw(out, std::string_view(buffer, end - buffer));
}

}  // namespace kelvoran
