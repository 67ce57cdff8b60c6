#include "network_bus.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "base/json_depth.h"
#include "frames.h"
#include "json_scan.h"
#include "log.h"

namespace kelvoran::discovery {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxQueuedJobs = 100000;
constexpr std::size_t kMaxCachedRoutes = 100000;
constexpr auto kRouteCacheTime = 1s;
constexpr auto kConnectTimeout = 1000ms;
constexpr auto kCommandTimeout = 3000ms;
constexpr auto kFirstBackoff = 100ms;
constexpr auto kLongestBackoff = 5000ms;
constexpr std::size_t kPeerIdChars = 64;

std::string random_server_id() {
  std::uint8_t bytes[8];
  randombytes_buf(bytes, sizeof(bytes));
  char hex[2 * sizeof(bytes) + 1];
  sodium_bin2hex(hex, sizeof(hex), bytes, sizeof(bytes));
  return hex;
}

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string peer_key(std::string_view peer_id) { return "kelvoran:peer:" + std::string(peer_id); }
std::string server_channel(std::string_view id) { return "kelvoran:server:" + std::string(id); }

bool is_lower_hex_peer_id(std::string_view text) {
  return text.size() == kPeerIdChars && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string hex_of(std::string_view bytes) {
  std::string hex(2 * bytes.size() + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size());
  hex.pop_back();
  return hex;
}

// The bytes of even-length hex text, or nothing.
std::optional<std::string> from_hex(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(),
                     hex.size(), nullptr, &decoded, &end) != 0 ||
      decoded != bytes.size() || end != hex.data() + hex.size()) {
    return std::nullopt;
  }
  return bytes;
}

std::string_view reply_text(const redisReply* reply) {
  return reply && (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS)
             ? std::string_view(reply->str, reply->len)
             : std::string_view();
}

}  // namespace

NetworkBus::NetworkBus(RedisAddress address, std::chrono::milliseconds presence_ttl, Hooks hooks)
    : address_(std::move(address)),
      ttl_(presence_ttl),
      hooks_(std::move(hooks)),
      server_id_(random_server_id()),
      channel_(server_channel(server_id_)) {}

NetworkBus::~NetworkBus() { stop(); }

void NetworkBus::start() {
  commands_ = std::thread([this] { run_commands(); });
  subscriber_thread_ = std::thread([this] { run_subscriber(); });
}

void NetworkBus::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (subscriber_) subscriber_->interrupt();
  }
  wake_.notify_all();
  if (commands_.joinable()) commands_.join();
  if (subscriber_thread_.joinable()) subscriber_thread_.join();
}

void NetworkBus::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && jobs_.size() < kMaxQueuedJobs) {
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  job(nullptr);  // shed: as if Redis were down
}

void NetworkBus::present(const std::string& peer_id, const std::string& device_id) {
  post([this, peer_id, device_id](RedisConnection* redis) {
    if (!redis) return;
    std::string key = peer_key(peer_id), expiry = std::to_string(expiry_ms());
    std::string ttl = std::to_string(ttl_.count());
    redis->append({"ZADD", key, expiry, server_id_ + " " + device_id});
    redis->append({"PEXPIRE", key, ttl});
    redis->reply();
    redis->reply();
  });
}

void NetworkBus::absent(const std::string& peer_id, const std::string& device_id) {
  post([this, peer_id, device_id](RedisConnection* redis) {
    if (redis) redis->command({"ZREM", peer_key(peer_id), server_id_ + " " + device_id});
  });
}

void NetworkBus::route(const std::string& peer_id, FramePtr frame) {
  post([this, peer_id, frame = std::move(frame)](RedisConnection* redis) {
    if (!redis) return;
    std::vector<std::string> servers;
    for (auto& device : devices_of(*redis, peer_id, false)) {
      if (std::find(servers.begin(), servers.end(), device.server_id) == servers.end()) {
        servers.push_back(std::move(device.server_id));
      }
    }
    publish(*redis, servers, peer_id + " " + *frame);
  });
}

void NetworkBus::route_to_device(const std::string& peer_id, const std::string& device_id,
                                 FramePtr frame) {
  post([this, peer_id, device_id, frame = std::move(frame)](RedisConnection* redis) {
    if (!redis) return;
    auto servers_holding = [&](bool fresh) {
      std::vector<std::string> servers;
      for (auto& device : devices_of(*redis, peer_id, fresh)) {
        if (device.device_id == device_id) servers.push_back(std::move(device.server_id));
      }
      return servers;
    };
    // A device that arrived since the peer's devices were remembered is not among them.
    auto servers = servers_holding(false);
    if (servers.empty()) servers = servers_holding(true);
    std::string address = peer_id + "/" + hex_of(device_id);
    publish(*redis, servers, address + " " + *frame);
  });
}

