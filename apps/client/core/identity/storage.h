#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/secret.h"
#include "identity/identity_state.h"

namespace kelvoran {

// The identity files of a data directory. A current identity stores no key at all: only its
// username and verifier, from which an unlock recreates and checks the keys. Two older forms
// are read and converted: a password-wrapped secret and, older still, the raw secret.
//
// Writers create the directory (and missing parents) first and write in place; readers never
// create it. Errors carry the operating system's text. File access takes no lock: callers
// never run two identity commands at once.
class IdentityFiles {
 public:
  static constexpr const char* kUsername = "username.txt";
  static constexpr const char* kVerifier = "identity.verifier";
  static constexpr const char* kDisplayName = "display_name.txt";
  static constexpr const char* kEncryptedKey = "identity.key.enc";
  static constexpr const char* kPlaintextKey = "identity.key";

  explicit IdentityFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The stored username, trimmed of surrounding white space; nullopt when the file is
  // missing, unreadable or blank.
  std::optional<std::string> load_username() const;
  Status save_username(const std::string& username) const;
  Status save_verifier(const std::string& verifier) const;
  // Whether the stored verifier (trimmed) is `verifier`; fails when it cannot be read.
  Result<bool> verify_identity(const std::string& verifier) const;

  // The display name exactly as stored; "" when missing or unreadable.
  std::string load_display_name() const;
  Status save_display_name(const std::string& display_name) const;

  // Reads and unwraps the wrapped secret: "failed to read key file: {reason}", then the
  // unwrap texts.
  Result<SecretKey> load_identity_encrypted(const std::string& password) const;
  Status save_identity_encrypted(const SecretKey& secret, const std::string& password) const;
  bool encrypted_identity_exists() const;
  bool plaintext_identity_exists() const;
  // Deletes the wrapped secret, ignoring failure.
  void remove_encrypted_identity() const;

  // Converts the oldest form: reads the raw secret ("failed to read old key: {reason}",
  // "old key file has invalid length"), writes it wrapped under `password`, then deletes the
  // raw file ("failed to remove old key file: {reason}"; the wrapped file stays written).
  Result<SecretKey> migrate_plaintext_identity(const std::string& password) const;

  // Deletes all five files in a fixed order, ignoring failures.
  void clear_all_identity_files() const;

  // The username and verifier of an identity, the current storage form.
  Status save_username_and_verifier(const std::string& username, const std::string& verifier) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path path(const char* name) const { return dir_ / name; }
  Status write(const char* name, ByteView bytes) const;

  std::filesystem::path dir_;
};

}  // namespace kelvoran
