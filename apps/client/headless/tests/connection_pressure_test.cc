// kelvoran-headless under connection pressure: more connections than descriptors, idle
// HTTP connections, and a page that sends calls but never reads the answers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "host_process.h"

namespace kelvoran::headless {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr rlim_t kHostDescriptorLimit = 256;
constexpr int kIdleConnections = 400;
constexpr const char* kIndex = "<!doctype html><title>pressure</title>\n";

// Processor time (user and system) the process `pid` has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory of the process `pid`, in MiB.
double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

long count_lines(const std::string& text, std::string_view needle) {
  long count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Waits until the peer closes `socket` (or resets it), reading and dropping what arrives;
// false when it is still open at `deadline`.
bool wait_for_close(tcp::socket& socket, Clock::time_point deadline) {
  char sink[4096];
  while (Clock::now() < deadline) {
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    if (recv(socket.native_handle(), sink, sizeof sink, 0) <= 0) return true;
  }
  return false;
}

class ConnectionPressure : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tree_.path() / "web");
    write_file(tree_.path() / "web" / "index.html", kIndex);
  }

  std::unique_ptr<HostProcess> start(const std::string& name, HostProcess::Launch launch = {}) {
    launch.log = log(name);
    return std::make_unique<HostProcess>(
        tree_.path() / name, tree_.path() / "home",
        std::vector<std::string>{"--web-root", (tree_.path() / "web").string()}, launch);
  }
  fs::path log(const std::string& name) const { return tree_.path() / (name + ".log"); }

  // GET / until it answers 200 or `limit` passes; the last status (0: no answer).
  static unsigned page_status(uint16_t port, Clock::duration limit = 5s) {
    auto until = Clock::now() + limit;
    unsigned status = 0;
    do {
      try {
        status = http_request(port, "/").status;
      } catch (const std::exception&) {
        status = 0;
      }
      if (status == 200) break;
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < until);
    return status;
  }

  TempTree tree_;
};

// 400 connections that send nothing, against a 256-descriptor limit. Either the cap turns
// the surplus away (no descriptor shortage at all), or, when descriptors run short below
// the cap (the limit lowered after start here), accepting backs off. A spinning accept
// loop takes a whole core and writes hundreds of thousands of lines in these seconds.
TEST_F(ConnectionPressure, IdleConnectionsBeyondTheDescriptorLimitNeitherSpinNorFloodTheLog) {
  struct Case {
    const char* why;
    rlim_t limit_during_flood;
    bool backs_off;
  };
  for (const Case& c : {
           Case{"cap below the limit", kHostDescriptorLimit, false},
           Case{"descriptors short below the cap", 40, true},
       }) {
    SCOPED_TRACE(c.why);
    std::string name = c.backs_off ? "backoff" : "cap";
    auto host = start(name, {.descriptor_limit = kHostDescriptorLimit});
    rlimit start_limit{};
    ASSERT_EQ(prlimit(host->pid(), RLIMIT_NOFILE, nullptr, &start_limit), 0);
    ASSERT_EQ(start_limit.rlim_cur, kHostDescriptorLimit);
    rlimit flood_limit{c.limit_during_flood, start_limit.rlim_max};
    ASSERT_EQ(prlimit(host->pid(), RLIMIT_NOFILE, &flood_limit, nullptr), 0);

    double cpu_before = cpu_seconds(host->pid());
    net::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
      auto socket = std::make_unique<tcp::socket>(io);
      beast::error_code error;
      socket->connect({net::ip::address_v4::loopback(), host->port()}, error);
      ASSERT_FALSE(error) << error.message();
      idle.push_back(std::move(socket));
    }
    std::this_thread::sleep_for(3s);
    double cpu = cpu_seconds(host->pid()) - cpu_before;
    std::string text = read_text(log(name));
    long accept_lines = count_lines(text, "[host] accept: ");

    // Fault detectors, far from what a spin does: most of a core even on a busy machine,
    // and an accept line per attempt.
    EXPECT_LT(cpu, 0.5);
    EXPECT_LT(accept_lines, 100);
    if (c.backs_off) {
      EXPECT_NE(text.find("[host] accept: Too many open files; trying again in 100 ms\n"),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(accept_lines, 0) << text;
    }

    idle.clear();
    ASSERT_EQ(prlimit(host->pid(), RLIMIT_NOFILE, &start_limit, nullptr), 0);
    EXPECT_EQ(page_status(host->port()), 200u);
    EXPECT_EQ(host->stop(SIGTERM), 0);
  }
}

