// Bad input, floods, silence and abrupt disconnects: the server refuses, survives and keeps
// serving everyone else.
#include <pthread.h>

#include "discovery_fixture.h"

namespace kelvoran::discovery::testing {
namespace {

namespace websocket = boost::beast::websocket;

class RobustnessTest : public DiscoveryTest {};

struct BadFrame {
  std::string text;
  const char* error;
};

TEST_F(RobustnessTest, MalformedFramesDrawAnErrorAndChangeNothing) {
  start();
  Identity alice, bob;
  auto alice_client = registered(alice);
  auto bob_client = registered(bob);
  const std::string target = bob.peer_id;
  const std::vector<BadFrame> cases = {
      {"not json", "invalid JSON"},
      {"{\"type\":\"signal\"", "invalid JSON"},
      {"[1,2,3]", "frame must be a JSON object with a string type"},
      {"{\"type\":7}", "frame must be a JSON object with a string type"},
      {"{\"kind\":\"signal\"}", "frame must be a JSON object with a string type"},
      {"{\"type\":\"subscribe\"}", "unknown frame type"},
      {"{\"type\":\"signal\",\"targetPeerId\":\"" + target + "\"}", "invalid signal frame"},
      {"{\"type\":\"signal\",\"targetPeerId\":\"" + target.substr(1) +
           "\",\"payload\":{\"type\":\"offer\",\"sdp\":\"x\"}}",
       "invalid signal frame"},
      {"{\"type\":\"signal\",\"targetPeerId\":\"" + target +
           "\",\"payload\":{\"type\":\"ice-candidate\",\"candidate\":\"c\",\"sdpMLineIndex\":0}}",
       "invalid signal frame"},
      {"{\"type\":\"signal\",\"targetPeerId\":\"" + target +
           "\",\"payload\":{\"type\":\"rollback\"}}",
       "invalid signal frame"},
      {"{\"type\":\"contact-request\",\"targetPeerId\":\"" + target + "\",\"displayName\":5}",
       "invalid contact-request frame"},
      {"{\"type\":\"connect-to-peer\",\"targetPeerId\":null}", "invalid connect-to-peer frame"},
      {"{\"type\":\"geo-update\",\"geo\":{\"lat\":95,\"lng\":0}}", "invalid geo-update frame"},
      {"{\"type\":\"register\",\"peerId\":\"" + target +
           "\",\"displayName\":\"B\",\"deviceId\":\"d\"}",
       "already registered"},
      {std::string(60000, '['), "JSON nested too deeply"},
      // 128 levels are read; the 129th is refused before any parsing.
      {"{\"type\":\"subscribe\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}",
       "unknown frame type"},
      {"{\"type\":\"subscribe\",\"x\":" + std::string(128, '[') + std::string(128, ']') + "}",
       "JSON nested too deeply"},
      {"{\"type\":\"subscribe\",\"x\":\"" + std::string(200, '{') + "\\\"\"}",
       "unknown frame type"},
      {"{\"type\":\"subscribe\"}" + std::string(129, '['), "JSON nested too deeply"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.text.substr(0, 120));
    alice_client->send_text(bad.text);
    auto answer = alice_client->next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json({{"type", "error"}, {"message", bad.error}}));
  }
  alice_client->send_binary("\x01\x02");
  EXPECT_EQ(*alice_client->next(),
            json({{"type", "error"}, {"message", "binary frames are not accepted"}}));

