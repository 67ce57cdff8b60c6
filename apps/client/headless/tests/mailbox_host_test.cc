// kelvoran-headless as a mailbox device: it unlocks from a password file before serving and
// keeps a (fake) browser on its own page.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.h"
#include "commands/core_state.h"
#include "host_process.h"
#include "mailbox_browser.h"

namespace kelvoran::headless {
namespace {

using namespace test_support;
using namespace std::chrono_literals;

// The distinctive fragment "Tr0ub4dor" is searched for in the error output and the host log, to
// check the password is never printed.
constexpr const char* kPassword = "Tr0ub4dor&3 mailbox";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The exit status, in the same form that HostProcess::stop reports it, together with everything
// the run wrote to standard output and standard error.
struct Finished {
  int status;
  std::string out;
  std::string err;
};

// Runs kelvoran-headless to its end; for runs that are refused before they serve.
Finished run_host(const fs::path& scratch, const std::vector<std::string>& extra) {
  // Unlike HostProcess, this passes the test's environment through unchanged and sends both output
  // streams to files, since a refused run prints no URL line to wait for.
  std::vector<std::string> args = {KELVORAN_HEADLESS_BINARY, "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fs::path out = scratch / "run.out";
  fs::path err = scratch / "run.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The child is polled every 20 ms with WNOHANG for up to 60 s, and killed if it is still running
  // after that.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // It served instead of refusing: end it so the test fails instead of hanging.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // A normal exit gives its own code; a death by signal gives 128 plus the signal, so a host
  // killed at the deadline reports 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_text(out),
          read_text(err)};
}

// A data directory whose identity was set up through the core, a private file with its
// password, and a small web build.
class MailboxHost : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreState core;
    core.data_dir_override = data_dir();
    auto made = dispatch(core, "setup_identity",
                         {{"username", "owner"}, {"password", kPassword}, {"displayName", "O"}});
    ASSERT_TRUE(made) << made.error();
    // The newline follows the password, as a person would write the file; only the first line is
    // read.
    password_file_ = password_file(std::string(kPassword) + "\n", "password");
    fs::create_directories(web_root());
    write_file(web_root() / "index.html", "<!doctype html><title>mailbox</title>\n");
  }

  // The mode is applied after writing, so the file's final permissions are exactly `mode` whatever
  // it was created with.
  fs::path password_file(const std::string& content, const std::string& name, mode_t mode = 0600) {
    fs::path path = tree_.path() / name;
    write_file(path, content);
    chmod(path.c_str(), mode);
    return path;
  }

  std::unique_ptr<HostProcess> start(std::vector<std::string> extra,
                                     const HostProcess::Launch& launch = {}) {
    // --web-root goes first, followed by the caller's flags; data_dir and the home directory are
    // added by HostProcess.
    extra.insert(extra.begin(), {"--web-root", web_root().string()});
    return std::make_unique<HostProcess>(data_dir(), tree_.path() / "home", extra, launch);
  }

  fs::path data_dir() const { return tree_.path() / "data"; }
  fs::path web_root() const { return tree_.path() / "web"; }

  TempTree tree_;
  fs::path password_file_;
};

TEST_F(MailboxHost, RefusesCredentialsItCannotTrustWithStatusTwoBeforeServing) {
  const std::string data = data_dir().string();
  const fs::path open_file = password_file(std::string(kPassword) + "\n", "open", 0644);
  const fs::path wrong = password_file("not the password\n", "wrong");
  const fs::path empty_dir = tree_.path() / "empty";
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string error;
  };
  // In each case the host must exit with status 2, write exactly that one line to standard error,
  // and print nothing to standard output. A browser that cannot be started is also refused before
  // anything is served.
  for (const Case& c : {
           Case{"readable by others",
                {"--data-dir", data, "--password-file", open_file.string()},
                "kelvoran-headless: password file " + open_file.string() +
                    " may be read or written by group or others (chmod 600 it)\n"},
           Case{"wrong password",
                {"--data-dir", data, "--password-file", wrong.string()},
                "kelvoran-headless: cannot unlock the identity in " + data + ": Wrong password\n"},
           Case{"no identity",
                {"--data-dir", empty_dir.string(), "--password-file", password_file_.string()},
                "kelvoran-headless: no identity in " + empty_dir.string() + ": set one up first\n"},
           Case{"browser that cannot run",
                {"--data-dir", data, "--password-file", password_file_.string(), "--browser",
                 (tree_.path() / "missing").string()},
                "kelvoran-headless: cannot run browser " + (tree_.path() / "missing").string() +
                    ": No such file or directory\n"},
       }) {
    Finished run = run_host(tree_.path(), c.args);
    EXPECT_EQ(run.status, 2) << c.why;
    EXPECT_EQ(run.err, c.error) << c.why;
    EXPECT_EQ(run.out, "") << c.why;  // no URL: nothing was served
    EXPECT_EQ(run.err.find("Tr0ub4dor"), std::string::npos) << c.why;
  }
  // Only the start of the output is compared, since more text may follow the first line of this
  // usage error.
  Finished usage = run_host(tree_.path(), {"--data-dir", data, "--browser", "/bin/true"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.err.starts_with("kelvoran-headless: --browser needs --password-file\n"))
      << usage.err;
}

