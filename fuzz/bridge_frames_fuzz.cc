// The headless host's bridge frames: every WebSocket text message a page sends is parsed
// as a call, answered by a frame, and, when it was too long, searched for its id in the
// head that was kept. None of it may crash, and every answer must be JSON that carries
// the caller's id back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "bridge_frames.h"

namespace {

using kelvoran::json;
using kelvoran::headless::answer_frame;
using kelvoran::headless::BridgeRequest;
using kelvoran::headless::FrameError;

// The part of an oversized message the host keeps (websocket_session.cc).
constexpr std::size_t kKeptHead = 4096;

void require(bool condition) {
  if (!condition) std::abort();
}

// An answer frame must parse, and name the id it was given; a float id that JSON text
// cannot carry exactly is left out of the comparison.
void check_answer(const std::string& frame, const json& id) {
  json answer = json::parse(frame, nullptr, /*allow_exceptions=*/false);
  require(answer.is_object());
  require(answer.contains("ok") && answer["ok"].is_boolean());
  if (!id.is_number_float()) require(answer["id"] == id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);

  auto parsed = kelvoran::headless::parse_request(frame);
  if (auto* request = std::get_if<BridgeRequest>(&parsed)) {
    require(request->id.is_number() || request->id.is_string());
    require(request->args.is_object());
    // A command's value may be anything the page sent; its error text may be any bytes.
    check_answer(answer_frame(request->id, kelvoran::Result<json>(request->args)), request->id);
    check_answer(answer_frame(request->id, kelvoran::fail(request->cmd)), request->id);
  } else {
    const auto& error = std::get<FrameError>(parsed);
    require(!error.text.empty());
    check_answer(answer_frame(error.id, kelvoran::fail(error.text)), error.id);
  }

  json id = kelvoran::headless::id_from_prefix(frame.substr(0, std::min(size, kKeptHead)));
  require(id.is_null() || id.is_number() || id.is_string());
  return 0;
}
