/*
 * Runs the supervisor thread's loop: start a browser, poll it every poll_interval until it ends,
 * log the exit, wait the delay RestartBackoff gives, and start again. Every wait goes through
 * wait_or_stop, so stop() setting stopping_ under mutex_ and notifying wake_ cuts any wait short.
 * A browser still running at that moment is terminated with stop_grace before the thread returns.
 * One RestartBackoff lives for the whole loop, since it carries the next delay from one exit to
 * the next.
 */
#include "browser_supervisor.h"

#include <algorithm>
#include <utility>

namespace kelvoran::headless {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// "250 ms" below a second, "1.5 s" from there on.
std::string duration_text(milliseconds duration) {
  // Sub-second values keep full precision; longer ones are cut to tenths, not rounded: 1530 ms
  // gives tenths 15, so "1.5 s", and 1999 ms gives "1.9 s".
  if (duration < std::chrono::seconds(1)) return std::to_string(duration.count()) + " ms";
  auto tenths = duration.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

milliseconds RestartBackoff::after_exit(milliseconds ran_for) {
  // next_ is zero only before the first call. With the default timing, unhealthy exits wait 1000,
  // 2000, 4000, 8000, 16000, then 30000 ms from there on.
  if (ran_for >= timing_.healthy_run || next_.count() == 0) next_ = timing_.first_delay;
  milliseconds delay = next_;
  next_ = std::min(next_ * 2, timing_.longest_delay);
  return delay;
}

BrowserSupervisor::BrowserSupervisor(BrowserLaunch launch, LogLine log, SupervisorTiming timing)
    : launch_(std::move(launch)),
      log_(std::move(log)),
      timing_(timing),
      thread_([this] { run(); }) {}

BrowserSupervisor::~BrowserSupervisor() { stop(); }

void BrowserSupervisor::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool BrowserSupervisor::wait_or_stop(milliseconds delay) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void BrowserSupervisor::run() {
  const std::string name = launch_.program.string();
  RestartBackoff backoff(timing_);
  // A zero delay makes this a check of stopping_ under the lock, since wait_for tests its
  // predicate before it waits.
  while (!wait_or_stop(milliseconds(0))) {
    auto started = Clock::now();
    auto browser = BrowserProcess::start(launch_);
    if (!browser) {
      // A failed start counts as a run of zero, so repeated failures keep doubling the delay.
      milliseconds delay = backoff.after_exit(milliseconds(0));
      log_("[browser] " + browser.error() + "; retrying in " + duration_text(delay));
      if (wait_or_stop(delay)) return;
      continue;
    }
    log_("[browser] started " + name + " (pid " + std::to_string(browser->pid()) + ")");
    std::optional<int> status;
    while (!status) {
      // Stopping takes precedence over a poll, so the browser gets its stop_grace and its end is
      // logged.
      if (wait_or_stop(timing_.poll_interval)) {
        int ended = browser->terminate(timing_.stop_grace);
        log_("[browser] stopped (" + describe_wait_status(ended) + ")");
        return;
      }
      status = browser->poll_exit();
    }
    // Measured from before start(), so launch time counts toward healthy_run.
    auto ran_for = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    milliseconds delay = backoff.after_exit(ran_for);
    log_("[browser] exited (" + describe_wait_status(*status) + ") after " +
         duration_text(ran_for) + "; restarting in " + duration_text(delay));
    if (wait_or_stop(delay)) return;
  }
}

}  // namespace kelvoran::headless
