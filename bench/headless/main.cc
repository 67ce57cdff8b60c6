// bench_headless: kelvoran-headless under connection pressure, in its own process.
//
// 1. With a 256-descriptor limit, 400 connections that send nothing are held for 5 s: the
//    host's processor time and log lines meanwhile, and whether it serves the page after.
// 2. A page asks 1,500 times for a 256 KiB value and reads none of the answers: the host's
//    resident memory before and at its peak, and whether it closed the connection.
//
// Usage: bench_headless [path to kelvoran-headless]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::json;

// Used as both the soft and hard limit on the host's open descriptors, below kIdleConnections so
// that the flood exceeds it.
constexpr rlim_t kHostDescriptorLimit = 256;
constexpr int kIdleConnections = 400;
constexpr auto kFloodHold = std::chrono::seconds(5);
constexpr int kUnreadCalls = 1500;
// 1,500 answers of 256 KiB each come to 375 MiB if the host keeps every unread answer.
constexpr std::size_t kAnswerBytes = 256 * 1024;
constexpr auto kUnreadWatch = std::chrono::seconds(10);

// A host started with its own descriptor limit; its standard error goes to a file.
class Host {
 public:
  // Writes a one-line index page, then forks. The child sets the descriptor limit before exec so
  // the host inherits it. It sends standard output to the pipe and standard error to host.log,
  // then runs with port 0 and HOME set to dir.
  Host(const std::string& binary, const fs::path& dir) : log_(dir / "host.log") {
    fs::create_directories(dir / "web");
    std::ofstream(dir / "web" / "index.html") << "<!doctype html><title>bench</title>\n";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      rlimit limit{kHostDescriptorLimit, kHostDescriptorLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
      dup2(out[1], STDOUT_FILENO);
      int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      close(out[0]);
      std::string data = (dir / "data").string(), web = (dir / "web").string();
      setenv("HOME", dir.c_str(), 1);
      execl(binary.c_str(), binary.c_str(), "--data-dir", data.c_str(), "--port", "0", "--web-root",
            web.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails.
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    auto colon = line.find(':', 7);
    auto hash = line.find("/#token=");
    if (colon == std::string::npos || hash == std::string::npos) {
      throw std::runtime_error("no URL line from the host: " + line);
    }
    port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
    token_ = line.substr(hash + 8);
  }
  ~Host() {
    // SIGKILL, then waitpid reaps the child so no zombie is left.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Skips the 11 fields from state through cmajflt after the last ')', then reads utime and stime
  // in clock ticks; 500 ticks at 100 per second give 5.0 s.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  double rss_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // VmRSS is in KiB, so 51200 becomes 50.0 MiB.
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
  }
  long log_lines() const {
    std::ifstream log(log_);
    // Counts newline bytes, so a final line without one is not counted.
    return std::count(std::istreambuf_iterator<char>(log), {}, '\n');
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::string token_;
};

unsigned get_page(unsigned short port) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect({net::ip::address_v4::loopback(), port});
  http::request<http::empty_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code error;
  http::read(socket, buffer, response, error);
  // Sends an HTTP/1.1 GET of "/" and returns the status code, or 0 when reading the response
  // fails.
  return error ? 0 : response.result_int();
}

void descriptor_flood(const std::string& binary, const fs::path& dir) {
  Host host(binary, dir);
  net::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  // Baselines are taken before connecting, so the figures cover only the connections and the hold.
  long lines_before = host.log_lines();
  double cpu_before = host.cpu_seconds();
  for (int i = 0; i < kIdleConnections; ++i) {
    auto socket = std::make_unique<tcp::socket>(io);
    beast::error_code error;
    socket->connect({net::ip::address_v4::loopback(), host.port()}, error);
    // Connections that fail are dropped and not retried, so idle may hold fewer than 400.
    if (!error) idle.push_back(std::move(socket));
  }
  std::this_thread::sleep_for(kFloodHold);
  double cpu = host.cpu_seconds() - cpu_before;
  long lines = host.log_lines() - lines_before;
  // Closes every socket and gives the host 500 ms to release them before checking whether it still
  // serves the page.
  idle.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  unsigned status = get_page(host.port());
  std::printf("headless_flood_cpu: %.2f s\n", cpu);
  std::printf("headless_flood_log_lines: %ld lines\n", lines);
  std::printf("headless_flood_page_after_status: %u status\n", status);
}

void unread_answers(const std::string& binary, const fs::path& dir) {
  Host host(binary, dir);
  net::io_context io;
  // The handshake carries the host's own origin as the Origin header and its token in the query
  // string.
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect({net::ip::address_v4::loopback(), host.port()});
  std::string origin = host.origin();
  ws.set_option(websocket::stream_base::decorator(
      [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
  ws.handshake("127.0.0.1", "/ipc?token=" + host.token());
  json set = {{"id", 0},
              {"cmd", "db_set_app_setting"},
              {"args", {{"key", "big"}, {"value", std::string(kAnswerBytes, 'x')}}}};
  // Stores one 256 KiB value. Reading the reply makes the write finish before the baseline, and
  // the 300 ms pause lets memory settle.
  ws.write(net::buffer(set.dump()));
  beast::flat_buffer buffer;
  ws.read(buffer);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double rss_before = host.rss_mib();
  std::string get =
      json{{"id", 1}, {"cmd", "db_get_app_setting"}, {"args", {{"key", "big"}}}}.dump();
  beast::error_code error;
  // Stops at the first failed write, as when the host has closed the connection; because main
  // ignores SIGPIPE, this shows up as an error code.
  for (int i = 0; i < kUnreadCalls && !error; ++i) ws.write(net::buffer(get), error);
  double peak = rss_before;
  auto until = std::chrono::steady_clock::now() + kUnreadWatch;
  // Samples resident memory every 50 ms for ten seconds and keeps the maximum.
  while (std::chrono::steady_clock::now() < until) {
    peak = std::max(peak, host.rss_mib());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Whether the host dropped us: read what it sent until the stream ends or stalls.
  ws.next_layer().non_blocking(true);
  bool closed = false;
  std::vector<char> sink(1 << 20);
  // End of stream, or any error other than EAGAIN, counts as closed. idle counts empty reads in
  // total, not in a row, so after 20 of them (at least one second of sleeping) the connection is
  // taken as still open.
  for (int idle = 0; idle < 20;) {
    ssize_t n = recv(ws.next_layer().native_handle(), sink.data(), sink.size(), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      closed = true;
      break;
    }
    if (n < 0) {
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::printf("headless_unread_rss_before: %.1f MiB\n", rss_before);
  std::printf("headless_unread_rss_peak: %.1f MiB\n", peak);
  std::printf("headless_unread_closed: %d bool\n", closed ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a peer that has closed then return an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string binary = argc > 1 ? argv[1] : KELVORAN_HEADLESS_BINARY;
  std::string pattern = (fs::temp_directory_path() / "kelvoran-bench-headless-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place with a new unique directory; each benchmark then gets its
  // own subdirectory.
  fs::path dir = mkdtemp(pattern.data());
  try {
    descriptor_flood(binary, dir / "flood");
    unread_answers(binary, dir / "unread");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_headless: %s\n", e.what());
    // The temporary directory is removed on the failure path as well as on success.
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
