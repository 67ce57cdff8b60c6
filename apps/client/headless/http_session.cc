#include "http_session.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "host_state.h"
#include "local_assets.h"
#include "url_text.h"
#include "websocket_session.h"

namespace kelvoran::headless {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Bounds both an idle keep-alive connection and one request sent slowly; the timer
// closes the socket, which frees its place under the connection cap.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// Requests to this host carry no body; anything larger is refused by the parser.
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;
constexpr std::string_view kBridgePath = "/ipc";

// Headers on every answer: the page's content security policy, and no type sniffing of
// local files.
template <typename Response>
void common_headers(Response& response, const HostState& host, bool keep_alive) {
  response.set("Content-Security-Policy", host.web_root().content_security_policy());
  response.set("X-Content-Type-Options", "nosniff");
  response.set(http::field::cache_control, "no-cache");
  response.keep_alive(keep_alive);
}

http::message_generator text_response(http::status status, std::string_view text, unsigned version,
                                      bool keep_alive, const HostState& host) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  common_headers(response, host, keep_alive);
  response.body() = std::string(text) + "\n";
  response.prepare_payload();
  return response;
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, HostState& host,
                         ConnectionSlots::Slot slot)
    : stream_(std::move(socket)), host_(host), slot_(std::move(slot)) {}

void HttpSession::run() { do_read(); }

void HttpSession::do_read() {
  parser_.emplace();
  parser_->body_limit(kRequestBodyLimit);
  stream_.expires_after(kRequestTimeout);
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code error, std::size_t) {
  if (error == http::error::end_of_stream) return do_close();
  if (error) return fail(error, "read");

  const Request& request = parser_->get();
  if (websocket::is_upgrade(request)) {
    if (auto why = refuse_upgrade(request)) {
      return send(text_response(http::status::forbidden, *why, request.version(), false, host_));
    }
    // The WebSocket session sets its own timeouts.
    stream_.expires_never();
    std::make_shared<WebsocketSession>(stream_.release_socket(), host_, std::move(slot_))
        ->run(parser_->release());
    return;
  }
  send(respond(request));
}

std::optional<const char*> HttpSession::refuse_upgrade(const Request& request) const {
  auto [path, query] = split_target(request.target());
  if (path != kBridgePath) return "no WebSocket here";
  std::optional<std::string> token = query_value(query, "token");
  if (!token || !host_.token_matches(*token)) return "missing or wrong token";
  if (request[http::field::origin] != host_.origin()) return "foreign origin";
  return std::nullopt;
}

http::message_generator HttpSession::respond(const Request& request) const {
  unsigned version = request.version();
  bool keep_alive = request.keep_alive();
  auto text = [&](http::status status, std::string_view body) {
    return text_response(status, body, version, keep_alive, host_);
  };
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    return text(http::status::method_not_allowed, "only GET and HEAD");
  }

  auto [path, query] = split_target(request.target());
  if (path == kBridgePath) return text(http::status::bad_request, "the bridge is a WebSocket");
  FileResolution resolution;
  if (path.starts_with(kAssetPrefix)) {
    std::optional<std::string> token = query_value(query, "token");
    if (!token || !host_.token_matches(*token)) {
      return text(http::status::forbidden, "missing or wrong token");
    }
    resolution = resolve_local_asset(path.substr(kAssetPrefix.size()));
  } else {
    resolution = host_.web_root().resolve(path);
  }

  using Kind = FileResolution::Kind;
  switch (resolution.kind) {
    case Kind::kBadRequest:
      return text(http::status::bad_request, resolution.reason);
    case Kind::kForbidden:
      return text(http::status::forbidden, resolution.reason);
    case Kind::kNotFound:
      return text(http::status::not_found, resolution.reason);
    case Kind::kFile:
      break;
  }

  beast::error_code error;
  http::file_body::value_type body;
  body.open(resolution.file.c_str(), beast::file_mode::scan, error);
  if (error) return text(http::status::not_found, "not found");
  std::uint64_t size = body.size();
  std::string_view type = mime_type(resolution.file);

  if (request.method() == http::verb::head) {
    http::response<http::empty_body> response{http::status::ok, version};
    response.set(http::field::content_type, type);
    common_headers(response, host_, keep_alive);
    response.content_length(size);
    return response;
  }
  http::response<http::file_body> response{std::piecewise_construct,
                                           std::make_tuple(std::move(body)),
                                           std::make_tuple(http::status::ok, version)};
  response.set(http::field::content_type, type);
  common_headers(response, host_, keep_alive);
  response.content_length(size);
  return response;
}

void HttpSession::send(http::message_generator&& response) {
  bool keep_alive = response.keep_alive();
  stream_.expires_after(kRequestTimeout);
  beast::async_write(
      stream_, std::move(response),
      beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), keep_alive));
}

void HttpSession::on_write(bool keep_alive, beast::error_code error, std::size_t) {
  if (error) return fail(error, "write");
  if (!keep_alive) return do_close();
  do_read();
}

void HttpSession::do_close() {
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

void HttpSession::fail(beast::error_code error, const char* what) {
  // Timeouts, cancellations and clients that hang up are routine here.
  if (error == boost::asio::error::operation_aborted || error == beast::error::timeout ||
      error == boost::asio::error::connection_reset || error == boost::asio::error::eof ||
      error == boost::asio::error::not_connected || error == boost::asio::error::broken_pipe) {
    return;
  }
  std::fprintf(stderr, "[host] http %s: %s\n", what, error.message().c_str());
}

}  // namespace kelvoran::headless
