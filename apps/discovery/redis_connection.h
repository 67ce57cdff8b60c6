#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_options.h"

namespace kelvoran::discovery {

// One blocking hiredis connection. Not thread-safe: one thread issues commands; only
// interrupt() may be called from another. Once a command fails the connection is broken for
// good (as hiredis leaves it) and the owner makes a new one.
class RedisConnection {
 public:
  struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
  };
  using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

  // Connects within `timeout`; nothing (with `error` set) when it could not.
  static std::unique_ptr<RedisConnection> connect(const RedisAddress& address,
                                                  std::chrono::milliseconds timeout,
                                                  std::string& error);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends one command and waits for its reply; null when the connection broke.
  Reply command(const std::vector<std::string_view>& args);
  // Pipelining: queue commands, then read one reply per command with reply().
  void append(const std::vector<std::string_view>& args);
  Reply reply();
  // How long a read may wait; zero waits for ever (a subscriber waits for messages).
  void set_timeout(std::chrono::milliseconds timeout);

  bool broken() const { return context_->err != 0; }
  std::string error() const { return context_->errstr; }
  // Makes a blocking read in another thread return (as a broken connection).
  void interrupt();

 private:
  explicit RedisConnection(redisContext* context) : context_(context) {}

  redisContext* context_;
};

}  // namespace kelvoran::discovery
