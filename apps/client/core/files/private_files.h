#pragma once

#include <sys/types.h>

#include <filesystem>

#include "base/result.h"

namespace kelvoran {

// What the core and the hosts keep in the data directory is the user's alone: the directory
// is 0700 and every file in it 0600 (the password verifier and the database included).
inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `dir` (missing parents get the usual mode) and makes `dir` itself 0700.
// Failures: "{reason}" from the operating system.
Status create_private_dir(const std::filesystem::path& dir);

// Takes every group and other permission away from `dir` and everything below it, not
// following links, so that an installation made before these modes becomes private.
// Answers how many entries had to change; entries that cannot be changed are skipped.
int tighten_private_tree(const std::filesystem::path& dir);

// Creates `path` empty with mode 0600 when it does not exist yet (SQLite then gives its
// -wal and -shm files the database file's mode).
Status create_private_file(const std::filesystem::path& path);

// For a host's main(), before any thread starts: remembers the user's umask and sets 077,
// so that whatever the process (and the libraries it hosts, such as a web view's profile)
// creates is private unless it asks for another mode.
void use_private_umask();

// The mode for a file saved for the user: 0666 less the user's usual umask (the one
// before use_private_umask), never with an execute bit.
mode_t user_file_mode();

}  // namespace kelvoran
