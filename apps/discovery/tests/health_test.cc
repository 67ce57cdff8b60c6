// GET /health and the network map.
#include "discovery_fixture.h"

namespace kelvoran::discovery::testing {
namespace {

class HealthTest : public DiscoveryTest {};

TEST_F(HealthTest, CountsNodesAndProvenPeersOnly) {
  auto options = loopback_options();
  options.neighbours = {{"wss://eu.discovery.example.net", Geo{50.1, 8.7}},
                        {"wss://us.discovery.example.net:8443", std::nullopt}};
  start(std::move(options));
  auto empty = http_get(port(), "/health");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"nodes":3,"peers":0})");
  EXPECT_EQ(empty.allow_origin, "*");

  Identity alice, bob, carol;
  auto alice_phone = registered(alice, "phone");
  auto alice_laptop = registered(alice, "laptop");
  auto bob_client = registered(bob);
  TestClient unproven(port());
  ASSERT_TRUE(unproven.register_only(carol.peer_id));
  EXPECT_EQ(http_get(port(), "/health").body, R"({"nodes":3,"peers":2})");
}

TEST_F(HealthTest, OtherPathsAndMethodsAreRefused) {
  start();
  EXPECT_EQ(http_get(port(), "/").status, 404);
  EXPECT_EQ(http_get(port(), "/health/x").status, 404);
  EXPECT_EQ(http_get(port(), "/health", "POST").status, 405);
  auto head = http_get(port(), "/health", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// A request the server cannot serve is answered before the close, and the server goes on.
TEST_F(HealthTest, UnservableRequestsAreAnsweredThenClosed) {
  start();
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n", 431},
      {"DELETE /health HTTP/1.1\r\nHost: a\r\n\r\n", 405},
      {"PUT / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n", 405},
      {"POST /health HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", 405},
      {"GET /health HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", 400},
      {"GET /health HTTP/7.5\r\nHost: a\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    auto answer = http_raw(port(), c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.closed);
  }
  EXPECT_EQ(http_get(port(), "/health").status, 200);
}

TEST_F(HealthTest, NetworkMapListsServersAndOnlyTheRecipientsOwnEntry) {
  auto options = loopback_options();
  options.public_url = "wss://discovery.example.net";
  options.geo = Geo{48.85, 2.35};
  options.neighbours = {{"wss://eu.discovery.example.net", Geo{50.1, 8.7}},
                        {"wss://us.discovery.example.net:8443", std::nullopt}};
  start(std::move(options));
  Identity alice, bob;
  auto alice_client = registered(alice);
  TestClient bob_client(port());
  auto map = bob_client.register_as(bob, "device-1", "Bob");
  ASSERT_TRUE(map);
  EXPECT_EQ((*map)["topology"], json::parse(R"({
    "servers": [
      {"url": "wss://discovery.example.net", "peerCount": 2, "geo": {"lat": 48.85, "lng": 2.35},
       "version": ")" KELVORAN_TEST_VERSION R"("},
      {"url": "wss://eu.discovery.example.net", "peerCount": 0, "geo": {"lat": 50.1, "lng": 8.7}},
      {"url": "wss://us.discovery.example.net:8443", "peerCount": 0, "geo": null}
    ],
    "peers": [
      {"peerId": ")" + bob.peer_id + R"(", "displayName": "Bob", "fingerprint": ")" +
                                            bob.peer_id.substr(58) + R"(",
       "serverUrl": "wss://discovery.example.net", "geo": null}
    ]})"));
}

TEST_F(HealthTest, NetworkMapIsRefreshedWithTheLatestPositionAndCount) {
  auto options = loopback_options();
  options.map_interval = 100ms;
  start(std::move(options));
  Identity alice, bob;
  auto alice_client = registered(alice);
  alice_client->send(json{{"type", "geo-update"}, {"geo", {{"lat", -33.9}, {"lng", 151.2}}}});
  auto bob_client = registered(bob);
  auto refreshed = alice_client->next_of_type("network-map", 3s);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ((*refreshed)["topology"]["servers"][0]["peerCount"], 2);
  EXPECT_EQ((*refreshed)["topology"]["peers"][0]["geo"], json({{"lat", -33.9}, {"lng", 151.2}}));
  EXPECT_EQ((*refreshed)["topology"]["peers"].size(), 1u);
}

}  // namespace
}  // namespace kelvoran::discovery::testing
