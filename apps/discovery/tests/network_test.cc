// Several servers sharing clients through Redis: clients on different servers find each other
// and signal both ways; a server that dies is forgotten; Redis going away and coming back.
#include <set>

#include "discovery_fixture.h"
#include "peer_registry.h"
#include "redis_process.h"

namespace kelvoran::discovery::testing {
namespace {

// Presence expiry given to every server in these tests; kept short so a dead server is forgotten
// quickly, and the death test bounds the wait by this value plus one second.
constexpr auto kPresenceTtl = std::chrono::milliseconds(1000);

// Every server a test starts points at the one Redis owned here. The servers are locals of the
// test body, so they are destroyed before this fixture and its Redis.
class NetworkTest : public ::testing::Test {
 protected:
  // An ASSERT failure inside SetUp skips the test body, so no test runs without Redis.
  void SetUp() override { ASSERT_TRUE(redis_.start()) << "redis-server did not start"; }

  // Builds a loopback server wired to the shared Redis and returns it only after its own channel
  // has a subscriber.
  std::unique_ptr<DiscoveryServer> start_server() {
    auto options = loopback_options();
    options.redis = redis_.address();
    options.presence_ttl = kPresenceTtl;
    auto server = std::make_unique<DiscoveryServer>(std::move(options));
    // start() reports an error as text, so an empty string means success. EXPECT is used because
    // gtest's ASSERT macros need a void function.
    EXPECT_EQ(server->start(), "");
    // Messages published before the server subscribed to its channel are lost to it.
    EXPECT_TRUE(eventually([&] { return subscribers(server->network_server_id()) == 1; }));
    return server;
  }

  // Counts subscribers of a server's channel over a fresh connection. Any failure to connect or
  // any unexpected reply gives -1, which never equals 1, so a polling caller just keeps waiting.
  long long subscribers(const std::string& server_id) {
    std::string error;
    auto redis = RedisConnection::connect(redis_.address(), 1000ms, error);
    if (!redis) return -1;
    // The channel name must match the one the server subscribes to; the malformed-message test
    // builds the same name.
    auto reply = redis->command({"PUBSUB", "NUMSUB", "kelvoran:server:" + server_id});
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) return -1;
    // PUBSUB NUMSUB answers a two-element array of channel name and count; element 1 is the count.
    return reply->element[1]->integer;
  }

  // Connects to the given server and completes the whole challenge for `identity`. A failed
  // registration is only an EXPECT failure, so the client is returned either way and later checks
  // show the effect.
  std::unique_ptr<TestClient> registered(const DiscoveryServer& server, const Identity& identity,
                                         std::string device_id = "device-1") {
    auto client = std::make_unique<TestClient>(server.endpoint().port());
    EXPECT_TRUE(client->register_as(identity, std::move(device_id)).has_value());
    return client;
  }

  // Devices of `peer_id` that Redis lists as online.
  long long devices_in_redis(const std::string& peer_id) {
    // Like `subscribers`, each call opens its own connection and reports -1 when Redis cannot be
    // reached.
    std::string error;
    auto redis = RedisConnection::connect(redis_.address(), 1000ms, error);
    if (!redis) return -1;
    // ZCARD answers 0 for a key that does not exist, so a peer with no devices reads 0 rather than
    // -1.
    auto reply = redis->command({"ZCARD", "kelvoran:peer:" + peer_id});
    return reply && reply->type == REDIS_REPLY_INTEGER ? reply->integer : -1;
  }

  // Polls `condition` for up to `limit`.
  static bool eventually(auto&& condition, std::chrono::milliseconds limit = 5s) {
    // Checks every 20 ms until the deadline.
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      if (condition()) return true;
    }
    // A last check after the deadline counts a condition that became true during the final sleep.
    return condition();
  }

  // Sends signals from `from` to `to` until one arrives; its frame, or nothing.
  static std::optional<json> signal_until_received(TestClient& from, TestClient& to,
                                                   const std::string& to_peer_id) {
    // Cross-server routing waits on presence in Redis, so early signals may be lost. At most 50
    // attempts with a 200 ms wait each gives up after about 10 s. The frame returned may carry any
    // attempt's text.
    for (int attempt = 0; attempt < 50; ++attempt) {
      from.send(signal_to(to_peer_id, offer("attempt " + std::to_string(attempt))));
      if (auto frame = to.next_of_type("signal", 200ms)) return frame;
    }
    return std::nullopt;
  }

