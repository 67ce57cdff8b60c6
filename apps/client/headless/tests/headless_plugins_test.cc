/*
 * Tests the opener plug-in of HeadlessPlugins under a temporary HOME whose Desktop directory
 * serves as the downloads directory. The fixture builds that tree and points HOME at it. Its call
 * helper captures standard error around plugins_.call, so each test gets both the answer and the
 * log line the command wrote. Opening and revealing a file inside Desktop log its canonical path.
 * Every path that resolves outside Desktop, and Desktop itself, is refused with an error and an
 * empty log.
 */
#include "headless_plugins.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kelvoran::headless {
namespace {

namespace fs = std::filesystem;

// A home of its own whose desktop is the downloads directory, with one file inside and one
// outside.
class OpenerTest : public ::testing::Test {
 protected:
  OpenerTest() {
    // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a writable array rather
    // than a string literal.
    char pattern[] = "/tmp/kelvoran-opener-XXXXXX";
    root_ = fs::path(mkdtemp(pattern));
    // The previous HOME is kept only when one was set; the destructor restores it from here.
    if (const char* home = getenv("HOME")) old_home_ = home;
    setenv("HOME", root_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(root_ / "Desktop" / "sub");
    // One byte is enough: the file only has to exist so that fs::canonical can resolve it.
    std::ofstream(root_ / "Desktop" / "sub" / "photo.png") << "x";
    // This file sits beside Desktop rather than inside it, and is the target the refusal test
    // tries to reach.
    std::ofstream(root_ / "secret.txt") << "x";
  }
  ~OpenerTest() override {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    fs::remove_all(root_);
  }

  // The answer and what was written to standard error meanwhile.
  std::pair<Result<json>, std::string> call(const char* command, const json& args) {
    ::testing::internal::CaptureStderr();
    // An empty optional means the command was not taken as a plug-in command at all.
    std::optional<Result<json>> answer = plugins_.call(command, args);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answer.has_value());
    // On an empty answer a failing Result is built, so callers can still destructure the pair; the
    // EXPECT above has already failed the test.
    return {answer ? std::move(*answer) : Result<json>(fail("not a plug-in")), log};
  }

  fs::path root_;
  std::optional<std::string> old_home_;
  // Any call of the second constructor argument fails the test, so no opener command may end the
  // process.
  HeadlessPlugins plugins_{{}, [](int) { FAIL() << "the process must not end"; }};
};

TEST_F(OpenerTest, LogsOpenAndRevealOfDownloadedFiles) {
  const fs::path photo = fs::canonical(root_ / "Desktop" / "sub" / "photo.png");
  auto [opened, open_log] = call("plugin:opener|open_path", {{"path", photo.string()}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value(), nullptr);
  // The log is exactly one line naming the canonical path, which is why photo was resolved with
  // fs::canonical above.
  EXPECT_EQ(open_log, "open " + photo.string() + "\n");

  // The "sub/../sub" detour must still log the canonical path, so reveal resolves the path before
  // it logs.
  auto [revealed, reveal_log] = call("plugin:opener|reveal_path",
                                     {{"path", (root_ / "Desktop/sub/../sub/photo.png").string()}});
  ASSERT_TRUE(revealed.ok()) << revealed.error();
  EXPECT_EQ(reveal_log, "reveal " + photo.string() + "\n");
}

TEST_F(OpenerTest, RefusesPathsOutsideTheDownloadsDirectory) {
  // The link lies inside Desktop but points at secret.txt, so the check has to follow links rather
  // than compare the text of the path.
  fs::create_symlink(root_ / "secret.txt", root_ / "Desktop" / "link.txt");
  const std::string outside = (root_ / "secret.txt").string();
  const std::string through_link = (root_ / "Desktop" / "link.txt").string();
  const std::string desktop = (root_ / "Desktop").string();
  const std::string dotted = (root_ / "Desktop" / ".." / "secret.txt").string();
  // Four paths times two commands gives eight refusals. Each error quotes the path as it was
  // given, not as it resolves.
  for (const std::string& path : {outside, through_link, desktop, dotted}) {
    for (const char* command : {"plugin:opener|open_path", "plugin:opener|reveal_path"}) {
      auto [answer, log] = call(command, {{"path", path}});
      ASSERT_FALSE(answer.ok()) << command << " " << path;
      EXPECT_EQ(answer.error(), "not in the downloads directory: " + path);
      EXPECT_EQ(log, "");
    }
  }
  // With no "path" key the command fails on the missing key before any directory check.
  auto [missing, log] = call("plugin:opener|open_path", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command plugin:opener|open_path missing required key path");
}

}  // namespace
}  // namespace kelvoran::headless
