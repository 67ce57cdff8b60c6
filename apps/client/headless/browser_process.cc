#include "browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace kelvoran::headless {
namespace {

// The descriptors the browser's control pipe takes in the child.
constexpr int kCommandsIn = 3;
constexpr int kRepliesOut = 4;
// Where the child parks the exec-failure report before it closes everything else.
constexpr int kReportFd = 5;
// Every descriptor the parent prepares is moved at least this high first, so that no dup2
// into 0..5 can overwrite another prepared descriptor.
constexpr int kPreparedFloor = 10;
constexpr auto kReapPollInterval = std::chrono::milliseconds(20);

// Owns a descriptor; close-on-exec from the moment it exists.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
  }
  // Moves the descriptor to kPreparedFloor or above, keeping close-on-exec.
  bool raise() {
    int high = fcntl(fd_, F_DUPFD_CLOEXEC, kPreparedFloor);
    if (high < 0) return false;
    reset();
    fd_ = high;
    return true;
  }

 private:
  int fd_ = -1;
};

std::string os_error(int error) { return std::strerror(error); }

// A pipe whose ends are both close-on-exec and above kPreparedFloor. (pipe2 is not on macOS;
// no other thread of this process forks, so the gap before FD_CLOEXEC leaks nothing.)
bool make_pipe(Descriptor& read_end, Descriptor& write_end) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  read_end = Descriptor(fds[0]);
  write_end = Descriptor(fds[1]);
  return read_end.raise() && write_end.raise();
}

// The control message that opens the page: one JSON command, NUL-terminated.
std::string open_page_command(const std::string& url) {
  json command = {{"id", 1}, {"method", "Target.createTarget"}, {"params", {{"url", url}}}};
  std::string text = command.dump();
  text.push_back('\0');
  return text;
}

bool write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The child's report of why it could not run the program, then its end.
[[noreturn]] void give_up(int report) {
  int error = errno;
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// The child's side, between fork and exec: only async-signal-safe calls.
[[noreturn]] void run_child(const char* program, char* const argv[], int commands_in,
                            int null_device, int report, long descriptor_limit) {
  setpgid(0, 0);
  // Ignored signals and the blocked mask survive exec; the browser expects neither.
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Standard output is the host's URL line and nobody else's: the browser talks on stderr.
  if (dup2(null_device, STDIN_FILENO) < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 ||
      dup2(commands_in, kCommandsIn) < 0 || dup2(null_device, kRepliesOut) < 0 ||
      dup2(report, kReportFd) < 0 || fcntl(kReportFd, F_SETFD, FD_CLOEXEC) < 0) {
    give_up(report);
  }
#if defined(__linux__)
  if (close_range(kReportFd + 1, ~0U, 0) != 0)
#endif
    for (long fd = kReportFd + 1; fd < descriptor_limit; ++fd) close(static_cast<int>(fd));
  execv(program, argv);
  give_up(kReportFd);
}

}  // namespace

Result<BrowserProcess> BrowserProcess::start(const BrowserLaunch& launch) {
  const std::string failed = "cannot run " + launch.program.string() + ": ";
  std::string program = launch.program.string();
  std::vector<std::string> args = {program};
  args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Descriptor commands_in, commands_out, report_in, report_out;
  if (!make_pipe(commands_in, commands_out) || !make_pipe(report_in, report_out)) {
    return fail(failed + os_error(errno));
  }
  Descriptor null_device(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0 || !null_device.raise()) return fail(failed + os_error(errno));
  // Written before the browser exists, so the pipe holds it for the browser's first read and
  // no write of ours can meet a reader that has already gone.
  if (!write_all(commands_out.get(), open_page_command(launch.page_url))) {
    return fail(failed + "cannot queue the page's address: " + os_error(errno));
  }
  long descriptor_limit = sysconf(_SC_OPEN_MAX);
  if (descriptor_limit < 0 || descriptor_limit > (1L << 20)) descriptor_limit = 1L << 20;

  pid_t pid = fork();
  if (pid < 0) return fail(failed + os_error(errno));
  if (pid == 0) {
    run_child(program.c_str(), argv.data(), commands_in.get(), null_device.get(), report_out.get(),
              descriptor_limit);
  }
  // Also set here: a kill of the group must not race the child's own setpgid.
  setpgid(pid, pid);
  commands_in.reset();
  null_device.reset();
  report_out.reset();

  int error = 0;
  ssize_t got;
  do {
    got = read(report_in.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  BrowserProcess process(pid, commands_out.release());
  if (got == static_cast<ssize_t>(sizeof error)) {
    process.terminate(std::chrono::milliseconds(0));
    return fail(failed + os_error(error));
  }
  return process;
}

BrowserProcess::BrowserProcess(BrowserProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), control_(std::exchange(other.control_, -1)) {}

BrowserProcess& BrowserProcess::operator=(BrowserProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) terminate(std::chrono::milliseconds(0));
    pid_ = std::exchange(other.pid_, -1);
    control_ = std::exchange(other.control_, -1);
  }
  return *this;
}

BrowserProcess::~BrowserProcess() {
  if (pid_ > 0) terminate(std::chrono::milliseconds(0));
}

std::optional<int> BrowserProcess::poll_exit() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t reaped = waitpid(pid_, &status, WNOHANG);
  if (reaped == 0 || (reaped < 0 && errno == EINTR)) return std::nullopt;
  release();
  return status;
}

int BrowserProcess::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return 0;
  if (grace.count() > 0) {
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = poll_exit()) return *status;
      std::this_thread::sleep_for(kReapPollInterval);
    }
  }
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  release();
  return status;
}

void BrowserProcess::release() {
  // The browser's helpers share its group; any left behind go with it. The group's ID
  // cannot be taken by a new process while a member remains.
  kill(-pid_, SIGKILL);
  pid_ = -1;
  if (control_ >= 0) close(std::exchange(control_, -1));
}

std::string describe_wait_status(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

}  // namespace kelvoran::headless
