// bench_discovery: load on a discovery server over loopback.
//
// Fills the server with registered clients from several load-generator processes (each process
// has its own descriptor limit), then, with all of them held, relays "signal" frames between
// pairs of clients: first at a fixed 5,000 per second to measure latency, then as fast as the
// server carries them.
//
//   bench_discovery                      starts kelvoran-discovery beside this program
//   bench_discovery --url ws://H:P [--url ws://H:P] [--pid PID]... [--name NAME] [--clients N]
//                                        loads servers already running (several: senders on
//                                        the first, receivers on the second); with --pid, the
//                                        CPU and memory figures are those processes' sums
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_reporter.h"
#include "load_client.h"
#include "server_process.h"

namespace kelvoran::bench {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using tcp = net::ip::tcp;

constexpr std::size_t kTargetClients = 20000;
constexpr std::size_t kClientsPerWorker = 7000;  // well inside one process's descriptor limit
constexpr std::size_t kConnectWindow = 200;      // registrations in progress per process
constexpr std::size_t kPairs = 100;
constexpr double kSignalRate = 5000;
constexpr auto kRatedPhase = std::chrono::seconds(10);
constexpr auto kSaturationPhase = std::chrono::seconds(5);
constexpr std::size_t kSaturationWindow = 8;       // signals in flight per pair
constexpr rlim_t kServerReservedDescriptors = 16;  // kept back by the server for itself

rlim_t raise_descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Body of a load-generator process: registers `count` clients, reports how many made it on
// `report_fd`, then keeps them connected (answering pings) until it is terminated.
[[noreturn]] void run_holder(tcp::endpoint server, std::size_t count, int report_fd) {
  net::io_context ioc(1);
  LoadEvents events;
  std::vector<std::shared_ptr<LoadClient>> clients;
  clients.reserve(count);
  std::size_t started = 0, finished = 0, registered = 0;
  auto launch = [&] {
    while (started - finished < kConnectWindow && started < count) {
      auto client = std::make_shared<LoadClient>(ioc, server, events, started++);
      clients.push_back(client);
      client->start();
    }
  };
  auto finish = [&](bool ok) {
    ++finished;
    registered += ok ? 1 : 0;
    if (finished == count) {
      std::string report = std::to_string(registered) + "\n";
      (void)!write(report_fd, report.data(), report.size());
    } else {
      launch();
    }
  };
  events.registered = [&](LoadClient&) { finish(true); };
  events.failed = [&](LoadClient& client) {
    if (!client.is_registered()) finish(false);
  };
  launch();
  ioc.run();
  std::_Exit(0);
}

struct Holder {
  pid_t pid;
  int report_fd;
};

// GET /health; answers the "peers" count or -1.
long health_peers(unsigned short port) {
  try {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, "/health", 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return nlohmann::json::parse(response.body()).value("peers", -1L);
  } catch (const std::exception&) {
    return -1;
  }
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                   values.end());
  return values[rank];
}

std::string signal_text(const std::string& target, int phase, std::size_t pair) {
  return R"({"type":"signal","targetPeerId":")" + target +
         R"(","payload":{"type":"ice-candidate","candidate":"bench )" + std::to_string(phase) +
         " " + std::to_string(pair) + " " + std::to_string(now_ns()) +
         R"(","sdpMid":"0","sdpMLineIndex":0}})";
}

struct BenchSignal {
  int phase;
  std::size_t pair;
  std::int64_t sent_ns;
};

std::optional<BenchSignal> read_signal(std::string_view frame) {
  constexpr std::string_view kMarker = R"("candidate":"bench )";
  auto at = frame.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  BenchSignal signal{};
  const char* p = frame.data() + at + kMarker.size();
  char* end = nullptr;
  signal.phase = static_cast<int>(std::strtol(p, &end, 10));
  signal.pair = std::strtoull(end, &end, 10);
  signal.sent_ns = std::strtoll(end, &end, 10);
  return signal;
}

// Both relay phases, run in this process with its own pairs of clients.
class RelayBench {
 public:
  RelayBench(std::vector<tcp::endpoint> servers, const ServerSet& measured, std::string name)
      : servers_endpoints_(std::move(servers)), servers_(measured), name_(std::move(name)) {
    events_.registered = [this](LoadClient&) { ++registered_; };
    events_.failed = [this](LoadClient&) { ++failed_; };
    events_.signal = [this](LoadClient&, std::string_view frame) { on_signal(frame); };
  }

  bool connect_pairs() {
    for (std::size_t i = 0; i < 2 * kPairs; ++i) {
      // Senders on the first server, receivers on the last: with two, every signal crosses.
      const auto& server = i % 2 == 0 ? servers_endpoints_.front() : servers_endpoints_.back();
      clients_.push_back(std::make_shared<LoadClient>(ioc_, server, events_, i));
      clients_.back()->start();
    }
    run_until(Clock::now() + std::chrono::seconds(30),
              [&] { return registered_ + failed_ == clients_.size(); });
    return registered_ == clients_.size();
  }