  EXPECT_TRUE(bob_client->collect(100ms).empty()) << "a refused frame reached its target";
  alice_client->send(signal_to(bob.peer_id, offer()));
  EXPECT_TRUE(bob_client->next_of_type("signal")) << "connection unusable after bad frames";
}

// Frame length is counted as clients count it, in UTF-16 code units, not in bytes.
TEST_F(RobustnessTest, FramesUpTo65536CharactersAreAcceptedAndLongerOnesEndTheConnection) {
  start();
  Identity alice, bob;
  auto alice_client = registered(alice);
  auto bob_client = registered(bob);
  auto contact_request = [&](std::size_t length) {
    std::string frame = json{
        {"type", "contact-request"},
        {"targetPeerId", bob.peer_id},
        {"displayName", ""}}.dump();
    std::size_t pad = length - frame.size();
    std::string name;
    for (std::size_t i = 0; i < pad; ++i) name += "\xC3\xA9";  // one unit, two bytes
    frame.insert(frame.size() - 2, name);
    return frame;
  };

  alice_client->send_text(contact_request(65536));
  auto relayed = bob_client->next();
  ASSERT_TRUE(relayed);
  EXPECT_EQ((*relayed)["type"], "contact-request");

  alice_client->send_text(contact_request(65537));
  EXPECT_EQ(*alice_client->next(), json({{"type", "error"}, {"message", "frame too large"}}));
  ASSERT_TRUE(alice_client->wait_closed());
  EXPECT_EQ(alice_client->close_reason().code, websocket::close_code::too_big);

  // Past what any client may send, the server stops reading at the frame header. Its close
  // frame may be lost to the reset of a connection still sending, so only the end is checked.
  TestClient huge(port());
  huge.send_text(std::string(1 << 20, 'x'));
  EXPECT_TRUE(huge.wait_closed());
  EXPECT_TRUE(bob_client->collect(100ms).empty());
}

TEST_F(RobustnessTest, PingsAreSentAndAConnectionThatStopsAnsweringIsClosed) {
  auto options = loopback_options();
  options.ping_interval = 100ms;
  start(std::move(options));
  Identity alice, bob;
  auto answering = registered(alice);
  auto silent = registered(bob);

  for (int i = 0; i < 5; ++i) {
    auto ping = answering->next_of_type("ping", 2s);
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, json({{"type", "ping"}}));
    answering->send(json{{"type", "pong"}});
  }
  EXPECT_TRUE(silent->wait_closed(2s));
  EXPECT_FALSE(answering->closed());
  EXPECT_TRUE(wait_for_peer_count(1));
}

// Bob stops reading (his client never runs its event loop here): once the socket buffers are
// full, frames for him pile up on the server until it drops him, rather than holding them
// without bound.
TEST_F(RobustnessTest, ClientThatStopsReadingIsDropped) {
  auto options = loopback_options();
  options.max_queued_bytes = 1 << 20;
  options.write_timeout = 500ms;
  options.rate_limit_per_second = 100000;
  options.rate_burst = 100000;
  start(std::move(options));
  Identity alice, bob;
  auto alice_client = registered(alice);
  auto bob_client = registered(bob);
  const std::string sdp(60000, 's');
  for (int i = 0; i < 1000 && server_->peer_count() == 2; ++i) {
    alice_client->send(signal_to(bob.peer_id, offer(sdp)));
  }
  EXPECT_TRUE(wait_for_peer_count(1)) << "a client that never reads is held forever";
  alice_client->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  EXPECT_EQ((*alice_client->next_of_type("connect-result"))["connected"], false);
}

TEST_F(RobustnessTest, FloodsAreCutToTheRateAndPersistentFloodersAreDropped) {
  auto options = loopback_options();
  options.rate_limit_per_second = 1;
  options.rate_burst = 20;
  options.flood_refusals = 20;
  start(std::move(options));
  Identity alice, bob;
  auto flooder = registered(alice);  // registration used 2 of the 20
  auto bob_client = registered(bob);
  for (int i = 0; i < 18; ++i) flooder->send(signal_to(bob.peer_id, offer(std::to_string(i))));
  for (int i = 0; i < 18; ++i) ASSERT_TRUE(bob_client->next_of_type("signal")) << i;

  flooder->send(signal_to(bob.peer_id, offer("over the rate")));
  EXPECT_EQ(*flooder->next_of_type("error"),
            json({{"type", "error"}, {"message", "rate limit exceeded"}}));
  for (int i = 0; i < 40 && !flooder->closed(); ++i) flooder->send(json{{"type", "pong"}});
  ASSERT_TRUE(flooder->wait_closed());
  EXPECT_EQ(flooder->close_reason().reason, "rate limit exceeded");
  EXPECT_TRUE(bob_client->collect(100ms).empty()) << "a frame over the rate was relayed";
}