void NetworkBus::find_devices(const std::string& peer_id,
                              std::function<void(std::vector<std::string>)> done) {
  post([this, peer_id, done = std::move(done)](RedisConnection* redis) {
    std::vector<std::string> device_ids;
    if (redis) {
      for (auto& device : devices_of(*redis, peer_id, true)) {
        if (std::find(device_ids.begin(), device_ids.end(), device.device_id) == device_ids.end()) {
          device_ids.push_back(std::move(device.device_id));
        }
      }
    }
    done(std::move(device_ids));
  });
}

void NetworkBus::publish(RedisConnection& redis, const std::vector<std::string>& servers,
                         const std::string& message) {
  for (const auto& server : servers) redis.append({"PUBLISH", server_channel(server), message});
  for (std::size_t i = 0; i < servers.size(); ++i) redis.reply();
}

std::int64_t NetworkBus::expiry_ms() const { return unix_ms() + ttl_.count(); }

std::vector<NetworkBus::RemoteDevice> NetworkBus::devices_of(RedisConnection& redis,
                                                             const std::string& peer_id,
                                                             bool fresh) {
  auto now = Clock::now();
  if (auto it = route_cache_.find(peer_id); it != route_cache_.end()) {
    if (!fresh && it->second.until > now) return it->second.devices;
    route_cache_.erase(it);
  }
  std::vector<RemoteDevice> devices;
  std::int64_t now_ms = unix_ms();
  auto reply = redis.command(
      {"ZRANGEBYSCORE", peer_key(peer_id), std::to_string(now_ms), "+inf", "WITHSCORES"});
  if (!reply || reply->type != REDIS_REPLY_ARRAY) return devices;
  std::int64_t first_expiry = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i + 1 < reply->elements; i += 2) {
    std::string_view member = reply_text(reply->element[i]);
    auto space = member.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view server = member.substr(0, space);
    std::string_view device = member.substr(space + 1);
    // Entries are written by servers, which are not trusted with more than routing.
    if (server.empty() || server == server_id_ || !is_valid_device_id(device)) continue;
    std::string score(reply_text(reply->element[i + 1]));
    first_expiry = std::min<std::int64_t>(first_expiry, std::strtoll(score.c_str(), nullptr, 10));
    devices.push_back(RemoteDevice{std::string(server), std::string(device)});
  }
  // Only found devices are remembered (a peer that just arrived must be found at once), and
  // never past the first of their entries' expiry, so a dead server is not routed to after it.
  if (!devices.empty()) {
    if (route_cache_.size() >= kMaxCachedRoutes) route_cache_.clear();
    auto left = std::chrono::milliseconds(std::max<std::int64_t>(0, first_expiry - now_ms));
    route_cache_[peer_id] =
        CachedDevices{devices, now + std::min<Clock::duration>(kRouteCacheTime, left)};
  }
  return devices;
}

void NetworkBus::refresh(RedisConnection& redis) {
  std::string now = std::to_string(unix_ms());
  std::string expiry = std::to_string(expiry_ms());
  std::string ttl = std::to_string(ttl_.count());
  std::size_t pending = 0;
  for (const auto& [peer_id, device_id] : hooks_.local_devices()) {
    std::string key = peer_key(peer_id);
    redis.append({"ZADD", key, expiry, server_id_ + " " + device_id});
    redis.append({"PEXPIRE", key, ttl});
    // Entries of servers that died stop counting at their expiry; this removes them.
    redis.append({"ZREMRANGEBYSCORE", key, "-inf", now});
    pending += 3;
  }
  std::string count = std::to_string(hooks_.local_peer_count());
  redis.append({"ZADD", "kelvoran:servers", expiry, server_id_});
  redis.append({"HSET", "kelvoran:server-peers", server_id_, count});
  redis.append({"ZREMRANGEBYSCORE", "kelvoran:servers", "-inf", now});
  redis.append({"ZRANGEBYSCORE", "kelvoran:servers", now, "+inf"});
  pending += 4;
  RedisConnection::Reply live;
  for (std::size_t i = 0; i < pending; ++i) {
    live = redis.reply();
    if (!live) return;
  }
  if (live->type != REDIS_REPLY_ARRAY) return;
  std::vector<std::string> others;
  for (std::size_t i = 0; i < live->elements; ++i) {
    std::string_view id = reply_text(live->element[i]);
    if (!id.empty() && id != server_id_) others.emplace_back(id);
  }
  std::size_t peers = 0;
  if (!others.empty()) {
    std::vector<std::string_view> args{"HMGET", "kelvoran:server-peers"};
    args.insert(args.end(), others.begin(), others.end());
    auto counts = redis.command(args);
    if (!counts || counts->type != REDIS_REPLY_ARRAY) return;
    for (std::size_t i = 0; i < counts->elements; ++i) {
      std::string text(reply_text(counts->element[i]));
      peers += text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
    }
  }
  other_servers_ = others.size();
  other_peers_ = peers;
}

