#include "files/file_name.h"

#include <cstdint>

#include "files/path_text.h"

namespace kelvoran {
namespace {

// An extension longer than this is no extension worth keeping: the name is cut as a whole.
constexpr size_t kMaxKeptExtensionBytes = 32;

// The code point of valid UTF-8 at `at`; answers its length in bytes.
size_t decode_at(std::string_view text, size_t at, uint32_t& code_point) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  code_point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
  return length;
}

bool is_unsafe(uint32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;  // C0, DEL, C1
  if (c == 0x200E || c == 0x200F) return true;                         // LRM, RLM
  if (c >= 0x202A && c <= 0x202E) return true;                         // embeddings and overrides
  if (c >= 0x2066 && c <= 0x2069) return true;                         // isolates
  return c == '/' || c == '\\';
}

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that ends on a
// character boundary.
std::string_view cut_utf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Where the extension starts (its "."), or npos. A name's first character never starts
// one, and a long tail is no extension.
size_t extension_start(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  if (name.size() - dot > kMaxKeptExtensionBytes) return std::string_view::npos;
  return dot;
}

// stem + suffix + extension, the stem cut so that the whole fits kMaxFileNameBytes.
std::string compose(std::string_view name, std::string_view suffix) {
  size_t dot = extension_start(name);
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  size_t room = kMaxFileNameBytes - extension.size() - suffix.size();
  std::string out(cut_utf8(stem, room));
  if (out.empty()) out = "_";
  out += suffix;
  out += extension;
  return out;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::string valid = utf8_lossy(name);
  std::string out;
  out.reserve(valid.size());
  for (size_t at = 0; at < valid.size();) {
    uint32_t code_point = 0;
    size_t length = decode_at(valid, at, code_point);
    if (is_unsafe(code_point)) {
      out += '_';
    } else {
      out.append(valid, at, length);
    }
    at += length;
  }
  if (out.empty()) return "_";
  if (out.front() == '.') out.front() = '_';
  return compose(out, "");
}

std::string numbered_file_name(std::string_view name, unsigned number) {
  return compose(name, " (" + std::to_string(number) + ")");
}

}  // namespace kelvoran
