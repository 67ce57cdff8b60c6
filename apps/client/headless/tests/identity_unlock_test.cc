// Unlocking a data directory's identity at start, as a mailbox device does.
#include "identity_unlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/command_table.h"
#include "host_process.h"

namespace kelvoran::headless {
namespace {

using namespace test_support;

// The buffer holds the text's bytes exactly, with no terminating NUL, so a password's length is
// its byte count.
SecretBuffer secret_text(const std::string& text) {
  SecretBuffer buffer(text.size());
  std::memcpy(buffer.data(), text.data(), text.size());
  return buffer;
}

// A failed dispatch counts as locked, just like a false answer.
bool is_unlocked(CoreState& core) {
  auto answer = dispatch(core, "is_unlocked", json::object());
  return answer && answer->get<bool>();
}

// A data directory with an identity set up through the core, as the set-up screen does.
class UnlockAtStart : public ::testing::Test {
 protected:
  // The identity is made through a separate CoreState, so each test's own core starts locked and
  // has to unlock from what is on disk.
  void SetUp() override {
    CoreState setup;
    setup.data_dir_override = data_dir();
    auto made = dispatch(
        setup, "setup_identity",
        {{"username", "mailbox-owner"}, {"password", "right password"}, {"displayName", "Owner"}});
    ASSERT_TRUE(made) << made.error();
    auto info = dispatch(setup, "get_identity_info", json::object());
    ASSERT_TRUE(info) << info.error();
    // The public key is kept so a later unlock can be shown to reach this same identity.
    peer_id_ = (*info)["public_key"].get<std::string>();
  }

  fs::path data_dir() const { return tree_.path() / "data"; }

  TempTree tree_;
  std::string peer_id_;
};

TEST_F(UnlockAtStart, TheRightPasswordUnlocksTheStoredIdentity) {
  CoreState core;
  core.data_dir_override = data_dir();
  Status unlocked = unlock_at_start(core, secret_text("right password"));
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_TRUE(is_unlocked(core));
  auto info = dispatch(core, "get_identity_info", json::object());
  ASSERT_TRUE(info) << info.error();
  // A matching public key shows the stored identity was unlocked rather than a new one being
  // created.
  EXPECT_EQ((*info)["public_key"], peer_id_);
}

TEST_F(UnlockAtStart, RefusesAWrongPasswordAndADirectoryWithoutIdentity) {
  struct Case {
    const char* why;
    fs::path dir;
    std::string password;
    std::string error;
  };
  const fs::path empty = tree_.path() / "empty";
  // "right password " with a trailing space fails as a wrong password, so the password is compared
  // exactly as given and not trimmed. The "no identity" case points at a directory that was never
  // created.
  for (const Case& c : {
           Case{"wrong password", data_dir(), "wrong password",
                "cannot unlock the identity in " + data_dir().string() + ": Wrong password"},
           Case{"trailing space", data_dir(), "right password ",
                "cannot unlock the identity in " + data_dir().string() + ": Wrong password"},
           Case{"no identity", empty, "right password",
                "no identity in " + empty.string() + ": set one up first"},
       }) {
    CoreState core;
    core.data_dir_override = c.dir;
    Status unlocked = unlock_at_start(core, secret_text(c.password));
    ASSERT_FALSE(unlocked) << c.why;
    EXPECT_EQ(unlocked.error(), c.error) << c.why;
    // After a refusal the core stays locked.
    EXPECT_FALSE(is_unlocked(core)) << c.why;
  }
  // Asking never creates the directory it was pointed at.
  EXPECT_FALSE(fs::exists(empty));
}

}  // namespace
}  // namespace kelvoran::headless
