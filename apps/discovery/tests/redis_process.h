#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "redis_connection.h"

extern char** environ;

namespace kelvoran::discovery::testing {

// A throwaway redis-server on a free loopback port, keeping nothing on disk. Stopped (and can
// be started again on the same port) by the test.
class RedisProcess {
 public:
  RedisProcess() : port_(free_port()) {}
  ~RedisProcess() { stop(); }
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  // Starts the server and waits until it answers; false when it did not.
  bool start() {
    std::string port = std::to_string(port_);
    const char* argv[] = {"redis-server", "--port",     port.c_str(), "--bind",
                          "127.0.0.1",    "--save",     "",           "--appendonly",
                          "no",           "--loglevel", "warning",    nullptr};
    if (posix_spawnp(&pid_, "redis-server", nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      pid_ = -1;
      return false;
    }
    for (int i = 0; i < 100; ++i) {
      std::string error;
      auto redis = RedisConnection::connect(address(), std::chrono::milliseconds(200), error);
      if (redis) {
        auto pong = redis->command({"PING"});
        if (pong && pong->type == REDIS_REPLY_STATUS) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  RedisAddress address() const { return RedisAddress{"127.0.0.1", port_}; }

 private:
  static unsigned short free_port() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(
        ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
  }

  unsigned short port_;
  pid_t pid_ = -1;
};

}  // namespace kelvoran::discovery::testing
