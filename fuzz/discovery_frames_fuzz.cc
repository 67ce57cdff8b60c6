// One WebSocket text message from a discovery client, read as the server reads it: the
// nesting bound, the validating scanner, the frame checks, and for frames that are relayed
// the text the server builds from them. The scanner must agree with a full JSON parser on
// what is JSON, and every relayed frame must be valid JSON of the expected shape.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_depth.h"
#include "frames.h"
#include "json_scan.h"

namespace {

using namespace kelvoran::discovery;
using kelvoran::json_text_too_deep;
using kelvoran::kMaxJsonNesting;

const std::string kSender(64, 'a');
// Needs escaping, as any device ID may.
const std::string kSenderDevice = "d\"\\\x01\xC3\xA9";

void check_relayed(const std::string& text) {
  if (!nlohmann::json::accept(text)) std::abort();
  if (utf16_length(text) == 0) std::abort();
}

void check_signal_payload(const nlohmann::json& payload) {
  if (!payload.is_object()) std::abort();
  const auto& type = payload.at("type");
  if (type == "offer" || type == "answer") {
    if (payload.size() != 2 || !payload.at("sdp").is_string()) std::abort();
  } else if (type == "ice-candidate") {
    if (payload.size() != 4 || !payload.at("candidate").is_string()) std::abort();
  } else {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxFrameBytes) return 0;  // the WebSocket layer never passes more
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The full parser takes a NUL byte for the end of the text and skips a leading byte-order
  // mark; the scanner, like clients, does neither. JSON text never holds a raw NUL.
  bool has_nul = text.find('\0') != std::string_view::npos;
  bool bom = text.starts_with("\xEF\xBB\xBF");
  if (has_nul && scan_json(text)) std::abort();
  if (!has_nul && !bom && !json_text_too_deep(text, kMaxJsonNesting) &&
      scan_json(text).has_value() != nlohmann::json::accept(text)) {
    std::abort();
  }

  auto parsed = parse_client_frame(text);
  auto* frame = std::get_if<ClientFrame>(&parsed);
  if (frame == nullptr) return 0;
  if (auto* signal = std::get_if<SignalFrame>(frame)) {
    if (!normalise_signal_payload(signal->payload)) std::abort();  // stable under a re-read
    if (signal->target_device_id && !is_valid_device_id(*signal->target_device_id)) std::abort();
    std::string relayed = signal_frame(kSender, kSenderDevice, signal->payload);
    check_relayed(relayed);
    auto parsed = nlohmann::json::parse(relayed);
    if (parsed.at("fromDeviceId") != kSenderDevice) std::abort();
    check_signal_payload(parsed.at("payload"));
  } else if (auto* request = std::get_if<ContactRequestFrame>(frame)) {
    std::string relayed = contact_request_frame(kSender, request->display_name_json);
    check_relayed(relayed);
    if (!nlohmann::json::parse(relayed).at("displayName").is_string()) std::abort();
  } else if (auto* registration = std::get_if<RegisterFrame>(frame)) {
    if (registration->peer_id.size() != 64) std::abort();
    if (!is_valid_device_id(registration->device_id)) std::abort();
  }
  return 0;
}
