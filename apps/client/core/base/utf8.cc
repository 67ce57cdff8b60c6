#include "base/utf8.h"

namespace kelvoran {

std::optional<std::string> utf8_error(ByteView bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const unsigned char lead = bytes[i];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the first continuation byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;   // overlong
      if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;   // overlong
      if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    std::size_t valid = 1;
    for (; valid < length && i + valid < n; ++valid) {
      const unsigned char c = bytes[i + valid];
      const bool in_range = valid == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
      if (!in_range) break;
    }
    if (valid < length) {
      if (i + valid == n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(valid) + " bytes from index " +
             std::to_string(i);
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace kelvoran
