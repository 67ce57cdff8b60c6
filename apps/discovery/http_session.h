#pragma once

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "connection_counter.h"
#include "discovery_state.h"

namespace kelvoran::discovery {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// A connection before (or without) a WebSocket upgrade: answers GET /health and hands an
// upgrade request on "/" to a WebSocketSession. Every read and write has a deadline.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(net::ip::tcp::socket&& socket, std::shared_ptr<DiscoveryState> state,
              ConnectionCounter::Slot slot);

  void run();

 private:
  void do_read();
  void on_read(beast::error_code ec, std::size_t bytes);
  // Answers a request the parser refused (431, 405 or 400) and closes.
  void refuse_unreadable(beast::error_code ec);
  void on_write(bool keep_alive, beast::error_code ec, std::size_t bytes);
  // Ends the connection after the last answer.
  void do_close();
  void drain();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<DiscoveryState> state_;
  ConnectionCounter::Slot slot_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<http::response<http::string_body>> response_;  // alive while being written
  std::array<char, 512> drained_;  // input read after the last answer, dropped
};

}  // namespace kelvoran::discovery
