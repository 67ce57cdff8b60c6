#include "identity/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "files/private_files.h"
#include "identity/credential.h"

namespace kelvoran {
namespace {

std::string os_error(int error) { return std::generic_category().message(error); }

ByteView text_bytes(const std::string& text) {
  return ByteView(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Reads a whole file; the error is the operating system's text. The content may be secret:
// callers wipe it.
Status read_file(const std::filesystem::path& path, Bytes& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  Status status = ok_status();
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(static_cast<size_t>(info.st_size));
  unsigned char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = fail(os_error(errno));
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > out.capacity()) {
      // Grow by hand so that a reallocation leaves no unwiped copy behind.
      Bytes larger;
      larger.reserve((out.size() + static_cast<size_t>(n)) * 2);
      larger.assign(out.begin(), out.end());
      wipe_bytes(out);
      out.swap(larger);
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  sodium_memzero(chunk, sizeof chunk);
  ::close(fd);
  if (!status) wipe_bytes(out);
  return status;
}

Result<std::string> read_text(const std::filesystem::path& path) {
  Bytes bytes;
  if (Status s = read_file(path, bytes); !s) return std::move(s).take_error();
  return std::string(bytes.begin(), bytes.end());
}

std::string trim(const std::string& text) {
  constexpr const char* kSpace = " \t\n\v\f\r";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace

Status IdentityFiles::write(const char* name, ByteView bytes) const {
  if (Status s = create_private_dir(dir_); !s) return s;
  // Private however the file came to exist: the verifier allows offline guessing.
  int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(os_error(errno));
  if (::fchmod(fd, kPrivateFileMode) != 0) {
    int saved = errno;
    ::close(fd);
    return fail(os_error(saved));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return fail(os_error(saved));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return ok_status();
}

std::optional<std::string> IdentityFiles::load_username() const {
  auto text = read_text(path(kUsername));
  if (!text) return std::nullopt;
  std::string username = trim(*text);
  if (username.empty()) return std::nullopt;
  return username;
}

Status IdentityFiles::save_username(const std::string& username) const {
  return write(kUsername, text_bytes(username));
}

Status IdentityFiles::save_verifier(const std::string& verifier) const {
  return write(kVerifier, text_bytes(verifier));
}

Status IdentityFiles::save_username_and_verifier(const std::string& username,
                                                 const std::string& verifier) const {
  if (Status s = save_username(username); !s) return s;
  return save_verifier(verifier);
}

Result<bool> IdentityFiles::verify_identity(const std::string& verifier) const {
  auto stored = read_text(path(kVerifier));
  if (!stored) return std::move(stored).take_error();
  return trim(*stored) == verifier;
}

std::string IdentityFiles::load_display_name() const {
  auto text = read_text(path(kDisplayName));
  return text ? *text : std::string();
}

Status IdentityFiles::save_display_name(const std::string& display_name) const {
  return write(kDisplayName, text_bytes(display_name));
}

Result<SecretKey> IdentityFiles::load_identity_encrypted(const std::string& password) const {
  Bytes blob;
  if (Status s = read_file(path(kEncryptedKey), blob); !s) {
    return fail("failed to read key file: " + s.error());
  }
  return decrypt_key(blob, password);
}

Status IdentityFiles::save_identity_encrypted(const SecretKey& secret,
                                              const std::string& password) const {
  auto blob = encrypt_key(secret, password);
  if (!blob) return std::move(blob).take_error();
  return write(kEncryptedKey, *blob);
}

bool IdentityFiles::encrypted_identity_exists() const {
  return metadata_readable(path(kEncryptedKey));
}

bool IdentityFiles::plaintext_identity_exists() const {
  return metadata_readable(path(kPlaintextKey));
}

void IdentityFiles::remove_encrypted_identity() const { remove_quietly(path(kEncryptedKey)); }

Result<SecretKey> IdentityFiles::migrate_plaintext_identity(const std::string& password) const {
  Bytes raw;
  if (Status s = read_file(path(kPlaintextKey), raw); !s) {
    return fail("failed to read old key: " + s.error());
  }
  if (raw.size() != SecretKey::size()) {
    wipe_bytes(raw);
    return fail("old key file has invalid length");
  }
  SecretKey secret(raw);
  wipe_bytes(raw);
  if (Status s = save_identity_encrypted(secret, password); !s) return std::move(s).take_error();
  if (::unlink(path(kPlaintextKey).c_str()) != 0) {
    return fail("failed to remove old key file: " + os_error(errno));
  }
  return secret;
}

void IdentityFiles::clear_all_identity_files() const {
  for (const char* name : {kUsername, kVerifier, kEncryptedKey, kPlaintextKey, kDisplayName}) {
    remove_quietly(path(name));
  }
}

}  // namespace kelvoran
