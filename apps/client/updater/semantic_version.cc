/*
 * Parses and orders semantic versions. parse_semantic_version first cuts off and checks build
 * metadata after the first '+', then takes the pre-release identifiers after the first '-' of the
 * rest, and finally requires exactly three numeric core parts. numeric refuses leading zeros and
 * values beyond 64 bits. operator<=> compares the core numbers, then ranks a release above its
 * pre-releases, then compares identifiers pairwise with compare_identifiers.
 */
#include "semantic_version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace kelvoran::updater {
namespace {

constexpr size_t kMaxVersionText = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::optional<uint64_t> numeric(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  // from_chars reports values above 2^64 - 1 as out of range, so "18446744073709551616" is
  // refused.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one part; separators at either end or doubled give empty parts, e.g.
// "a..b" gives "a", "", "b", which the callers refuse.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Identifiers: numeric ones by value and below alphanumeric ones, which compare as ASCII.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Parsed numeric identifiers have no leading zeros, so the longer one is larger, as with "9" <
    // "10"; equal lengths compare digit by digit.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      c != 0) {
    return c;
  }
  // A release ranks above its pre-releases.
  if (prerelease.empty() || other.prerelease.empty()) {
    // Compares the two empty flags: true ranks above false, so 1.0.0 > 1.0.0-rc, and two releases
    // with equal cores are equal.
    return prerelease.empty() <=> other.prerelease.empty();
  }
  for (size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i) {
    if (auto c = compare_identifiers(prerelease[i], other.prerelease[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the longer one is higher: 1.0.0-alpha < 1.0.0-alpha.1.
  return prerelease.size() <=> other.prerelease.size();
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionText) return std::nullopt;
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    // Build identifiers may be any non-empty run of letters, digits and '-', leading zeros
    // included; they are then dropped.
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
        return std::nullopt;
      }
    }
    text = text.substr(0, plus);
  }
  std::string_view core = text;
  SemanticVersion version;
  // Pre-release identifiers may contain '-', so only the first '-' ends the core: "1.0.0-rc-1" has
  // the single identifier "rc-1".
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
        return std::nullopt;
      }
      if (all_digits(part) && !numeric(part)) return std::nullopt;  // leading zero
      version.prerelease.emplace_back(part);
    }
  }
  std::vector<std::string_view> numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  auto major = numeric(numbers[0]);
  auto minor = numeric(numbers[1]);
  auto patch = numeric(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace kelvoran::updater
