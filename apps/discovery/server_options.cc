#include "server_options.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvoran::discovery {
namespace {

std::optional<std::uint64_t> parse_whole(std::string_view text, std::uint64_t min,
                                         std::uint64_t max) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parse_number(std::string_view text) {
  // std::from_chars for double is in GCC 12's library; keep to it for locale independence.
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Geo> parse_geo(std::string_view text) {
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto lat = parse_number(text.substr(0, comma));
  auto lng = parse_number(text.substr(comma + 1));
  if (!lat || !lng || !is_valid_geo(*lat, *lng)) return std::nullopt;
  return Geo{*lat, *lng};
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (text.starts_with(prefix) && text.size() > prefix.size()) return true;
  }
  return false;
}

std::optional<std::string> read_secret_file(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read --turn-secret-file " + path;
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

const char* const kUsage =
    "usage: kelvoran-discovery [options]\n"
    "  --listen HOST:PORT          address to listen on (default 127.0.0.1:8787; port 0 picks "
    "one)\n"
    "  --public-url URL            ws:// or wss:// URL clients reach this server by\n"
    "                              (default ws://HOST:PORT of --listen)\n"
    "  --geo LAT,LNG               this server's position on the network map\n"
    "  --neighbour URL[,LAT,LNG]   another discovery server for the network map (repeatable)\n"
    "  --stun URL                  STUN server handed to clients (repeatable)\n"
    "  --turn URL                  TURN server handed to clients (repeatable); needs a secret\n"
    "  --turn-secret-file PATH     file holding the secret shared with the TURN server\n"
    "                              (or the environment variable KELVORAN_TURN_SECRET)\n"
    "  --turn-ttl SECONDS          lifetime of TURN credentials (default 86400)\n"
    "  --max-connections N         connections held at once (default 25000)\n"
    "  --rate-limit N              frames per second per connection (default 100)\n"
    "  --rate-burst N              frames a connection may send at once (default 1000)\n"
    "  --max-queued-bytes N        unsent bytes before a slow connection is dropped (default 1 "
    "MiB)\n"
    "  --ping-interval-ms N        ping period; an unanswered ping closes (default 30000)\n"
    "  --auth-timeout-ms N         time to register and answer the challenge (default 10000)\n"
    "  --write-timeout-ms N        longest a frame may take to send (default 10000)\n"
    "  --handshake-timeout-ms N    WebSocket opening and closing handshakes (default 10000)\n"
    "  --http-timeout-ms N         HTTP request read and answer (default 10000)\n"
    "  --map-interval-ms N         network map refresh period (default 300000)\n"
    "  --threads N                 worker threads (default 2)\n"
    "  --redis redis://HOST[:PORT] share clients with the other servers on this Redis server\n"
    "  --presence-ttl-ms N         lifetime of entries in Redis without refresh (default 15000)\n"
    "  --verbose                   log every connection failure\n"
    "  --help                      show this text\n";

bool is_server_url(std::string_view url) {
  if (url.size() > 256) return false;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return false;
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(std::string(rest.substr(1, close - 1)), ec);
    if (ec) return false;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (!parse_whole(port, 1, 65535)) return false;
    }
    return true;
  }
  auto colon = rest.find(':');
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (!parse_whole(port, 1, 65535)) return false;
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (!is_host_char(c)) return false;
  }
  return true;
}

std::optional<RedisAddress> parse_redis_url(std::string_view url) {
  if (!url.starts_with("redis://")) return std::nullopt;
  url.remove_prefix(8);
  if (url.ends_with('/')) url.remove_suffix(1);
  RedisAddress address;
  auto colon = url.rfind(':');
  std::string_view host = url.substr(0, colon);
  if (colon != std::string_view::npos) {
    auto port = parse_whole(url.substr(colon + 1), 1, 65535);
    if (!port) return std::nullopt;
    address.port = static_cast<unsigned short>(*port);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!is_host_char(c)) return std::nullopt;
  }
  address.host = std::string(host);
  return address;
}

