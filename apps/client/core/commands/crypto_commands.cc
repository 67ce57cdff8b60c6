// Signatures, key agreement and sealed envelopes on the bridge. Keys never cross it except
// group keys, which the web layer holds as hex; everything else goes in and out as hex text
// or plain text.
#include "base/hex.h"
#include "base/utf8.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "crypto/envelope.h"
#include "crypto/keys.h"
#include "identity/identity.h"
#include "identity/identity_keys.h"

namespace kelvoran {
namespace {

constexpr const char* kNotOurKey =
    "refusing to sign a 32-byte value that is not this identity's key";

// Runs `body` with the unlocked identity; the identity lock is held for the whole call.
template <typename Body>
Result<json> with_identity(CoreState& state, Body&& body) {
  auto guard = state.identity.lock();
  if (!guard) return std::move(guard).take_error();
  const IdentityPtr& identity = **guard;
  if (!identity) return fail("No identity loaded");
  return body(*identity);
}

ByteView text_bytes(const std::string& text) {
  return ByteView(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

Result<Bytes> decode(const std::string& hex, const char* what) {
  auto bytes = from_hex(hex);
  if (!bytes) return fail(std::string(what) + ": " + bytes.error());
  return bytes;
}

Result<PublicKey> decode_remote_key(const std::string& hex) {
  auto bytes = decode(hex, "invalid remote public key hex");
  if (!bytes) return std::move(bytes).take_error();
  if (bytes->size() != kPublicKeyBytes) return fail("remote public key must be 32 bytes");
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<SecretKey> decode_group_key(const std::string& hex) {
  auto bytes = secret_from_hex(hex);
  if (!bytes) return fail("invalid key hex: " + bytes.error());
  if (bytes->size() != SecretKey::size()) return fail("key must be 32 bytes");
  return SecretKey(bytes->view());
}

Result<SecretKey> agreed_peer_key(const Identity& identity, const PublicKey& remote_key,
                                  const std::string& remote_peer_id) {
  auto key = peer_key(identity, remote_key, remote_peer_id);
  if (!key) return fail("key agreement failed: " + key.error());
  return key;
}

Result<json> sealed_hex(const SecretKey& key, ByteView plaintext) {
  auto envelope = seal_envelope(key, plaintext);
  if (!envelope) return std::move(envelope).take_error();
  return to_hex(*envelope);
}

// Opens an envelope whose content must be text.
Result<json> opened_text(const SecretKey& key, ByteView envelope) {
  auto opened = open_envelope(key, envelope);
  if (!opened) return std::move(opened).take_error();
  if (auto error = utf8_error(opened->view())) {
    return fail("decrypted data is not valid UTF-8: " + *error);
  }
  return std::string(reinterpret_cast<const char*>(opened->data()), opened->size());
}

Result<json> get_x25519_public_key(const Args&, CoreState& state) {
  return with_identity(state, [](const Identity& identity) -> Result<json> {
    return to_hex(identity.x25519_public_key());
  });
}

Result<json> sign_key_exchange(const Args& args, CoreState& state) {
  return with_identity(state, [&](const Identity& identity) -> Result<json> {
    auto message = decode(args.text("x25519PublicHex"), "invalid x25519 public key hex");
    if (!message) return std::move(message).take_error();
    // The same key signs key exchanges, rotations and server challenges. A 32-byte value
    // could be someone else's key presented as a challenge, so of those only our own
    // X25519 key is signed; challenges are longer.
    if (message->size() == kPublicKeyBytes &&
        !std::equal(message->begin(), message->end(), identity.x25519_public_key().begin())) {
      return fail(kNotOurKey);
    }
    return to_hex(identity.sign(*message));
  });
}

Result<json> verify_key_exchange(const Args& args, CoreState&) {
  auto sender = decode(args.text("senderEd25519PubHex"), "invalid ed25519 public key hex");
  if (!sender) return std::move(sender).take_error();
  if (sender->size() != kPublicKeyBytes) return fail("ed25519 public key must be 32 bytes");
  if (!is_ed25519_point(*sender)) {
    return fail("invalid ed25519 public key: not a point on the curve");
  }
  auto message = decode(args.text("x25519PublicHex"), "invalid x25519 public key hex");
  if (!message) return std::move(message).take_error();
  auto signature = decode(args.text("signatureHex"), "invalid signature hex");
  if (!signature) return std::move(signature).take_error();
  if (signature->size() != kSignatureBytes) return fail("signature must be 64 bytes");
  return ed25519_verify(*sender, *message, *signature);
}

Result<json> encrypt_for_peer(const Args& args, CoreState& state) {
  return with_identity(state, [&](const Identity& identity) -> Result<json> {
    auto remote_key = decode_remote_key(args.text("remoteX25519PublicHex"));
    if (!remote_key) return std::move(remote_key).take_error();
    auto key = agreed_peer_key(identity, *remote_key, args.text("remotePeerId"));
    if (!key) return std::move(key).take_error();
    return sealed_hex(*key, text_bytes(args.text("plaintext")));
  });
}

Result<json> decrypt_from_peer(const Args& args, CoreState& state) {
  return with_identity(state, [&](const Identity& identity) -> Result<json> {
    auto remote_key = decode_remote_key(args.text("remoteX25519PublicHex"));
    if (!remote_key) return std::move(remote_key).take_error();
    auto envelope = decode(args.text("ciphertextHex"), "invalid ciphertext hex");
    if (!envelope) return std::move(envelope).take_error();
    auto key = agreed_peer_key(identity, *remote_key, args.text("remotePeerId"));
    if (!key) return std::move(key).take_error();
    return opened_text(*key, *envelope);
  });
}

Result<json> generate_group_key_command(const Args&, CoreState&) {
  return to_hex(generate_group_key().view());
}

Result<json> encrypt_group_message(const Args& args, CoreState&) {
  auto key = decode_group_key(args.text("keyHex"));
  if (!key) return std::move(key).take_error();
  return sealed_hex(*key, text_bytes(args.text("plaintext")));
}

Result<json> decrypt_group_message(const Args& args, CoreState&) {
  auto key = decode_group_key(args.text("keyHex"));
  if (!key) return std::move(key).take_error();
  auto envelope = decode(args.text("ciphertextHex"), "invalid ciphertext hex");
  if (!envelope) return std::move(envelope).take_error();
  return opened_text(*key, *envelope);
}

Result<json> encrypt_at_rest(const Args& args, CoreState& state) {
  return with_identity(state, [&](const Identity& identity) -> Result<json> {
    auto plaintext = secret_from_hex(args.text("plaintextHex"));
    if (!plaintext) return fail("invalid plaintext hex: " + plaintext.error());
    return sealed_hex(at_rest_key(identity), plaintext->view());
  });
}

Result<json> decrypt_at_rest(const Args& args, CoreState& state) {
  return with_identity(state, [&](const Identity& identity) -> Result<json> {
    std::string ciphertext_hex = args.text("ciphertextHex");
    auto envelope = decode(ciphertext_hex, "invalid ciphertext hex");
    if (!envelope) return std::move(envelope).take_error();
    auto opened = open_envelope(at_rest_key(identity), *envelope);
    if (opened) return to_hex(opened->view());
    // A 32-byte value (64 hex characters) stored before at-rest encryption existed is
    // answered as it is.
    if (ciphertext_hex.size() == 64) return ciphertext_hex;
    return std::move(opened).take_error();
  });
}

}  // namespace

std::vector<Command> crypto_commands() {
  return {
      {"get_x25519_public_key", {}, get_x25519_public_key},
      {"sign_key_exchange", {text("x25519PublicHex")}, sign_key_exchange},
      {"verify_key_exchange",
       {text("senderEd25519PubHex"), text("x25519PublicHex"), text("signatureHex")},
       verify_key_exchange},
      {"encrypt_for_peer",
       {text("remoteX25519PublicHex"), text("remotePeerId"), text("plaintext")},
       encrypt_for_peer},
      {"decrypt_from_peer",
       {text("remoteX25519PublicHex"), text("remotePeerId"), text("ciphertextHex")},
       decrypt_from_peer},
      {"generate_group_key", {}, generate_group_key_command},
      {"encrypt_group_message", {text("keyHex"), text("plaintext")}, encrypt_group_message},
      {"decrypt_group_message", {text("keyHex"), text("ciphertextHex")}, decrypt_group_message},
      {"encrypt_at_rest", {text("plaintextHex")}, encrypt_at_rest},
      {"decrypt_at_rest", {text("ciphertextHex")}, decrypt_at_rest},
  };
}

}  // namespace kelvoran
