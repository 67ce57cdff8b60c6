#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvoran {

// A place the user chose: one file (which need not exist yet: a save dialog's pick), or a
// folder with everything below it. Paths are resolved (see resolve_path).
struct PathGrant {
  std::filesystem::path path;
  bool is_folder = false;
};

inline constexpr const char* kNulInPath = "path contains a NUL character";

// "path contains a NUL character" when the text has one: the operating system would end
// the path there and act on another file than the one named.
Status check_path_text(std::string_view text);

// Where a path really leads: for an existing path its canonical form (links followed,
// "." and ".." gone); for a missing one the canonical form of its deepest existing
// ancestor joined with the rest, lexically normalised. Relative paths start at the current
// directory. nullopt for the empty path.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// The grant for a path picked in a dialog: a folder when it is an existing directory, else
// one file. nullopt when the text names nothing usable (empty, or with a NUL).
std::optional<PathGrant> grant_for_pick(std::string_view text);

// Whether a resolved path lies in a grant: it is a granted file, or a granted folder or
// anything below one.
bool is_granted(const std::filesystem::path& resolved, const std::vector<PathGrant>& grants);

inline constexpr const char* kNotChosenPrefix = "path not chosen by the user: ";

// The resolved path of `text` when it lies in one of `grants`, else
// "path not chosen by the user: {text}" (or the NUL text). Callers act on the resolved path,
// never on `text` again, so that what was checked is what is used.
Result<std::filesystem::path> chosen_path(const std::string& text,
                                          const std::vector<PathGrant>& grants);

}  // namespace kelvoran
