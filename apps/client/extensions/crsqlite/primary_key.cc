#include "primary_key.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/hex_digit.h"

namespace crr {
namespace {

constexpr int kInteger = 1;
constexpr int kReal = 2;
constexpr int kText = 3;
constexpr int kBlob = 4;
constexpr int kNull = 5;

int signed_width(int64_t value) {
  for (int n = 1; n < 8; ++n) {
    int64_t limit = int64_t{1} << (8 * n - 1);
    if (value >= -limit && value < limit) return n;
  }
  return 8;
}

int unsigned_width(uint64_t value) {
  int n = 1;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  return n;
}

void put_big_endian(std::string& out, uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t get_big_endian(std::string_view bytes) {
  uint64_t value = 0;
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

}  // namespace

std::string pack_key(const std::vector<Value>& columns) {
  std::string out;
  out += static_cast<char>(columns.size());
  for (const Value& column : columns) {
    switch (column.type) {
      case SQLITE_INTEGER: {
        int n = signed_width(column.integer);
        out += static_cast<char>((n << 3) | kInteger);
        put_big_endian(out, static_cast<uint64_t>(column.integer), n);
        break;
      }
      case SQLITE_FLOAT:
        out += static_cast<char>((8 << 3) | kReal);
        put_big_endian(out, std::bit_cast<uint64_t>(column.real), 8);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        int n = unsigned_width(column.bytes.size());
        out += static_cast<char>((n << 3) | (column.type == SQLITE_TEXT ? kText : kBlob));
        put_big_endian(out, column.bytes.size(), n);
        out += column.bytes;
        break;
      }
      default:
        out += static_cast<char>(kNull);
    }
  }
  return out;
}

std::optional<std::vector<Value>> unpack_key(std::string_view packed) {
  if (packed.empty()) return std::nullopt;
  size_t count = static_cast<unsigned char>(packed[0]);
  size_t at = 1;
  std::vector<Value> columns;
  columns.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (at >= packed.size()) return std::nullopt;
    auto header = static_cast<unsigned char>(packed[at++]);
    int type = header & 0x07;
    size_t n = header >> 3;
    if (n > 8 || packed.size() - at < n) return std::nullopt;
    std::string_view field = packed.substr(at, n);
    at += n;
    Value value;
    switch (type) {
      case kInteger: {
        uint64_t bits = get_big_endian(field);
        if (n > 0 && n < 8 && (bits >> (8 * n - 1)) != 0) bits |= ~uint64_t{0} << (8 * n);
        value.type = SQLITE_INTEGER;
        value.integer = static_cast<int64_t>(bits);
        break;
      }
      case kReal:
        if (n != 8) return std::nullopt;
        value.type = SQLITE_FLOAT;
        value.real = std::bit_cast<double>(get_big_endian(field));
        break;
      case kText:
      case kBlob: {
        uint64_t length = get_big_endian(field);
        if (length > packed.size() - at) return std::nullopt;
        value.type = type == kText ? SQLITE_TEXT : SQLITE_BLOB;
        value.bytes.assign(packed.substr(at, length));
        at += length;
        break;
      }
      case kNull:
        if (n != 0) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
    columns.push_back(std::move(value));
  }
  if (at != packed.size()) return std::nullopt;
  return columns;
}

std::optional<std::string> parse_blob_literal(std::string_view text) {
  if (text.size() < 3 || (text[0] != 'X' && text[0] != 'x') || text[1] != '\'' ||
      text.back() != '\'') {
    return std::nullopt;
  }
  std::string_view digits = text.substr(2, text.size() - 3);
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int high = kelvoran::hex_digit_value(digits[i]);
    int low = kelvoran::hex_digit_value(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>((high << 4) | low);
  }
  return bytes;
}

}  // namespace crr
