// The identity lifecycle through the command table: the four storage states, set-up, unlock,
// the conversions of older forms, rotation, reset and the public information.
//
// Argon2id is slow by design: identities are planted straight from known secrets where the
// behaviour allows, and Argon2 runs only where a command must run it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/hex.h"
#include "base/poisonable.h"
#include "identity/credential.h"
#include "identity_test_fixture.h"

namespace kelvoran {
namespace {

using testing::IdentityFixture;

// Argon2id of ("alice", "correct horse") with the credential's parameters, computed with the
// reference implementation.
constexpr const char* kAliceSecret =
    "9796e29c07ec9d4190effd45d11dc77178071ce796cd5de5619a42dfe50a5796";
// Password paired with "alice" to give kAliceSecret.
constexpr const char* kAlicePassword = "correct horse";

class IdentityCommandsTest : public IdentityFixture {
 protected:
  // Builds Alice's identity straight from the known secret, so constructing the fixture never runs
  // Argon2.
  IdentityCommandsTest()
      : alice_secret_(from_hex(kAliceSecret).value()),
        alice_(Identity::from_secret_bytes(alice_secret_.fixed())) {}

  // Creates the data directory first, because tests delete it with remove_all between cases;
  // binary mode keeps the content byte for byte.
  void write(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  // Every file of the data directory with its content.
  std::map<std::string, std::string> snapshot() const {
    // Top-level files only, keyed by file name, so comparing two snapshots also catches files that
    // appeared or vanished.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      files[entry.path().filename().string()] = read(entry.path().filename().string());
    }
    return files;
  }

  // The current storage form of Alice's identity.
  void plant_alice_username(const std::string& username_file = "alice") {
    // The default username has no trailing whitespace; a caller may pass one with a newline to
    // check that the stored name is read trimmed.
    write("username.txt", username_file);
    write("identity.verifier", alice_->verifier());
  }

  // Alice's secret wrapped under `password` (one Argon2 run).
  void plant_alice_wrapped(const std::string& password) {
    // One Argon2 run; value() expects the wrap to succeed.
    Bytes blob = encrypt_key(alice_secret_, password).value();
    write("identity.key.enc", std::string(blob.begin(), blob.end()));
  }

  // Empty string when the lock is poisoned or no identity is held, so callers can compare peer ids
  // without checking either case.
  std::string unlocked_peer_id() {
    auto guard = state_.identity.lock();
    return guard.ok() && **guard ? (**guard)->peer_id() : "";
  }