  // Returns only the first connect-result; when the target has several devices, any further
  // results stay queued on the client.
  std::optional<json> connect_result(TestClient& client, const std::string& target) {
    client.send(json{{"type", "connect-to-peer"}, {"targetPeerId", target}});
    return client.next_of_type("connect-result");
  }

  // Started in SetUp and killed by its destructor; its port is fixed for the fixture's lifetime,
  // so a restart reuses it.
  RedisProcess redis_;
};

TEST_F(NetworkTest, ClientsOnDifferentServersFindAndSignalEachOther) {
  auto east = start_server();
  auto west = start_server();
  Identity alice, bob;
  auto alice_client = registered(*east, alice);
  auto bob_client = registered(*west, bob);
  // Each server counts its own peer and the other server's peer, which it learns through Redis, so
  // both must reach 2.
  ASSERT_TRUE(eventually(
      [&] { return east->network_peer_count() == 2 && west->network_peer_count() == 2; }));
  // The health body counts servers and peers across the whole network, not just the local ones.
  EXPECT_EQ(http_get(east->endpoint().port(), "/health").body, R"({"nodes":2,"peers":2})");

  auto found = connect_result(*alice_client, bob.peer_id);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["connected"], true);
  // The target is told of the asker too, even across servers.
  auto announced = bob_client->next_of_type("connect-result");
  ASSERT_TRUE(announced);
  EXPECT_EQ((*announced)["targetPeerId"], alice.peer_id);

  // Sent once, without retries; the wait at the top already ensured presence is visible on both
  // sides.
  alice_client->send(signal_to(bob.peer_id, offer("east to west")));
  auto to_bob = bob_client->next_of_type("signal");
  ASSERT_TRUE(to_bob);
  EXPECT_EQ(*to_bob, json({{"type", "signal"},
                           {"fromPeerId", alice.peer_id},
                           {"fromDeviceId", "device-1"},
                           {"payload", offer("east to west")}}));
  bob_client->send(signal_to(alice.peer_id, json{{"type", "answer"}, {"sdp", "west to east"}}));
  auto to_alice = alice_client->next_of_type("signal");
  ASSERT_TRUE(to_alice);
  EXPECT_EQ((*to_alice)["fromPeerId"], bob.peer_id);
  EXPECT_EQ((*to_alice)["payload"]["sdp"], "west to east");

  // Contact requests take the same cross-server path as signals.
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

  // After this reset only presence expiry can remove Bob, because west never deregisters.
  west.reset();  // stops without a word to Redis, as a crash would
  auto died = std::chrono::steady_clock::now();
  // Each poll sends a fresh connect-to-peer. Answers that still say connected, from before the
  // expiry, do not end the wait.
  ASSERT_TRUE(eventually([&] {
    auto answer = connect_result(*alice_client, bob.peer_id);
    return answer && (*answer)["connected"] == false && (*answer)["reason"] == "peer offline";
  }));
  EXPECT_TRUE(eventually([&] { return east->network_peer_count() == 1; }));
  // Measured from the reset. The bound allows the expiry plus one presence refresh.
  EXPECT_LT(std::chrono::steady_clock::now() - died, kPresenceTtl + 1s)
      << "forgotten only after the expiry and one refresh";
  // West's node and Bob are both gone from the counts.
  EXPECT_EQ(http_get(east->endpoint().port(), "/health").body, R"({"nodes":1,"peers":1})");
}

