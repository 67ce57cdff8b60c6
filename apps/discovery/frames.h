#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "geo.h"
#include "json.h"

namespace kelvoran::discovery {

// Clients measure frames in UTF-16 code units (JavaScript string length) and drop anything
// longer, in both directions.
inline constexpr std::size_t kMaxFrameChars = 65536;
// The most UTF-8 bytes a frame of kMaxFrameChars code units can take (3 bytes per unit).
inline constexpr std::size_t kMaxFrameBytes = 3 * kMaxFrameChars;

// Length in UTF-16 code units of valid UTF-8 text.
std::size_t utf16_length(std::string_view utf8);

// The frames a client sends. Peer IDs are held in lower case.
struct RegisterFrame {
  std::string peer_id;
  std::string display_name;
  std::string device_id;
  std::optional<Geo> geo;  // absent, or present but unusable
};
struct ChallengeResponseFrame {
  std::array<std::uint8_t, 64> signature;
};
struct PongFrame {};
struct GeoUpdateFrame {
  Geo geo;
};
struct ConnectToPeerFrame {
  std::string target_peer_id;
};
struct SignalFrame {
  std::string target_peer_id;
  // Only this device of the target, when given; otherwise every device of it.
  std::optional<std::string> target_device_id;
  // JSON text rebuilt from the fields clients accept, nothing else; each field's value is the
  // sender's own validated text.
  std::string payload;
};
struct ContactRequestFrame {
  std::string target_peer_id;
  std::string display_name_json;  // the sender's validated JSON string, quotes included
};
using ClientFrame = std::variant<RegisterFrame, ChallengeResponseFrame, PongFrame, GeoUpdateFrame,
                                 ConnectToPeerFrame, SignalFrame, ContactRequestFrame>;

// Why a frame was refused; `message` goes back to the client in an "error" frame.
struct FrameError {
  std::string message;
};

// Longest display name and device ID a registration may carry.
inline constexpr std::size_t kMaxDisplayNameBytes = 1024;
inline constexpr std::size_t kMaxDeviceIdChars = 128;

// A device ID is any text of 1 to kMaxDeviceIdChars UTF-16 code units: it is only compared,
// and always written into frames as an escaped JSON string.
bool is_valid_device_id(std::string_view device_id);

std::variant<ClientFrame, FrameError> parse_client_frame(std::string_view text);

// A WebRTC signal as clients accept it: {type "offer" | "answer", sdp string} or
// {type "ice-candidate", candidate string, sdpMid null | string, sdpMLineIndex null | integer},
// rebuilt as JSON text with exactly those members; anything else (invalid JSON included) is
// nothing.
std::optional<std::string> normalise_signal_payload(std::string_view payload_text);

// Server frames, serialised. Each is valid by the client's frame checks.
std::string challenge_frame(std::string_view nonce_hex);
std::string ping_frame();
std::string error_frame(std::string_view message);
// `payload` and `display_name_json` are JSON texts, spliced in as they are.
std::string signal_frame(std::string_view from_peer_id, std::string_view from_device_id,
                         std::string_view payload);
std::string contact_request_frame(std::string_view from_peer_id,
                                  std::string_view display_name_json);
// "connect-result": one online device of the peer, or why none can be reached.
std::string connect_result_frame(std::string_view target_peer_id, std::string_view device_id);
std::string connect_refused_frame(std::string_view target_peer_id, std::string_view reason);
std::string ice_servers_frame(const json& servers);
std::string network_map_frame(const json& topology);

}  // namespace kelvoran::discovery
