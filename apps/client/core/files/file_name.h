#pragma once

#include <string>
#include <string_view>

namespace kelvoran {

// The longest name, in bytes of UTF-8, that a received file is saved under.
inline constexpr size_t kMaxFileNameBytes = 200;

// A received file's name made safe to show and to save: NUL, control (C0, DEL, C1) and
// bidirectional-control characters, path separators and a leading "." become "_" (a peer
// must not hide a file, reorder what the user reads or name a folder), invalid UTF-8 becomes
// U+FFFD, and a name over kMaxFileNameBytes is shortened at a character boundary keeping
// its extension. The empty name becomes "_". The web layer applies the same rules.
std::string safe_file_name(std::string_view name);

// `name` with " ({number})" before its extension ("a.txt" → "a (2).txt", "notes" →
// "notes (2)"), its stem shortened so that it stays within kMaxFileNameBytes.
// REQUIRES: `name` is valid UTF-8 (as safe_file_name answers).
std::string numbered_file_name(std::string_view name, unsigned number);

}  // namespace kelvoran
