#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "browser_process.h"

namespace kelvoran::headless {

struct SupervisorTiming {
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds longest_delay{30000};
  // A browser that ran this long was healthy: the next restart waits first_delay again.
  std::chrono::milliseconds healthy_run{60000};
  // How long a stopping browser may take before its process group is killed.
  std::chrono::milliseconds stop_grace{5000};
  // How often the supervisor looks whether the browser still runs.
  std::chrono::milliseconds poll_interval{100};
};

// The wait before each restart: first_delay, doubling up to longest_delay, and first_delay
// again after a healthy run. A browser that dies at once is retried ever more slowly
// instead of spinning.
class RestartBackoff {
 public:
  explicit RestartBackoff(const SupervisorTiming& timing) : timing_(timing) {}
  // The wait after a browser that ran for `ran_for` (zero when it could not start).
  std::chrono::milliseconds after_exit(std::chrono::milliseconds ran_for);

 private:
  SupervisorTiming timing_;
  std::chrono::milliseconds next_{0};
};

// Keeps one browser running on the launch's page from construction until stop(): restarts
// it after a back-off whenever it ends, and logs one line for every start and end (never the
// page's address, which holds the bridge token). Runs on a thread of its own.
class BrowserSupervisor {
 public:
  using LogLine = std::function<void(const std::string&)>;

  // `log` is called from the supervisor's thread.
  BrowserSupervisor(BrowserLaunch launch, LogLine log, SupervisorTiming timing = {});
  BrowserSupervisor(const BrowserSupervisor&) = delete;
  BrowserSupervisor& operator=(const BrowserSupervisor&) = delete;
  // Stops as stop() does.
  ~BrowserSupervisor();

  // Ends the browser (SIGTERM, then its group killed after stop_grace) and the thread.
  // Returns once both are gone. Idempotent.
  void stop();

 private:
  void run();
  // Waits up to `delay` or until stop(); true when stopping.
  bool wait_or_stop(std::chrono::milliseconds delay);

  const BrowserLaunch launch_;
  const LogLine log_;
  const SupervisorTiming timing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // last: starts once the members above exist
};

}  // namespace kelvoran::headless
