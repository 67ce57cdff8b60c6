// Several devices of one peer ID: connect-to-peer answered and announced per device, signals
// to one device or to all, the device limit and device IDs that are not ones.
#include <algorithm>
#include <set>

#include "discovery_fixture.h"
#include "frames.h"
#include "peer_registry.h"

namespace kelvoran::discovery::testing {
namespace {

namespace websocket = boost::beast::websocket;

// The frames of `type` among `frames`.
std::vector<json> of_type(const std::vector<json>& frames, std::string_view type) {
  std::vector<json> found;
  std::copy_if(frames.begin(), frames.end(), std::back_inserter(found),
               [&](const json& frame) { return frame.value("type", "") == type; });
  return found;
}

// The device IDs named by the connect-results among `frames`, each of which must be positive
// and name `peer_id`.
std::multiset<std::string> devices_named(const std::vector<json>& frames,
                                         const std::string& peer_id) {
  std::multiset<std::string> devices;
  for (const json& result : of_type(frames, "connect-result")) {
    EXPECT_EQ(result["targetPeerId"], peer_id);
    EXPECT_EQ(result["connected"], true);
    devices.insert(result.value("deviceId", "(none)"));
  }
  return devices;
}

json targeted(const std::string& peer_id, const std::string& device_id, std::string sdp) {
  json frame = signal_to(peer_id, offer(std::move(sdp)));
  frame["targetDeviceId"] = device_id;
  return frame;
}

class DeviceRoutingTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    start();
    alice_ = registered(alice, "alice-desk");
    for (const char* device : {"bob-phone", "bob-laptop", "bob-mailbox"}) {
      bob_.push_back(registered(bob, device));
    }
  }

  Identity alice, bob;
  std::unique_ptr<TestClient> alice_;
  std::vector<std::unique_ptr<TestClient>> bob_;  // phone, laptop, mailbox
};

TEST_F(DeviceRoutingTest, ConnectToPeerAnswersPerDeviceAndEachDeviceLearnsOfTheAsker) {
  alice_->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  EXPECT_EQ(devices_named(alice_->collect(200ms), bob.peer_id),
            (std::multiset<std::string>{"bob-phone", "bob-laptop", "bob-mailbox"}));
  for (auto& device : bob_) {
    auto frames = device->collect(50ms);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], json({{"type", "connect-result"},
                               {"targetPeerId", alice.peer_id},
                               {"connected", true},
                               {"deviceId", "alice-desk"}}));
  }
}

TEST_F(DeviceRoutingTest, AskingForTheOwnPeerIdFindsTheOtherOwnDevicesOnly) {
  bob_[0]->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  EXPECT_EQ(devices_named(bob_[0]->collect(200ms), bob.peer_id),
            (std::multiset<std::string>{"bob-laptop", "bob-mailbox"}));
  for (std::size_t i = 1; i < bob_.size(); ++i) {
    EXPECT_EQ(devices_named(bob_[i]->collect(50ms), bob.peer_id),
              (std::multiset<std::string>{"bob-phone"}));
  }
  EXPECT_TRUE(alice_->collect(50ms).empty());

  // Alone with its peer ID, a device finds nobody.
  alice_->send(json{{"type", "connect-to-peer"}, {"targetPeerId", alice.peer_id}});
  EXPECT_EQ(*alice_->next(), json({{"type", "connect-result"},
                                   {"targetPeerId", alice.peer_id},
                                   {"connected", false},
                                   {"reason", "peer offline"}}));
}

