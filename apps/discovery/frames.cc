#include "frames.h"

#include <sodium.h>

#include <cmath>

#include "json_nesting.h"

namespace kelvoran::discovery {
namespace {

std::string dump(const json& frame) {
  // Incoming text was checked as UTF-8 by the WebSocket layer and the JSON parser, so the
  // replacement handler never fires in practice; it keeps serialisation from throwing.
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool is_integer(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && std::trunc(number) == number;
}

std::optional<std::string> target_of(const json& frame) {
  const json* target = member(frame, "targetPeerId");
  return target ? normalise_peer_id(*target) : std::nullopt;
}

std::variant<ClientFrame, FrameError> parse_register(const json& frame) {
  FrameError invalid{"invalid register frame"};
  const json* peer = member(frame, "peerId");
  auto peer_id = peer ? normalise_peer_id(*peer) : std::nullopt;
  const std::string* display_name = string_member(frame, "displayName");
  if (!peer_id || !display_name || display_name->size() > kMaxDisplayNameBytes) return invalid;

  RegisterFrame result{*peer_id, *display_name, "", std::nullopt};
  if (const json* device = member(frame, "deviceId")) {
    if (!device->is_string() ||
        utf16_length(device->get_ref<const std::string&>()) > kMaxDeviceIdChars) {
      return invalid;
    }
    result.device_id = device->get<std::string>();
  }
  if (const json* geo = member(frame, "geo")) result.geo = geo_from_json(*geo);
  return ClientFrame{std::move(result)};
}

std::variant<ClientFrame, FrameError> parse_challenge_response(const json& frame) {
  const std::string* signature = string_member(frame, "signature");
  ChallengeResponseFrame result{};
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (!signature || signature->size() != 2 * result.signature.size() ||
      sodium_hex2bin(result.signature.data(), result.signature.size(), signature->data(),
                     signature->size(), nullptr, &decoded, &end) != 0 ||
      decoded != result.signature.size() || end != signature->data() + signature->size()) {
    return FrameError{"invalid challenge-response frame"};
  }
  return ClientFrame{result};
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;  // four-byte sequences are pairs
  }
  return units;
}

std::optional<std::string> normalise_peer_id(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return std::nullopt;
  std::string lower(64, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    lower[i] = c;
  }
  return lower;
}

std::optional<json> normalise_signal_payload(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const std::string* type = string_member(payload, "type");
  if (!type) return std::nullopt;
  if (*type == "offer" || *type == "answer") {
    const std::string* sdp = string_member(payload, "sdp");
    if (!sdp) return std::nullopt;
    return json{{"type", *type}, {"sdp", *sdp}};
  }
  if (*type == "ice-candidate") {
    const std::string* candidate = string_member(payload, "candidate");
    const json* mid = member(payload, "sdpMid");
    const json* index = member(payload, "sdpMLineIndex");
    if (!candidate || !mid || !index) return std::nullopt;
    if (!mid->is_null() && !mid->is_string()) return std::nullopt;
    if (!index->is_null() && !is_integer(*index)) return std::nullopt;
    return json{{"type", "ice-candidate"},
                {"candidate", *candidate},
                {"sdpMid", *mid},
                {"sdpMLineIndex", *index}};
  }
  return std::nullopt;
}

std::variant<ClientFrame, FrameError> parse_client_frame(std::string_view text) {
  if (json_nested_deeper_than(text, kMaxJsonNesting)) return FrameError{"JSON nested too deeply"};
  json frame = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (frame.is_discarded()) return FrameError{"invalid JSON"};
  const std::string* type = frame.is_object() ? string_member(frame, "type") : nullptr;
  if (!type) return FrameError{"frame must be a JSON object with a string type"};

  if (*type == "register") return parse_register(frame);
  if (*type == "challenge-response") return parse_challenge_response(frame);
  if (*type == "pong") return ClientFrame{PongFrame{}};
  if (*type == "geo-update") {
    const json* geo_value = member(frame, "geo");
    auto geo = geo_value ? geo_from_json(*geo_value) : std::nullopt;
    if (!geo) return FrameError{"invalid geo-update frame"};
    return ClientFrame{GeoUpdateFrame{*geo}};
  }
  if (*type == "connect-to-peer") {
    auto target = target_of(frame);
    if (!target) return FrameError{"invalid connect-to-peer frame"};
    return ClientFrame{ConnectToPeerFrame{std::move(*target)}};
  }
  if (*type == "signal") {
    auto target = target_of(frame);
    const json* payload_value = member(frame, "payload");
    auto payload = payload_value ? normalise_signal_payload(*payload_value) : std::nullopt;
    if (!target || !payload) return FrameError{"invalid signal frame"};
    return ClientFrame{SignalFrame{std::move(*target), std::move(*payload)}};
  }
  if (*type == "contact-request") {
    auto target = target_of(frame);
    const std::string* display_name = string_member(frame, "displayName");
    if (!target || !display_name) return FrameError{"invalid contact-request frame"};
    return ClientFrame{ContactRequestFrame{std::move(*target), *display_name}};
  }
  return FrameError{"unknown frame type"};
}

std::string challenge_frame(std::string_view nonce_hex) {
  return dump(json{{"type", "challenge"}, {"nonce", nonce_hex}});
}

std::string ping_frame() { return dump(json{{"type", "ping"}}); }

std::string error_frame(std::string_view message) {
  return dump(json{{"type", "error"}, {"message", message}});
}

std::string signal_frame(std::string_view from_peer_id, const json& payload) {
  return dump(json{{"type", "signal"}, {"fromPeerId", from_peer_id}, {"payload", payload}});
}

std::string contact_request_frame(std::string_view from_peer_id, std::string_view display_name) {
  return dump(json{
      {"type", "contact-request"}, {"fromPeerId", from_peer_id}, {"displayName", display_name}});
}

std::string connect_result_frame(std::string_view target_peer_id, bool connected,
                                 std::optional<std::string_view> reason) {
  json frame{
      {"type", "connect-result"}, {"targetPeerId", target_peer_id}, {"connected", connected}};
  if (reason) frame["reason"] = *reason;
  return dump(frame);
}

std::string ice_servers_frame(const json& servers) {
  return dump(json{{"type", "ice-servers"}, {"servers", servers}});
}

std::string network_map_frame(const json& topology) {
  return dump(json{{"type", "network-map"}, {"topology", topology}});
}

}  // namespace kelvoran::discovery