// With the default limits a steady stream far over the rate gets a frame through whenever a
// token refills; it is still closed, because refusals are counted over time, not in a row.
TEST_F(RobustnessTest, SteadyFloodIsClosedAlthoughSomeFramesAreAdmitted) {
  start();
  TestClient flooder(port());
  ASSERT_TRUE(flooder.connected());
  const std::string pong = json{{"type", "pong"}}.dump();
  auto began = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  // About 10,000 frames a second for at most five seconds.
  while (!flooder.closed() && std::chrono::steady_clock::now() - began < 5s) {
    for (int i = 0; i < 10; ++i, ++sent) flooder.send_text(pong);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(flooder.wait_closed()) << sent << " frames sent";
  EXPECT_EQ(flooder.close_reason().code, websocket::close_code::policy_error);
  EXPECT_EQ(flooder.close_reason().reason, "rate limit exceeded");
  RecordProperty("frames_before_close", std::to_string(sent));
}

// Nesting is refused by counting brackets, before any document is built, so a 65 KB frame of
// nothing but nesting from a client that never registered cannot exhaust a small thread stack.
TEST_F(RobustnessTest, DeepNestingIsRefusedEvenOnSmallThreadStacks) {
  pthread_attr_t small_stack, previous;
  ASSERT_EQ(pthread_getattr_default_np(&previous), 0);
  ASSERT_EQ(pthread_attr_init(&small_stack), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&small_stack, 256 * 1024), 0);
  ASSERT_EQ(pthread_setattr_default_np(&small_stack), 0);
  start();  // its threads take the small default stack
  ASSERT_EQ(pthread_setattr_default_np(&previous), 0);
  pthread_attr_destroy(&small_stack);
  pthread_attr_destroy(&previous);

  const std::size_t depth = 32000;
  const std::vector<std::string> frames = {
      "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"b\":1,\"type\":\"x\"}",
      [&] {
        std::string nested;
        for (int i = 0; i < 10000; ++i) nested += "{\"a\":";
        return nested + "1" + std::string(10000, '}');
      }(),
  };
  for (const auto& frame : frames) {
    TestClient client(port());
    ASSERT_TRUE(client.connected());
    client.send_text(frame);
    auto answer = client.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json({{"type", "error"}, {"message", "JSON nested too deeply"}}));
  }
  EXPECT_EQ(http_get(port(), "/health").status, 200);
  Identity alice;
  EXPECT_TRUE(registered(alice));
}

TEST_F(RobustnessTest, ConnectionsBeyondTheCapAreClosedAndTheirPlacesReturn) {
  auto options = loopback_options();
  options.max_connections = 2;
  start(std::move(options));
  Identity alice;
  auto first = std::make_unique<TestClient>(port());
  TestClient second(port());
  ASSERT_TRUE(first->connected() && second.connected());
  TestClient third(port());
  EXPECT_FALSE(third.connected());

  first.reset();
  for (int i = 0; i < 300 && server_->open_connections() > 1; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  TestClient fourth(port());
  ASSERT_TRUE(fourth.connected());
  EXPECT_TRUE(fourth.register_as(alice));
}

TEST_F(RobustnessTest, AbruptDisconnectsInEveryStateLeaveTheServerServing) {
  start();
  Identity alice, bob;
  for (int round = 0; round < 20; ++round) {
    TestClient before_register(port());
    TestClient before_answer(port());
    before_answer.register_only(bob.peer_id);
    auto after_answer = registered(bob, "device-" + std::to_string(round));
    after_answer->send(signal_to(alice.peer_id, offer()));
    before_register.drop();
    before_answer.drop();
    after_answer->drop();
  }
  EXPECT_TRUE(wait_for_peer_count(0));
  auto alice_client = registered(alice);
  EXPECT_EQ(http_get(port(), "/health").body, R"({"nodes":1,"peers":1})");
}

}  // namespace
}  // namespace kelvoran::discovery::testing
