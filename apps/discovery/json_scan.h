#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran::discovery {

// A JSON value found in a frame's text: validated, located, not decoded. Relaying copies the
// text of the members it keeps instead of building a document and serialising it again.
struct JsonToken {
  enum class Kind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string_view text;  // exactly the value's characters; a string with its quotes

  bool is_string() const { return kind == Kind::kString; }
  bool is_number() const { return kind == Kind::kNumber; }
  bool is_null() const { return kind == Kind::kNull; }
  bool is_object() const { return kind == Kind::kObject; }
};

// The one JSON value `text` holds (whitespace around it allowed), checked against the JSON
// grammar in full: strings escaped correctly and valid UTF-8 with paired surrogates, numbers
// finite. Nothing when `text` is not exactly one valid value. Recursive in the nesting depth:
// REQUIRES: the nesting was bounded first (json_text_too_deep).
std::optional<JsonToken> scan_json(std::string_view text);

// The last value of each of `keys` among the members of `object`, a token scan_json validated
// (an absent key gives nothing). Keys are compared after decoding their escapes.
template <std::size_t N>
std::array<std::optional<JsonToken>, N> find_members(const JsonToken& object,
                                                     const std::array<std::string_view, N>& keys);

// The decoded value of a validated string token.
std::string decode_string(const JsonToken& string);
// A validated string token's decoded value compared with `value`, without copying when the
// token holds no escape.
bool string_equals(const JsonToken& string, std::string_view value);
// The value of a validated number token.
double number_value(const JsonToken& number);
// True for a number token without a fraction, or whose fraction and exponent leave a whole
// number (1.0, 1e2), as JavaScript's Number.isInteger judges it.
bool is_integral(const JsonToken& number);

namespace internal {
// Calls `visit(key, value)` for every member of a validated object, in order.
template <typename Visit>
void for_each_member(std::string_view object, Visit&& visit);
// The end of the validated value starting at `p`, inside text ending at `end`.
const char* skip_value(const char* p, const char* end);
const char* skip_space(const char* p, const char* end);
JsonToken::Kind kind_at(char first);
}  // namespace internal

template <typename Visit>
void internal::for_each_member(std::string_view object, Visit&& visit) {
  const char* end = object.data() + object.size();
  const char* p = skip_space(object.data() + 1, end);
  while (*p == '"') {
    const char* key_end = skip_value(p, end);
    JsonToken key{JsonToken::Kind::kString, std::string_view(p, key_end - p)};
    p = skip_space(key_end, end) + 1;  // the colon
    p = skip_space(p, end);
    const char* value_end = skip_value(p, end);
    visit(key, JsonToken{kind_at(*p), std::string_view(p, value_end - p)});
    p = skip_space(value_end, end);
    if (*p == ',') p = skip_space(p + 1, end);
  }
}

template <std::size_t N>
std::array<std::optional<JsonToken>, N> find_members(const JsonToken& object,
                                                     const std::array<std::string_view, N>& keys) {
  std::array<std::optional<JsonToken>, N> found;
  internal::for_each_member(object.text, [&](const JsonToken& key, const JsonToken& value) {
    for (std::size_t i = 0; i < N; ++i) {
      if (string_equals(key, keys[i])) found[i] = value;
    }
  });
  return found;
}

}  // namespace kelvoran::discovery