TEST_F(NetworkTest, RedisDownLeavesEachServerServingItsOwnAndRoutingResumesAfter) {
  auto east = start_server();
  auto west = start_server();
  Identity alice, bob, carol;
  auto alice_client = registered(*east, alice);
  auto bob_client = registered(*west, bob);
  // Cross-server routing is shown to work before Redis is taken away.
  ASSERT_TRUE(signal_until_received(*alice_client, *bob_client, bob.peer_id));

  // The Redis server is killed with SIGKILL and reaped, so the servers' connections break at once.
  redis_.stop();
  // Registration on east must still complete without Redis.
  auto carol_client = registered(*east, carol);
  alice_client->send(signal_to(carol.peer_id, offer("same server")));
  EXPECT_TRUE(carol_client->next_of_type("signal")) << "local routing needs no Redis";
  EXPECT_EQ(http_get(east->endpoint().port(), "/health").status, 200);

  // The restart uses the same port, so servers can reconnect to the address they were given.
  ASSERT_TRUE(redis_.start());  // empty: presence is rebuilt by the servers' refreshes
  // Retries cover the time the servers need to reconnect, resubscribe and refresh presence before
  // Bob is reachable again.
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
  // A frame whose sender is a peer ID of 64 'b' characters; it is delivered as published, without
  // rewriting.
  const std::string valid_frame =
      R"({"type":"signal","fromPeerId":")" + std::string(64, 'b') + R"(","payload":{}})";
  // A channel message is a peer ID, an optional slash and hex device part, one space, then a JSON
  // object frame. Each entry breaks that shape once: a missing or wrong separator, an absent or
  // non-object frame, deep nesting, an unknown peer, or a device part that is empty, odd, not hex
  // or too long.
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
      alice.peer_id + "/" + valid_frame,
      alice.peer_id + "/ " + valid_frame,                               // no device
      alice.peer_id + "/6465766963652d3 " + valid_frame,                // odd hex
      alice.peer_id + "/zz " + valid_frame,                             // not hex
      alice.peer_id + "/" + std::string(258, '6') + " " + valid_frame,  // 129 characters
      alice.peer_id + "/6465766963652d31",                              // no frame
      alice.peer_id + "/6465766963652d31 not json",
  };
  // Every one of these must be dropped without reaching Alice, not even as an error frame.
  for (const auto& message : malformed) redis->command({"PUBLISH", channel, message});
  // To a device of Alice that is not online here, then to her device "device-1".
  redis->command({"PUBLISH", channel, alice.peer_id + "/6465766963652d32 " + valid_frame});
  // Addressed to her online device, so it is delivered.
  redis->command({"PUBLISH", channel, alice.peer_id + "/6465766963652d31 " + valid_frame});
  // No device part, so it goes to every device of Alice on this server.
  redis->command({"PUBLISH", channel, alice.peer_id + " " + valid_frame});
  // Exactly two deliveries are expected: the device-addressed one and the one to all devices; the
  // one to the offline device yields nothing. Redis keeps publish order on a channel, so any frame
  // caused by a malformed message would arrive first and fail the equality check.
  for (int i = 0; i < 2; ++i) {
    auto delivered = alice_client->next();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered, json::parse(valid_frame));
  }
  // Nothing more arrives within 200 ms.
  EXPECT_TRUE(alice_client->collect(200ms).empty());
}

