#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/setup.h"
#include "base/secret.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "identity/identity.h"
#include "test_support.h"

namespace kelvoran::testing {

// A core on its own temporary data directory, for the identity, crypto and contact
// commands. The database is opened only by fixtures that ask for it.
class IdentityFixture : public ::testing::Test {
 protected:
  IdentityFixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvoran-identity-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    state_.data_dir_override = dir_;
  }
  ~IdentityFixture() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void open_database() {
    ::testing::internal::CaptureStdout();
    Status setup = run_setup(state_, {});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(setup.ok()) << setup.error();
  }

  // Unlocks an identity built straight from 32 bytes of `fill`, without Argon2.
  void hold_identity(unsigned char fill) {
    SecretKey secret(Bytes(32, fill));
    **state_.identity.lock() = Identity::from_secret_bytes(secret.fixed());
  }

  // The value of a call that must succeed.
  json call(std::string_view command, const json& args = json::object()) {
    return call_ok(state_, command, args);
  }

  // The error text of a call that must fail.
  std::string call_error(std::string_view command, const json& args = json::object()) {
    return call_fails(state_, command, args);
  }

  // Poisons the identity lock the way a failing command would.
  void poison_identity_lock() {
    try {
      auto guard = state_.identity.lock();
      throw std::runtime_error("failure while holding the identity");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state_.identity.poisoned());
  }

  std::filesystem::path dir_;
  CoreState state_;
};

}  // namespace kelvoran::testing