  void rated_phase() {
    phase_ = 1;
    double cpu_before = servers_.cpu_us();
    rated_start_ = Clock::now();
    pace();
    run_until(rated_start_ + kRatedPhase + std::chrono::seconds(3),
              [&] { return Clock::now() - rated_start_ >= kRatedPhase && received_ >= sent_; });
    pace_timer_.cancel();
    double seconds = std::chrono::duration<double>(kRatedPhase).count();
    figure("signal_rate_offered", static_cast<double>(sent_) / seconds, "signals/s");
    figure("signal_rate_delivered", static_cast<double>(received_) / seconds, "signals/s");
    figure("signal_latency_p50", percentile(latencies_ms_, 0.50), "ms");
    figure("signal_latency_p99", percentile(latencies_ms_, 0.99), "ms");
    figure("signal_latency_max", percentile(latencies_ms_, 1.0), "ms");
    if (received_ > 0 && servers_.measured()) {
      figure("server_cpu_per_signal",
             (servers_.cpu_us() - cpu_before) / static_cast<double>(received_), "us");
    }
  }

  void saturation_phase() {
    phase_ = 2;
    received_ = 0;
    saturating_ = true;
    double cpu_before = servers_.cpu_us();
    auto start = Clock::now();
    for (std::size_t pair = 0; pair < kPairs; ++pair) {
      for (std::size_t i = 0; i < kSaturationWindow; ++i) send(pair);
    }
    run_until(start + kSaturationPhase, [] { return false; });
    saturating_ = false;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figure("signal_relay_max", static_cast<double>(received_) / seconds, "signals/s");
    if (received_ > 0 && servers_.measured()) {
      figure("server_cpu_per_signal_at_max",
             (servers_.cpu_us() - cpu_before) / static_cast<double>(received_), "us");
    }
  }

  std::size_t failed() const { return failed_; }

 private:
  void figure(const std::string& what, double value, const char* unit) {
    print_figure(name_ + "." + what, value, unit);
  }

  // Sends what is due at the fixed rate, then waits half a millisecond. The timer is a member
  // and its handler holds only `this`, so no wait outlives what it uses.
  void pace() {
    double elapsed = std::chrono::duration<double>(Clock::now() - rated_start_).count();
    auto due = static_cast<std::size_t>(elapsed * kSignalRate);
    for (; sent_ < due; ++sent_) send(sent_ % kPairs);
    if (Clock::now() - rated_start_ >= kRatedPhase) return;
    pace_timer_.expires_after(std::chrono::microseconds(500));
    pace_timer_.async_wait([this](beast::error_code ec) {
      if (!ec && phase_ == 1) pace();
    });
  }

  void send(std::size_t pair) {
    clients_[2 * pair]->send(signal_text(clients_[2 * pair + 1]->peer_id(), phase_, pair));
  }

  void on_signal(std::string_view frame) {
    auto signal = read_signal(frame);
    if (!signal || signal->phase != phase_) return;
    ++received_;
    if (phase_ == 1) {
      latencies_ms_.push_back(static_cast<double>(now_ns() - signal->sent_ns) / 1e6);
    } else if (saturating_) {
      send(signal->pair);
    }
  }

  void run_until(Clock::time_point deadline, auto&& done) {
    while (!done() && Clock::now() < deadline) {
      ioc_.run_one_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    }
  }

  std::vector<tcp::endpoint> servers_endpoints_;
  const ServerSet& servers_;
  std::string name_;
  net::io_context ioc_{1};
  net::steady_timer pace_timer_{ioc_};
  Clock::time_point rated_start_;
  std::size_t sent_ = 0;
  LoadEvents events_;
  std::vector<std::shared_ptr<LoadClient>> clients_;
  std::size_t registered_ = 0, failed_ = 0, received_ = 0;
  int phase_ = 0;
  bool saturating_ = false;
  std::vector<double> latencies_ms_;
};

// What one run loads: the servers' addresses, the processes measured, the figures' prefix.
struct BenchTarget {
  std::vector<tcp::endpoint> servers;
  std::vector<pid_t> pids;
  std::string name = "discovery";
  std::size_t clients = kTargetClients;
};