// Bob has a phone on east and a laptop on west; Alice is on east.
TEST_F(NetworkTest, DevicesOnDifferentServersAreFoundAndAddressedOneByOne) {
  auto east = start_server();
  auto west = start_server();
  Identity alice, bob;
  auto alice_client = registered(*east, alice, "alice-desk");
  auto phone = registered(*east, bob, "bob-phone");
  auto laptop = registered(*west, bob, "bob-laptop");
  // Both of Bob's devices must be listed in Redis before Alice asks for him.
  ASSERT_TRUE(eventually([&] { return devices_in_redis(bob.peer_id) == 2; }));

  // One request draws one connect-result per device of Bob, local or remote.
  alice_client->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  std::multiset<std::string> answered;
  for (const json& result : alice_client->collect(500ms)) {
    EXPECT_EQ(result["targetPeerId"], bob.peer_id);
    EXPECT_EQ(result["connected"], true);
    // A missing deviceId shows up as "(none)" in the multiset mismatch instead of throwing.
    answered.insert(result.value("deviceId", "(none)"));
  }
  EXPECT_EQ(answered, (std::multiset<std::string>{"bob-phone", "bob-laptop"}));
  // Each of Bob's devices is told of Alice's device by name.
  for (TestClient* device : {phone.get(), laptop.get()}) {
    auto announced = device->next_of_type("connect-result");
    ASSERT_TRUE(announced);
    EXPECT_EQ((*announced)["targetPeerId"], alice.peer_id);
    EXPECT_EQ((*announced)["deviceId"], "alice-desk");
  }

  // The laptop asks for its own peer ID across the servers and finds only the phone.
  laptop->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  // Only the phone is reported; the asking device is left out.
  auto own = laptop->collect(500ms);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["deviceId"], "bob-phone");
  // The phone is told which of its own peer's devices asked.
  auto told = phone->next_of_type("connect-result");
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["deviceId"], "bob-laptop");

  json to_laptop = signal_to(bob.peer_id, offer("to the laptop"));
  // targetDeviceId limits delivery to one named device, even on another server.
  to_laptop["targetDeviceId"] = "bob-laptop";
  alice_client->send(to_laptop);
  json to_phone = signal_to(bob.peer_id, offer("phone from laptop"));
  to_phone["targetDeviceId"] = "bob-phone";
  // A device may signal another device of its own peer.
  laptop->send(to_phone);
  auto at_laptop = laptop->next_of_type("signal");
  ASSERT_TRUE(at_laptop);
  EXPECT_EQ((*at_laptop)["payload"]["sdp"], "to the laptop");
  EXPECT_EQ((*at_laptop)["fromDeviceId"], "alice-desk");
  auto at_phone = phone->next_of_type("signal");
  ASSERT_TRUE(at_phone);
  EXPECT_EQ((*at_phone)["payload"]["sdp"], "phone from laptop");
  // The sender's peer ID here is Bob's own, and fromDeviceId tells the two devices apart.
  EXPECT_EQ((*at_phone)["fromPeerId"], bob.peer_id);
  EXPECT_EQ((*at_phone)["fromDeviceId"], "bob-laptop");

  // Without targetDeviceId, the signal goes to every device of Bob.
  alice_client->send(signal_to(bob.peer_id, offer("to every device")));
  for (TestClient* device : {phone.get(), laptop.get()}) {
    auto signal = device->next_of_type("signal");
    ASSERT_TRUE(signal);
    EXPECT_EQ((*signal)["payload"]["sdp"], "to every device");
    // If an earlier targeted signal had also gone to this device, it would still be queued and
    // show up here.
    EXPECT_TRUE(device->collect(100ms).empty()) << "a targeted signal reached another device";
  }
}

TEST_F(NetworkTest, TheDeviceLimitCountsTheDevicesOfEveryServer) {
  auto east = start_server();
  auto west = start_server();
  Identity bob;
  std::vector<std::unique_ptr<TestClient>> devices;
  // Even indices register on east and odd ones on west, so the limit must be counted across both
  // servers.
  for (std::size_t i = 0; i < kMaxDevicesPerPeer; ++i) {
    devices.push_back(registered(i % 2 ? *west : *east, bob, "device-" + std::to_string(i)));
  }
  // The literal 8 here assumes kMaxDevicesPerPeer is 8.
  ASSERT_TRUE(eventually([&] { return devices_in_redis(bob.peer_id) == 8; }));

  TestClient ninth(east->endpoint().port());
  // The ninth device is still challenged; the limit is enforced only after the signature is
  // checked.
  auto nonce = ninth.register_only(bob.peer_id, "device-8");
  ASSERT_TRUE(nonce);
  ninth.send(json{{"type", "challenge-response"}, {"signature", bob.sign_hex(*nonce)}});
  // The refusal is an error frame, and then the connection is closed.
  EXPECT_EQ(*ninth.next(),
            json({{"type", "error"}, {"message", "too many devices for this peer"}}));
  EXPECT_TRUE(ninth.wait_closed());

  // A device on west reconnecting to east is the same device, not a ninth.
  auto moved = registered(*east, bob, "device-1");
  // device-1 had an odd index and was on west; moving it to east keeps the count at 8, so it is
  // accepted.
  EXPECT_FALSE(moved->closed());
}

}  // namespace
}  // namespace kelvoran::discovery::testing
