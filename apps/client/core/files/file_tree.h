#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace kelvoran {

// How deep below the listed folder a tree listing looks.
inline constexpr int kMaxTreeDepth = 32;
inline constexpr uint64_t kMaxTreeFiles = 100000;

struct TreeFile {
  std::string rel_path;  // from the listed folder, "/"-separated
  std::string path;      // the listed folder joined with rel_path
  uint64_t size = 0;
};

struct FileTree {
  std::vector<TreeFile> files;  // sorted by rel_path, bytewise
  // Something was left out: more than the files asked for, or folders deeper than
  // kMaxTreeDepth.
  bool truncated = false;
};

// The regular files below the folder `root` (resolved), at most `max_files` of them.
// Symbolic links are never followed (so no loop and no way out of the folder), hidden
// entries (a leading ".") and everything below them are skipped, as are names that are
// not UTF-8 (no text could name them again) and folders that cannot be read. Fails only when
// `root` itself cannot be read: "failed to read directory: {reason}".
Result<FileTree> list_tree(const std::filesystem::path& root, uint64_t max_files);

}  // namespace kelvoran
