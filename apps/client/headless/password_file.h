#pragma once

#include <cstddef>
#include <filesystem>

#include "base/result.h"
#include "base/secret.h"

namespace kelvoran::headless {

// The longest password a password file may hold, in bytes.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The password on the first line of `path`, without its line ending ("\n" or "\r\n"), in a
// buffer that is wiped when released. The file is refused unless it is a regular file owned
// by this process's user that neither group nor others may read or write: a password left
// open to other users is already lost, and a mailbox should not run on it. Nothing read from
// the file appears in an error text.
Result<SecretBuffer> read_password_file(const std::filesystem::path& path);

}  // namespace kelvoran::headless
