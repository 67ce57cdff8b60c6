/*
 * Starts a server binary as a child process with its standard output on a pipe, reads its first
 * output line to learn the bound port, and wraps the child so that destruction sends SIGTERM and
 * reaps it. A moved-from object holds pid -1 and does nothing when destroyed. The free functions
 * read /proc/PID/status and /proc/PID/stat for one process's resident memory and processor time.
 * ServerSet adds these figures up over its pids.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace kelvoran::bench {

// Scans /proc/PID/status for a line such as "VmRSS:   12345 kB"; stol skips the blanks after the
// label and stops at the space before "kB", giving 12345. Returns -1 when no such line is read, as
// when the process is gone.
long rss_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::optional<ServerProcess> ServerProcess::start(const std::string& executable,
                                                  const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end, both original pipe ends are
  // closed, and standard input reads /dev/null.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // argv is the executable, then args, then a null terminator; its pointers refer into the
  // caller's strings, which outlive the spawn call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read returns 0 once the child closes its output.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }

  // The first line names the bound port: "[discovery] listening on 127.0.0.1:PORT, ...".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reads until a newline is buffered or ten seconds pass, waking every 100 ms; end of file or a
  // read error stops early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = read(out[0], chunk, sizeof(chunk));
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  close(out[0]);
  // Wrapped before parsing, so each failed return below still stops and reaps the child.
  ServerProcess process(pid, 0);
  auto at = line.find("listening on ");
  auto colon = at == std::string::npos ? std::string::npos : line.find(':', at);
  if (colon == std::string::npos) return std::nullopt;  // destructor stops the process
  process.port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
  return std::optional<ServerProcess>(std::move(process));
}

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(other.pid_), port_(other.port_) {
  // Leaves the source with pid -1 so its destructor skips kill and waitpid.
  other.pid_ = -1;
}

ServerProcess::~ServerProcess() {
  // A pid of -1 marks a moved-from object.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

double ServerSet::cpu_us() const {
  double sum = 0;
  for (pid_t pid : pids_) sum += cpu_us_of(pid);
  return sum;
}

long ServerSet::rss_kib() const {
  long sum = 0;
  for (pid_t pid : pids_) sum += rss_kib_of(pid);
  return sum;
}

double cpu_us_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the parenthesised command name; utime and stime are the 14th and 15th.
  auto close = text.rfind(')');
  // An unreadable or empty stat file, as for a process that is gone, gives 0.
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Counting starts at 3 for the state field; only fields 14 and 15 are added. With 250 ticks at
  // 100 ticks per second the result is 2,500,000 µs.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace kelvoran::bench
