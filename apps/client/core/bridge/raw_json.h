#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kelvoran {

// A command answer already serialised as JSON text, carried as a tagged binary value so
// that it passes the dispatcher unchanged. Hosts write it as-is (see answer_text); it never
// reaches a peer or the interface as a binary value.
json raw_json(std::string_view text);

// The text of a raw answer, or nullptr when `value` is an ordinary JSON value.
const json::binary_t* raw_json_text(const json& value);

// The text a host writes for an answer value: a raw answer's text unchanged, any other
// value serialised compactly with malformed UTF-8 replaced.
std::string answer_text(const json& value);

// An ordinary JSON value for a raw answer (parsed), for callers that inspect answers.
json parsed_answer(json value);

}  // namespace kelvoran
