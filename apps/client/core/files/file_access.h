#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace kelvoran {

// The most one read_file_chunk call reads.
inline constexpr uint64_t kMaxChunkBytes = 262144;

// One entry of a directory listing.
struct FileEntry {
  std::string name;
  uint64_t size = 0;  // the entry's own length: links and directories are not followed
  bool is_dir = false;
  std::string path;  // the listed path joined with `name`

  json to_json() const;
};

// The visible entries of one directory, one level deep: directories first, then by
// lower-cased name; equal keys keep the file system's order. Any failing entry fails the
// whole listing.
Result<std::vector<FileEntry>> list_directory(const std::string& path);

// Up to min(length, kMaxChunkBytes) bytes from `offset`, read with one read: fewer at the
// end of the file, none at or past it.
Result<std::vector<unsigned char>> read_file_chunk(const std::string& path, uint64_t offset,
                                                   uint64_t length);

// The desktop directory as text, or "could not determine desktop directory".
Result<std::string> downloads_dir();

// Writes `data` to `path`, which must resolve to a place inside the desktop directory,
// through a temporary file beside the target that is flushed to storage and then renamed
// over it. Parent directories of `path` are created first, before any check.
Status save_file(const std::string& path, const std::vector<unsigned char>& data);

}  // namespace kelvoran
