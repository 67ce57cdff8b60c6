#pragma once

#include <cstddef>
#include <string_view>

namespace kelvoran::discovery {

// Deepest nesting of arrays and objects a frame may have. Real frames nest three levels; the
// bound keeps every JSON library's recursive copy and destruction far inside a small stack.
inline constexpr std::size_t kMaxJsonNesting = 128;

// True when `text` opens more than `limit` arrays or objects inside one another. Looks only at
// brackets outside strings and does not validate anything else, so it runs before any parser
// builds a document (malformed text is left for the parser to refuse).
bool json_nested_deeper_than(std::string_view text, std::size_t limit);

}  // namespace kelvoran::discovery
