#include "http_session.h"

#include <boost/beast/websocket.hpp>

#include "log.h"
#include "websocket_session.h"

namespace kelvoran::discovery {
namespace {

constexpr std::uint32_t kHeaderLimit = 8192;
constexpr std::chrono::seconds kLingerTime{2};

bool is_get_or_head(http::verb method) {
  return method == http::verb::get || method == http::verb::head;
}

// A plain-text answer to a request that cannot be served.
http::response<http::string_body> refusal(http::status status, std::string body,
                                          unsigned version = 11) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(status);
  response.set(http::field::server, "kelvoran-discovery");
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET, HEAD");
  response.body() = std::move(body);
  return response;
}

http::response<http::string_body> answer(const http::request<http::empty_body>& request,
                                         const DiscoveryState& state) {
  http::response<http::string_body> response;
  if (!is_get_or_head(request.method())) {
    response = refusal(http::status::method_not_allowed, "method not allowed\n", request.version());
  } else if (request.target() != "/health") {
    response = refusal(http::status::not_found, "not found\n", request.version());
  } else {
    response.version(request.version());
    response.set(http::field::server, "kelvoran-discovery");
    response.result(http::status::ok);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    // The health check is fetched by the application's page, whose origin is never ours.
    response.set(http::field::access_control_allow_origin, "*");
    response.body() = state.health_body();
  }
  // A client using a method this server never serves gets no second chance on the connection.
  response.keep_alive(request.keep_alive() && is_get_or_head(request.method()));
  response.prepare_payload();
  if (request.method() == http::verb::head) response.body().clear();
  return response;
}

}  // namespace

HttpSession::HttpSession(net::ip::tcp::socket&& socket, std::shared_ptr<DiscoveryState> state,
                         ConnectionCounter::Slot slot)
    : stream_(std::move(socket)), state_(std::move(state)), slot_(std::move(slot)) {}

void HttpSession::run() {
  net::dispatch(stream_.get_executor(),
                beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  stream_.expires_after(state_->options.http_timeout);
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  if (ec == http::error::end_of_stream) {
    do_close();
    return;
  }
  if (ec) {
    if (ec != net::error::operation_aborted && state_->options.verbose) {
      log_line("http read: " + ec.message());
    }
    refuse_unreadable(ec);
    return;
  }
  const auto& request = parser_->get();
  if (websocket::is_upgrade(request) && request.target() == "/") {
    std::make_shared<WebSocketSession>(std::move(stream_), state_, std::move(slot_))
        ->run(parser_->release());
    return;
  }
  response_.emplace(answer(request, *state_));
  stream_.expires_after(state_->options.http_timeout);
  http::async_write(stream_, *response_,
                    beast::bind_front_handler(&HttpSession::on_write, shared_from_this(),
                                              response_->keep_alive()));
}

void HttpSession::refuse_unreadable(beast::error_code ec) {
  // Only a request the client finished sending gets an answer; a timeout or a connection
  // that ended mid-request has no one left to read it.
  if (ec.category() != http::make_error_code(http::error::header_limit).category() ||
      ec == http::error::partial_message) {
    return;
  }
  http::response<http::string_body> response;
  if (ec == http::error::header_limit) {
    response =
        refusal(http::status::request_header_fields_too_large, "request header fields too large\n");
  } else if (parser_->is_header_done() && !is_get_or_head(parser_->get().method())) {
    response = refusal(http::status::method_not_allowed, "method not allowed\n");
  } else {
    response = refusal(http::status::bad_request, "bad request\n");
  }
  response.keep_alive(false);
  response.prepare_payload();
  response_.emplace(std::move(response));
  stream_.expires_after(state_->options.http_timeout);
  http::async_write(stream_, *response_,
                    beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), false));
}

void HttpSession::on_write(bool keep_alive, beast::error_code ec, std::size_t) {
  response_.reset();
  if (ec) {
    if (ec != net::error::operation_aborted && state_->options.verbose) {
      log_line("http write: " + ec.message());
    }
    return;
  }
  if (!keep_alive) {
    do_close();
    return;
  }
  do_read();
}

void HttpSession::do_close() {
  beast::error_code ec;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  // Closing with unread input would reset the connection, and a reset can discard the answer
  // before the client reads it: what the client still sends is read and dropped until it
  // closes too, for a short while at most.
  stream_.expires_after(kLingerTime);
  drain();
}

void HttpSession::drain() {
  stream_.async_read_some(net::buffer(drained_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (!ec) self->drain();
                          });
}

}  // namespace kelvoran::discovery
