#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace kelvoran::headless {

// One call as the page sends it: {"id": number or text, "cmd": text, "args": object}.
// Members other than these are ignored; absent or null args mean {}.
struct BridgeRequest {
  json id;
  std::string cmd;
  json args;
};

// A frame that is no call; `id` is the caller's id when it could be read, else null.
struct FrameError {
  json id;
  std::string text;
};

std::variant<BridgeRequest, FrameError> parse_request(std::string_view frame);

// {"id", "ok": true, "value"} or {"id", "ok": false, "error"}.
std::string answer_frame(const json& id, const Result<json>& result);

// The top-level "id" of a request that was cut short (only its first bytes were kept),
// when it comes before the cut; else null. Lets an oversized call be answered.
json id_from_prefix(std::string_view prefix);

}  // namespace kelvoran::headless
