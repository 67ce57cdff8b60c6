#include "redis_connection.h"

#include <sys/socket.h>

#include <vector>

namespace kelvoran::discovery {
namespace {

timeval to_timeval(std::chrono::milliseconds timeout) {
  return timeval{static_cast<time_t>(timeout.count() / 1000),
                 static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
}

struct Argv {
  explicit Argv(const std::vector<std::string_view>& args) {
    for (auto arg : args) {
      pointers.push_back(arg.data());
      lengths.push_back(arg.size());
    }
  }
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
};

}  // namespace

std::unique_ptr<RedisConnection> RedisConnection::connect(const RedisAddress& address,
                                                          std::chrono::milliseconds timeout,
                                                          std::string& error) {
  redisContext* context =
      redisConnectWithTimeout(address.host.c_str(), address.port, to_timeval(timeout));
  if (context == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  if (context->err != 0) {
    error = context->errstr;
    redisFree(context);
    return nullptr;
  }
  return std::unique_ptr<RedisConnection>(new RedisConnection(context));
}

RedisConnection::~RedisConnection() { redisFree(context_); }

RedisConnection::Reply RedisConnection::command(const std::vector<std::string_view>& args) {
  Argv argv(args);
  return Reply(
      static_cast<redisReply*>(redisCommandArgv(context_, static_cast<int>(argv.pointers.size()),
                                                argv.pointers.data(), argv.lengths.data())));
}

void RedisConnection::append(const std::vector<std::string_view>& args) {
  Argv argv(args);
  redisAppendCommandArgv(context_, static_cast<int>(argv.pointers.size()), argv.pointers.data(),
                         argv.lengths.data());
}

RedisConnection::Reply RedisConnection::reply() {
  void* reply = nullptr;
  if (redisGetReply(context_, &reply) != REDIS_OK) return nullptr;
  return Reply(static_cast<redisReply*>(reply));
}

void RedisConnection::set_timeout(std::chrono::milliseconds timeout) {
  redisSetTimeout(context_, to_timeval(timeout));
}

void RedisConnection::interrupt() { ::shutdown(context_->fd, SHUT_RDWR); }

}  // namespace kelvoran::discovery
