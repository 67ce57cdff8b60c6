/*
 * Declares the parsed command-line options, the parser, and the usage text that goes out with a
 * parse error.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kelvoran {

struct CliOptions {
  // Unset unless a data directory was given; when several are given, the last one wins.
  std::optional<std::filesystem::path> data_dir;
  bool list = false;
};

// Parses `--data-dir DIR`, `--data-dir=DIR`, `--list` and `--help`.
Result<CliOptions> parse_cli_options(const std::vector<std::string>& args);

inline constexpr const char* kCliUsage =
    "usage: kelvoran-cli [--data-dir DIR] [--list]\n"
    "Runs the core's setup on the data directory, then reads one JSON call per line,\n"
    "{\"cmd\": NAME, \"args\": {...}}, and prints one answer per line.\n";

}  // namespace kelvoran
