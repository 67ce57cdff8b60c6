// Known-answer tests of the core's cryptographic wrappers against the published vectors of
// RFC 8439, RFC 7748, RFC 8032, RFC 5869 and RFC 9106.
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "crypto/envelope.h"
#include "crypto/hkdf.h"
#include "crypto/keys.h"
#include "identity/credential.h"
#include "identity/identity.h"

namespace kelvoran {
namespace {

// Checks the core's cryptographic wrappers against published known answers. Each vector is decoded
// from hex through unhex and key_of, passed to one wrapper (AEAD seal and open, X25519, Ed25519
// signing and verification, HKDF extract and expand, Argon2id), and the output is compared as
// lower-case hex. Besides the known answers, the tests check that altered inputs are refused, that
// small-order X25519 points fail, and that the library's own error text is passed through.
Bytes unhex(const std::string& text) {
  auto bytes = from_hex(text);
  EXPECT_TRUE(bytes.ok()) << text;
  return bytes.ok() ? bytes.value() : Bytes();
}

// Wraps decoded bytes as a key, for vectors that are secrets.
SecretKey key_of(const std::string& text) { return SecretKey(unhex(text)); }

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// RFC 8439, section 2.8.2.
TEST(AeadVectorTest, SealsAndOpensTheRfc8439Example) {
  SecretKey key = key_of("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
  Bytes nonce = unhex("070000004041424344454647");
  Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
  Bytes plaintext = text_bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  const std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";  // tag

  // The output is the ciphertext followed by the 16-byte tag, which is why the expected hex ends
  // in a separate tag line.
  Bytes sealed = aead_seal(key, Nonce(nonce.data(), kNonceBytes), plaintext, aad);
  EXPECT_EQ(to_hex(sealed), expected);

  // Opening the expected bytes must give back the exact plaintext.
  auto opened = aead_open(key, Nonce(nonce.data(), kNonceBytes), unhex(expected), aad);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), plaintext);

  // Any change to the associated data, the ciphertext or the tag is refused.
  Bytes other_aad = aad;
  // Flipping one bit of the associated data must fail authentication even though the ciphertext is
  // untouched.
  other_aad[0] ^= 1;
  EXPECT_FALSE(aead_open(key, Nonce(nonce.data(), kNonceBytes), sealed, other_aad).ok());
  // Position 0 is the first ciphertext byte and the last position is the last tag byte, so both
  // regions are covered.
  for (std::size_t at : {std::size_t{0}, sealed.size() - 1}) {
    Bytes damaged = sealed;
    damaged[at] ^= 0x80;
    EXPECT_FALSE(aead_open(key, Nonce(nonce.data(), kNonceBytes), damaged, aad).ok()) << at;
  }
}

// RFC 7748, section 5.2: the scalar is clamped and the top bit of u is ignored.
TEST(X25519VectorTest, MultipliesTheRfc7748Examples) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    Bytes u = unhex(c.u);
    // The fixed-extent span needs exactly 32 bytes, which the 64-digit vectors supply.
    auto shared =
        x25519_shared_secret(key_of(c.scalar), std::span<const unsigned char, 32>(u.data(), 32));
    ASSERT_TRUE(shared.ok()) << shared.error();
    EXPECT_EQ(to_hex(shared->view()), c.out);
  }
}

