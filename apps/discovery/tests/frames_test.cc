// Reading client frames and the checks relayed frames must pass on the receiving client.
#include "frames.h"

#include <gtest/gtest.h>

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
                                   R"(","displayName":"Al","protocolVersion":2,)"
                                   R"("geo":{"lat":91,"lng":0}})");
  ASSERT_TRUE(std::holds_alternative<ClientFrame>(parsed));
  const auto& frame = std::get<RegisterFrame>(std::get<ClientFrame>(parsed));
  EXPECT_EQ(frame.peer_id, kPeer);
  EXPECT_EQ(frame.display_name, "Al");
  EXPECT_EQ(frame.device_id, "");
  EXPECT_FALSE(frame.geo) << "an out-of-range position is not kept";

  const std::string refused[] = {
      R"({"type":"register","displayName":"Al"})",
      R"({"type":"register","peerId":")" + kPeer.substr(2) + R"(","displayName":"Al"})",
      R"({"type":"register","peerId":")" + std::string(64, 'g') + R"(","displayName":"Al"})",
      R"({"type":"register","peerId":")" + kPeer + R"("})",
      R"({"type":"register","peerId":")" + kPeer + R"(","displayName":"Al","deviceId":7})",
      R"({"type":"register","peerId":")" + kPeer + R"(","displayName":")" +
          std::string(kMaxDisplayNameBytes + 1, 'n') + R"("})",
      R"({"type":"register","peerId":")" + kPeer + R"(","displayName":"Al","deviceId":")" +
          std::string(kMaxDeviceIdChars + 1, 'd') + R"("})",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text.substr(0, 100));
    auto result = parse_client_frame(text);
    ASSERT_TRUE(std::holds_alternative<FrameError>(result));
    EXPECT_EQ(std::get<FrameError>(result).message, "invalid register frame");
  }
}

TEST(Utf16LengthTest, CountsCodeUnitsLikeJavaScript) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);          // é
  EXPECT_EQ(utf16_length("\xE2\x82\xAC"), 1u);      // €
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // an emoji is a surrogate pair
}

TEST(ServerFramesTest, ConnectResultCarriesAReasonOnlyWhenGiven) {
  EXPECT_EQ(connect_result_frame(kPeer, true, std::nullopt),
            R"({"type":"connect-result","targetPeerId":")" + kPeer + R"(","connected":true})");
  EXPECT_EQ(connect_result_frame(kPeer, false, "peer offline"),
            R"({"type":"connect-result","targetPeerId":")" + kPeer +
                R"(","connected":false,"reason":"peer offline"})");
}

}  // namespace
}  // namespace kelvoran::discovery