  SecretKey alice_secret_;
  IdentityPtr alice_;
};

TEST_F(IdentityCommandsTest, ReportsTheFourStorageStates) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    bool has_identity, has_stored_username, needs_migration;
  };
  // username.txt counts as a stored username whatever its verifier holds ("00" here), a raw key
  // needs migration only when neither a wrapped key nor a username sits beside it, and a username
  // of whitespace alone counts as no identity.
  const Case cases[] = {
      {"no files", {}, false, false, false},
      {"username and verifier",
       {{"username.txt", "alice"}, {"identity.verifier", "00"}},
       true,
       true,
       false},
      {"wrapped key", {{"identity.key.enc", "x"}}, true, false, false},
      {"raw key", {{"identity.key", "x"}}, true, false, true},
      {"raw and wrapped key",
       {{"identity.key", "x"}, {"identity.key.enc", "x"}},
       true,
       false,
       false},
      {"raw key and username", {{"identity.key", "x"}, {"username.txt", "bob"}}, true, true, false},
      {"blank username", {{"username.txt", " \n\t"}}, false, false, false},
      {"display name only", {{"display_name.txt", "Ann"}}, false, false, false},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty directory holding only its own files.
    std::filesystem::remove_all(dir_);
    for (const auto& [name, content] : c.files) write(name, content);
    EXPECT_EQ(call("has_identity"), c.has_identity) << c.name;
    EXPECT_EQ(call("has_stored_username"), c.has_stored_username) << c.name;
    EXPECT_EQ(call("needs_migration"), c.needs_migration) << c.name;
  }
  // Readers never create the data directory.
  std::filesystem::remove_all(dir_);
  EXPECT_EQ(call("has_identity"), false);
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

TEST_F(IdentityCommandsTest, SetUpReadBackResetAndRecreateTheSamePeerId) {
  // The data directory does not exist yet: set-up creates it with its parents.
  dir_ = dir_ / "nested" / "data";
  // The commands read the data directory from this override; changing dir_ alone would only move
  // where the test helpers look.
  state_.data_dir_override = dir_;
  EXPECT_EQ(call("is_unlocked"), false);
  // The display name is stored with its spaces kept.
  EXPECT_EQ(call("setup_identity",
                 {{"username", "alice"}, {"password", kAlicePassword}, {"displayName", " Ann "}}),
            nullptr);
  EXPECT_EQ(call("is_unlocked"), true);
  const std::string peer_id = alice_->peer_id();
  // The fingerprint is the last six characters of the peer id.
  EXPECT_EQ(call("get_identity_info"), json({{"public_key", peer_id},
                                             {"fingerprint", peer_id.substr(58)},
                                             {"display_name", " Ann "}}));
  // Set-up stores no key file, only what is needed to derive the identity again from username and
  // password and to check it.
  EXPECT_EQ(snapshot(),
            (std::map<std::string, std::string>{{"username.txt", "alice"},
                                                {"identity.verifier", alice_->verifier()},
                                                {"display_name.txt", " Ann "}}));

  // Older-form key files are planted so that reset has to remove every identity file, not only
  // those of the current form; the empty snapshot shows display_name.txt goes as well.
  write("identity.key.enc", "old");
  write("identity.key", "older");
  EXPECT_EQ(call("reset_identity"), nullptr);
  EXPECT_TRUE(snapshot().empty());
  EXPECT_EQ(call("is_unlocked"), false);
  EXPECT_EQ(call_error("get_identity_info"), "No identity loaded");
  EXPECT_EQ(call("has_identity"), false);

  // The same username and password derive the same peer id after a reset; the changed display name
  // has no effect on it.
  call("setup_identity",
       {{"username", "alice"}, {"password", kAlicePassword}, {"displayName", "Ann"}});
  EXPECT_EQ(call("get_identity_info")["public_key"], peer_id);
}

TEST_F(IdentityCommandsTest, UnlocksWithTheStoredUsername) {
  // The trailing newline in username.txt must not stop the password alone from unlocking.
  plant_alice_username("alice\n");
  write("display_name.txt", "");
  const auto before = snapshot();

  struct Case {
    std::string name;
    json args;
    std::string error;  // "" when the unlock succeeds
  };
  // A password with a trailing space fails, and so does "Alice": the username given is used as
  // typed to derive the identity, whose verifier then does not match, so the error reads Wrong
  // password rather than Wrong username.
  const Case cases[] = {
      {"wrong password", {{"password", "correct horse "}}, "Wrong password"},
      {"username in other case",
       {{"password", kAlicePassword}, {"username", "Alice"}},
       "Wrong password"},
      {"password alone", {{"password", kAlicePassword}, {"username", nullptr}}, ""},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(call("unlock_identity", c.args), nullptr) << c.name;
      EXPECT_EQ(unlocked_peer_id(), alice_->peer_id()) << c.name;
    } else {
      EXPECT_EQ(call_error("unlock_identity", c.args), c.error) << c.name;
      EXPECT_EQ(call("is_unlocked"), false) << c.name;
    }
    // Unlocking never rewrites files, whether it fails or succeeds.
    EXPECT_EQ(snapshot(), before) << c.name;
  }
  EXPECT_EQ(call("get_identity_info")["display_name"], "");
}

TEST_F(IdentityCommandsTest, UnlockChecksVerifierBeforeUsername) {
  // The verifier is Alice's but the stored name is not: only the username check can fail.
  plant_alice_username("someone else");
  // The given username "alice" derives Alice's identity and matches the verifier, so only the
  // comparison with the stored name fails.
  EXPECT_EQ(call_error("unlock_identity", {{"password", kAlicePassword}, {"username", "alice"}}),
            "Wrong username");
  EXPECT_EQ(call("is_unlocked"), false);

  // Without the verifier file every unlock fails with the system's text.
  std::filesystem::remove(dir_ / "identity.verifier");
  EXPECT_EQ(call_error("unlock_identity", {{"password", kAlicePassword}}),
            "No such file or directory");

  std::filesystem::remove(dir_ / "username.txt");
  // With neither file present, the unlock finds no identity at all.
  EXPECT_EQ(call_error("unlock_identity", {{"password", kAlicePassword}}), "No identity found");
}

