// The identity's key material, the password credential and the legacy key wrap. Argon2id
// with the credential's parameters is slow by design, so each case here runs it as few
// times as the behaviour allows.
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "crypto/envelope.h"
#include "identity/credential.h"
#include "identity/identity.h"

namespace kelvoran {
namespace {

// The credential of ("alice", "correct horse"), and of ("", "correct horse"): Argon2id v0x13,
// 19456 KiB, 2 passes, 1 lane, salt "kelvoran:" + username, computed with the reference
// implementation independently of this code.
constexpr const char* kAliceSecret =
    "9796e29c07ec9d4190effd45d11dc77178071ce796cd5de5619a42dfe50a5796";
constexpr const char* kNoNameSecret =
    "93cda830be5019bcd6ad8de7cb4883c6552e2232874f701863415ebaca64b2f7";

SecretKey secret_of(const std::string& hex) { return SecretKey(from_hex(hex).value()); }

std::string peer_id_of_secret(const std::string& hex) {
  return Identity::from_secret_bytes(secret_of(hex).fixed())->peer_id();
}

std::string derived_peer_id(const std::string& username, const std::string& password) {
  auto identity = derive_identity(username, password);
  EXPECT_TRUE(identity.ok()) << identity.error();
  return identity.ok() ? (*identity)->peer_id() : "";
}

TEST(CredentialTest, DerivesTheKnownSecretFromUsernameAndPassword) {
  EXPECT_EQ(derived_peer_id("alice", "correct horse"), peer_id_of_secret(kAliceSecret));
  // The 9-byte prefix alone still meets Argon2's minimum salt length.
  EXPECT_EQ(derived_peer_id("", "correct horse"), peer_id_of_secret(kNoNameSecret));
}

TEST(CredentialTest, UsesUsernameAndPasswordExactlyAsGiven) {
  const std::string alice = peer_id_of_secret(kAliceSecret);
  EXPECT_NE(derived_peer_id("Alice", "correct horse"), alice);
  EXPECT_NE(derived_peer_id("alice ", "correct horse"), alice);
  EXPECT_NE(derived_peer_id("alice", "correct horse "), alice);
}

TEST(IdentityTest, BuildsItsTextualFormsFromTheEd25519Key) {
  // RFC 8032 TEST 1 seed; the verifier is SHA-256 of its public key, computed elsewhere.
  SecretKey seed = secret_of("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  IdentityPtr identity = Identity::from_secret_bytes(seed.fixed());
  EXPECT_EQ(identity->peer_id(),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(identity->fingerprint(), "07511a");
  EXPECT_EQ(identity->verifier(),
            "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9");
}

TEST(IdentityTest, X25519KeyIsTheMontgomeryFormOfTheEd25519Key) {
  for (const char* seed : {kAliceSecret, kNoNameSecret,
                           "0000000000000000000000000000000000000000000000000000000000000000"}) {
    IdentityPtr identity = Identity::from_secret_bytes(secret_of(seed).fixed());
    unsigned char montgomery[32];
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(montgomery, identity->public_key().data()), 0);
    EXPECT_EQ(to_hex(identity->x25519_public_key()), to_hex(ByteView(montgomery, 32))) << seed;
    // The stored static secret is the raw hash half, not clamped.
    unsigned char digest[64];
    crypto_hash_sha512(digest, identity->secret().data(), 32);
    EXPECT_EQ(to_hex(identity->x25519_secret().view()), to_hex(ByteView(digest, 32)));
  }
}

class KeyWrapTest : public ::testing::Test {
 protected:
  // A well-formed wrap of `plaintext` under kPassword with a fixed salt and nonce.
  static Bytes wrap_of(const SecretKey& wrap_key, ByteView plaintext) {
    Bytes blob(kWrapHeaderBytes, 0x5a);
    Bytes sealed =
        aead_seal(wrap_key, Nonce(blob.data() + kWrapSaltBytes, kNonceBytes), plaintext, {});
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    return blob;
  }

  static constexpr const char* kPassword = "hunter2";
  SecretKey secret_ = secret_of(kAliceSecret);
};

TEST_F(KeyWrapTest, WrapsUnderFreshSaltAndNonceAndUnwraps) {
  auto first = encrypt_key(secret_, kPassword);
  auto second = encrypt_key(secret_, kPassword);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->size(), 76u);
  EXPECT_EQ(second->size(), 76u);
  EXPECT_NE(to_hex(*first), to_hex(*second));

  auto unwrapped = decrypt_key(*first, kPassword);
  ASSERT_TRUE(unwrapped.ok()) << unwrapped.error();
  EXPECT_EQ(to_hex(unwrapped->view()), kAliceSecret);

  auto wrong = decrypt_key(*second, "hunter3");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "wrong password or corrupted key file");
}

TEST_F(KeyWrapTest, RefusesBadBlobsWithTheirTextsInOrder) {
  Bytes salt(kWrapSaltBytes, 0x5a);
  SecretKey wrap_key;
  ASSERT_TRUE(argon2id(kCredentialParams, Bytes(kPassword, kPassword + 7), salt, {}, {},
                       std::span<unsigned char>(wrap_key.data(), 32))
                  .ok());
  struct Case {
    std::string name;
    Bytes blob;
    std::string error;
  };
  const Case cases[] = {
      {"empty", Bytes(), "encrypted key blob too short"},
      {"27 bytes", Bytes(27, 0x5a), "encrypted key blob too short"},
      {"header only", Bytes(28, 0x5a), "wrong password or corrupted key file"},
      {"15 bytes after the nonce", Bytes(43, 0x5a), "wrong password or corrupted key file"},
      {"31-byte secret", wrap_of(wrap_key, Bytes(31, 7)), "decrypted key has wrong length"},
      {"33-byte secret", wrap_of(wrap_key, Bytes(33, 7)), "decrypted key has wrong length"},
  };
  for (const Case& c : cases) {
    auto unwrapped = decrypt_key(c.blob, kPassword);
    ASSERT_FALSE(unwrapped.ok()) << c.name;
    EXPECT_EQ(unwrapped.error(), c.error) << c.name;
  }
  // The same construction with 32 bytes is a valid wrap, so the cases above fail for the
  // reason they name.
  auto valid = decrypt_key(wrap_of(wrap_key, secret_.view()), kPassword);
  ASSERT_TRUE(valid.ok()) << valid.error();
  EXPECT_EQ(to_hex(valid->view()), kAliceSecret);
}

}  // namespace
}  // namespace kelvoran
