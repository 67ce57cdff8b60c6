#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace kelvoran::updater {

// What an update package may hold: the main executable at its top and files under
// "extensions/", nothing else.
struct PackageLayout {
  std::string executable_name;  // "kelvoran"
  // Bounds on what the archive may unpack to; the package itself is bounded by its download.
  uint64_t max_unpacked_bytes = uint64_t{1} << 30;
  size_t max_entries = 4096;
};

inline constexpr char kExtensionsDir[] = "extensions";

// Unpacks the gzip-compressed ustar archive read through `fd` into `staging`, an empty
// folder the caller made. Every header is read and checked before the first file is
// written: only regular files and folders, relative names without "..", inside the layout,
// each once, within the bounds. The main executable gets mode 0755, every other file 0644,
// folders 0755, whatever the archive says (an archive decides no other file's execute bit).
// What was written under `staging` on failure is the caller's to remove.
//
// Refusals: "package is not a gzip-compressed tar archive", "package archive is damaged",
// "package entry leaves the staging folder", "package entry is not a regular file or
// folder", "package entry has an unusable name", "package entry is not part of an
// installation", "package repeats an entry", "package holds no executable",
// "package holds too many entries", "package unpacks to more than {N} MiB",
// "cannot write the staging folder: {reason}".
Status extract_package(int fd, const std::filesystem::path& staging, const PackageLayout& layout);

}  // namespace kelvoran::updater
