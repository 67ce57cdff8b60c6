// Reading client frames and the checks relayed frames must pass on the receiving client.
#include "frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvoran::discovery {
namespace {

const std::string kPeer(64, 'a');

TEST(SignalPayloadTest, KeepsExactlyWhatClientsAccept) {
  struct Case {
    const char* payload;
    const char* normalised;  // nullptr: refused
  };
  const Case cases[] = {
      {R"({"type":"offer","sdp":"v=0"})", R"({"type":"offer","sdp":"v=0"})"},
      {R"({"sdp":"v=0","type":"answer","x":1})", R"({"type":"answer","sdp":"v=0"})"},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":0})",
       R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":0})"},
      {R"({"type":"ice-candidate","candidate":"","sdpMid":null,"sdpMLineIndex":null})",
       R"({"type":"ice-candidate","candidate":"","sdpMid":null,"sdpMLineIndex":null})"},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":1.0})",
       R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":1.0})"},
      {R"({"type":"offer"})", nullptr},
      {R"({"type":"offer","sdp":null})", nullptr},
      {R"({"type":"ice-candidate","candidate":"c","sdpMLineIndex":0})", nullptr},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0"})", nullptr},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":0,"sdpMLineIndex":0})", nullptr},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":1.5})", nullptr},
      {R"({"type":"ice-candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":"0"})", nullptr},
      {R"({"type":"ice-candidate","candidate":5,"sdpMid":"0","sdpMLineIndex":0})", nullptr},
      {R"({"type":"pranswer","sdp":"v=0"})", nullptr},
      {R"("offer")", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto normalised = normalise_signal_payload(c.payload);
    if (c.normalised) {
      ASSERT_TRUE(normalised);
      EXPECT_EQ(json::parse(*normalised).dump(), json::parse(c.normalised).dump());
    } else {
      EXPECT_FALSE(normalised);
    }
  }
}

TEST(RegisterFrameTest, ReadsIdentityAndToleratesMissingOrUnusableExtras) {
  std::string upper(64, 'A');
  auto parsed = parse_client_frame(R"({"type":"register","peerId":")" + upper +
                                   R"(","displayName":"Al","deviceId":"d\"1","protocolVersion":2,)"
                                   R"("geo":{"lat":91,"lng":0}})");
  ASSERT_TRUE(std::holds_alternative<ClientFrame>(parsed));
  const auto& frame = std::get<RegisterFrame>(std::get<ClientFrame>(parsed));
  EXPECT_EQ(frame.peer_id, kPeer);
  EXPECT_EQ(frame.display_name, "Al");
  EXPECT_EQ(frame.device_id, "d\"1");
  EXPECT_FALSE(frame.geo) << "an out-of-range position is not kept";

  const std::string refused[] = {
      R"({"type":"register","displayName":"Al","deviceId":"d"})",
      R"({"type":"register","peerId":")" + kPeer.substr(2) +
          R"(","displayName":"Al","deviceId":"d"})",
      R"({"type":"register","peerId":")" + std::string(64, 'g') +
          R"(","displayName":"Al","deviceId":"d"})",
      R"({"type":"register","peerId":")" + kPeer + R"(","deviceId":"d"})",
      R"({"type":"register","peerId":")" + kPeer + R"(","displayName":")" +
          std::string(kMaxDisplayNameBytes + 1, 'n') + R"(","deviceId":"d"})",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text.substr(0, 100));
    auto result = parse_client_frame(text);
    ASSERT_TRUE(std::holds_alternative<FrameError>(result));
    EXPECT_EQ(std::get<FrameError>(result).message, "invalid register frame");
  }
}

// A device ID member as a frame carries it (JSON text, or absent), and whether it is one.
struct DeviceIdCase {
  std::optional<std::string> member;
  bool valid;
};

