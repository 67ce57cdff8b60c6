// A real kelvoran-headless process for the tests, and the two ways a browser talks to it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

extern char** environ;

namespace kelvoran::headless::test_support {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "kelvoran-headless-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempTree() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One running kelvoran-headless. Its home directory (and so its desktop directory) is
// `home`; standard error goes to the test's own.
class HostProcess {
 public:
  // How the process starts besides its arguments.
  struct Launch {
    // Standard error goes here when set, else to the test's own.
    std::optional<fs::path> log;
    // The soft limit on open descriptors the process starts with, when set.
    std::optional<rlim_t> descriptor_limit;
  };

  HostProcess(const fs::path& data_dir, const fs::path& home, std::vector<std::string> extra,
              const Launch& launch = {}) {
    std::vector<std::string> args = {KELVORAN_HEADLESS_BINARY, "--data-dir", data_dir.string(),
                                     "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text = {"HOME=" + home.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry = *e;
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=") &&
          !entry.starts_with("KELVORAN_DATA_DIR=")) {
        env_text.emplace_back(entry);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (launch.log) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.log->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // The child inherits the limit; the test's own is restored right after.
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    if (launch.descriptor_limit) {
      rlimit lowered = own;
      lowered.rlim_cur = *launch.descriptor_limit;
      EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    if (launch.descriptor_limit) EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_ = out[0];
    read_url_line();
  }

  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }

  // The exit status after `signal`, or after the process ends by itself when 0.
  int stop(int signal = SIGTERM) {
    if (signal != 0) kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid() const { return pid_; }
  const std::string& url_line() const { return url_line_; }
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void read_url_line() {
    char c;
    while (true) {
      pollfd p{stdout_, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 30000), 0) << "no URL line from the host";
      ASSERT_EQ(read(stdout_, &c, 1), 1) << "the host ended before printing its URL";
      if (c == '\n') break;
      url_line_ += c;
    }
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    ASSERT_TRUE(url_line_.starts_with(kPrefix)) << url_line_;
    size_t slash = url_line_.find("/#token=");
    ASSERT_NE(slash, std::string::npos) << url_line_;
    port_ = static_cast<uint16_t>(std::stoi(url_line_.substr(kPrefix.size())));
    token_ = url_line_.substr(slash + 8);
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string url_line_;
  uint16_t port_ = 0;
  std::string token_;
};

struct HttpReply {
  unsigned status;
  std::string body;
  std::string content_type;
  std::string policy;
};

// Sends one request with the target exactly as given (no client-side normalisation).
inline HttpReply http_request(uint16_t port, const std::string& target,
                              http::verb method = http::verb::get) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect({net::ip::address_v4::loopback(), port});
  http::request<http::empty_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(method == http::verb::head);
  http::read(socket, buffer, parser);
  auto& response = parser.get();
  return {response.result_int(), response.body(), std::string(response[http::field::content_type]),
          std::string(response["Content-Security-Policy"])};
}

// A page's end of the bridge.
class BridgeClient {
 public:
  // Opens /ipc with `query`; nullopt origin sends no Origin header. Answers the HTTP status
  // of a refused upgrade through `refused`.
  static std::unique_ptr<BridgeClient> open(uint16_t port, const std::string& target,
                                            std::optional<std::string> origin,
                                            unsigned* refused = nullptr) {
    auto client = std::make_unique<BridgeClient>();
    client->ws_.next_layer().connect({net::ip::address_v4::loopback(), port});
    client->ws_.read_message_max(0);  // answers are as large as the host makes them
    client->ws_.set_option(
        websocket::stream_base::decorator([origin](websocket::request_type& request) {
          if (origin) request.set(http::field::origin, *origin);
        }));
    websocket::response_type response;
    beast::error_code error;
    client->ws_.handshake(response, "127.0.0.1:" + std::to_string(port), target, error);
    if (error) {
      if (refused != nullptr) *refused = response.result_int();
      return nullptr;
    }
    return client;
  }

  json exchange(const std::string& frame, bool binary = false) {
    ws_.binary(binary);
    ws_.write(net::buffer(frame));
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  json call(const json& request) { return exchange(request.dump()); }
  json read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  void send(const std::string& frame) {
    ws_.text(true);
    ws_.write(net::buffer(frame));
  }

  // Sends without waiting for an answer; false once the host has dropped the connection.
  bool try_send(const std::string& frame) {
    ws_.text(true);
    beast::error_code error;
    ws_.write(net::buffer(frame), error);
    return !error;
  }
  tcp::socket& socket() { return ws_.next_layer(); }

  BridgeClient() : ws_(io_) {}

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

inline json answer(json id, json value) { return {{"id", id}, {"ok", true}, {"value", value}}; }
inline json error_answer(json id, const std::string& text) {
  return {{"id", id}, {"ok", false}, {"error", text}};
}

}  // namespace kelvoran::headless::test_support