// The same data directory is served twice in a row, once with the password file and once without.
// A SIGTERM must end each run with status 0.
TEST_F(MailboxHost, ServesAnUnlockedCore) {
  auto host = start({"--password-file", password_file_.string()});
  auto client = BridgeClient::open(host->port(), "/ipc?token=" + host->token(), host->origin());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->call({{"id", 1}, {"cmd", "is_unlocked"}}), answer(1, true));
  EXPECT_EQ(host->stop(SIGTERM), 0);

  // Without the file the same data directory starts locked, as a desktop does.
  auto locked = start({});
  auto page = BridgeClient::open(locked->port(), "/ipc?token=" + locked->token(), locked->origin());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->call({{"id", 2}, {"cmd", "is_unlocked"}}), answer(2, false));
  EXPECT_EQ(locked->stop(SIGTERM), 0);
}

TEST_F(MailboxHost, KeepsItsBrowserOnItsOwnPageAndEndsItOnSigterm) {
  fs::path script = tree_.path() / "browser.sh";
  const std::string dir = tree_.path().string();
  // The fake browser records its arguments and reads up to 64 KiB from descriptor 3 into "page".
  // On TERM it writes "term" and exits 0. It writes "ready" last, so once that file exists the
  // other two already do.
  write_file(script,
             "#!/bin/sh\n"
             "echo \"$*\" > '" +
                 dir +
                 "/args'\n"
                 "dd bs=65536 count=1 <&3 2>/dev/null > '" +
                 dir +
                 "/page'\n"
                 "trap 'echo term > \"" +
                 dir +
                 "/term\"; exit 0' TERM\n"
                 "echo > '" +
                 dir +
                 "/ready'\n"
                 "while :; do sleep 0.05; done\n");
  chmod(script.c_str(), 0700);
  fs::path log = tree_.path() / "host.log";
  auto host = start({"--password-file", password_file_.string(), "--browser", script.string()},
                    {.log = log});
  // The test waits up to 30 s for the script to signal it has started.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(tree_.path() / "ready") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(fs::exists(tree_.path() / "ready"));

  fs::path profile = data_dir() / kMailboxProfileDir;
  // The browser profile directory inside the data directory must be readable and writable by its
  // owner only.
  EXPECT_EQ(fs::status(profile).permissions(), fs::perms::owner_all);
  std::string args = read_text(tree_.path() / "args");
  EXPECT_NE(args.find("--user-data-dir=" + profile.string()), std::string::npos) << args;
  // The token must not appear in the browser's arguments; the URL that carries it arrives only
  // through descriptor 3.
  EXPECT_EQ(args.find(host->token()), std::string::npos) << args;
  std::string page = read_text(tree_.path() / "page");
  ASSERT_FALSE(page.empty());
  // The message on descriptor 3 ends with a NUL byte, which must be removed before the JSON will
  // parse.
  page.pop_back();  // the message's NUL
  EXPECT_EQ(json::parse(page)["params"]["url"], host->url_line());

  // Stopping the host must also end the browser with TERM, which the "term" file then shows.
  EXPECT_EQ(host->stop(SIGTERM), 0);
  EXPECT_EQ(read_text(tree_.path() / "term"), "term\n");
  std::string logged = read_text(log);
  EXPECT_NE(logged.find("[host] unlocked the identity in " + data_dir().string() + "\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("[browser] started " + script.string()), std::string::npos) << logged;
  EXPECT_NE(logged.find("[browser] stopped (exit code 0)\n"), std::string::npos) << logged;
  // Neither the token nor the password may appear anywhere in the host's log.
  EXPECT_EQ(logged.find(host->token()), std::string::npos);
  EXPECT_EQ(logged.find("Tr0ub4dor"), std::string::npos);
}

}  // namespace
}  // namespace kelvoran::headless
