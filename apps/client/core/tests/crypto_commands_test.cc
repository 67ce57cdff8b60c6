// The ten crypto commands through the command table.
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "base/poisonable.h"
#include "crypto/envelope.h"
#include "identity_test_fixture.h"

namespace kelvoran {
namespace {

using testing::IdentityFixture;

// Runs the crypto commands through dispatch on two separate core states. The fixture's state holds
// Alice's identity and bob_ holds Bob's, so a value sealed or signed on one side can be opened or
// verified on the other. SetUp installs both identities before it reads any public key, because
// the key getters refuse while no identity is loaded. The tests then check output lengths and
// lower-case hex, the exact error texts, and the order in which arguments are checked. The helpers
// repeat and upper build long hex inputs and upper-case variants of them.
std::string repeat(const std::string& unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Works on a copy, so callers keep their original. The unsigned char cast matters because a byte
// above 0x7f would otherwise reach toupper as a negative int, which it does not accept. Only ASCII
// letters change, so a hex string stays the same value in another case.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Alice lives in the fixture's state, Bob in a second core of his own.
class CryptoCommandsTest : public IdentityFixture {
 protected:
  // Alice is installed with fill 0xa1 and Bob with a seed of 32 bytes of 0xb0, so the two
  // identities differ. Every key read below must come after both installs, since
  // get_x25519_public_key answers "No identity loaded" otherwise. The public_key field of
  // get_identity_info is used as each side's peer ID.
  void SetUp() override {
    hold_identity(0xa1);
    SecretKey bob_secret(Bytes(32, 0xb0));
    **bob_.identity.lock() = Identity::from_secret_bytes(bob_secret.fixed());
    alice_x_ = call("get_x25519_public_key");
    alice_id_ = call("get_identity_info")["public_key"];
    bob_x_ = bob_call("get_x25519_public_key");
    bob_id_ = bob_call("get_identity_info")["public_key"];
  }

  // Counterpart of the fixture's call for Bob's state. A failed command is recorded as a non-fatal
  // failure naming the command and its error, and a null json comes back so the test keeps running
  // and reports later mismatches too.
  json bob_call(std::string_view command, const json& args = json::object()) {
    auto result = dispatch(bob_, command, args);
    EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : json();
  }

  // A separate CoreState has its own identity lock. Resetting or poisoning Alice's state therefore
  // leaves Bob able to sign and seal.
  CoreState bob_;
  // Hex public keys read once in SetUp: the *_x_ fields are X25519 keys for key agreement, and the
  // *_id_ fields are identity keys that also serve as peer IDs and as Ed25519 sender keys.
  std::string alice_x_, alice_id_, bob_x_, bob_id_;
};

TEST_F(CryptoCommandsTest, TwoIdentitiesExchangeEnvelopesBothWays) {
  const std::string text = "h\xc3\xa9llo \xf0\x9f\x94\x92";  // 11 bytes of UTF-8
  std::string to_bob =
      call("encrypt_for_peer",
           {{"remoteX25519PublicHex", bob_x_}, {"remotePeerId", bob_id_}, {"plaintext", text}});
  // Hex doubles the length: 11 plaintext bytes give 22 digits, plus 56 digits for the 28 bytes of
  // envelope overhead (nonce and tag), 78 in all.
  EXPECT_EQ(to_bob.size(), 2 * 11 + 56);
  // to_hex always writes lower case, so decoding and re-encoding returns the same string only if
  // the command already answered in lower case.
  EXPECT_EQ(to_bob, to_hex(from_hex(to_bob).value()));  // lower case
  // Bob opens with Alice's X25519 key and ID, which shows that both sides derive the same
  // symmetric key from the swapped arguments.
  EXPECT_EQ(bob_call("decrypt_from_peer", {{"remoteX25519PublicHex", alice_x_},
                                           {"remotePeerId", alice_id_},
                                           {"ciphertextHex", to_bob}}),
            text);

  // The reverse direction uses the same key, and hex arguments may come in upper case.
  std::string to_alice = bob_call("encrypt_for_peer", {{"remoteX25519PublicHex", upper(alice_x_)},
                                                       {"remotePeerId", alice_id_},
                                                       {"plaintext", "back"}});
  // The upper-cased ciphertext still opens, so ciphertext hex is case-insensitive on input as
  // well.
  EXPECT_EQ(call("decrypt_from_peer", {{"remoteX25519PublicHex", bob_x_},
                                       {"remotePeerId", bob_id_},
                                       {"ciphertextHex", upper(to_alice)}}),
            "back");

  // Fresh nonce on every call.
  EXPECT_NE(
      call("encrypt_for_peer",
           {{"remoteX25519PublicHex", bob_x_}, {"remotePeerId", bob_id_}, {"plaintext", text}}),
      to_bob);

  // The peer IDs are part of the key: the right key with the wrong ID does not open.
  EXPECT_EQ(call_error("decrypt_from_peer", {{"remoteX25519PublicHex", bob_x_},
                                             {"remotePeerId", upper(bob_id_)},
                                             {"ciphertextHex", to_alice}}),
            "decrypt failed: authentication failed");
}

// reset_identity leaves Alice's state without an identity, and from then on every command that
// needs one must fail before it looks at its arguments.
TEST_F(CryptoCommandsTest, CommandsThatNeedTheIdentityRefuseWhileLocked) {
  // Clears Alice's identity; Bob's state in bob_ is untouched.
  call("reset_identity");
  // The arguments are deliberately unusable ("zz", empty keys). Each call must still report the
  // missing identity and not a hex or length error, which shows that the identity check runs
  // first.
  const std::pair<const char*, json> calls[] = {
      {"get_x25519_public_key", json::object()},
      {"sign_key_exchange", {{"x25519PublicHex", ""}}},
      {"encrypt_for_peer",
       {{"remoteX25519PublicHex", "zz"}, {"remotePeerId", ""}, {"plaintext", ""}}},
      {"decrypt_from_peer",
       {{"remoteX25519PublicHex", "zz"}, {"remotePeerId", ""}, {"ciphertextHex", ""}}},
      {"encrypt_at_rest", {{"plaintextHex", "00"}}},
      {"decrypt_at_rest", {{"ciphertextHex", "00"}}},
  };
  // The command name is streamed into a failure so the failing entry can be told apart.
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(call_error(command, args), "No identity loaded") << command;
  }

  // The commands without identity work all the same.
  std::string key = call("generate_group_key");
  // Group commands take their key as an argument, so a missing identity does not affect them.
  std::string sealed = call("encrypt_group_message", {{"keyHex", key}, {"plaintext", "hi"}});
  EXPECT_EQ(call("decrypt_group_message", {{"keyHex", key}, {"ciphertextHex", sealed}}), "hi");
  // Bob signs from his own state. Verification takes the sender key as an argument, so Alice's
  // locked state can still verify it.
  std::string signature = bob_call("sign_key_exchange", {{"x25519PublicHex", bob_x_}});
  EXPECT_EQ(call("verify_key_exchange", {{"senderEd25519PubHex", bob_id_},
                                         {"x25519PublicHex", bob_x_},
                                         {"signatureHex", signature}}),
            true);
}

// With the identity lock poisoned, only commands that take the lock return kPoisonedLock, and
// generate_group_key still succeeds.
TEST_F(CryptoCommandsTest, PoisonedIdentityLockFailsOnlyTheCommandsThatTakeIt) {
  poison_identity_lock();
  EXPECT_EQ(call_error("get_x25519_public_key"), kPoisonedLock);
  EXPECT_EQ(call_error("encrypt_at_rest", {{"plaintextHex", "00"}}), kPoisonedLock);
  // 64 hex digits is a 32-byte key.
  EXPECT_EQ(call("generate_group_key").get<std::string>().size(), 64u);
}

TEST_F(CryptoCommandsTest, SignsKeyExchangesAndChallengesButNoOtherKey) {
  // Our own X25519 key, in either case.
  std::string signature = call("sign_key_exchange", {{"x25519PublicHex", upper(alice_x_)}});
  // An Ed25519 signature is 64 bytes, 128 hex digits.
  EXPECT_EQ(signature.size(), 128u);
  // Bob verifies with alice_id_ as the sender key, so the signature is checked against Alice's
  // identity and not against the signing state.
  EXPECT_EQ(bob_call("verify_key_exchange", {{"senderEd25519PubHex", alice_id_},
                                             {"x25519PublicHex", alice_x_},
                                             {"signatureHex", signature}}),
            true);

  // The empty message and a 48-byte server challenge are signed as they are.
  for (const std::string& message : {std::string(), repeat("c7", 48)}) {
    // The argument is signed as given, even though it is not an X25519 key: 0 bytes and 48 bytes
    // both verify.
    std::string signed_hex = call("sign_key_exchange", {{"x25519PublicHex", message}});
    EXPECT_EQ(call("verify_key_exchange", {{"senderEd25519PubHex", alice_id_},
                                           {"x25519PublicHex", message},
                                           {"signatureHex", signed_hex}}),
              true)
        << message.size();
  }

  // Any other 32-byte value (another peer's key, the server's key) is refused.
  for (const std::string& other : {bob_x_, bob_id_, alice_id_, repeat("00", 32)}) {
    // Each of these decodes to exactly 32 bytes without being Alice's own X25519 key, so each hits
    // the refusal.
    EXPECT_EQ(call_error("sign_key_exchange", {{"x25519PublicHex", other}}),
              "refusing to sign a 32-byte value that is not this identity's key");
  }
  // Lengths next to 32 are signed.
  for (std::size_t length : {31u, 33u}) {
    // Only a length of exactly 32 bytes goes through the own-key comparison. Values of 31 and 33
    // bytes are signed like any other message.
    call("sign_key_exchange", {{"x25519PublicHex", repeat("ab", length)}});
  }
}

// Covers both a verification that gives false as a normal value and malformed input that fails as
// an error, in the order the arguments are checked.
TEST_F(CryptoCommandsTest, VerifiesSignaturesAndRejectsMalformedInput) {
  std::string signature = call("sign_key_exchange", {{"x25519PublicHex", alice_x_}});
  // Calls dispatch directly, not the call helpers, so each case can inspect either ok() and
  // value() or the error.
  auto verify = [&](const std::string& sender, const std::string& message, const std::string& sig) {
    return dispatch(
        state_, "verify_key_exchange",
        {{"senderEd25519PubHex", sender}, {"x25519PublicHex", message}, {"signatureHex", sig}});
  };
  // A signature that does not verify is an answer, not an error.
  EXPECT_EQ(verify(alice_id_, bob_x_, signature).value(), false);
  // The right message under the wrong sender key also gives false and not an error.
  EXPECT_EQ(verify(bob_id_, alice_x_, signature).value(), false);
  // The neutral element decodes but has small order: libsodium refuses to verify with it.
  EXPECT_EQ(verify("01" + repeat("00", 31), "", repeat("00", 64)).value(), false);

  // One malformed call and the exact error it must produce.
  struct Case {
    std::string sender, message, signature, error;
  };
  // Checks run in this order: sender hex, sender length of 32, sender on the curve, message hex,
  // signature hex, signature length of 64. A 31-byte sender (substr(2)) and a 33-byte one both
  // give the length error.
  const Case cases[] = {
      {"zz", "", signature, "invalid ed25519 public key hex: invalid hex character at position 0"},
      {alice_id_.substr(1), "", signature, "invalid ed25519 public key hex: odd number of digits"},
      {alice_id_.substr(2), "", signature, "ed25519 public key must be 32 bytes"},
      {alice_id_ + "00", "", signature, "ed25519 public key must be 32 bytes"},
      {"02" + repeat("00", 31), "", signature,
       "invalid ed25519 public key: not a point on the curve"},
      {alice_id_, "abc", signature, "invalid x25519 public key hex: odd number of digits"},
      {alice_id_, alice_x_, signature.substr(1), "invalid signature hex: odd number of digits"},
      {alice_id_, alice_x_, signature.substr(2), "signature must be 64 bytes"},
      {alice_id_, alice_x_, signature + "00", "signature must be 64 bytes"},
      // The first failing argument decides.
      {"zz", "abc", "q", "invalid ed25519 public key hex: invalid hex character at position 0"},
  };
  for (const Case& c : cases) {
    auto result = verify(c.sender, c.message, c.signature);
    // ASSERT stops the test before error() is read on a result that succeeded.
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

// Each case breaks one argument of decrypt_from_peer, and the error shows which check caught it.
TEST_F(CryptoCommandsTest, PeerCommandsCheckKeyAndCiphertextInOrder) {
  // A valid envelope from Alice to Bob, used as the ciphertext wherever only the key is under
  // test.
  std::string sealed =
      call("encrypt_for_peer",
           {{"remoteX25519PublicHex", bob_x_}, {"remotePeerId", bob_id_}, {"plaintext", "x"}});
  struct Case {
    std::string remote_key, ciphertext, error;
  };
  // A 33-byte key paired with the non-hex ciphertext "zz" still gives the key-length error, so the
  // key is checked before the ciphertext. Less than 12 bytes is too short for the nonce. 27 bytes
  // holds a nonce, but fails authentication because the tag does not check out. The all-zero key
  // decodes but is refused during key agreement.
  const Case cases[] = {
      {"g" + bob_x_.substr(1), sealed,
       "invalid remote public key hex: invalid hex character at position 0"},
      {bob_x_.substr(1), sealed, "invalid remote public key hex: odd number of digits"},
      {bob_x_.substr(2), sealed, "remote public key must be 32 bytes"},
      {bob_x_ + "00", "zz", "remote public key must be 32 bytes"},
      {bob_x_, sealed.substr(1), "invalid ciphertext hex: odd number of digits"},
      {bob_x_, "ZZ", "invalid ciphertext hex: invalid hex character at position 0"},
      {bob_x_, repeat("00", 11), "ciphertext too short (missing nonce)"},
      {bob_x_, repeat("00", 27), "decrypt failed: authentication failed"},
      {repeat("00", 32), sealed, "key agreement failed: remote public key has small order"},
  };
  // Each case runs on decrypt_from_peer, and the key-related cases also run on encrypt_for_peer.
  for (const Case& c : cases) {
    EXPECT_EQ(call_error("decrypt_from_peer", {{"remoteX25519PublicHex", c.remote_key},
                                               {"remotePeerId", bob_id_},
                                               {"ciphertextHex", c.ciphertext}}),
              c.error);
    // encrypt_for_peer shares the key checks.
    if (c.error.rfind("invalid remote", 0) == 0 || c.error.rfind("remote public", 0) == 0 ||
        c.error.rfind("key agreement", 0) == 0) {
      EXPECT_EQ(call_error("encrypt_for_peer", {{"remoteX25519PublicHex", c.remote_key},
                                                {"remotePeerId", bob_id_},
                                                {"plaintext", "x"}}),
                c.error);
    }
  }
}

// Group messages use a caller-supplied 32-byte key in the same envelope, and the decrypted bytes
// must also be valid UTF-8.
TEST_F(CryptoCommandsTest, GroupMessagesCheckKeyLengthHexAndText) {
  std::string key = call("generate_group_key");
  // The generated key is written as lower-case hex.
  EXPECT_EQ(key, to_hex(from_hex(key).value()));
  EXPECT_EQ(key.size(), 64u);
  // Each call gives a new key.
  EXPECT_NE(call("generate_group_key"), key);

  std::string sealed =
      call("encrypt_group_message", {{"keyHex", upper(key)}, {"plaintext", "grp"}});
  // 3 bytes of "grp" give 6 digits, plus 56 for the 28-byte overhead.
  EXPECT_EQ(sealed.size(), 2 * 3 + 56u);
  EXPECT_EQ(call("decrypt_group_message", {{"keyHex", key}, {"ciphertextHex", sealed}}), "grp");

  // A sealed non-text payload is refused as text.
  Bytes not_text = seal_envelope(SecretKey(from_hex(key).value()), Bytes{0xc3, 0x28}).value();
  EXPECT_EQ(
      call_error("decrypt_group_message", {{"keyHex", key}, {"ciphertextHex", to_hex(not_text)}}),
      "decrypted data is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");

  struct Case {
    std::string key, ciphertext, error;
  };
  // A 31-byte and a 33-byte key fail on length, an odd digit count fails on hex, and an empty key
  // decodes to 0 bytes and fails on length. A ciphertext of 11 bytes is too short for the nonce,
  // while 12 bytes (nonce only) and 27 bytes reach authentication and fail there. A different
  // fresh key also fails authentication.
  const Case cases[] = {
      {key.substr(2), sealed, "key must be 32 bytes"},
      {key.substr(1), sealed, "invalid key hex: odd number of digits"},
      {key + "00", sealed, "key must be 32 bytes"},
      {"", sealed, "key must be 32 bytes"},
      {key, repeat("ab", 11), "ciphertext too short (missing nonce)"},
      {key, repeat("ab", 12), "decrypt failed: authentication failed"},
      {key, repeat("ab", 27), "decrypt failed: authentication failed"},
      {key, sealed + "0", "invalid ciphertext hex: odd number of digits"},
      {call("generate_group_key"), sealed, "decrypt failed: authentication failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        call_error("decrypt_group_message", {{"keyHex", c.key}, {"ciphertextHex", c.ciphertext}}),
        c.error)
        << c.key.size() << " " << c.ciphertext.size();
  }
  // encrypt_group_message applies the same key checks as decrypt_group_message.
  EXPECT_EQ(call_error("encrypt_group_message", {{"keyHex", key.substr(2)}, {"plaintext", ""}}),
            "key must be 32 bytes");
  EXPECT_EQ(call_error("encrypt_group_message", {{"keyHex", key.substr(1)}, {"plaintext", ""}}),
            "invalid key hex: odd number of digits");
}

// At-rest sealing takes and returns hex, uses a key tied to the identity, and passes old unsealed
// 32-byte values through.
TEST_F(CryptoCommandsTest, AtRestValuesRoundTripAndOldValuesPassThrough) {
  // 3 bytes plus 29 repeats makes 32 bytes in mixed case. This matters below, because the opened
  // value comes back in lower case, unlike the old-value pass-through.
  const std::string value = "00FFa1" + repeat("7E", 29);
  std::string sealed = call("encrypt_at_rest", {{"plaintextHex", value}});
  // 32 bytes give 64 digits, plus 56 for the overhead, 120 in all.
  EXPECT_EQ(sealed.size(), 2 * 32 + 56u);
  // The opened value is the same bytes as the input, written in lower case.
  EXPECT_EQ(call("decrypt_at_rest", {{"ciphertextHex", sealed}}), to_hex(from_hex(value).value()));
  // An empty value seals and opens back to an empty string.
  EXPECT_EQ(
      call("decrypt_at_rest", {{"ciphertextHex", call("encrypt_at_rest", {{"plaintextHex", ""}})}}),
      "");

  // A bare 32-byte value from before at-rest sealing comes back unchanged, case and all;
  // anything else that does not open is an error.
  const std::string old_key = repeat("Ab", 32);
  // Exactly 32 bytes that do not open are taken as an old bare value and returned as given, mixed
  // case included.
  EXPECT_EQ(call("decrypt_at_rest", {{"ciphertextHex", old_key}}), old_key);
  // One more byte leaves the 32-byte case, so the same failure is now an error.
  EXPECT_EQ(call_error("decrypt_at_rest", {{"ciphertextHex", old_key + "00"}}),
            "decrypt failed: authentication failed");
  // 5 bytes cannot hold a 12-byte nonce.
  EXPECT_EQ(call_error("decrypt_at_rest", {{"ciphertextHex", repeat("00", 5)}}),
            "ciphertext too short (missing nonce)");
  // This is 32 bytes long but not hex, so the hex check fails before the pass-through applies.
  EXPECT_EQ(call_error("decrypt_at_rest", {{"ciphertextHex", repeat("zz", 32)}}),
            "invalid ciphertext hex: invalid hex character at position 0");
  // The plaintext must be hex, and three digits is an odd count.
  EXPECT_EQ(call_error("encrypt_at_rest", {{"plaintextHex", "abc"}}),
            "invalid plaintext hex: odd number of digits");

  // Another identity cannot open it.
  auto foreign = dispatch(bob_, "decrypt_at_rest", {{"ciphertextHex", sealed}});
  // Bob's at-rest key differs from Alice's, so the 120-digit envelope fails authentication; it is
  // not 32 bytes, so it is not passed through either.
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "decrypt failed: authentication failed");
}

}  // namespace
}  // namespace kelvoran
