#include "json_scan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvoran::discovery {
namespace {

// Numbers with more digits than this are converted to check that they are finite; shorter
// ones without an exponent always are (a double holds up to about 1.8e308).
constexpr std::size_t kSurelyFiniteDigits = 300;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits at `p`; -1 when they are not all there.
int hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

double to_double(std::string_view text) {
  std::string copy(text);  // strtod needs a terminated string
  return std::strtod(copy.c_str(), nullptr);
}

// Recursive-descent validator. Recursion follows nesting, which callers bound beforehand.
class Validator {
 public:
  Validator(const char* begin, const char* end) : p_(begin), end_(end) {}

  std::optional<JsonToken> run() {
    space();
    const char* start = p_;
    if (!value()) return std::nullopt;
    JsonToken token{internal::kind_at(*start), std::string_view(start, p_ - start)};
    space();
    if (p_ != end_) return std::nullopt;
    return token;
  }

 private:
  void space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  bool value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool object() {
    ++p_;
    space();
    if (p_ < end_ && *p_ == '}') return ++p_, true;
    while (true) {
      space();
      if (p_ == end_ || *p_ != '"' || !string()) return false;
      space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      space();
      if (!value()) return false;
      space();
      if (p_ == end_) return false;
      if (*p_ == '}') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool array() {
    ++p_;
    space();
    if (p_ < end_ && *p_ == ']') return ++p_, true;
    while (true) {
      space();
      if (!value()) return false;
      space();
      if (p_ == end_) return false;
      if (*p_ == ']') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool string() {
    ++p_;
    while (p_ < end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') return ++p_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    return false;
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    int unit = hex4(p_, end_);
    if (unit < 0) return false;
    p_ += 4;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
    if (unit >= 0xD800 && unit <= 0xDBFF) {              // must be followed by a low one
      if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
      int low = hex4(p_ + 2, end_);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      p_ += 6;
    }
    return true;
  }

  // One multi-byte UTF-8 sequence, shortest form, no surrogates, at most U+10FFFF.
  bool utf8_sequence() {
    auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto continuation = [&](std::ptrdiff_t i) { return (byte(i) & 0xC0) == 0x80; };
    unsigned char lead = byte(0);
    std::ptrdiff_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || end_ - p_ < length) return false;
    unsigned char second = byte(1);
    if (lead == 0xE0 && second < 0xA0) return false;
    if (lead == 0xED && second > 0x9F) return false;
    if (lead == 0xF0 && second < 0x90) return false;
    if (lead == 0xF4 && second > 0x8F) return false;
    for (std::ptrdiff_t i = 1; i < length; ++i) {
      if (!continuation(i)) return false;
    }
    p_ += length;
    return true;
  }

  bool number() {
    const char* start = p_;
    bool exponent = false;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    std::string_view text(start, p_ - start);
    if (exponent || text.size() > kSurelyFiniteDigits) return std::isfinite(to_double(text));
    return true;
  }

  const char* p_;
  const char* end_;
};

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

namespace internal {

const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

JsonToken::Kind kind_at(char first) {
  switch (first) {
    case '{':
      return JsonToken::Kind::kObject;
    case '[':
      return JsonToken::Kind::kArray;
    case '"':
      return JsonToken::Kind::kString;
    case 't':
      return JsonToken::Kind::kTrue;
    case 'f':
      return JsonToken::Kind::kFalse;
    case 'n':
      return JsonToken::Kind::kNull;
    default:
      return JsonToken::Kind::kNumber;
  }
}

const char* skip_value(const char* p, const char* end) {
  switch (*p) {
    case '"':
      // The closing quote is the first one not escaped, that is, not preceded by an odd run
      // of backslashes; memchr finds candidates far faster than a loop over every byte.
      for (const char* q = p + 1;; ++q) {
        q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
        std::size_t backslashes = 0;
        while (q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return q + 1;
      }
    case '{':
    case '[': {
      std::size_t depth = 0;
      do {
        char c = *p;
        if (c == '"') {
          p = skip_value(p, end);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++p;
      } while (depth > 0);
      return p;
    }
    case 't':
    case 'n':
      return p + 4;
    case 'f':
      return p + 5;
    default:
      while (*p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E' || is_digit(*p)) ++p;
      return p;
  }
}

}  // namespace internal

std::optional<JsonToken> scan_json(std::string_view text) {
  return Validator(text.data(), text.data() + text.size()).run();
}

std::string decode_string(const JsonToken& string) {
  std::string_view body = string.text.substr(1, string.text.size() - 2);
  std::string out;
  out.reserve(body.size());
  const char* end = body.data() + body.size();
  for (const char* p = body.data(); p < end; ++p) {
    if (*p != '\\') {
      out += *p;
      continue;
    }
    char c = *++p;
    switch (c) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto unit = static_cast<std::uint32_t>(hex4(p + 1, end));
        p += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          auto low = static_cast<std::uint32_t>(hex4(p + 3, end));
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        append_utf8(out, unit);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        out += c;
    }
  }
  return out;
}

bool string_equals(const JsonToken& string, std::string_view value) {
  std::string_view body = string.text.substr(1, string.text.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body == value;
  return decode_string(string) == value;
}

double number_value(const JsonToken& number) { return to_double(number.text); }

bool is_integral(const JsonToken& number) {
  if (number.text.find_first_of(".eE") == std::string_view::npos) return true;
  double value = number_value(number);
  return std::isfinite(value) && std::trunc(value) == value;
}

}  // namespace kelvoran::discovery
