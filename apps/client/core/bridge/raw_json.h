#pragma once

#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/result.h"

namespace kelvoran {

// A command answer already serialised as JSON text, carried as a tagged binary value so
// that it passes the dispatcher unchanged. Hosts write it as-is (see answer_view); it never
// reaches a peer or the interface as a binary value.
json raw_json(std::string_view text);
// Takes the bytes over without copying them (answers of tens of megabytes).
json raw_json(JsonTextBytes&& text);

// The text of a raw answer, or nullptr when `value` is an ordinary JSON value.
const json::binary_t* raw_json_text(const json& value);

// The text a host writes for an answer value: a raw answer's bytes in place (valid while
// `value` lives), or any other value serialised compactly, with malformed UTF-8 replaced,
// into `storage`. Hosts write from the view so a large answer is not copied on its way out.
std::string_view answer_view(const json& value, std::string& storage);

// answer_view as a string of its own, for small answers and callers that keep the text.
std::string answer_text(const json& value);

// An ordinary JSON value for a raw answer (parsed), for callers that inspect answers.
json parsed_answer(json value);

}  // namespace kelvoran
