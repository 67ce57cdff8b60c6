#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "commands/core_state.h"
#include "test_support.h"

namespace kelvoran::testing {

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A home directory of its own whose desktop is the downloads directory, a folder outside it,
// and no database: the file commands need none. Only the downloads directory is granted.
class DownloadsFixture : public ::testing::Test {
 protected:
  DownloadsFixture()
      : home_(root_.path() / "home"),
        home_env_("HOME", home_.string()),
        config_env_("XDG_CONFIG_HOME", std::nullopt) {
    std::filesystem::create_directories(home_ / "Desktop");
    std::filesystem::create_directories(root_.path() / "outside");
  }

  // Resolved, as the commands answer paths.
  std::filesystem::path downloads() const { return std::filesystem::canonical(home_ / "Desktop"); }
  std::filesystem::path outside() const {
    return std::filesystem::canonical(root_.path() / "outside");
  }

  json call(std::string_view command, const json& args = json::object()) {
    return call_ok(state_, command, args);
  }
  std::string call_error(std::string_view command, const json& args) {
    return call_fails(state_, command, args);
  }

  TempDir root_;
  std::filesystem::path home_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  CoreState state_;
};

}  // namespace kelvoran::testing