TEST_F(IdentityCommandsTest, UnlocksAWrappedKeyAndConvertsItWhenTheUsernameDerivesIt) {
  plant_alice_wrapped(kAlicePassword);
  const auto wrapped = snapshot();

  // This error text comes from unwrapping the key file, not from the verifier check.
  EXPECT_EQ(call_error("unlock_identity", {{"password", "wrong"}}),
            "wrong password or corrupted key file");
  EXPECT_EQ(snapshot(), wrapped);

  // A username that does not derive this identity unlocks but converts nothing.
  EXPECT_EQ(call("unlock_identity", {{"password", kAlicePassword}, {"username", "bob"}}), nullptr);
  EXPECT_EQ(unlocked_peer_id(), alice_->peer_id());
  EXPECT_EQ(snapshot(), wrapped);

  // The username derives the same identity that the wrapped key holds, so unlocking rewrites
  // storage to the current form: username.txt and the verifier replace identity.key.enc.
  EXPECT_EQ(call("unlock_identity", {{"password", kAlicePassword}, {"username", "alice"}}),
            nullptr);
  EXPECT_EQ(unlocked_peer_id(), alice_->peer_id());
  EXPECT_EQ(snapshot(), (std::map<std::string, std::string>{
                            {"username.txt", "alice"}, {"identity.verifier", alice_->verifier()}}));
}

TEST_F(IdentityCommandsTest, DamagedKeyFileAnswersItsTextAndChangesNothing) {
  // 27 bytes is one byte short of the minimum blob length.
  write("identity.key.enc", std::string(27, 'x'));
  EXPECT_EQ(call_error("unlock_identity", {{"password", "pw"}}), "encrypted key blob too short");
  // 76 bytes has the length of a real wrap, so it passes the length check and fails only in
  // decryption; the file is left as it was.
  write("identity.key.enc", std::string(76, 'x'));
  EXPECT_EQ(call_error("unlock_identity", {{"password", "pw"}}),
            "wrong password or corrupted key file");
  EXPECT_EQ(snapshot(),
            (std::map<std::string, std::string>{{"identity.key.enc", std::string(76, 'x')}}));
  EXPECT_EQ(call("is_unlocked"), false);
}

TEST_F(IdentityCommandsTest, MigratesTheRawKeyToAWrappedKey) {
  // Without identity.key, migration fails with the system's text after its own prefix.
  EXPECT_EQ(call_error("migrate_identity", {{"password", "pw"}}),
            "failed to read old key: No such file or directory");
  const std::string raw(alice_secret_.data(), alice_secret_.data() + 32);
  // A 31-byte raw key is refused and left untouched on disk.
  write("identity.key", raw.substr(0, 31));
  EXPECT_EQ(call_error("migrate_identity", {{"password", "pw"}}),
            "old key file has invalid length");
  EXPECT_EQ(snapshot(), (std::map<std::string, std::string>{{"identity.key", raw.substr(0, 31)}}));

  write("identity.key", raw);
  EXPECT_EQ(call("needs_migration"), true);
  // Migration unlocks the identity, removes the raw key and writes a 76-byte wrapped key.
  EXPECT_EQ(call("migrate_identity", {{"password", "pw"}}), nullptr);
  EXPECT_EQ(unlocked_peer_id(), alice_->peer_id());
  EXPECT_FALSE(exists("identity.key"));
  EXPECT_EQ(read("identity.key.enc").size(), 76u);
  EXPECT_EQ(call("needs_migration"), false);
  EXPECT_EQ(call("has_identity"), true);

  // From now on the password alone unlocks it.
  call("reset_identity");
  // Plants a fresh wrap under the same password, one more Argon2 run.
  plant_alice_wrapped("pw");
  EXPECT_EQ(call("unlock_identity", {{"password", "pw"}}), nullptr);
  EXPECT_EQ(unlocked_peer_id(), alice_->peer_id());
}

TEST_F(IdentityCommandsTest, MigrationWithTheDerivingUsernameGoesStraightToTheCurrentForm) {
  // With the deriving username, migration skips the wrapped form and writes the username and
  // verifier directly, removing the raw key.
  write("identity.key", std::string(alice_secret_.data(), alice_secret_.data() + 32));
  EXPECT_EQ(call("migrate_identity", {{"password", kAlicePassword}, {"username", "alice"}}),
            nullptr);
  EXPECT_EQ(unlocked_peer_id(), alice_->peer_id());
  EXPECT_EQ(snapshot(), (std::map<std::string, std::string>{
                            {"username.txt", "alice"}, {"identity.verifier", alice_->verifier()}}));
}

