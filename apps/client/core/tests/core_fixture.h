#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/setup.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "test_support.h"

namespace kelvoran::testing {

// A core set up on a temporary data directory, without the replication extension unless a
// test names it.
class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir_override = dir_.path();
    ::testing::internal::CaptureStdout();
    Status setup = run_setup(state_, extension_candidates());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(setup.ok()) << setup.error();
  }

  virtual std::vector<std::filesystem::path> extension_candidates() { return {}; }

  // The value of a call that must succeed.
  json call(std::string_view command, const json& args = json::object()) {
    return call_ok(state_, command, args);
  }

  // The error text of a call that must fail.
  std::string call_error(std::string_view command, const json& args = json::object()) {
    return call_fails(state_, command, args);
  }

  std::filesystem::path db_path() const { return dir_.path() / kDatabaseFile; }

  TempDir dir_;
  CoreState state_;
};

}  // namespace kelvoran::testing
