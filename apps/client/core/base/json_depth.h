#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace kelvoran {

// How deep arrays and objects may nest in anything the core or a host parses. Far above
// what any call needs, and low enough that no recursive walk of a document can exhaust a
// thread's stack.
inline constexpr std::size_t kMaxJsonNesting = 128;
inline constexpr const char* kJsonTooDeep = "JSON nested too deeply";

// Whether the text opens more than `limit` arrays or objects inside each other. Looks at
// the text only (string contents are skipped), so it runs before any document is built.
bool json_text_too_deep(std::string_view text, std::size_t limit = kMaxJsonNesting);

// The same for a document already built; walks it without recursion.
bool json_too_deep(const json& value, std::size_t limit = kMaxJsonNesting);

// Parses `text` after the depth check: kJsonTooDeep when too deep, else a discarded value
// (json::is_discarded()) when the text is no JSON, else the document.
Result<json> parse_json_bounded(std::string_view text);

}  // namespace kelvoran
