/*
 * Converts bytes to lower-case hex and back. Both decoders share one check and one decoding loop,
 * and differ only in whether the output is an ordinary buffer or a wiped one.
 */
#include "base/hex.h"

#include "base/hex_digit.h"

namespace kelvoran {
namespace {

// Checks the whole text before anything is written, so that a failure leaves no partial
// output behind.
std::optional<std::string> hex_error(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bad characters are reported before an odd length, so "1g3" gives position 1.
    if (hex_digit_value(text[i]) < 0)
      return "invalid hex character at position " + std::to_string(i);
  }
  if (text.size() % 2 != 0) return std::string("odd number of digits");
  return std::nullopt;
}

void decode_into(std::string_view text, unsigned char* out) {
  // Relies on hex_error having passed, so every digit value is 0 to 15; for example, "aF" becomes
  // 0xaf.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out[i / 2] =
        static_cast<unsigned char>(hex_digit_value(text[i]) << 4 | hex_digit_value(text[i + 1]));
  }
}

}  // namespace

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first: byte 0x3c gives "3c".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

Result<Bytes> from_hex(std::string_view text) {
  if (auto error = hex_error(text)) return fail(*error);
  Bytes bytes(text.size() / 2);
  decode_into(text, bytes.data());
  return bytes;
}

Result<SecretBuffer> secret_from_hex(std::string_view text) {
  if (auto error = hex_error(text)) return fail(*error);
  SecretBuffer bytes(text.size() / 2);
  decode_into(text, bytes.data());
  return bytes;
}

}  // namespace kelvoran
