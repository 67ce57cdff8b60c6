// Registration: a connection is routable only after it proves its peer ID by signing the
// server's challenge.
#include <sodium.h>

#include "discovery_fixture.h"
#include "ice_servers.h"

namespace kelvoran::discovery::testing {
namespace {

// A frame without a type reads as the empty string, so it never matches a real type.
bool has_type(const std::vector<json>& frames, std::string_view type) {
  for (const auto& frame : frames) {
    if (frame.value("type", "") == type) return true;
  }
  return false;
}

// Uses DiscoveryTest unchanged; it only gives these tests their own fixture name.
class RegistrationTest : public DiscoveryTest {};

TEST_F(RegistrationTest, ValidSignatureMakesThePeerRoutableAndSendsIceServersAndMap) {
  start();
  Identity alice;
  TestClient client(port());
  ASSERT_TRUE(client.connected());
  // protocolVersion and geo are optional here; the geo given comes back in the network map.
  client.send(json{{"type", "register"},
                   {"peerId", alice.peer_id},
                   {"displayName", "Alice"},
                   {"deviceId", "d-1"},
                   {"protocolVersion", 2},
                   {"geo", {{"lat", 52.5}, {"lng", 13.4}}}});
  // The challenge must be the very first frame after register.
  auto challenge = client.next();
  ASSERT_TRUE(challenge);
  EXPECT_EQ((*challenge)["type"], "challenge");
  std::string nonce = (*challenge)["nonce"];
  ASSERT_EQ(nonce.size(), 96u);  // 48 bytes
  // The nonce must be lower-case hex only.
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Receiving a challenge does not make the peer routable.
  EXPECT_EQ(server_->peer_count(), 0u) << "routable before answering the challenge";

  client.send(json{{"type", "challenge-response"}, {"signature", alice.sign_hex(nonce)}});
  auto ice = client.next();
  ASSERT_TRUE(ice);
  // No STUN or TURN is configured in loopback options, so the server list is empty but still sent.
  EXPECT_EQ(*ice, json::parse(R"({"type":"ice-servers","servers":[]})"));
  auto map = client.next();
  ASSERT_TRUE(map);
  EXPECT_EQ((*map)["type"], "network-map");
  // The map entry uses the peer ID's tail from index 58 as the fingerprint and carries the
  // server's public URL and the geo from the register frame.
  EXPECT_EQ((*map)["topology"]["peers"],
            json::parse(R"([{"peerId":")" + alice.peer_id + R"(","displayName":"Alice",)" +
                        R"("fingerprint":")" + alice.peer_id.substr(58) + R"(","serverUrl":")" +
                        server_->public_url() + R"(","geo":{"lat":52.5,"lng":13.4}}])"));
  EXPECT_EQ(server_->peer_count(), 1u);
}

// Two connections claiming the same peer ID each get their own nonce, so one signature cannot
// answer another connection's challenge.
TEST_F(RegistrationTest, ChallengesDifferPerConnection) {
  start();
  Identity alice;
  TestClient first(port()), second(port());
  auto a = first.register_only(alice.peer_id);
  auto b = second.register_only(alice.peer_id);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

// The wrong answers a client may give, each with the error it draws and whether the server
// ends the connection over it.
struct WrongAnswer {
  // Shown by SCOPED_TRACE, so a failure names the case.
  const char* name;
  // Builds the bad signature from the identity the client claims, an unrelated identity and the
  // nonce received.
  std::string (*signature)(const Identity& claimed, const Identity& other,
                           const std::string& nonce);
  // The message of the error frame the server must send.
  const char* error;
  // Whether the server must then close with a policy error, rather than leave the connection open
  // for another try.
  bool closes;
};

// The three well-formed but invalid signatures close the connection. The two malformed frames, not
// hex or the wrong length, only draw an error and leave the connection open.
const WrongAnswer kWrongAnswers[] = {
    {"signed by another key",
     [](const Identity&, const Identity& other, const std::string& nonce) {
       return other.sign_hex(nonce);
     },
     "challenge verification failed", true},
    {"signature over other bytes",
     [](const Identity& claimed, const Identity&, const std::string& nonce) {
       std::string changed = nonce;
       // Toggles the first nonce character between '0' and '1', so the signed text always differs
       // from the challenge.
       changed[0] = changed[0] == '0' ? '1' : '0';
       return claimed.sign_hex(changed);
     },
     "challenge verification failed", true},
    {"signature with a flipped bit",
     [](const Identity& claimed, const Identity&, const std::string& nonce) {
       std::string signature = claimed.sign_hex(nonce);
       // Toggling 'a' and 'b' changes one hex digit's lowest bit, so the signature keeps its
       // length and stays valid hex.
       signature[10] = signature[10] == 'a' ? 'b' : 'a';
       return signature;
     },
     "challenge verification failed", true},
    {"not hex",
     [](const Identity&, const Identity&, const std::string&) { return std::string(128, 'z'); },
     "invalid challenge-response frame", false},
    {"too short",
     [](const Identity& claimed, const Identity&, const std::string& nonce) {
       // Dropping two hex digits leaves the signature one byte short.
       return claimed.sign_hex(nonce).substr(2);
     },
     "invalid challenge-response frame", false},
};

TEST_F(RegistrationTest, WrongAnswersAreRefusedAndNeverMakeThePeerRoutable) {
  start();
  for (const auto& wrong : kWrongAnswers) {
    SCOPED_TRACE(wrong.name);
    Identity claimed, other;
    // Each case uses fresh identities and its own connection, so a closed connection in one case
    // cannot affect the next.
    TestClient client(port());
    auto nonce = client.register_only(claimed.peer_id);
    ASSERT_TRUE(nonce);
    client.send(json{{"type", "challenge-response"},
                     {"signature", wrong.signature(claimed, other, *nonce)}});
    auto error = client.next();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, json({{"type", "error"}, {"message", wrong.error}}));
    if (wrong.closes) {
      EXPECT_TRUE(client.wait_closed());
      EXPECT_EQ(client.close_reason().code, boost::beast::websocket::close_code::policy_error);
    } else {
      // Still open 100 ms after the error means the server kept the connection.
      EXPECT_FALSE(client.wait_closed(100ms));
    }
    // No case, closing or not, may leave a routable peer.
    EXPECT_EQ(server_->peer_count(), 0u);
  }
}

