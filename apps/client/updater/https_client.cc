#include "https_client.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cassert>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "app/crash_hook.h"

namespace kelvoran::updater {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr uint32_t kHeaderLimit = 16 * 1024;
constexpr size_t kPieceSize = 64 * 1024;

// One exchange ends with an answer's body delivered, a redirect to follow, or an error.
using Outcome = std::variant<Done, HttpUrl, Error>;

Error connection_error(const HttpUrl& url, const beast::error_code& error) {
  if (error == beast::error::timeout) return fail("update server timed out");
  return fail("update server connection failed: " + error.message());
}

std::optional<HttpUrl> redirect_target(const HttpUrl& from, std::string_view location) {
  if (location.starts_with("/") && !location.starts_with("//")) {
    HttpUrl next = from;
    next.target = std::string(location);
    if (auto checked = parse_http_url(next.text())) return checked;
    return std::nullopt;
  }
  return parse_http_url(location);
}

template <typename Stream>
net::awaitable<Outcome> exchange(Stream& stream, const HttpUrl& url, const FetchLimit& limit,
                                 const BodySink& sink, const HttpsClientOptions& options) {
  auto& socket = beast::get_lowest_layer(stream);
  http::request<http::empty_body> request{http::verb::get, url.target, 11};
  const bool default_port = url.port == (url.tls ? 443 : 80);
  request.set(http::field::host,
              default_port ? url.host : url.host + ":" + std::to_string(url.port));
  request.set(http::field::user_agent, std::string("kelvoran/") + kAppVersion);
  request.set(http::field::connection, "close");
  socket.expires_after(options.read_timeout);
  if (auto [error, sent] = co_await http::async_write(stream, request, kTuple); error) {
    co_return connection_error(url, error);
  }

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.header_limit(kHeaderLimit);
  // The limit is ours to enforce, with our own text.
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  socket.expires_after(options.read_timeout);
  if (auto [error, read] = co_await http::async_read_header(stream, buffer, parser, kTuple);
      error) {
    co_return connection_error(url, error);
  }
  const unsigned status = parser.get().result_int();
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    auto next = redirect_target(url, parser.get()[http::field::location]);
    if (!next) co_return fail("redirect without a usable Location");
    co_return *next;
  }
  if (status != 200) co_return fail("update server answered HTTP " + std::to_string(status));

  const std::string too_large =
      std::string(limit.what) + " is larger than " + std::string(limit.limit_text);
  std::optional<uint64_t> total;
  if (auto length = parser.content_length()) {
    if (*length > limit.max_bytes) co_return fail(too_large);
    total = *length;
  }
  sink.start(total);

  auto piece = std::make_unique<unsigned char[]>(kPieceSize);
  uint64_t received = 0;
  while (!parser.is_done()) {
    parser.get().body().data = piece.get();
    parser.get().body().size = kPieceSize;
    socket.expires_after(options.read_timeout);
    // read_some hands over what has arrived, so progress shows as the bytes come.
    auto [error, read] = co_await http::async_read_some(stream, buffer, parser, kTuple);
    const size_t got = kPieceSize - parser.get().body().size;
    if (got > 0) {
      received += got;
      if (received > limit.max_bytes) co_return fail(too_large);
      if (Status taken = sink.data(ByteView(piece.get(), got)); !taken) {
        co_return std::move(taken).take_error();
      }
    }
    if (error == http::error::need_buffer) continue;
    if (error == http::error::partial_message || error == ssl::error::stream_truncated ||
        error == net::error::eof) {
      co_return fail(std::string(limit.what) + " was cut short");
    }
    if (error) co_return connection_error(url, error);
  }
  co_return Done{};
}

net::awaitable<Outcome> fetch_once(const HttpUrl& url, const FetchLimit& limit,
                                   const BodySink& sink, const HttpsClientOptions& options) {
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(url.host, std::to_string(url.port), kTuple);
  if (resolve_error) co_return fail("cannot reach " + url.host + ": " + resolve_error.message());

  beast::tcp_stream socket(executor);
  socket.expires_after(options.connect_timeout);
  if (auto [error, endpoint] = co_await socket.async_connect(endpoints, kTuple); error) {
    if (error == beast::error::timeout) co_return fail("update server timed out");
    co_return fail("cannot reach " + url.host + ": " + error.message());
  }
  if (!url.tls) {
    Outcome outcome = co_await exchange(socket, url, limit, sink, options);
    beast::error_code ignored;
    socket.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return outcome;
  }

  ssl::context context(ssl::context::tls_client);
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), context);
  stream.set_verify_callback(ssl::host_name_verification(url.host));
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return fail("TLS handshake with " + url.host + " failed: cannot set the server name");
  }
  beast::get_lowest_layer(stream).expires_after(options.connect_timeout);
  if (auto [error] = co_await stream.async_handshake(ssl::stream_base::client, kTuple); error) {
    if (error == beast::error::timeout) co_return fail("update server timed out");
    co_return fail("TLS handshake with " + url.host + " failed: " + error.message());
  }
  Outcome outcome = co_await exchange(stream, url, limit, sink, options);
  // The answer is complete or refused either way; a slow close_notify is not waited for.
  beast::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return outcome;
}

}  // namespace

HttpsClient::HttpsClient(UrlPolicy policy, HttpsClientOptions options)
    : policy_(std::move(policy)), options_(options) {}

Status HttpsClient::get(const HttpUrl& start, const FetchLimit& limit, const BodySink& sink) const {
  assert(policy_.allows(start) && "the caller checks the first URL against the policy");
  HttpUrl url = start;
  for (int redirects = 0;; ++redirects) {
    net::io_context io;
    std::optional<Outcome> outcome;
    net::co_spawn(io, fetch_once(url, limit, sink, options_),
                  [&outcome](std::exception_ptr thrown, Outcome result) {
                    if (thrown) {
                      outcome = fail("update server connection failed");
                    } else {
                      outcome = std::move(result);
                    }
                  });
    io.run();
    if (!outcome) return fail("update server connection failed");
    if (auto* error = std::get_if<Error>(&*outcome)) return std::move(*error);
    if (std::holds_alternative<Done>(*outcome)) return ok_status();
    HttpUrl next = std::get<HttpUrl>(std::move(*outcome));
    if (!policy_.allows(next)) return fail("redirect to a non-HTTPS URL refused");
    if (redirects + 1 > options_.max_redirects) return fail("too many redirects");
    url = std::move(next);
  }
}

}  // namespace kelvoran::updater
