/*
 * Wraps libsodium's base64 codec, using the original padded variant in both directions.
 */
#include "base/base64.h"

#include <sodium.h>

namespace kelvoran {

std::string encode_base64(const unsigned char* bytes, size_t size) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string text(sodium_base64_encoded_len(size, kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, kVariant);
  text.resize(text.size() - 1);  // the encoder's terminating NUL
  return text;
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  // Every 4 characters yield at most 3 bytes, and the extra 3 give slack: 8 characters get a
  // 9-byte buffer, which is then cut to the decoded length.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace kelvoran