bool NetworkBus::connect(std::unique_ptr<RedisConnection>& connection, bool log_changes) {
  std::string error;
  connection = RedisConnection::connect(address_, kConnectTimeout, error);
  std::string where = address_.host + ":" + std::to_string(address_.port);
  if (!connection) {
    if (log_changes && !down_logged_) {
      log_line("redis " + where + " unreachable (" + error +
               "); serving this server's clients alone, retrying");
      down_logged_ = true;
    }
    return false;
  }
  connection->set_timeout(log_changes ? kCommandTimeout : 0ms);
  if (log_changes) {
    log_line("redis " + where + " connected; server " + server_id_);
    down_logged_ = false;
  }
  return true;
}

void NetworkBus::wait_backoff(std::chrono::milliseconds& backoff) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, backoff, [&] { return stopping_; });
  backoff = std::min(backoff * 2, std::chrono::milliseconds(kLongestBackoff));
}

void NetworkBus::run_commands() {
  std::unique_ptr<RedisConnection> redis;
  auto backoff = std::chrono::milliseconds(kFirstBackoff);
  auto next_refresh = Clock::now();
  while (true) {
    std::deque<Job> jobs;
    if (!redis) {
      bool connected = connect(redis, true);
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        if (!connected) jobs.swap(jobs_);
      }
      if (!connected) {
        for (auto& job : jobs) job(nullptr);  // nobody waits on a Redis that is not there
        wait_backoff(backoff);
        continue;
      }
      backoff = kFirstBackoff;
      next_refresh = Clock::now();
    }
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, next_refresh, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job(redis->broken() ? nullptr : redis.get());
    if (!redis->broken() && Clock::now() >= next_refresh) {
      refresh(*redis);
      next_refresh = Clock::now() + ttl_ / 3;
    }
    if (redis->broken()) {
      log_line("redis connection lost (" + redis->error() +
               "); serving this server's clients alone, reconnecting");
      down_logged_ = true;
      redis.reset();
      route_cache_.clear();
      other_peers_ = 0;
      other_servers_ = 0;
    }
  }
}

void NetworkBus::run_subscriber() {
  auto backoff = std::chrono::milliseconds(kFirstBackoff);
  while (true) {
    std::unique_ptr<RedisConnection> redis;
    connect(redis, false);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      subscriber_ = redis.get();
    }
    if (redis) {
      auto reply = redis->command({"SUBSCRIBE", channel_});
      if (reply) backoff = kFirstBackoff;
      while (reply) {
        reply = redis->reply();
        if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 &&
            reply_text(reply->element[0]) == "message") {
          handle_message(reply_text(reply->element[1]), reply_text(reply->element[2]));
        }
      }
      std::lock_guard lock(mutex_);
      subscriber_ = nullptr;
    }
    redis.reset();
    wait_backoff(backoff);
  }
}

// "{peer ID} {frame}" or "{peer ID}/{device ID hex} {frame}".
void NetworkBus::handle_message(std::string_view channel, std::string_view message) {
  // Other servers are peers of this one, not trusted: what they send is checked like a
  // client's frame before any client sees it.
  std::string_view peer_id = message.substr(0, kPeerIdChars);
  std::string_view rest = message.size() > kPeerIdChars ? message.substr(kPeerIdChars) : "";
  std::optional<std::string> device_id;
  bool valid = is_lower_hex_peer_id(peer_id);
  if (valid && rest.starts_with('/')) {
    auto space = rest.find(' ');
    device_id =
        space == std::string_view::npos ? std::nullopt : from_hex(rest.substr(1, space - 1));
    valid = device_id && is_valid_device_id(*device_id);
    rest = valid ? rest.substr(space) : "";
  }
  valid = valid && rest.starts_with(' ');
  std::string_view frame = valid ? rest.substr(1) : std::string_view();
  valid = valid && !frame.empty() && utf16_length(frame) <= kMaxFrameChars &&
          !json_text_too_deep(frame, kMaxJsonNesting);
  if (valid) {
    auto token = scan_json(frame);
    valid = token && token->is_object();
  }
  if (!valid) {
    log_line("redis: dropped a malformed message on " + std::string(channel));
    return;
  }
  hooks_.deliver(std::string(peer_id), device_id ? &*device_id : nullptr,
                 std::make_shared<const std::string>(frame));
}

}  // namespace kelvoran::discovery