// "ws://HOST:PORT" with a numeric host, or nothing.
std::optional<tcp::endpoint> endpoint_of(std::string_view url) {
  if (!url.starts_with("ws://")) return std::nullopt;
  url.remove_prefix(5);
  if (url.ends_with("/")) url.remove_suffix(1);
  auto colon = url.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = net::ip::make_address(std::string(url.substr(0, colon)), ec);
  char* end = nullptr;
  std::string port_text(url.substr(colon + 1));
  unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
  if (ec || port == 0 || port > 65535 || *end != '\0') return std::nullopt;
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

int run(const BenchTarget& target) {
  rlim_t descriptors = raise_descriptor_limit();
  // The server and every load process share the same limit; the server must also hold the
  // relay pairs and a few health checks.
  std::size_t server_room = descriptors > kServerReservedDescriptors + 2 * kPairs + 8
                                ? descriptors - kServerReservedDescriptors - 2 * kPairs - 8
                                : 0;
  std::size_t hold = std::min(target.clients, server_room);
  if (hold < target.clients) {
    std::fprintf(stderr,
                 "bench_discovery: open-file limit %llu lets the server hold %zu clients "
                 "besides the relay pairs (target %zu)\n",
                 static_cast<unsigned long long>(descriptors), hold, target.clients);
  }

  ServerSet servers(target.pids);
  long rss_before = servers.rss_kib();
  double cpu_before = servers.cpu_us();

  // Holders are forked before this process starts any event loop of its own; they are spread
  // over the servers.
  std::vector<Holder> holders;
  auto ramp_start = Clock::now();
  for (std::size_t first = 0; first < hold; first += kClientsPerWorker) {
    std::size_t count = std::min(kClientsPerWorker, hold - first);
    const auto& endpoint = target.servers[holders.size() % target.servers.size()];
    int report[2];
    if (pipe(report) != 0) break;
    pid_t pid = fork();
    if (pid < 0) {
      close(report[0]);
      close(report[1]);
      break;
    }
    if (pid == 0) {
      close(report[0]);
      run_holder(endpoint, count, report[1]);
    }
    close(report[1]);
    holders.push_back({pid, report[0]});
  }
  std::size_t reported = 0;
  for (auto& holder : holders) {
    pollfd fd{holder.report_fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        ramp_start + std::chrono::seconds(90) - Clock::now());
    if (poll(&fd, 1, static_cast<int>(std::max<long>(0, left.count()))) > 0) {
      char text[32] = {};
      if (read(holder.report_fd, text, sizeof(text) - 1) > 0)
        reported += std::strtoull(text, nullptr, 10);
    }
  }
  double ramp_seconds = std::chrono::duration<double>(Clock::now() - ramp_start).count();
  double ramp_cpu = servers.cpu_us() - cpu_before;

  RelayBench relay(target.servers, servers, target.name);
  bool pairs_ready = relay.connect_pairs();
  long peers = health_peers(target.servers.front().port());
  long rss_held = servers.rss_kib();
  auto figure = [&](const char* what, double value, const char* unit) {
    print_figure(target.name + "." + what, value, unit);
  };
  figure("clients_held", static_cast<double>(peers), "clients");
  figure("registration_rate", static_cast<double>(reported) / ramp_seconds, "clients/s");
  if (reported > 0 && servers.measured()) {
    figure("server_cpu_per_registration", ramp_cpu / static_cast<double>(reported), "us");
  }
  if (peers > 0 && servers.measured()) {
    figure("memory_per_connection",
           static_cast<double>(rss_held - rss_before) / static_cast<double>(peers), "KiB");
  }
  if (pairs_ready) {
    relay.rated_phase();
    relay.saturation_phase();
  } else {
    std::fprintf(stderr, "bench_discovery: %zu relay clients failed to register\n", relay.failed());
  }

  for (auto& holder : holders) {
    kill(holder.pid, SIGTERM);
    int status = 0;
    waitpid(holder.pid, &status, 0);
    close(holder.report_fd);
  }
  return pairs_ready && peers > 0 ? 0 : 1;
}

// Starts kelvoran-discovery beside this program and loads it.
int run_own_server() {
  auto here = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string executable = (here / "kelvoran-discovery").string();
  auto server = ServerProcess::start(
      executable,
      {"--listen", "127.0.0.1:0", "--threads", "2", "--max-connections", "1000000",
       // Relay figures measure the relay, not the per-connection flood limits.
       "--rate-limit", "1000000", "--rate-burst", "1000000", "--auth-timeout-ms", "60000"});
  if (!server) {
    std::fprintf(stderr, "bench_discovery: cannot start %s\n", executable.c_str());
    return 1;
  }
  BenchTarget target;
  target.servers = {tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port())};
  target.pids = {server->pid()};
  return run(target);
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_discovery [--url ws://HOST:PORT]... [--pid PID]... [--name NAME] "
               "[--clients N]\n");
  return 2;
}

}  // namespace
}  // namespace kelvoran::bench

int main(int argc, char** argv) {
  using namespace kelvoran::bench;
  if (sodium_init() < 0) return 1;
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 1) return run_own_server();
  BenchTarget target;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i], value = argv[i + 1];
    if (flag == "--url") {
      auto endpoint = endpoint_of(value);
      if (!endpoint) return usage();
      target.servers.push_back(*endpoint);
    } else if (flag == "--pid") {
      target.pids.push_back(static_cast<pid_t>(std::strtol(argv[i + 1], nullptr, 10)));
    } else if (flag == "--name") {
      target.name = value;
    } else if (flag == "--clients") {
      target.clients = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || target.servers.empty() || target.servers.size() > 2) return usage();
  return run(target);
}
