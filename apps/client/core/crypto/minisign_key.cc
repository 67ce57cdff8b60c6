#include "crypto/minisign_key.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"

namespace kelvoran {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr size_t kKeyBlobSize = 2 + 8 + 32;
// The setting is a short text; anything much longer is not a key file.
constexpr size_t kMaxFileBase64 = 1024;

std::string_view trim_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64) {
  const Error refused = fail("update public key is not a minisign public key");
  if (file_base64.size() > kMaxFileBase64) return refused;
  auto file = decode_base64(file_base64);
  if (!file) return refused;
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());

  const size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos) return refused;
  if (!text.substr(0, first_end).starts_with(kUntrustedPrefix)) return refused;
  std::string_view rest = text.substr(first_end + 1);
  const size_t second_end = rest.find('\n');
  const std::string_view key_line = trim_line_end(rest.substr(0, second_end));
  if (second_end != std::string_view::npos &&
      rest.substr(second_end + 1).find_first_not_of("\r\n") != std::string_view::npos) {
    return refused;
  }

  auto blob = decode_base64(key_line);
  if (!blob || blob->size() != kKeyBlobSize || (*blob)[0] != 'E' || (*blob)[1] != 'd') {
    return refused;
  }
  MinisignPublicKey key;
  std::copy_n(blob->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(blob->begin() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
  return key;
}

}  // namespace kelvoran