TEST_F(ConnectionPressure, ClosesIdleHttpConnectionsAfterThirtySeconds) {
  auto host = start("idle");
  net::io_context io;
  tcp::endpoint endpoint{net::ip::address_v4::loopback(), host->port()};
  tcp::socket silent(io), dripping(io), kept_alive(io);
  auto start = Clock::now();
  for (tcp::socket* socket : {&silent, &dripping, &kept_alive}) socket->connect(endpoint);
  // Half a request, never finished.
  net::write(dripping, net::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  // A whole request answered, then nothing more on a keep-alive connection.
  http::request<http::empty_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(kept_alive, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(kept_alive, buffer, response);
  ASSERT_EQ(response.result_int(), 200u);
  ASSERT_TRUE(response.keep_alive());

  for (tcp::socket* socket : {&silent, &dripping, &kept_alive}) {
    ASSERT_TRUE(wait_for_close(*socket, start + 45s)) << "still open after 45 s";
    // All three started together, so each closes 30 s after the start, give or take.
    EXPECT_GT(Clock::now() - start, 25s);
  }
  EXPECT_EQ(page_status(host->port()), 200u);
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(ConnectionPressure, ClosesAPageThatLeavesItsAnswersUnread) {
  constexpr int kCalls = 1500;
  constexpr std::size_t kAnswerBytes = 256 * 1024;
  auto host = start("unread");
  auto bridge = [&] {
    return BridgeClient::open(host->port(), "/ipc?token=" + host->token(), host->origin());
  };
  auto page = bridge();
  ASSERT_NE(page, nullptr);
  json set = {{"id", 1},
              {"cmd", "db_set_app_setting"},
              {"args", {{"key", "big"}, {"value", std::string(kAnswerBytes, 'x')}}}};
  ASSERT_EQ(page->call(set), answer(1, nullptr));

  double rss_before = rss_mib(host->pid());
  std::string get =
      json{{"id", 2}, {"cmd", "db_get_app_setting"}, {"args", {{"key", "big"}}}}.dump();
  constexpr std::string_view kClosing =
      "[host] websocket: closing a connection that does not read its answers";
  double rss_peak = rss_before;
  for (int i = 0; i < kCalls && page->try_send(get); ++i) {
    if (i % 100 == 0) rss_peak = std::max(rss_peak, rss_mib(host->pid()));
  }
  auto until = Clock::now() + 30s;
  while (read_text(log("unread")).find(kClosing) == std::string::npos && Clock::now() < until) {
    rss_peak = std::max(rss_peak, rss_mib(host->pid()));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(read_text(log("unread")).find(kClosing), std::string::npos);
  rss_peak = std::max(rss_peak, rss_mib(host->pid()));
  // 1,500 answers of 256 KiB are 375 MiB; the queue holds at most 16 MiB of them.
  EXPECT_LT(rss_peak - rss_before, 100.0) << "from " << rss_before << " MiB";
  EXPECT_TRUE(wait_for_close(page->socket(), Clock::now() + 10s));

  // Other pages are served as before, and one answer larger than the cap reaches a page
  // that reads it.
  auto reader = bridge();
  ASSERT_NE(reader, nullptr);
  std::string large(20u << 20, 'y');
  ASSERT_EQ(reader->call({{"id", 3},
                          {"cmd", "db_set_app_setting"},
                          {"args", {{"key", "large"}, {"value", large}}}}),
            answer(3, nullptr));
  EXPECT_EQ(reader->call({{"id", 4}, {"cmd", "db_get_app_setting"}, {"args", {{"key", "large"}}}}),
            answer(4, large));
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

// Far more calls at once than the host runs for one page: it stops reading for a while
// and then goes on, so every call is answered.
TEST_F(ConnectionPressure, AnswersEveryCallOfAPageThatSendsManyAtOnce) {
  constexpr int kCalls = 1000;
  auto host = start("many");
  auto page = BridgeClient::open(host->port(), "/ipc?token=" + host->token(), host->origin());
  ASSERT_NE(page, nullptr);
  timeval wait{10, 0};  // a read that would hang fails instead
  ASSERT_EQ(setsockopt(page->socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait),
            0);
  for (int id = 0; id < kCalls; ++id) {
    ASSERT_TRUE(page->try_send(json{{"id", id}, {"cmd", "db_get_migration_version"}}.dump()));
  }
  std::vector<bool> answered(kCalls, false);
  for (int i = 0; i < kCalls; ++i) {
    json reply = page->read();
    ASSERT_EQ(reply["value"], 23) << reply;
    answered.at(reply["id"].get<int>()) = true;
  }
  EXPECT_EQ(std::count(answered.begin(), answered.end(), true), kCalls);
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kelvoran::headless
