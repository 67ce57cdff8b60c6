/*
 * Reads whole files and records a folder tree as a map from each path under the root to its mode
 * and, for regular files, its bytes. Two snapshots are then equal only if nothing under the root
 * was added, removed, re-moded or rewritten.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>

namespace kelvoran::updater {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry under a folder with its kind, mode and content, to show that nothing changed.
struct TreeSnapshot {
  std::map<std::string, std::string> entries;

  static TreeSnapshot of(const std::filesystem::path& root) {
    TreeSnapshot snapshot;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      // The value is the decimal st_mode from lstat, which describes a link itself, then a colon
      // and, for regular files only, the bytes.
      std::string value = std::to_string(info.st_mode) + ":";
      if (S_ISREG(info.st_mode)) value += read_file(entry.path());
      snapshot.entries[entry.path().lexically_relative(root).string()] = value;
    }
    return snapshot;
  }
  bool operator==(const TreeSnapshot& other) const { return entries == other.entries; }
};

inline std::ostream& operator<<(std::ostream& out, const TreeSnapshot& snapshot) {
  // Prints only paths and value sizes, to keep test failure messages short.
  for (const auto& [path, value] : snapshot.entries) out << path << " (" << value.size() << ") ";
  return out;
}

}  // namespace kelvoran::updater