// The impostor claims Bob's peer ID but cannot sign for it. Whether before its answer, after
// it, or while the real Bob is online, it never sees a signal meant for Bob.
TEST_F(RegistrationTest, PeerWithWrongChallengeSignatureReceivesNoSignals) {
  start();
  Identity alice, bob, mallory;
  auto alice_client = registered(alice);
  TestClient impostor(port());
  // The impostor now holds a pending registration for Bob's ID.
  auto nonce = impostor.register_only(bob.peer_id);
  ASSERT_TRUE(nonce);

  // These three frames are sent while only the unproven impostor claims Bob, so Bob counts as
  // offline.
  alice_client->send(signal_to(bob.peer_id, offer("before the answer")));
  alice_client->send(
      json{{"type", "contact-request"}, {"targetPeerId", bob.peer_id}, {"displayName", "Alice"}});
  alice_client->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  auto result = alice_client->next_of_type("connect-result");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["connected"], false);

  // Signed with an unrelated key, so verification fails and the impostor's connection is closed.
  impostor.send(json{{"type", "challenge-response"}, {"signature", mallory.sign_hex(*nonce)}});
  // The real Bob registers after the failed attempt and is the only one who receives the later
  // signal.
  auto real_bob = registered(bob);
  alice_client->send(signal_to(bob.peer_id, offer("after the answer")));
  auto delivered = real_bob->next_of_type("signal");
  ASSERT_TRUE(delivered);
  EXPECT_EQ((*delivered)["payload"]["sdp"], "after the answer");

  // Whatever the impostor received over its whole life must contain none of Bob's frames.
  auto seen = impostor.collect(200ms);
  EXPECT_FALSE(has_type(seen, "signal"));
  EXPECT_FALSE(has_type(seen, "contact-request"));
  EXPECT_FALSE(has_type(seen, "connect-result"));
  EXPECT_TRUE(impostor.closed());
}

TEST_F(RegistrationTest, UnprovenConnectionCanNeitherSendNorBeReached) {
  start();
  Identity alice, bob;
  auto alice_client = registered(alice);
  TestClient silent(port());
  // Receives the challenge but never answers it.
  ASSERT_TRUE(silent.register_only(bob.peer_id));

  silent.send(signal_to(alice.peer_id, offer()));
  EXPECT_EQ(*silent.next(), json({{"type", "error"}, {"message", "not registered"}}));
  silent.send(
      json{{"type", "contact-request"}, {"targetPeerId", alice.peer_id}, {"displayName", "Bob"}});
  EXPECT_EQ(*silent.next(), json({{"type", "error"}, {"message", "not registered"}}));
  silent.send(json{{"type", "connect-to-peer"}, {"targetPeerId", alice.peer_id}});
  // connect-to-peer is refused with a connect-result that carries the reason, not with an error
  // frame.
  EXPECT_EQ(*silent.next(), json({{"type", "connect-result"},
                                  {"targetPeerId", alice.peer_id},
                                  {"connected", false},
                                  {"reason", "not registered"}}));

  // Bob's ID has only this unproven connection, so nothing may reach it.
  alice_client->send(signal_to(bob.peer_id, offer()));
  alice_client->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  EXPECT_EQ((*alice_client->next_of_type("connect-result"))["connected"], false);
  // Besides the connect-result, Alice gets nothing, not even an error about the signal.
  EXPECT_TRUE(alice_client->collect(100ms).empty()) << "Alice was told of Bob's frames";
  EXPECT_TRUE(silent.collect(100ms).empty()) << "Bob was reached before proving his ID";
}