TEST_F(IdentityCommandsTest, RotatesToANewIdentitySignedByTheOldOne) {
  // Rotation needs an unlocked identity and fails before any password check.
  EXPECT_EQ(call_error("rotate_identity", {{"currentPassword", kAlicePassword},
                                           {"newUsername", "bob"},
                                           {"newPassword", "pw2"}}),
            "Not unlocked");

  plant_alice_username();
  write("display_name.txt", "Ann");
  // A stale wrapped key beside the current form checks that rotation removes it.
  write("identity.key.enc", "stale");
  **state_.identity.lock() = Identity::from_secret_bytes(alice_secret_.fixed());
  const auto before = snapshot();

  // A wrong current password leaves the files and the held identity as they were.
  EXPECT_EQ(
      call_error("rotate_identity",
                 {{"currentPassword", "wrong"}, {"newUsername", "bob"}, {"newPassword", "pw2"}}),
      "Wrong password");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(unlocked_peer_id(), alice_->peer_id());

  json rotated =
      call("rotate_identity",
           {{"currentPassword", kAlicePassword}, {"newUsername", "bob"}, {"newPassword", "pw2"}});
  const std::string bob_id = rotated["new_public_key"];
  EXPECT_EQ(rotated["old_public_key"], alice_->peer_id());
  EXPECT_EQ(unlocked_peer_id(), bob_id);
  EXPECT_NE(bob_id, alice_->peer_id());
  // Peers check the rotation with the old key over the new one.
  EXPECT_EQ(call("verify_key_exchange", {{"senderEd25519PubHex", alice_->peer_id()},
                                         {"x25519PublicHex", bob_id},
                                         {"signatureHex", rotated["signature"]}}),
            true);
  EXPECT_EQ(read("username.txt"), "bob");
  EXPECT_EQ(read("display_name.txt"), "Ann");
  EXPECT_FALSE(exists("identity.key.enc"));
  EXPECT_EQ(
      call("get_identity_info"),
      json({{"public_key", bob_id}, {"fingerprint", bob_id.substr(58)}, {"display_name", "Ann"}}));

  // The files written by the rotation unlock the new identity.
  **state_.identity.lock() = nullptr;
  EXPECT_EQ(call("unlock_identity", {{"password", "pw2"}}), nullptr);
  EXPECT_EQ(unlocked_peer_id(), bob_id);
}

TEST_F(IdentityCommandsTest, RotationProvesThePasswordAgainstAWrappedKey) {
  // An identity is held but the directory has no identity files, so rotation finds nothing on disk
  // to check the password against.
  hold_identity(7);
  const json args = {{"currentPassword", "pw"}, {"newUsername", "n"}, {"newPassword", "p"}};
  EXPECT_EQ(call_error("rotate_identity", args), "No identity to rotate");

  plant_alice_wrapped("right");
  const auto before = snapshot();
  // The current password is checked by unwrapping the stored key, and on failure the held identity
  // stays unlocked and nothing changes on disk.
  EXPECT_EQ(call_error("rotate_identity", args), "wrong password or corrupted key file");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(call("is_unlocked"), true);
}

TEST_F(IdentityCommandsTest, DisplayNameIsKeptExactlyAndNeedsNoIdentity) {
  // The name is stored byte for byte, with its leading spaces, UTF-8 bytes and trailing newline,
  // even when no identity is held.
  EXPECT_EQ(call("update_display_name", {{"displayName", "  Zo\xc3\xab\n"}}), nullptr);
  EXPECT_EQ(read("display_name.txt"), "  Zo\xc3\xab\n");
  hold_identity(3);
  EXPECT_EQ(call("get_identity_info")["display_name"], "  Zo\xc3\xab\n");
  std::filesystem::remove(dir_ / "display_name.txt");
  // A missing display name file reads as an empty name.
  EXPECT_EQ(call("get_identity_info")["display_name"], "");
}

TEST_F(IdentityCommandsTest, PoisonedLockIsReportedByEveryCommandThatTakesIt) {
  // Every command that locks the identity answers the poisoned-lock text.
  poison_identity_lock();
  EXPECT_EQ(call_error("is_unlocked"), kPoisonedLock);
  EXPECT_EQ(call_error("get_identity_info"), kPoisonedLock);
  EXPECT_EQ(call_error("reset_identity"), kPoisonedLock);
  EXPECT_EQ(call_error("rotate_identity",
                       {{"currentPassword", "a"}, {"newUsername", "b"}, {"newPassword", "c"}}),
            kPoisonedLock);
  // Commands without the lock still work.
  EXPECT_EQ(call("has_identity"), false);
  EXPECT_EQ(call("update_display_name", {{"displayName", "x"}}), nullptr);
}

}  // namespace
}  // namespace kelvoran