OptionsOutcome parse_server_options(const std::vector<std::string>& args,
                                    std::optional<std::string> env_turn_secret) {
  ServerOptions options;
  std::optional<std::string> secret_file;
  auto failure = [](std::string text) { return OptionsOutcome{std::nullopt, std::move(text)}; };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> inline_value;
    if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
      inline_value = flag.substr(eq + 1);
      flag.resize(eq);
    }
    if (flag == "--help" || flag == "-h") return OptionsOutcome{std::nullopt, "", true};
    if (flag == "--verbose") {
      options.verbose = true;
      continue;
    }

    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return failure("missing value for " + flag);
    }

    auto whole = [&](std::uint64_t min, std::uint64_t max) { return parse_whole(value, min, max); };
    auto invalid = [&](std::string_view expected) {
      return failure("invalid " + flag + ": expected " + std::string(expected));
    };
    auto millis = [&](std::chrono::milliseconds& target) {
      auto ms = whole(1, 24ull * 3600 * 1000);
      if (!ms) return false;
      target = std::chrono::milliseconds(*ms);
      return true;
    };

    if (flag == "--listen") {
      auto colon = value.rfind(':');
      if (colon == std::string::npos) return invalid("HOST:PORT");
      std::string host = value.substr(0, colon);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
      }
      auto port = parse_whole(std::string_view(value).substr(colon + 1), 0, 65535);
      boost::system::error_code ec;
      boost::asio::ip::make_address(host, ec);
      if (ec || !port) return invalid("HOST:PORT with an IP address");
      options.listen_host = host;
      options.listen_port = static_cast<unsigned short>(*port);
    } else if (flag == "--public-url") {
      if (!is_server_url(value)) return invalid("a ws:// or wss:// URL without a path");
      options.public_url = value;
    } else if (flag == "--geo") {
      auto geo = parse_geo(value);
      if (!geo) return invalid("LAT,LNG in degrees");
      options.geo = geo;
    } else if (flag == "--neighbour" || flag == "--neighbor") {
      Neighbour neighbour;
      auto comma = value.find(',');
      neighbour.url = value.substr(0, comma);
      if (!is_server_url(neighbour.url)) return invalid("URL[,LAT,LNG]");
      if (comma != std::string::npos) {
        neighbour.geo = parse_geo(std::string_view(value).substr(comma + 1));
        if (!neighbour.geo) return invalid("URL[,LAT,LNG]");
      }
      if (options.neighbours.size() >= 100) return failure("too many --neighbour servers (100)");
      options.neighbours.push_back(std::move(neighbour));
    } else if (flag == "--stun") {
      if (!starts_with_any(value, {"stun:", "stuns:"})) return invalid("a stun: or stuns: URL");
      options.stun_urls.push_back(value);
    } else if (flag == "--turn") {
      if (!starts_with_any(value, {"turn:", "turns:"})) return invalid("a turn: or turns: URL");
      options.turn_urls.push_back(value);
    } else if (flag == "--turn-secret-file") {
      secret_file = value;
    } else if (flag == "--turn-ttl") {
      auto seconds = whole(60, 30ull * 86400);
      if (!seconds) return invalid("seconds from 60 to 2592000");
      options.turn_credential_ttl = std::chrono::seconds(*seconds);
    } else if (flag == "--max-connections") {
      auto n = whole(1, 10'000'000);
      if (!n) return invalid("a whole number from 1");
      options.max_connections = *n;
    } else if (flag == "--rate-limit") {
      auto n = whole(1, 10'000'000);
      if (!n) return invalid("frames per second, from 1");
      options.rate_limit_per_second = static_cast<double>(*n);
    } else if (flag == "--rate-burst") {
      auto n = whole(1, 10'000'000);
      if (!n) return invalid("a whole number from 1");
      options.rate_burst = *n;
    } else if (flag == "--max-queued-bytes") {
      auto n = whole(65536, 1ull << 32);
      if (!n) return invalid("bytes, from 65536");
      options.max_queued_bytes = *n;
    } else if (flag == "--redis") {
      options.redis = parse_redis_url(value);
      if (!options.redis) return invalid("redis://HOST[:PORT]");
    } else if (flag == "--presence-ttl-ms") {
      if (!millis(options.presence_ttl) || options.presence_ttl.count() < 1000) {
        return invalid("milliseconds, from 1000");
      }
    } else if (flag == "--threads") {
      auto n = whole(1, 256);
      if (!n) return invalid("a whole number from 1 to 256");
      options.threads = static_cast<unsigned>(*n);
    } else if (flag == "--ping-interval-ms") {
      if (!millis(options.ping_interval)) return invalid("milliseconds, from 1");
    } else if (flag == "--auth-timeout-ms") {
      if (!millis(options.auth_timeout)) return invalid("milliseconds, from 1");
    } else if (flag == "--write-timeout-ms") {
      if (!millis(options.write_timeout)) return invalid("milliseconds, from 1");
    } else if (flag == "--handshake-timeout-ms") {
      if (!millis(options.handshake_timeout)) return invalid("milliseconds, from 1");
    } else if (flag == "--http-timeout-ms") {
      if (!millis(options.http_timeout)) return invalid("milliseconds, from 1");
    } else if (flag == "--map-interval-ms") {
      if (!millis(options.map_interval)) return invalid("milliseconds, from 1");
    } else {
      return failure("unknown option " + flag);
    }
  }

  if (secret_file) {
    std::string error;
    auto secret = read_secret_file(*secret_file, error);
    if (!secret) return failure(error);
    options.turn_secret = Secret(std::move(*secret));
  } else if (env_turn_secret) {
    options.turn_secret = Secret(std::move(*env_turn_secret));
  }
  if (!options.turn_urls.empty() && options.turn_secret.empty()) {
    return failure(
        "--turn needs the TURN shared secret: set KELVORAN_TURN_SECRET or --turn-secret-file");
  }
  return OptionsOutcome{std::move(options), ""};
}

}  // namespace kelvoran::discovery
