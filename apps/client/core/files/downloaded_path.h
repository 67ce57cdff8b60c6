#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace kelvoran {

inline constexpr const char* kOutsideDownloadsPrefix = "not in the downloads directory: ";

// The resolved form of `text` when it names an existing file or folder strictly inside the
// downloads (desktop) directory, links followed — the same scope as the asset scheme.
// Errors: the NUL text, "could not determine desktop directory",
// "not in the downloads directory: {text}" (also for a path that does not exist). Callers
// act on the resolved path, never on `text` again.
Result<std::filesystem::path> downloaded_path(const std::string& text);

}  // namespace kelvoran