std::vector<DeviceIdCase> device_id_cases() {
  std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units
  std::string emojis_128_units, emojis_130_units;
  for (int i = 0; i < 64; ++i) emojis_128_units += emoji;
  emojis_130_units = emojis_128_units + emoji;
  return {
      {"\"d\"", true},
      {"\"" + std::string(kMaxDeviceIdChars, 'd') + "\"", true},
      {"\"" + emojis_128_units + "\"", true},
      {"\"a b\\u0000\"", true},  // only compared and escaped, never interpreted
      {std::nullopt, false},
      {"\"\"", false},
      {"\"" + std::string(kMaxDeviceIdChars + 1, 'd') + "\"", false},
      {"\"" + emojis_130_units + "\"", false},
      {"7", false},
      {"null", false},
      {"[\"d\"]", false},
  };
}

TEST(DeviceIdTest, RegisterNeedsAnIdOf1To128Characters) {
  for (const auto& c : device_id_cases()) {
    SCOPED_TRACE(c.member.value_or("(absent)").substr(0, 40));
    std::string text = R"({"type":"register","peerId":")" + kPeer + R"(","displayName":"Al")";
    if (c.member) text += R"(,"deviceId":)" + *c.member;
    auto parsed = parse_client_frame(text + "}");
    if (c.valid) {
      ASSERT_TRUE(std::holds_alternative<ClientFrame>(parsed));
      EXPECT_EQ(std::get<RegisterFrame>(std::get<ClientFrame>(parsed)).device_id,
                json::parse(*c.member).get<std::string>());
    } else {
      ASSERT_TRUE(std::holds_alternative<FrameError>(parsed));
      EXPECT_EQ(std::get<FrameError>(parsed).message, "invalid register frame");
    }
  }
}

TEST(DeviceIdTest, SignalTargetsOneDeviceOnlyWithAValidId) {
  for (const auto& c : device_id_cases()) {
    SCOPED_TRACE(c.member.value_or("(absent)").substr(0, 40));
    std::string text = R"({"type":"signal","targetPeerId":")" + kPeer +
                       R"(","payload":{"type":"offer","sdp":"v=0"})";
    if (c.member) text += R"(,"targetDeviceId":)" + *c.member;
    auto parsed = parse_client_frame(text + "}");
    if (!c.member) {
      ASSERT_TRUE(std::holds_alternative<ClientFrame>(parsed));
      EXPECT_FALSE(std::get<SignalFrame>(std::get<ClientFrame>(parsed)).target_device_id)
          << "without a device the signal goes to every device";
    } else if (c.valid) {
      ASSERT_TRUE(std::holds_alternative<ClientFrame>(parsed));
      EXPECT_EQ(std::get<SignalFrame>(std::get<ClientFrame>(parsed)).target_device_id,
                json::parse(*c.member).get<std::string>());
    } else {
      ASSERT_TRUE(std::holds_alternative<FrameError>(parsed));
      EXPECT_EQ(std::get<FrameError>(parsed).message, "invalid signal frame");
    }
  }
}

TEST(Utf16LengthTest, CountsCodeUnitsLikeJavaScript) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);          // é
  EXPECT_EQ(utf16_length("\xE2\x82\xAC"), 1u);      // €
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // an emoji is a surrogate pair
}

TEST(ServerFramesTest, ConnectResultNamesADeviceOrAReason) {
  EXPECT_EQ(connect_result_frame(kPeer, "phone"), R"({"type":"connect-result","targetPeerId":")" +
                                                      kPeer +
                                                      R"(","connected":true,"deviceId":"phone"})");
  EXPECT_EQ(connect_refused_frame(kPeer, "peer offline"),
            R"({"type":"connect-result","targetPeerId":")" + kPeer +
                R"(","connected":false,"reason":"peer offline"})");
}

TEST(ServerFramesTest, RelayedSignalCarriesTheSendersDeviceEscaped) {
  std::string device = "a\"b\\c\n\xC3\xA9";
  std::string frame = signal_frame(kPeer, device, R"({"type":"offer","sdp":"v=0"})");
  json parsed = json::parse(frame);
  EXPECT_EQ(parsed, json({{"type", "signal"},
                          {"fromPeerId", kPeer},
                          {"fromDeviceId", device},
                          {"payload", {{"type", "offer"}, {"sdp", "v=0"}}}}));
}

}  // namespace
}  // namespace kelvoran::discovery