TEST_F(DeviceRoutingTest, TargetedSignalsReachOneDeviceAndOthersReachAll) {
  alice_->send(targeted(bob.peer_id, "bob-laptop", "to the laptop"));
  alice_->send(targeted(bob.peer_id, "bob-tablet", "to a device that is not online"));
  alice_->send(signal_to(bob.peer_id, offer("to every device")));
  // Own devices address each other the same way; a device never reaches itself.
  bob_[2]->send(targeted(bob.peer_id, "bob-phone", "mailbox to phone"));
  bob_[2]->send(targeted(bob.peer_id, "bob-mailbox", "mailbox to itself"));

  // Signals of different senders may arrive in either order.
  auto sdps = [](const std::vector<json>& frames) {
    std::multiset<std::string> seen;
    for (const json& signal : of_type(frames, "signal")) seen.insert(signal["payload"]["sdp"]);
    return seen;
  };
  auto phone = bob_[0]->collect(200ms);
  auto laptop = bob_[1]->collect(50ms);
  auto mailbox = bob_[2]->collect(50ms);
  EXPECT_EQ(sdps(phone), (std::multiset<std::string>{"to every device", "mailbox to phone"}));
  EXPECT_EQ(sdps(laptop), (std::multiset<std::string>{"to the laptop", "to every device"}));
  EXPECT_EQ(sdps(mailbox), (std::multiset<std::string>{"to every device"}));

  for (const json& signal : of_type(laptop, "signal")) {
    EXPECT_EQ(signal["fromPeerId"], alice.peer_id);
    EXPECT_EQ(signal["fromDeviceId"], "alice-desk");
  }
  for (const json& signal : of_type(phone, "signal")) {
    bool from_mailbox = signal["payload"]["sdp"] == "mailbox to phone";
    EXPECT_EQ(signal["fromPeerId"], from_mailbox ? bob.peer_id : alice.peer_id);
    EXPECT_EQ(signal["fromDeviceId"], from_mailbox ? "bob-mailbox" : "alice-desk");
  }
}

TEST_F(DeviceRoutingTest, BadDeviceIdsDropTheirFrames) {
  const json bad_ids[] = {"", std::string(kMaxDeviceIdChars + 1, 'd'), 5, nullptr};
  for (const json& bad : bad_ids) {
    SCOPED_TRACE(bad.dump().substr(0, 40));
    json signal = signal_to(bob.peer_id, offer("bad target"));
    signal["targetDeviceId"] = bad;
    alice_->send(signal);
    EXPECT_EQ(*alice_->next(), json({{"type", "error"}, {"message", "invalid signal frame"}}));

    Identity carol;
    TestClient client(port());
    client.send(json{{"type", "register"},
                     {"peerId", carol.peer_id},
                     {"displayName", "Carol"},
                     {"deviceId", bad}});
    EXPECT_EQ(*client.next(), json({{"type", "error"}, {"message", "invalid register frame"}}));
    client.send(json{{"type", "challenge-response"}, {"signature", std::string(128, '0')}});
    EXPECT_EQ(*client.next(), json({{"type", "error"}, {"message", "not registered"}}));
  }
  TestClient nameless(port());
  Identity dave;
  nameless.send(json{{"type", "register"}, {"peerId", dave.peer_id}, {"displayName", "Dave"}});
  EXPECT_EQ(*nameless.next(), json({{"type", "error"}, {"message", "invalid register frame"}}));

  for (auto& device : bob_) EXPECT_TRUE(device->collect(50ms).empty());
  EXPECT_EQ(server_->peer_count(), 2u);
}

class DeviceLimitTest : public DiscoveryTest {};

TEST_F(DeviceLimitTest, ANinthDeviceIsRefusedWhileEightAreOnline) {
  start();
  Identity alice, bob;
  auto alice_client = registered(alice);
  std::vector<std::unique_ptr<TestClient>> devices;
  for (std::size_t i = 0; i < kMaxDevicesPerPeer; ++i) {
    devices.push_back(registered(bob, "device-" + std::to_string(i)));
  }

  TestClient ninth(port());
  auto nonce = ninth.register_only(bob.peer_id, "device-8");
  ASSERT_TRUE(nonce);
  ninth.send(json{{"type", "challenge-response"}, {"signature", bob.sign_hex(*nonce)}});
  EXPECT_EQ(*ninth.next(),
            json({{"type", "error"}, {"message", "too many devices for this peer"}}));
  ASSERT_TRUE(ninth.wait_closed());
  EXPECT_EQ(ninth.close_reason().code, websocket::close_code::policy_error);
  EXPECT_EQ(ninth.close_reason().reason, "too many devices for this peer");

  alice_client->send(json{{"type", "connect-to-peer"}, {"targetPeerId", bob.peer_id}});
  EXPECT_EQ(devices_named(alice_client->collect(200ms), bob.peer_id).size(), kMaxDevicesPerPeer);

  // A device that reconnects is not a new one: it replaces its older connection.
  auto again = registered(bob, "device-3");
  ASSERT_TRUE(devices[3]->wait_closed());
  EXPECT_EQ(devices[3]->close_reason().reason, "replaced by a newer connection");

  // Once one leaves there is room again.
  devices[0]->drop();
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 100) << "the ninth device was never admitted";
    TestClient late(port());
    if (late.register_as(bob, "device-8")) break;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace
}  // namespace kelvoran::discovery::testing