TEST_F(RegistrationTest, ConnectionThatNeverAnswersIsClosedAtTheDeadline) {
  auto options = loopback_options();
  // Shortened so the deadline passes well within the 3 s wait.
  options.auth_timeout = 200ms;
  start(std::move(options));
  Identity bob;
  TestClient silent(port());
  ASSERT_TRUE(silent.register_only(bob.peer_id));
  ASSERT_TRUE(silent.wait_closed(3s));
  EXPECT_EQ(silent.close_reason().code, boost::beast::websocket::close_code::policy_error);
  // Close code and reason tell a timeout apart from a failed signature, which also closes with a
  // policy error.
  EXPECT_EQ(silent.close_reason().reason, "authentication timeout");

  TestClient idle(port());  // never even registers
  // The deadline also applies to a connection that never sends register.
  EXPECT_TRUE(idle.wait_closed(3s));
}

TEST_F(RegistrationTest, OutOfOrderRegistrationFramesAreRefused) {
  start();
  Identity alice;
  TestClient client(port());
  // A challenge-response before any register is refused as not registered.
  client.send(json{{"type", "challenge-response"}, {"signature", std::string(128, '0')}});
  EXPECT_EQ(*client.next(), json({{"type", "error"}, {"message", "not registered"}}));
  // Any other frame before registration is refused the same way.
  client.send(json{{"type", "geo-update"}, {"geo", {{"lat", 1}, {"lng", 2}}}});
  EXPECT_EQ(*client.next(), json({{"type", "error"}, {"message", "not registered"}}));

  ASSERT_TRUE(client.register_as(alice));
  // A second register on a proven connection is refused, and the displayName "again" is not taken.
  client.send(json{{"type", "register"},
                   {"peerId", alice.peer_id},
                   {"displayName", "again"},
                   {"deviceId", "device-1"}});
  EXPECT_EQ(*client.next(), json({{"type", "error"}, {"message", "already registered"}}));
  // A second answer on a proven connection is refused as already authenticated, even with a bogus
  // signature.
  client.send(json{{"type", "challenge-response"}, {"signature", std::string(128, '0')}});
  EXPECT_EQ(*client.next(), json({{"type", "error"}, {"message", "already authenticated"}}));
  // Neither refused frame adds or drops a peer.
  EXPECT_EQ(server_->peer_count(), 1u);
}

TEST_F(RegistrationTest, UpperCasePeerIdIsTheSamePeer) {
  start();
  Identity alice, bob;
  std::string upper = bob.peer_id;
  // The cast to unsigned char keeps std::toupper defined for every char value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  TestClient bob_client(port());
  bob_client.send(
      json{{"type", "register"}, {"peerId", upper}, {"displayName", "Bob"}, {"deviceId", "d"}});
  auto challenge = bob_client.next_of_type("challenge");
  ASSERT_TRUE(challenge);
  // Bob's key signs the nonce as usual; only the peer ID's case differs from Identity's form.
  bob_client.send(json{{"type", "challenge-response"},
                       {"signature", bob.sign_hex((*challenge)["nonce"].get<std::string>())}});
  ASSERT_TRUE(bob_client.next_of_type("network-map"));

  auto alice_client = registered(alice);
  // Alice addresses Bob by the ID as Identity produces it, and the upper-case registration still
  // receives it.
  alice_client->send(signal_to(bob.peer_id, offer()));
  EXPECT_TRUE(bob_client.next_of_type("signal"));
}

TEST_F(RegistrationTest, IceServersCarryConfiguredUrlsAndTurnRestCredentials) {
  auto options = loopback_options();
  options.stun_urls = {"stun:stun.example.net:3478"};
  options.turn_urls = {"turn:turn.example.net:3478?transport=udp", "turns:turn.example.net:5349"};
  options.turn_secret = Secret("shared with coturn");
  options.turn_credential_ttl = std::chrono::seconds(3600);
  start(std::move(options));
  Identity alice;
  TestClient client(port());
  auto nonce = client.register_only(alice.peer_id);
  ASSERT_TRUE(nonce);
  client.send(json{{"type", "challenge-response"}, {"signature", alice.sign_hex(*nonce)}});
  // Taken between the answer and reading the ice-servers frame. The 5 s tolerance below covers the
  // gap.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto ice = client.next_of_type("ice-servers");
  ASSERT_TRUE(ice);
  const json& servers = (*ice)["servers"];
  // STUN URLs form an entry of their own without credentials; all TURN URLs share one entry with
  // credentials.
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], json({{"urls", {"stun:stun.example.net:3478"}}}));
  EXPECT_EQ(servers[1]["urls"],
            json({"turn:turn.example.net:3478?transport=udp", "turns:turn.example.net:5349"}));
  // The username is "<expiry>:<peer ID>" with expiry as Unix seconds. Sent at 1,000,000 s with the
  // 3600 s ttl, it reads "1003600:" followed by the ID.
  std::string username = servers[1]["username"];
  auto colon = username.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(username.substr(colon + 1), alice.peer_id);
  std::int64_t expiry = std::stoll(username.substr(0, colon));
  EXPECT_NEAR(static_cast<double>(expiry), static_cast<double>(now + 3600), 5);
  // The credential must match what turn_rest_credentials computes from the same secret, peer ID
  // and expiry.
  EXPECT_EQ(servers[1]["credential"],
            turn_rest_credentials("shared with coturn", alice.peer_id, expiry).credential);
}

}  // namespace
}  // namespace kelvoran::discovery::testing
