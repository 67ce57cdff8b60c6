#pragma once

#include <cstdint>
#include <filesystem>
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

// The visible entries of the directory at `real`, one level deep: directories first, then by
// lower-cased name; equal keys keep the file system's order. Entry paths join `listed` (the
// directory as the caller named it) with each name. Any failing entry fails the whole
// listing.
Result<std::vector<FileEntry>> list_directory(const std::string& listed,
                                              const std::filesystem::path& real);

// Up to min(length, kMaxChunkBytes) bytes from `offset`, read with one read: fewer at the
// end of the file, none at or past it.
Result<std::vector<unsigned char>> read_file_chunk(const std::string& path, uint64_t offset,
                                                   uint64_t length);

// The desktop directory as text, or "could not determine desktop directory".
Result<std::string> downloads_dir();

// Writes `data` to `path`, which must resolve to a place inside the desktop directory,
// through a temporary file beside the target (hidden, with a random name of its own, so
// that no file of the user's is touched and two saves never share one) that is flushed to
// storage and then renamed over it. The file gets the user's usual mode
// (user_file_mode()). Missing parents inside the desktop are created first.
Status save_file(const std::string& path, const std::vector<unsigned char>& data);

}  // namespace kelvoran
