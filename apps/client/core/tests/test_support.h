#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "commands/core_state.h"

namespace kelvoran::testing {

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvoran-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The value of a call that must succeed.
inline json call_ok(CoreState& state, std::string_view command, const json& args) {
  auto result = dispatch(state, command, args);
  EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? result.value() : json();
}

// The error text of a call that must fail.
inline std::string call_fails(CoreState& state, std::string_view command, const json& args) {
  auto result = dispatch(state, command, args);
  EXPECT_FALSE(result.ok()) << command << " unexpectedly answered " << result.value().dump();
  return result.ok() ? "" : result.error();
}

}  // namespace kelvoran::testing
