// The mailbox's browser: started on the host's page through its control pipe, restarted when
// it dies, ended on stop. A shell script stands in for the browser and records what it got.
#include "browser_supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "mailbox_browser.h"

namespace kelvoran::headless {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The token after "#token=" is distinctive on purpose: the tests below search the log for "s3cr3t"
// and the browser's arguments for "token" to show the page address never leaks there.
constexpr const char* kPageUrl = "http://127.0.0.1:4100/#token=s3cr3t-t0ken";

// Reads the whole file as bytes; a file that does not exist yet reads as an empty string, which
// the polling waits treat as "not yet".
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Keeps only lines that end in '\n', so a trailing fragment is dropped: "1 a\n2 b" gives just "1
// a". A start line the script is still writing is therefore not counted early.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Polls `done` up to a generous bound: these waits only keep a failing test from hanging.
bool eventually(const std::function<bool()>& done, milliseconds bound = 20s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Whether `pid` is gone: no such process, or a zombie nobody has reaped yet.
bool process_gone(pid_t pid) {
  // Signal 0 only probes for the process; it fails when no process has that pid, but a zombie
  // still passes, so its state in /proc decides.
  if (kill(pid, 0) != 0) return true;
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The state letter sits two characters after the last ')', as in "123 (sh) Z ..."; rfind is used
  // because the command name may itself contain ')'. An empty read finds no ')' and gives false.
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// Log lines, collected from the supervisor's thread.
class LogLines {
 public:
  // The sink is called on the supervisor's thread while the test calls lines(), hence the mutex;
  // it captures this, so the LogLines must outlive any supervisor given the sink.
  BrowserSupervisor::LogLine sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  // Returns a copy made under the lock, so the caller can iterate while the supervisor keeps
  // appending.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FakeBrowser : public ::testing::Test {
 protected:
  // A "browser" that appends "PID ARGS" to `starts`, copies its control pipe's first message
  // to `page.PID`, then runs `body`.
  BrowserLaunch launch(const std::string& body) {
    // $$ is the script's own pid, which the supervisor's "(pid N)" log line must match; dd reads
    // one block of up to 64 KiB from descriptor 3, where the script expects the control pipe.
    fs::path script = tree_.path() / "browser.sh";
    write_file(script,
               "#!/bin/sh\n"
               "dir='" +
                   tree_.path().string() +
                   "'\n"
                   "echo \"$$ $*\" >> \"$dir/starts\"\n"
                   "dd bs=65536 count=1 <&3 2>/dev/null > \"$dir/page.$$\"\n" +
                   body + "\n");
    chmod(script.c_str(), 0700);
    // The last argument is the run-as-root flag; false leaves "--no-sandbox" off, as the root test
    // shows with true.
    auto prepared = mailbox_browser_launch(script, tree_.path() / "data", kPageUrl, false);
    EXPECT_TRUE(prepared) << prepared.error();
    return *prepared;
  }

  std::vector<std::string> starts() const { return lines_of(read_text(tree_.path() / "starts")); }
  // Parses the pid before the first space of a "PID ARGS" line; std::stoi throws on a line without
  // a leading number.
  static pid_t pid_of(const std::string& start) {
    return std::stoi(start.substr(0, start.find(' ')));
  }

  // Short delays keep several restarts inside one polling bound; the 5 s grace leaves a browser
  // that handles SIGTERM ample time to exit on its own.
  static SupervisorTiming quick() {
    SupervisorTiming timing;
    timing.first_delay = 50ms;
    timing.longest_delay = 200ms;
    timing.stop_grace = 5s;
    timing.poll_interval = 20ms;
    return timing;
  }

  TempTree tree_;
  LogLines log_;
};

// Default timing starts at 1 s, doubles after each exit and caps at 30 s: 0 ms, 100 ms, 2 s and 59
// s runs all count as failed, giving 1, 2, 4, 8 s, then 16 s and 30 s (not 32 s) twice. A 60 s run
// resets to 1 s, and the next short run doubles to 2 s.
TEST(RestartBackoff, DoublesFromOneSecondToThirtyAndStartsOverAfterAHealthyRun) {
  RestartBackoff backoff(SupervisorTiming{});
  std::vector<long> delays;
  for (milliseconds ran : {0ms, 100ms, 2000ms, 59000ms, 0ms, 0ms, 0ms}) {
    delays.push_back(backoff.after_exit(ran).count());
  }
  EXPECT_EQ(delays, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(backoff.after_exit(60s).count(), 1000);
  EXPECT_EQ(backoff.after_exit(1s).count(), 2000);
}

TEST_F(FakeBrowser, GetsItsProfileAndThePageThroughThePipeNeverOnItsCommandLine) {
  BrowserLaunch browser = launch("sleep 30");
  fs::path profile = tree_.path() / "data" / kMailboxProfileDir;
  EXPECT_EQ(fs::status(profile).permissions(), fs::perms::owner_all);
  {
    // The inner scope lets the supervisor's destructor end the browser before the files are
    // checked; waiting for a non-empty page file ensures dd has copied the pipe's message first.
    BrowserSupervisor supervisor(browser, log_.sink(), quick());
    ASSERT_TRUE(eventually([&] {
      auto seen = starts();
      return !seen.empty() &&
             !read_text(tree_.path() / ("page." + std::to_string(pid_of(seen[0])))).empty();
    }));
  }
  std::string start = starts().at(0);
  // The exact argument list holds the profile but no address: the page reaches the browser only
  // through the pipe.
  EXPECT_EQ(start.substr(start.find(' ') + 1),
            "--headless=new --no-first-run --no-default-browser-check --remote-debugging-pipe "
            "--user-data-dir=" +
                profile.string());
  std::string page = read_text(tree_.path() / ("page." + std::to_string(pid_of(start))));
  ASSERT_FALSE(page.empty());
  // The pipe message ends in a NUL byte, which is dropped before parsing; comparing parsed JSON
  // ignores key order and spacing.
  EXPECT_EQ(page.back(), '\0');
  page.pop_back();
  EXPECT_EQ(json::parse(page),
            json::parse(R"({"id":1,"method":"Target.createTarget","params":{"url":")" +
                        std::string(kPageUrl) + R"("}})"));
  // No log line carries the token.
  for (const std::string& line : log_.lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
}

// A profile that already exists with mode 0755 is narrowed to owner-only. The program path is
// never run here, only the launch is prepared, so it need not exist.
TEST_F(FakeBrowser, ProfileIsMadePrivateAndRootAddsNoSandbox) {
  fs::path profile = tree_.path() / "data" / kMailboxProfileDir;
  fs::create_directories(profile);
  chmod(profile.c_str(), 0755);
  auto as_root = mailbox_browser_launch("/usr/bin/chromium", tree_.path() / "data", kPageUrl, true);
  ASSERT_TRUE(as_root) << as_root.error();
  EXPECT_EQ(fs::status(profile).permissions(), fs::perms::owner_all);
  EXPECT_EQ(as_root->arguments.back(), "--no-sandbox");
  for (const std::string& arg : as_root->arguments) {
    EXPECT_EQ(arg.find("token"), std::string::npos) << arg;
  }

  // A data directory that is really a regular file makes preparing the launch fail.
  write_file(tree_.path() / "file-data", "");
  auto not_a_dir =
      mailbox_browser_launch("/usr/bin/chromium", tree_.path() / "file-data", kPageUrl, false);
  EXPECT_FALSE(not_a_dir);
}

// Every run exits with code 3, and waiting for three starts proves at least two restarts; the
// second log line reports the code and quick()'s first 50 ms delay.
TEST_F(FakeBrowser, RestartsABrowserThatDies) {
  BrowserSupervisor supervisor(launch("exit 3"), log_.sink(), quick());
  ASSERT_TRUE(eventually([&] { return starts().size() >= 3; }));
  supervisor.stop();
  auto seen = starts();
  EXPECT_NE(pid_of(seen[0]), pid_of(seen[1]));
  auto lines = log_.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("[browser] started ")) << lines[0];
  EXPECT_NE(lines[0].find("(pid " + std::to_string(pid_of(seen[0])) + ")"), std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[browser] exited (exit code 3) after ")) << lines[1];
  EXPECT_NE(lines[1].find("; restarting in 50 ms"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("[browser] started ")) << lines[2];
}

TEST_F(FakeBrowser, StopEndsTheBrowserWithSigterm) {
  // The trap is installed before "ready" is written, so SIGTERM cannot arrive unhandled; short
  // sleeps let the shell run the trap soon, since it waits for a foreground command to finish
  // first.
  BrowserSupervisor supervisor(launch("trap 'echo term > \"$dir/term\"; exit 0' TERM\n"
                                      "echo > \"$dir/ready\"\n"
                                      "while :; do sleep 0.05; done"),
                               log_.sink(), quick());
  ASSERT_TRUE(eventually([&] { return fs::exists(tree_.path() / "ready"); }));
  pid_t pid = pid_of(starts()[0]);
  // The checks right after stop() rely on it having waited for the browser to end.
  supervisor.stop();
  EXPECT_EQ(read_text(tree_.path() / "term"), "term\n");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(starts().size(), 1u);  // not restarted
  EXPECT_EQ(log_.lines().back(), "[browser] stopped (exit code 0)");
}

// The script ignores SIGTERM, so after the 300 ms grace it must be killed; the background sleep is
// a separate process that outlives its parent, and its end shows the kill reaches helpers too.
TEST_F(FakeBrowser, StopKillsABrowserThatIgnoresSigtermWithItsHelpers) {
  SupervisorTiming timing = quick();
  timing.stop_grace = 300ms;
  BrowserSupervisor supervisor(launch("trap '' TERM\n"
                                      "sleep 300 &\n"
                                      "echo $! > \"$dir/helper\"\n"
                                      "wait"),
                               log_.sink(), timing);
  // A non-empty helper file means the trap is set and the helper has started.
  ASSERT_TRUE(eventually([&] { return !read_text(tree_.path() / "helper").empty(); }));
  pid_t pid = pid_of(starts()[0]);
  pid_t helper = std::stoi(read_text(tree_.path() / "helper"));
  supervisor.stop();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(eventually([&] { return process_gone(helper); }));
  EXPECT_EQ(log_.lines().back(), "[browser] stopped (signal 9)");
}

TEST_F(FakeBrowser, KeepsTryingAProgramThatCannotRun) {
  // A valid launch is prepared first and only its program swapped for a path that does not exist,
  // so each attempt fails at start and is retried after the first delay.
  BrowserLaunch missing = launch("");
  missing.program = tree_.path() / "no-such-browser";
  BrowserSupervisor supervisor(missing, log_.sink(), quick());
  ASSERT_TRUE(eventually([&] { return log_.lines().size() >= 2; }));
  supervisor.stop();
  EXPECT_EQ(log_.lines()[0], "[browser] cannot run " + missing.program.string() +
                                 ": No such file or directory; retrying in 50 ms");
}

}  // namespace
}  // namespace kelvoran::headless
