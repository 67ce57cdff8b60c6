#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "http_url.h"

namespace kelvoran::updater {

// What a download is and how much of it may arrive; both name it in error texts.
struct FetchLimit {
  std::string_view what;        // "update manifest", "package"
  uint64_t max_bytes;           // more is refused as soon as it is announced or arrives
  std::string_view limit_text;  // "64 KiB"
};

// Receives a body as it arrives: `start` once with the announced length (Content-Length,
// or nullopt), then `data` with each piece. A failed `data` ends the download with its text.
struct BodySink {
  std::function<void(std::optional<uint64_t> total)> start;
  std::function<Status(ByteView piece)> data;
};

struct HttpsClientOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // The longest silence between two pieces of an answer.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  int max_redirects = 3;
};

// GET over HTTPS with the system's certificate store, the host name checked against the
// certificate (and sent as SNI), TLS 1.2 or later. Plain http only where the policy
// allows it (a loopback test endpoint). Follows at most a few redirects, each of which
// must pass the same policy. Blocking: runs its own event loop on the calling thread.
//
// Refusals: "{what} is larger than {limit}", "{what} was cut short",
// "redirect to a non-HTTPS URL refused", "too many redirects", "redirect without a usable
// Location", "update server answered HTTP {code}", "cannot reach {host}: {reason}",
// "TLS handshake with {host} failed: {reason}", "update server timed out",
// "update server connection failed: {reason}".
class HttpsClient {
 public:
  explicit HttpsClient(UrlPolicy policy, HttpsClientOptions options = {});

  // REQUIRES: policy.allows(url); the caller refuses other URLs with its own text.
  Status get(const HttpUrl& url, const FetchLimit& limit, const BodySink& sink) const;

 private:
  UrlPolicy policy_;
  HttpsClientOptions options_;
};

}  // namespace kelvoran::updater
