#pragma once

namespace kelvoran {

// The value of one hex digit in either case, or -1 when `c` is not one. Header-only so that
// the replication extension, which links nothing of the core, shares it too.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kelvoran
