#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kelvoran::headless {

// How to start a browser on one page.
struct BrowserLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program's own name
  // Opened through the browser's control pipe (descriptors 3 and 4, as the browser's
  // --remote-debugging-pipe expects), never on its command line: the page's address carries
  // the bridge token, and a command line is readable by every user of the machine.
  std::string page_url;
};

// One running browser, in a process group of its own so that its helper processes end with
// it. The browser reads its control pipe until the pipe closes, and closing it (when this
// object goes, or when this process dies) ends the browser too. Move-only; the destructor
// kills and reaps a browser still running.
//
// Started with fork and execv. The child restores SIGPIPE's default action and an empty
// signal mask before it runs the program, since both would otherwise pass on from the host.
class BrowserProcess {
 public:
  // Starts `launch.program`; fails with "cannot run {program}: {reason}" when it cannot be run.
  static Result<BrowserProcess> start(const BrowserLaunch& launch);

  BrowserProcess(BrowserProcess&& other) noexcept;
  BrowserProcess& operator=(BrowserProcess&& other) noexcept;
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;
  ~BrowserProcess();

  pid_t pid() const { return pid_; }

  // The wait status once the browser has ended (reaping it), nullopt while it runs. Never
  // blocks.
  std::optional<int> poll_exit();

  // Asks the browser to end (SIGTERM), waits up to `grace` for it, then kills its whole
  // process group. Answers the wait status.
  int terminate(std::chrono::milliseconds grace);

 private:
  BrowserProcess(pid_t pid, int control) : pid_(pid), control_(control) {}
  // Kills what is left of the group and closes the pipe once the browser has been reaped.
  void release();

  pid_t pid_ = -1;
  int control_ = -1;  // our end of the browser's command pipe
};

// "exit code N" or "signal N" for a wait status.
std::string describe_wait_status(int status);

}  // namespace kelvoran::headless
