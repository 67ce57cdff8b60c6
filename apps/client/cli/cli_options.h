#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kelvoran {

struct CliOptions {
  std::optional<std::filesystem::path> data_dir;
  // Folders the calls may read and write besides the downloads directory (scripts have no
  // dialog to pick with).
  std::vector<std::filesystem::path> allowed_paths;
  bool list = false;
};

// Parses `--data-dir DIR`, `--data-dir=DIR`, `--allow-path DIR` (repeatable),
// `--allow-path=DIR` and `--list`.
Result<CliOptions> parse_cli_options(const std::vector<std::string>& args);

inline constexpr const char* kCliUsage =
    "usage: kelvoran-cli [--data-dir DIR] [--allow-path DIR]... [--list]\n"
    "Runs the core's setup on the data directory, then reads one JSON call per line,\n"
    "{\"cmd\": NAME, \"args\": {...}}, and prints one answer per line.\n"
    "Commands read and write paths only inside the downloads directory and the folders\n"
    "given with --allow-path.\n";

}  // namespace kelvoran
