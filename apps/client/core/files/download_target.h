#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace kelvoran {

// Where a finished download goes: a resolved folder inside the downloads directory (or that
// directory itself) and a safe name (safe_file_name) for the file in it.
struct DownloadTarget {
  std::filesystem::path folder;
  std::string name;
};

// Checks `path_text` the way save_file does: no NUL, a file name, and a parent that
// resolves to the downloads directory or a place inside it — checked on the planned path
// before any missing folder is made, and again on the real one after. Missing folders are
// then created with the process's usual mode. Errors as save_file's ("path escapes allowed
// directory: {resolved path}", "failed to create dirs: {reason}", ...).
Result<DownloadTarget> prepare_download_target(const std::string& path_text);

}  // namespace kelvoran
