#include "frames.h"

#include <sodium.h>

#include "base/json_depth.h"
#include "json_scan.h"

namespace kelvoran::discovery {
namespace {

std::string dump(const json& frame) {
  // Incoming text was checked as UTF-8 by the WebSocket layer and the JSON scanner, so the
  // replacement handler never fires in practice; it keeps serialisation from throwing.
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

using Member = std::optional<JsonToken>;

bool is_string(const Member& member) { return member && member->is_string(); }

// 64 hex characters in either case, answered in lower case; anything else is nothing.
std::optional<std::string> peer_id_of(const Member& member) {
  if (!is_string(member)) return std::nullopt;
  std::string_view raw = member->text.substr(1, member->text.size() - 2);
  std::string decoded;
  if (raw.find('\\') != std::string_view::npos) {
    decoded = decode_string(*member);
    raw = decoded;
  }
  if (raw.size() != 64) return std::nullopt;
  std::string lower(64, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    lower[i] = c;
  }
  return lower;
}

// The position held by a JSON object {lat, lng} with numbers in range, or nothing.
std::optional<Geo> geo_of(const Member& member) {
  if (!member || !member->is_object()) return std::nullopt;
  auto [lat, lng] = find_members<2>(*member, {"lat", "lng"});
  if (!lat || !lng || !lat->is_number() || !lng->is_number()) return std::nullopt;
  Geo geo{number_value(*lat), number_value(*lng)};
  if (!is_valid_geo(geo.lat, geo.lng)) return std::nullopt;
  return geo;
}

std::optional<std::string> normalise_payload(const Member& payload) {
  if (!payload || !payload->is_object()) return std::nullopt;
  auto [type, sdp, candidate, mid, index] =
      find_members<5>(*payload, {"type", "sdp", "candidate", "sdpMid", "sdpMLineIndex"});
  if (!is_string(type)) return std::nullopt;
  std::string text;
  auto append = [&](std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto part : parts) size += part.size();
    text.reserve(size);
    for (auto part : parts) text += part;
  };
  for (std::string_view kind : {"offer", "answer"}) {
    if (!string_equals(*type, kind)) continue;
    if (!is_string(sdp)) return std::nullopt;
    append({R"({"type":")", kind, R"(","sdp":)", sdp->text, "}"});
    return text;
  }
  if (!string_equals(*type, "ice-candidate")) return std::nullopt;
  if (!is_string(candidate) || !mid || !index) return std::nullopt;
  if (!mid->is_null() && !mid->is_string()) return std::nullopt;
  if (!index->is_null() && !(index->is_number() && is_integral(*index))) return std::nullopt;
  append({R"({"type":"ice-candidate","candidate":)", candidate->text, R"(,"sdpMid":)", mid->text,
          R"(,"sdpMLineIndex":)", index->text, "}"});
  return text;
}

std::variant<ClientFrame, FrameError> parse_register(const Member& peer, const Member& name,
                                                     const Member& device, const Member& geo) {
  FrameError invalid{"invalid register frame"};
  auto peer_id = peer_id_of(peer);
  if (!peer_id || !is_string(name)) return invalid;
  RegisterFrame result{*peer_id, decode_string(*name), "", std::nullopt};
  if (result.display_name.size() > kMaxDisplayNameBytes) return invalid;
  // Devices of one peer are told apart and addressed by this ID, so it is required.
  if (!is_string(device)) return invalid;
  result.device_id = decode_string(*device);
  if (!is_valid_device_id(result.device_id)) return invalid;
  result.geo = geo_of(geo);
  return ClientFrame{std::move(result)};
}

// An optional device ID member: nothing when present but invalid, else the ID or no ID.
std::optional<std::optional<std::string>> optional_device_id(const Member& member) {
  if (!member) return std::optional<std::string>();
  if (!member->is_string()) return std::nullopt;
  std::string device_id = decode_string(*member);
  if (!is_valid_device_id(device_id)) return std::nullopt;
  return std::optional<std::string>(std::move(device_id));
}

std::variant<ClientFrame, FrameError> parse_challenge_response(const Member& member) {
  ChallengeResponseFrame result{};
  std::string signature = is_string(member) ? decode_string(*member) : std::string();
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (signature.size() != 2 * result.signature.size() ||
      sodium_hex2bin(result.signature.data(), result.signature.size(), signature.data(),
                     signature.size(), nullptr, &decoded, &end) != 0 ||
      decoded != result.signature.size() || end != signature.data() + signature.size()) {
    return FrameError{"invalid challenge-response frame"};
  }
  return ClientFrame{result};
}

std::string json_string(std::string_view text) { return dump(json(text)); }

std::string concatenate(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (auto part : parts) text += part;
  return text;
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;  // four-byte sequences are pairs
  }
  return units;
}

bool is_valid_device_id(std::string_view device_id) {
  return !device_id.empty() && utf16_length(device_id) <= kMaxDeviceIdChars;
}

std::optional<std::string> normalise_signal_payload(std::string_view payload_text) {
  if (json_text_too_deep(payload_text, kMaxJsonNesting)) return std::nullopt;
  auto payload = scan_json(payload_text);
  return payload ? normalise_payload(payload) : std::nullopt;
}

// Only the members a frame's type needs are looked at, and only the relayed text is copied:
// no document is built.
std::variant<ClientFrame, FrameError> parse_client_frame(std::string_view text) {
  if (json_text_too_deep(text, kMaxJsonNesting)) return FrameError{kJsonTooDeep};
  auto frame = scan_json(text);
  if (!frame) return FrameError{"invalid JSON"};
  FrameError untyped{"frame must be a JSON object with a string type"};
  if (!frame->is_object()) return untyped;
  auto [type, target, payload, display_name, peer, device, geo, signature, target_device] =
      find_members<9>(*frame, {"type", "targetPeerId", "payload", "displayName", "peerId",
                               "deviceId", "geo", "signature", "targetDeviceId"});
  if (!is_string(type)) return untyped;

  if (string_equals(*type, "signal")) {
    auto target_id = peer_id_of(target);
    auto target_device_id = optional_device_id(target_device);
    auto normalised = normalise_payload(payload);
    if (!target_id || !target_device_id || !normalised) return FrameError{"invalid signal frame"};
    return ClientFrame{
        SignalFrame{std::move(*target_id), std::move(*target_device_id), std::move(*normalised)}};
  }
  if (string_equals(*type, "pong")) return ClientFrame{PongFrame{}};
  if (string_equals(*type, "register")) return parse_register(peer, display_name, device, geo);
  if (string_equals(*type, "challenge-response")) return parse_challenge_response(signature);
  if (string_equals(*type, "geo-update")) {
    auto position = geo_of(geo);
    if (!position) return FrameError{"invalid geo-update frame"};
    return ClientFrame{GeoUpdateFrame{*position}};
  }
  if (string_equals(*type, "connect-to-peer")) {
    auto target_id = peer_id_of(target);
    if (!target_id) return FrameError{"invalid connect-to-peer frame"};
    return ClientFrame{ConnectToPeerFrame{std::move(*target_id)}};
  }
  if (string_equals(*type, "contact-request")) {
    auto target_id = peer_id_of(target);
    if (!target_id || !is_string(display_name)) return FrameError{"invalid contact-request frame"};
    return ClientFrame{ContactRequestFrame{std::move(*target_id), std::string(display_name->text)}};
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

// Peer IDs are 64 lower-case hex characters (normalised on the way in): nothing to escape.
// Device IDs are any text and are escaped.
std::string signal_frame(std::string_view from_peer_id, std::string_view from_device_id,
                         std::string_view payload) {
  return concatenate({R"({"type":"signal","fromPeerId":")", from_peer_id, R"(","fromDeviceId":)",
                      json_string(from_device_id), R"(,"payload":)", payload, "}"});
}

std::string contact_request_frame(std::string_view from_peer_id,
                                  std::string_view display_name_json) {
  return concatenate({R"({"type":"contact-request","fromPeerId":")", from_peer_id,
                      R"(","displayName":)", display_name_json, "}"});
}

std::string connect_result_frame(std::string_view target_peer_id, std::string_view device_id) {
  return dump(json{{"type", "connect-result"},
                   {"targetPeerId", target_peer_id},
                   {"connected", true},
                   {"deviceId", device_id}});
}

std::string connect_refused_frame(std::string_view target_peer_id, std::string_view reason) {
  return dump(json{{"type", "connect-result"},
                   {"targetPeerId", target_peer_id},
                   {"connected", false},
                   {"reason", reason}});
}

std::string ice_servers_frame(const json& servers) {
  return dump(json{{"type", "ice-servers"}, {"servers", servers}});
}

std::string network_map_frame(const json& topology) {
  return dump(json{{"type", "network-map"}, {"topology", topology}});
}

}  // namespace kelvoran::discovery
