/*
 * Enforces the nesting limit on JSON, both on raw text before parsing and on documents already
 * built. Text is parsed only after it passes the check.
 */
#include "base/json_depth.h"

#include <utility>
#include <vector>

namespace kelvoran {

bool json_text_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With limit 2, "[[[" fails on the third opener; brackets inside strings are never
        // counted.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // An unbalanced closer is the parser's to refuse.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

bool json_too_deep(const json& value, std::size_t limit) {
  // (value, depth of the containers around it including itself)
  std::vector<std::pair<const json*, std::size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    // Each child is pushed one level deeper, so with limit 2, "[[[]]]" is refused when its
    // innermost array, at depth 3, is popped.
    if (depth > limit) return true;
    for (const json& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

Result<json> parse_json_bounded(std::string_view text) {
  if (json_text_too_deep(text)) return fail(kJsonTooDeep);
  // Exceptions are off, so malformed text comes back as a discarded value, not as a failed Result.
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace kelvoran