// RFC 7748, section 6.1: Alice and Bob agree on one secret.
TEST(X25519VectorTest, AgreesTheRfc7748DiffieHellmanExample) {
  SecretKey alice = key_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  SecretKey bob = key_of("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  // The public keys are derived here and then used for agreement in both directions, so the
  // derivation and the agreement are checked together.
  auto alice_public = x25519_public_key(alice);
  auto bob_public = x25519_public_key(bob);
  EXPECT_EQ(to_hex(alice_public),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto from_alice = x25519_shared_secret(alice, bob_public);
  auto from_bob = x25519_shared_secret(bob, alice_public);
  ASSERT_TRUE(from_alice.ok() && from_bob.ok());
  EXPECT_EQ(to_hex(from_alice->view()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(to_hex(from_bob->view()), to_hex(from_alice->view()));
}

TEST(X25519VectorTest, RefusesSmallOrderPoints) {
  // For both points the wrapper must return an error rather than a shared secret.
  SecretKey secret = key_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000"}) {
    Bytes u = unhex(point);
    auto shared = x25519_shared_secret(secret, std::span<const unsigned char, 32>(u.data(), 32));
    ASSERT_FALSE(shared.ok()) << point;
    EXPECT_EQ(shared.error(), "remote public key has small order");
  }
}

// RFC 8032, section 7.1, TEST 1 to 3: the identity secret is the Ed25519 seed.
TEST(Ed25519VectorTest, SignsAndVerifiesTheRfc8032Examples) {
  struct Case {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the case's public key.
    SCOPED_TRACE(c.public_key);
    SecretKey seed = key_of(c.seed);
    // The identity is built from the 32-byte seed. Its peer ID must equal the public key in
    // lower-case hex, and its signatures must match the vector.
    IdentityPtr identity = Identity::from_secret_bytes(seed.fixed());
    Bytes message = unhex(c.message);
    EXPECT_EQ(identity->peer_id(), c.public_key);
    EXPECT_EQ(to_hex(identity->sign(message)), c.signature);

    Bytes public_key = unhex(c.public_key);
    Bytes signature = unhex(c.signature);
    // ed25519_verify takes raw bytes, so it is checked on its own, away from the identity.
    EXPECT_TRUE(ed25519_verify(public_key, message, signature));
    Bytes altered = message;
    // An extra zero byte makes a different message, so the signature must no longer verify.
    altered.push_back(0);
    EXPECT_FALSE(ed25519_verify(public_key, altered, signature));
    // One flipped bit in the signature must also fail.
    signature[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(public_key, message, signature));
  }
}

TEST(Ed25519VectorTest, TellsCurvePointsFromOtherBytes) {
  // RFC 8032 public keys, and the neutral element, which decodes although it has small order.
  EXPECT_TRUE(
      is_ed25519_point(unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
  EXPECT_TRUE(
      is_ed25519_point(unhex("0100000000000000000000000000000000000000000000000000000000000000")));
  // y = 2 has no x on the curve.
  EXPECT_FALSE(
      is_ed25519_point(unhex("0200000000000000000000000000000000000000000000000000000000000000")));
  // Two bytes are the wrong length for a point.
  EXPECT_FALSE(is_ed25519_point(unhex("0100")));
}

// RFC 5869, appendix A, test cases 1 and 3 (SHA-256; case 3 has no salt, as our keys do).
TEST(HkdfVectorTest, DerivesTheRfc5869Examples) {
  struct Case {
    const char* salt;
    const char* info;
    const char* prk;
    const char* okm;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"", "", "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Both cases use the same 22 bytes of 0x0b as input key material.
  Bytes ikm(22, 0x0b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.okm);
    // Case 3's empty salt decodes to no bytes, the same no-salt form the core's keys use.
    SecretKey prk = hkdf_sha256_extract(unhex(c.salt), ikm);
    EXPECT_EQ(to_hex(prk.view()), c.prk);
    // 42 bytes is the vector's output length, longer than one 32-byte block, so more than one
    // expand block is checked.
    Bytes okm(42);
    // The output buffer's size decides how many bytes are expanded.
    hkdf_sha256_expand(prk, unhex(c.info), okm);
    EXPECT_EQ(to_hex(okm), c.okm);
    // The 32-byte form is the first block of the same output.
    EXPECT_EQ(to_hex(hkdf_sha256(unhex(c.salt), ikm, unhex(c.info)).view()),
              std::string(c.okm).substr(0, 64));
  }
}

// RFC 9106, section 5.3: Argon2id v0x13, 32 KiB, 3 passes, 4 lanes, with secret and
// associated data.
TEST(Argon2VectorTest, HashesTheRfc9106Argon2idExample) {
  // {32, 3, 4} matches the heading's 32 KiB, 3 passes and 4 lanes; the 32-byte tag buffer is
  // filled in place.
  Bytes tag(32);
  Status s =
      argon2id({32, 3, 4}, Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04), tag);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(to_hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2VectorTest, ReportsTheLibrarysReason) {
  Bytes tag(32);
  // The Status carries the library's wording as is, so the test depends on that exact text.
  Status s = argon2id({32, 3, 4}, Bytes(8, 0x01), Bytes(4, 0x02), {}, {}, tag);  // salt < 8
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Salt is too short");
}

}  // namespace
}  // namespace kelvoran
