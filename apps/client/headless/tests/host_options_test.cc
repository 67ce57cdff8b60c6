// The command line of kelvoran-headless, for the options of a mailbox device.
#include "host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoran::headless {
namespace {

TEST(HostOptions, ReadsThePasswordFileAndTheBrowser) {
  // Both "--browser=value" and "--browser value" forms are accepted.
  auto options = parse_host_options({"--data-dir", "/d", "--password-file", "/p/pw",
                                     "--browser=/usr/bin/chromium", "--port", "0"},
                                    "/web");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->password_file, std::filesystem::path("/p/pw"));
  EXPECT_EQ(options->browser, std::filesystem::path("/usr/bin/chromium"));

  // Both are optional: a plain host has neither.
  auto plain = parse_host_options({"--data-dir", "/d"}, "/web");
  ASSERT_TRUE(plain) << plain.error();
  // Options that are not given stay empty optionals rather than empty paths.
  EXPECT_FALSE(plain->password_file);
  EXPECT_FALSE(plain->browser);

  // A password file alone unlocks a host that a person's own browser then opens.
  auto unlocked = parse_host_options({"--data-dir", "/d", "--password-file", "/p/pw"}, "/web");
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_FALSE(unlocked->browser);
}

TEST(HostOptions, RefusesIncompleteMailboxOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // A flag at the end with no value fails with "needs a value", while "--flag=" with nothing after
  // it fails with "needs a file" or "needs a program". --browser without --password-file is
  // refused even though its value is well formed.
  for (const Case& c : {
           // Every case but the last passes --data-dir, so each one fails on its own rule; the
           // last fails on the missing --data-dir even though its password file is complete.
           Case{{"--data-dir", "/d", "--browser", "/usr/bin/chromium"},
                "--browser needs --password-file"},
           Case{{"--data-dir", "/d", "--password-file"}, "--password-file needs a value"},
           Case{{"--data-dir", "/d", "--password-file", "/p", "--browser"},
                "--browser needs a value"},
           Case{{"--data-dir", "/d", "--password-file="}, "--password-file needs a file"},
           Case{{"--data-dir", "/d", "--password-file", "/p", "--browser="},
                "--browser needs a program"},
           Case{{"--password-file", "/p"}, "--data-dir is required"},
       }) {
    auto options = parse_host_options(c.args, "/web");
    ASSERT_FALSE(options) << c.error;
    EXPECT_EQ(options.error(), c.error);
  }
}

TEST(HostOptions, TakesATestUpdateServerOnlyOnLoopbackAndWhole) {
  auto options =
      parse_host_options({"--data-dir", "/d", "--update-endpoint", "http://127.0.0.1:9/r.json",
                          "--update-pubkey", "KEY", "--update-install-dir", "/i"},
                         "/web");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->update_endpoint, "http://127.0.0.1:9/r.json");
  EXPECT_EQ(options->update_pubkey, "KEY");
  EXPECT_EQ(options->update_install_dir, "/i");
  // Without the update flags the endpoint stays empty.
  EXPECT_FALSE(parse_host_options({"--data-dir", "/d"}, "/web")->update_endpoint);

  const std::string loopback_only =
      "--update-endpoint needs an http://127.0.0.1 or http://localhost URL";
  const std::string together =
      "--update-endpoint, --update-pubkey and --update-install-dir go together";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : {
           // The first two cases give only an endpoint and still get the loopback error, not the
           // "together" one, so the URL is judged before the three flags are checked as a set. An
           // https URL and a non-loopback http address are both refused.
           Case{{"--update-endpoint", "https://updates.example.org/r.json"}, loopback_only},
           Case{{"--update-endpoint", "http://10.0.0.1/r.json"}, loopback_only},
           Case{{"--update-endpoint", "http://127.0.0.1/r.json"}, together},
           Case{{"--update-pubkey", "KEY", "--update-install-dir", "/i"}, together},
       }) {
    // Each case is prefixed with --data-dir /d, so the refusal comes from the update flags and not
    // from a missing data directory.
    std::vector<std::string> args = {"--data-dir", "/d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto refused = parse_host_options(args, "/web");
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
  }
}

}  // namespace
}  // namespace kelvoran::headless
