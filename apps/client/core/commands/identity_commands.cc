// The identity lifecycle: set-up, unlock, conversions of older storage forms, rotation,
// reset, and the identity's public information.
//
// Lock discipline: set-up, unlock and migration run Argon2 before taking the identity lock
// and hold it only to store the result; rotation holds it across both of its Argon2 runs, so
// every cryptographic command waits while an identity is being replaced.
#include "base/hex.h"
#include "base/secret.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "identity/credential.h"
#include "identity/identity.h"
#include "identity/storage.h"

namespace kelvoran {
namespace {

// Wipes a password copied out of a command's arguments when the command returns.
class PasswordWipe {
 public:
  // Holds a reference, so the wiper must be declared after the string it guards; it is then
  // destroyed first and wipes on every return path.
  explicit PasswordWipe(std::string& password) : password_(password) {}
  ~PasswordWipe() { wipe_text(password_); }
  PasswordWipe(const PasswordWipe&) = delete;
  PasswordWipe& operator=(const PasswordWipe&) = delete;

 private:
  std::string& password_;
};

// Puts `identity` into the state; the identity held before (if any) is wiped as it goes.
Status store_identity(CoreState& state, IdentityPtr identity) {
  // The assignment happens under the identity lock, so readers such as is_unlocked see either the
  // old identity or the new one.
  auto guard = state.identity.lock();
  if (!guard) return std::move(guard).take_error();
  **guard = std::move(identity);
  return ok_status();
}

// Converts a wrapped-key identity to the current form when `username` and `password` derive
// it: writes the username and verifier, then deletes the wrapped key. An identity whose
// secret was once random matches no username, and then nothing is written.
Status convert_if_derivable(const IdentityFiles& files, const Identity& identity,
                            const std::string& username, const std::string& password) {
  // Runs the full derivation. A derivation failure is returned, but a public-key mismatch counts
  // as success with nothing written.
  auto derived = derive_identity(username, password);
  if (!derived) return std::move(derived).take_error();
  if ((*derived)->public_key() != identity.public_key()) return ok_status();
  if (Status s = files.save_username_and_verifier(username, identity.verifier()); !s) return s;
  // The result of removal is not checked. Once the username and verifier are saved, later unlocks
  // take the stored-username branch.
  files.remove_encrypted_identity();
  return ok_status();
}

// Any of the three storage forms counts as an identity: a stored username, a wrapped key, or a
// plaintext file.
Result<json> has_identity(const Args&, CoreState& state) {
  IdentityFiles files(state.data_dir());
  return files.load_username().has_value() || files.encrypted_identity_exists() ||
         files.plaintext_identity_exists();
}

Result<json> has_stored_username(const Args&, CoreState& state) {
  return IdentityFiles(state.data_dir()).load_username().has_value();
}

// True only when the plaintext form is the sole one present.
Result<json> needs_migration(const Args&, CoreState& state) {
  IdentityFiles files(state.data_dir());
  return files.plaintext_identity_exists() && !files.encrypted_identity_exists() &&
         !files.load_username().has_value();
}

// Reports whether an identity is held in memory, not whether one exists on disk.
Result<json> is_unlocked(const Args&, CoreState& state) {
  auto guard = state.identity.lock();
  if (!guard) return std::move(guard).take_error();
  return **guard != nullptr;
}

// Order: derive, write the username and verifier, write the display name, then store in memory. A
// failure at a later step returns its error with the earlier writes left in place.
Result<json> setup_identity(const Args& args, CoreState& state) {
  std::string username = args.text("username");
  auto identity = derive_identity(username, args.text("password"));
  if (!identity) return std::move(identity).take_error();
  IdentityFiles files(state.data_dir());
  if (Status s = files.save_username_and_verifier(username, (*identity)->verifier()); !s) {
    return std::move(s).take_error();
  }
  if (Status s = files.save_display_name(args.text("displayName")); !s) {
    return std::move(s).take_error();
  }
  if (Status s = store_identity(state, std::move(*identity)); !s) return std::move(s).take_error();
  return nullptr;
}

// The password is wiped by `wipe` when any branch below returns.
Result<json> unlock_identity(const Args& args, CoreState& state) {
  std::string password = args.text("password");
  PasswordWipe wipe(password);
  std::optional<std::string> username = args.text_or_null("username");
  IdentityFiles files(state.data_dir());

  // A username given by the caller overrides the stored one for derivation. The verifier check
  // runs before the username comparison.
  if (std::optional<std::string> stored = files.load_username()) {
    auto identity = derive_identity(username ? *username : *stored, password);
    if (!identity) return std::move(identity).take_error();
    auto matches = files.verify_identity((*identity)->verifier());
    if (!matches) return std::move(matches).take_error();
    if (!*matches) return fail("Wrong password");
    if (username && *username != *stored) return fail("Wrong username");
    if (Status s = store_identity(state, std::move(*identity)); !s) {
      return std::move(s).take_error();
    }
    return nullptr;
  }

  // Unwrapping with the password recovers the secret. Conversion is attempted only when a username
  // was given.
  if (files.encrypted_identity_exists()) {
    auto secret = files.load_identity_encrypted(password);
    if (!secret) return std::move(secret).take_error();
    IdentityPtr identity = Identity::from_secret_bytes(secret->fixed());
    if (username) {
      if (Status s = convert_if_derivable(files, *identity, *username, password); !s) {
        return std::move(s).take_error();
      }
    }
    if (Status s = store_identity(state, std::move(identity)); !s) {
      return std::move(s).take_error();
    }
    return nullptr;
  }

  // Reached when neither a stored username nor a wrapped key exists, including when only a
  // plaintext file is present.
  return fail("No identity found");
}

// The plaintext secret is moved into protected storage with the password. It is then converted as
// in unlock_identity when a username is supplied.
Result<json> migrate_identity(const Args& args, CoreState& state) {
  std::string password = args.text("password");
  std::optional<std::string> username = args.text_or_null("username");
  IdentityFiles files(state.data_dir());
  auto secret = files.migrate_plaintext_identity(password);
  if (!secret) return std::move(secret).take_error();
  IdentityPtr identity = Identity::from_secret_bytes(secret->fixed());
  if (username) {
    if (Status s = convert_if_derivable(files, *identity, *username, password); !s) {
      return std::move(s).take_error();
    }
  }
  if (Status s = store_identity(state, std::move(identity)); !s) return std::move(s).take_error();
  return nullptr;
}

// The identity lock is held from here to the end, so the proof, the new derivation and the swap
// happen with no other command using the identity.
Result<json> rotate_identity(const Args& args, CoreState& state) {
  std::string current_password = args.text("currentPassword");
  std::string new_username = args.text("newUsername");
  IdentityFiles files(state.data_dir());

  auto guard = state.identity.lock();
  if (!guard) return std::move(guard).take_error();
  IdentityPtr& held = **guard;
  if (!held) return fail("Not unlocked");

  // Prove the current password against whatever form the identity is stored in.
  if (std::optional<std::string> stored = files.load_username()) {
    // With a stored username, the proof re-derives from it and compares public keys with the held
    // identity.
    auto proof = derive_identity(*stored, current_password);
    if (!proof) return std::move(proof).take_error();
    if ((*proof)->public_key() != held->public_key()) return fail("Wrong password");
  } else if (files.encrypted_identity_exists()) {
    // The unwrapped secret is not used further; a successful unwrap is the proof.
    auto unwrapped = files.load_identity_encrypted(current_password);
    if (!unwrapped) return std::move(unwrapped).take_error();
  } else {
    return fail("No identity to rotate");
  }

  auto next = derive_identity(new_username, args.text("newPassword"));
  if (!next) return std::move(next).take_error();
  // The old identity signs the new public key, linking the two keys in the answer.
  Signature signature = held->sign((*next)->public_key());
  if (Status s = files.save_username_and_verifier(new_username, (*next)->verifier()); !s) {
    return std::move(s).take_error();
  }
  // The result of removal is not checked. The new username and verifier already stand, so unlock
  // uses the derived form next time.
  files.remove_encrypted_identity();

  json answer;
  answer["old_public_key"] = held->peer_id();
  answer["new_public_key"] = (*next)->peer_id();
  answer["signature"] = to_hex(signature);
  // The lock is still held, so no command sees a moment without an identity.
  held = std::move(*next);
  return answer;
}

// Files are cleared before memory. Storing null wipes the held identity.
Result<json> reset_identity(const Args&, CoreState& state) {
  IdentityFiles(state.data_dir()).clear_all_identity_files();
  if (Status s = store_identity(state, nullptr); !s) return std::move(s).take_error();
  return nullptr;
}

Result<json> get_identity_info(const Args&, CoreState& state) {
  auto guard = state.identity.lock();
  if (!guard) return std::move(guard).take_error();
  const IdentityPtr& identity = **guard;
  if (!identity) return fail("No identity loaded");
  json info;
  info["public_key"] = identity->peer_id();
  info["fingerprint"] = identity->fingerprint();
  // The display name is read from the files on each call, not kept in memory.
  info["display_name"] = IdentityFiles(state.data_dir()).load_display_name();
  return info;
}

Result<json> update_display_name(const Args& args, CoreState& state) {
  // Writes only the file; the display name is not held in memory.
  if (Status s = IdentityFiles(state.data_dir()).save_display_name(args.text("displayName")); !s) {
    return std::move(s).take_error();
  }
  return nullptr;
}

}  // namespace

// username is optional only for unlock_identity and migrate_identity.
std::vector<Command> identity_commands() {
  return {
      {"has_identity", {}, has_identity},
      {"has_stored_username", {}, has_stored_username},
      {"needs_migration", {}, needs_migration},
      {"is_unlocked", {}, is_unlocked},
      {"setup_identity", {text("username"), text("password"), text("displayName")}, setup_identity},
      {"unlock_identity", {text("password"), text_or_null("username")}, unlock_identity},
      {"migrate_identity", {text("password"), text_or_null("username")}, migrate_identity},
      {"rotate_identity",
       {text("currentPassword"), text("newUsername"), text("newPassword")},
       rotate_identity},
      {"reset_identity", {}, reset_identity},
      {"get_identity_info", {}, get_identity_info},
      {"update_display_name", {text("displayName")}, update_display_name},
  };
}

}  // namespace kelvoran
