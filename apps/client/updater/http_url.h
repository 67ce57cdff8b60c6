#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran::updater {

// An absolute http:// or https:// URL, reduced to what a request needs.
struct HttpUrl {
  bool tls = true;     // https
  std::string host;    // a name or dotted IPv4 address, lower case
  uint16_t port = 0;   // 443 or 80 when the URL names none
  std::string target;  // path and query, starting with "/"

  std::string text() const;
  // The last path segment, without the query ("kelvoran-1.2.0.tar.gz").
  std::string file_name() const;
  bool is_loopback() const { return host == "127.0.0.1" || host == "localhost"; }
};

// Parses `text` when it is an absolute http(s) URL with a host: no user info, no IPv6
// literal, no spaces or control characters, at most 2048 characters. A fragment is dropped.
std::optional<HttpUrl> parse_http_url(std::string_view text);

// Which URLs the updater may fetch: https anywhere; plain http only on the one loopback
// host of a test endpoint.
struct UrlPolicy {
  // Set only when the endpoint itself is an http URL on 127.0.0.1 or localhost.
  std::optional<std::string> loopback_http_host;

  bool allows(const HttpUrl& url) const {
    return url.tls || (loopback_http_host && url.host == *loopback_http_host);
  }
};

}  // namespace kelvoran::updater
