// The sealed envelope and the keys it is used with: peer keys, at-rest and contact-data keys.
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "crypto/envelope.h"
#include "crypto/hkdf.h"
#include "crypto/keys.h"
#include "identity/identity.h"
#include "identity/identity_keys.h"

namespace kelvoran {
namespace {

// Tests the sealed envelope and the keys it is used with. seal_envelope puts a fresh 12-byte nonce
// in front and adds 28 bytes in all, and open_envelope tells a too-short input apart from one that
// fails authentication. Peer keys come from HKDF over the X25519 shared secret, with an info
// string that puts the two peer IDs in byte order, so both sides derive the same key. At-rest and
// contact-data keys are separate keys derived from one identity. Contact data must also decrypt to
// valid UTF-8.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A 32-byte seed filled with one byte; different fills give different identities.
IdentityPtr identity_of(unsigned char fill) {
  SecretKey secret(Bytes(32, fill));
  return Identity::from_secret_bytes(secret.fixed());
}

class EnvelopeTest : public ::testing::Test {
 protected:
  // A new random key for each test.
  SecretKey key_ = generate_group_key();
};

TEST_F(EnvelopeTest, SealsWithAFreshNonceAnd28BytesOfOverhead) {
  // Sizes 0, 1 and 1000 cover an empty plaintext as well as longer ones.
  for (std::size_t n : {0u, 1u, 1000u}) {
    Bytes plaintext(n, 0x41);
    auto first = seal_envelope(key_, plaintext);
    auto second = seal_envelope(key_, plaintext);
    ASSERT_TRUE(first.ok() && second.ok());
    // A 12-byte nonce plus a 16-byte tag: 0 bytes in gives 28 out, 1000 gives 1028.
    EXPECT_EQ(first->size(), n + 28);
    // The first 12 bytes are the nonce, so two seals of the same plaintext must differ there.
    EXPECT_NE(Bytes(first->begin(), first->begin() + 12),
              Bytes(second->begin(), second->begin() + 12));
    auto opened = open_envelope(key_, *first);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), plaintext);
  }
}

TEST_F(EnvelopeTest, RefusesShortDamagedOrForeignEnvelopes) {
  Bytes envelope = seal_envelope(key_, text_bytes("hello")).value();
  Bytes damaged = envelope;
  // Byte 14 lies past the 12-byte nonce, so the flipped bit changes the sealed data and
  // authentication fails.
  damaged[14] ^= 1;
  struct Case {
    std::string name;
    Bytes envelope;
    const SecretKey* key;
    std::string error;
  };
  SecretKey other = generate_group_key();
  // Fewer than 12 bytes is "too short". From 12 bytes on, even a nonce alone or 15 bytes after it,
  // the input reaches authentication and fails there.
  const Case cases[] = {
      {"empty", Bytes(), &key_, "ciphertext too short (missing nonce)"},
      {"11 bytes", Bytes(11, 1), &key_, "ciphertext too short (missing nonce)"},
      {"nonce only", Bytes(12, 1), &key_, "decrypt failed: authentication failed"},
      {"15 bytes after nonce", Bytes(27, 1), &key_, "decrypt failed: authentication failed"},
      {"damaged", damaged, &key_, "decrypt failed: authentication failed"},
      {"other key", envelope, &other, "decrypt failed: authentication failed"},
  };
  for (const Case& c : cases) {
    auto opened = open_envelope(*c.key, c.envelope);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
}

TEST(PeerKeyTest, OrdersThePeerIdsBytewiseWithPrefixesFirst) {
  struct Case {
    std::string local, remote, info;
  };
  // The smaller ID comes first in unsigned byte order, and a prefix sorts before a longer ID.
  // Swapping local and remote gives the same info, and equal IDs give a plain repeat.
  const Case cases[] = {
      {"aa", "bb", "kelvoran-e2e:aa:bb"},
      {"bb", "aa", "kelvoran-e2e:aa:bb"},
      {"ab", "abc", "kelvoran-e2e:ab:abc"},
      {"abc", "ab", "kelvoran-e2e:ab:abc"},
      {"B", "a", "kelvoran-e2e:B:a"},  // upper case sorts first: text, not case-folded
      {"\xc3\xa9", "z", "kelvoran-e2e:z:\xc3\xa9"},  // bytes compare unsigned
      {"same", "same", "kelvoran-e2e:same:same"},
  };
  for (const Case& c : cases) EXPECT_EQ(peer_key_info(c.local, c.remote), c.info);

  // The key is HKDF-SHA256 without salt over the shared secret with that info.
  SecretKey shared(Bytes(32, 9));
  std::string info = "kelvoran-e2e:aa:bb";
  EXPECT_EQ(to_hex(derive_peer_key(shared, "bb", "aa").view()),
            to_hex(hkdf_sha256({}, shared.view(), text_bytes(info)).view()));
}

TEST(PeerKeyTest, BothPeersDeriveTheSameKey) {
  IdentityPtr alice = identity_of(1);
  IdentityPtr bob = identity_of(2);
  // Each side combines its own identity with the other's X25519 key and peer ID.
  auto from_alice = peer_key(*alice, bob->x25519_public_key(), bob->peer_id());
  auto from_bob = peer_key(*bob, alice->x25519_public_key(), alice->peer_id());
  ASSERT_TRUE(from_alice.ok() && from_bob.ok());
  EXPECT_EQ(to_hex(from_alice->view()), to_hex(from_bob->view()));
  // The peer ID is part of the key: the same agreement with another ID gives another key.
  auto misnamed = peer_key(*alice, bob->x25519_public_key(), alice->peer_id());
  ASSERT_TRUE(misnamed.ok());
  EXPECT_NE(to_hex(misnamed->view()), to_hex(from_alice->view()));
}

TEST(IdentityKeysTest, AtRestAndContactKeysBelongToOneIdentity) {
  IdentityPtr alice = identity_of(1);
  IdentityPtr bob = identity_of(2);
  // Different identities give different at-rest keys, and one identity's contact and at-rest keys
  // differ.
  EXPECT_NE(to_hex(at_rest_key(*alice).view()), to_hex(at_rest_key(*bob).view()));
  EXPECT_NE(to_hex(contact_data_key(*alice).view()), to_hex(at_rest_key(*alice).view()));
  // Contact data key: HKDF-SHA256, no salt, identity secret, fixed info.
  EXPECT_EQ(
      to_hex(contact_data_key(*alice).view()),
      to_hex(hkdf_sha256({}, alice->secret().view(), text_bytes("kelvoran-contact-encryption-v1"))
                 .view()));

  // Contact data round-trips as text, non-ASCII bytes included.
  auto sealed = encrypt_contact_data(*alice, "{\"a\":\"\xc3\xa9\"}");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(decrypt_contact_data(*alice, *sealed).value(), "{\"a\":\"\xc3\xa9\"}");
  auto foreign = decrypt_contact_data(*bob, *sealed);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "decrypt failed: authentication failed");

  // Sealed with the right key, so the error comes from the UTF-8 check at index 1, after the valid
  // 'a'.
  Bytes not_text = seal_envelope(contact_data_key(*alice), Bytes{'a', 0xff}).value();
  auto invalid = decrypt_contact_data(*alice, not_text);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(),
            "invalid UTF-8 in decrypted contact data: invalid utf-8 sequence of 1 bytes from "
            "index 1");
}

}  // namespace
}  // namespace kelvoran
