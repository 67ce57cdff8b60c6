#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvoran::bench {

// A kelvoran-discovery process started for the benchmark, in its own process so that its
// descriptors and memory are its own. Stopped (SIGTERM, then reaped) when destroyed.
class ServerProcess {
 public:
  // Starts `executable` with `args` and waits for its "listening on HOST:PORT" line.
  static std::optional<ServerProcess> start(const std::string& executable,
                                            const std::vector<std::string>& args);
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ~ServerProcess();

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  ServerProcess(pid_t pid, unsigned short port) : pid_(pid), port_(port) {}

  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// Resident memory of process `pid` in KiB (VmRSS), or -1.
long rss_kib_of(pid_t pid);
// Processor time process `pid` has used so far (user and system), in microseconds.
double cpu_us_of(pid_t pid);

// The server processes one run measures: the sums of their CPU time and memory. Empty when
// the servers were given only by URL.
class ServerSet {
 public:
  explicit ServerSet(std::vector<pid_t> pids) : pids_(std::move(pids)) {}
  bool measured() const { return !pids_.empty(); }
  double cpu_us() const;
  long rss_kib() const;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace kelvoran::bench
