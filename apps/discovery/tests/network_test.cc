// Several servers sharing clients through Redis: clients on different servers find each other
// and signal both ways; a server that dies is forgotten; Redis going away and coming back.
#include "discovery_fixture.h"
#include "redis_process.h"

namespace kelvoran::discovery::testing {
namespace {

constexpr auto kPresenceTtl = std::chrono::milliseconds(1000);

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(redis_.start()) << "redis-server did not start"; }

  std::unique_ptr<DiscoveryServer> start_server() {
    auto options = loopback_options();
    options.redis = redis_.address();
    options.presence_ttl = kPresenceTtl;
    auto server = std::make_unique<DiscoveryServer>(std::move(options));
    EXPECT_EQ(server->start(), "");
    // Messages published before the server subscribed to its channel are lost to it.
    EXPECT_TRUE(eventually([&] { return subscribers(server->network_server_id()) == 1; }));
    return server;
  }

  long long subscribers(const std::string& server_id) {
    std::string error;
    auto redis = RedisConnection::connect(redis_.address(), 1000ms, error);
    if (!redis) return -1;
    auto reply = redis->command({"PUBSUB", "NUMSUB", "kelvoran:server:" + server_id});
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) return -1;
    return reply->element[1]->integer;
  }

  std::unique_ptr<TestClient> registered(const DiscoveryServer& server, const Identity& identity) {
    auto client = std::make_unique<TestClient>(server.endpoint().port());
    EXPECT_TRUE(client->register_as(identity).has_value());
    return client;
  }

  // Polls `condition` for up to `limit`.
  static bool eventually(auto&& condition, std::chrono::milliseconds limit = 5s) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      if (condition()) return true;
    }
    return condition();
  }

  // Sends signals from `from` to `to` until one arrives; its frame, or nothing.
  static std::optional<json> signal_until_received(TestClient& from, TestClient& to,
                                                   const std::string& to_peer_id) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      from.send(signal_to(to_peer_id, offer("attempt " + std::to_string(attempt))));
      if (auto frame = to.next_of_type("signal", 200ms)) return frame;
    }
    return std::nullopt;
  }

  std::optional<json> connect_result(TestClient& client, const std::string& target) {
    client.send(json{{"type", "connect-to-peer"}, {"targetPeerId", target}});
    return client.next_of_type("connect-result");
  }

  RedisProcess redis_;
};

TEST_F(NetworkTest, ClientsOnDifferentServersFindAndSignalEachOther) {
  auto east = start_server();
  auto west = start_server();
  Identity alice, bob;
  auto alice_client = registered(*east, alice);
  auto bob_client = registered(*west, bob);
  ASSERT_TRUE(eventually(
      [&] { return east->network_peer_count() == 2 && west->network_peer_count() == 2; }));
  EXPECT_EQ(http_get(east->endpoint().port(), "/health").body, R"({"nodes":2,"peers":2})");

  auto found = connect_result(*alice_client, bob.peer_id);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["connected"], true);
  auto announced = bob_client->next_of_type("connect-result");
  ASSERT_TRUE(announced);
  EXPECT_EQ((*announced)["targetPeerId"], alice.peer_id);

  alice_client->send(signal_to(bob.peer_id, offer("east to west")));
  auto to_bob = bob_client->next_of_type("signal");
  ASSERT_TRUE(to_bob);
  EXPECT_EQ(*to_bob, json({{"type", "signal"},
                           {"fromPeerId", alice.peer_id},
                           {"payload", offer("east to west")}}));
  bob_client->send(signal_to(alice.peer_id, json{{"type", "answer"}, {"sdp", "west to east"}}));
  auto to_alice = alice_client->next_of_type("signal");
  ASSERT_TRUE(to_alice);
  EXPECT_EQ((*to_alice)["fromPeerId"], bob.peer_id);
  EXPECT_EQ((*to_alice)["payload"]["sdp"], "west to east");

  bob_client->send(
      json{{"type", "contact-request"}, {"targetPeerId", alice.peer_id}, {"displayName", "Bob"}});
  auto request = alice_client->next_of_type("contact-request");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["displayName"], "Bob");
}

TEST_F(NetworkTest, ServerThatDiesIsForgottenWithinThePresenceExpiry) {
  auto east = start_server();
  auto west = start_server();
  Identity alice, bob;
  auto alice_client = registered(*east, alice);
  auto bob_client = registered(*west, bob);
  ASSERT_TRUE(eventually([&] { return east->network_peer_count() == 2; }));

  west.reset();  // stops without a word to Redis, as a crash would
  auto died = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] {
    auto answer = connect_result(*alice_client, bob.peer_id);
    return answer && (*answer)["connected"] == false && (*answer)["reason"] == "peer offline";
  }));
  EXPECT_TRUE(eventually([&] { return east->network_peer_count() == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - died, kPresenceTtl + 1s)
      << "forgotten only after the expiry and one refresh";
  EXPECT_EQ(http_get(east->endpoint().port(), "/health").body, R"({"nodes":1,"peers":1})");
}

TEST_F(NetworkTest, RedisDownLeavesEachServerServingItsOwnAndRoutingResumesAfter) {
  auto east = start_server();
  auto west = start_server();
  Identity alice, bob, carol;
  auto alice_client = registered(*east, alice);
  auto bob_client = registered(*west, bob);
  ASSERT_TRUE(signal_until_received(*alice_client, *bob_client, bob.peer_id));

  redis_.stop();
  auto carol_client = registered(*east, carol);
  alice_client->send(signal_to(carol.peer_id, offer("same server")));
  EXPECT_TRUE(carol_client->next_of_type("signal")) << "local routing needs no Redis";
  EXPECT_EQ(http_get(east->endpoint().port(), "/health").status, 200);

  ASSERT_TRUE(redis_.start());  // empty: presence is rebuilt by the servers' refreshes
  auto resumed = signal_until_received(*alice_client, *bob_client, bob.peer_id);
  ASSERT_TRUE(resumed);
  EXPECT_EQ((*resumed)["fromPeerId"], alice.peer_id);
}

TEST_F(NetworkTest, MalformedMessagesOnAServerChannelAreDropped) {
  auto east = start_server();
  Identity alice;
  auto alice_client = registered(*east, alice);
  std::string error;
  auto redis = RedisConnection::connect(redis_.address(), 1000ms, error);
  ASSERT_TRUE(redis) << error;
  const std::string channel = "kelvoran:server:" + east->network_server_id();
  const std::string valid_frame =
      R"({"type":"signal","fromPeerId":")" + std::string(64, 'b') + R"(","payload":{}})";
  const std::string malformed[] = {
      "",
      "nonsense",
      alice.peer_id,
      alice.peer_id + " ",
      alice.peer_id + " not json",
      alice.peer_id + " [1,2]",
      alice.peer_id + " " + std::string(200, '[') + std::string(200, ']'),
      std::string(64, 'A') + " " + valid_frame,
      alice.peer_id + "x" + valid_frame,
  };
  for (const auto& message : malformed) redis->command({"PUBLISH", channel, message});
  redis->command({"PUBLISH", channel, alice.peer_id + " " + valid_frame});
  auto delivered = alice_client->next();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, json::parse(valid_frame));
  EXPECT_TRUE(alice_client->collect(200ms).empty());
}

}  // namespace
}  // namespace kelvoran::discovery::testing
