// Relaying between proven peers: signals, contact requests and connect-to-peer.
#include "discovery_fixture.h"

namespace kelvoran::discovery::testing {
namespace {

// Each test starts a server with Alice and Bob both proven as "device-1".
class RelayTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    start();
    alice_ = registered(alice);
    bob_ = registered(bob);
  }

  Identity alice, bob;
  std::unique_ptr<TestClient> alice_, bob_;
};

TEST_F(RelayTest, SignalsReachTheTargetFromTheProvenSenderInOrder) {
  json candidate{{"type", "ice-candidate"},
                 {"candidate", "candidate:1 1 udp 2122260223 198.18.0.1 40000 typ host"},
                 {"sdpMid", "0"},
                 {"sdpMLineIndex", 0}};
  // An end-of-candidates entry with an empty candidate and null fields must be relayed unchanged.
  json end_of_mid{{"type", "ice-candidate"},
                  {"candidate", ""},
                  {"sdpMid", nullptr},
                  {"sdpMLineIndex", nullptr}};
  alice_->send(signal_to(bob.peer_id, offer("v=0 offer")));
  alice_->send(signal_to(bob.peer_id, candidate));
  alice_->send(signal_to(bob.peer_id, end_of_mid));
  // A sender cannot pose as someone else: fromPeerId is always the proven ID.
  json forged = signal_to(bob.peer_id, offer("forged"));
  // An ID that is not Alice's, set in the frame by the sender itself.
  forged["fromPeerId"] = std::string(64, 'a');
  alice_->send(forged);

  // Frames arrive in the order sent. The forged signal is still delivered, but fromPeerId is
  // replaced with Alice's proven ID.
  for (const json& payload : {offer("v=0 offer"), candidate, end_of_mid, offer("forged")}) {
    auto frame = bob_->next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, json({{"type", "signal"},
                            {"fromPeerId", alice.peer_id},
                            {"fromDeviceId", "device-1"},
                            {"payload", payload}}));
  }
  bob_->send(signal_to(alice.peer_id, json{{"type", "answer"}, {"sdp", "v=0 answer"}}));
  auto answer = alice_->next_of_type("signal");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["fromPeerId"], bob.peer_id);
  EXPECT_EQ((*answer)["payload"]["type"], "answer");
}

TEST_F(RelayTest, SignalPayloadIsRelayedWithOnlyTheFieldsClientsAccept) {
  json payload = offer("v=0");
  // A nested field clients would not accept; it is removed, and only the offer's own fields
  // remain.
  payload["extra"] = json::array({json::array({json::array()})});
  alice_->send(signal_to(bob.peer_id, payload));
  auto frame = bob_->next();
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["payload"], offer("v=0"));
}

TEST_F(RelayTest, ContactRequestsAreRelayedWithTheirDisplayName) {
  std::string long_name(51, 'n');  // longer than peers accept on a channel; passed as it comes
  alice_->send(
      json{{"type", "contact-request"}, {"targetPeerId", bob.peer_id}, {"displayName", long_name}});
  auto frame = bob_->next();
  ASSERT_TRUE(frame);
  // The frame carries Alice's proven ID and the name as given.
  EXPECT_EQ(*frame, json({{"type", "contact-request"},
                          {"fromPeerId", alice.peer_id},
                          {"displayName", long_name}}));
}

// Each side's result names the other's peer ID and device.
TEST_F(RelayTest, ConnectToPeerTellsBothSides) {
  alice_->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  EXPECT_EQ(*alice_->next(), json({{"type", "connect-result"},
                                   {"targetPeerId", bob.peer_id},
                                   {"connected", true},
                                   {"deviceId", "device-1"}}));
  EXPECT_EQ(*bob_->next(), json({{"type", "connect-result"},
                                 {"targetPeerId", alice.peer_id},
                                 {"connected", true},
                                 {"deviceId", "device-1"}}));
}

TEST_F(RelayTest, OfflineTargetsGetNothingAndTheSenderLearnsOfflineOnlyWhenAsking) {
  Identity carol;
  alice_->send(signal_to(carol.peer_id, offer()));
  alice_->send(
      json{{"type", "contact-request"}, {"targetPeerId", carol.peer_id}, {"displayName", "Alice"}});
  alice_->send(json{{"type", "connect-to-peer"}, {"targetPeerId", carol.peer_id}});
  // The signal and contact request to Carol produce no reply, so the first frame Alice sees is the
  // connect-result.
  EXPECT_EQ(*alice_->next(), json({{"type", "connect-result"},
                                   {"targetPeerId", carol.peer_id},
                                   {"connected", false},
                                   {"reason", "peer offline"}}));
  // Frames to Carol must not leak to another peer.
  EXPECT_TRUE(bob_->collect(100ms).empty());
}

TEST_F(RelayTest, PeerThatLeftIsNoLongerOnline) {
  bob_->drop();
  // Waits until the server has noticed the drop before asking for Bob.
  ASSERT_TRUE(wait_for_peer_count(1));
  alice_->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  EXPECT_EQ((*alice_->next())["connected"], false);
}

TEST_F(RelayTest, EveryDeviceOfAPeerIsReachedButNotTheSendingDevice) {
  auto bob_laptop = registered(bob, "device-2");
  EXPECT_EQ(server_->peer_count(), 2u) << "two devices are still one peer";
  alice_->send(signal_to(bob.peer_id, offer()));
  EXPECT_TRUE(bob_->next_of_type("signal"));
  EXPECT_TRUE(bob_laptop->next_of_type("signal"));

  // A device asking for its own peer ID learns of the other device, not of itself.
  bob_->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  // Bob's first device is told that a device of his own peer is online.
  EXPECT_EQ((*bob_->next())["connected"], true);
  auto told = bob_laptop->next();
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["targetPeerId"], bob.peer_id);
  // The asking device gets no result about itself.
  EXPECT_TRUE(bob_->collect(100ms).empty());
}

TEST_F(RelayTest, ReconnectedDeviceReplacesItsOlderConnection) {
  // The same peer and device ID on a new connection closes the older connection with a stated
  // reason.
  auto bob_again = registered(bob, "device-1");
  ASSERT_TRUE(bob_->wait_closed());
  EXPECT_EQ(bob_->close_reason().reason, "replaced by a newer connection");
  alice_->send(signal_to(bob.peer_id, offer()));
  EXPECT_TRUE(bob_again->next_of_type("signal"));
  // Still two peers: the new connection takes the place of the old one.
  EXPECT_EQ(server_->peer_count(), 2u);
}

}  // namespace
}  // namespace kelvoran::discovery::testing
