#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran::updater {

// A semantic version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) ordered by its precedence
// rules: numbers compare as numbers (0.6.10 > 0.6.9), a pre-release is lower than its
// release, build metadata does not count.
struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const {
    return (*this <=> other) == std::strong_ordering::equal;
  }
};

// The version of `text`, or nullopt when it is not a semantic version (no leading "v", no
// leading zeros, at most 64 characters).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace kelvoran::updater
