#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>

#include "connection_slots.h"

namespace kelvoran::headless {

class HostState;

// One HTTP connection: serves the web build and local assets, and hands a request for
// "/ipc" that carries the run's token and our own Origin over to a WebsocketSession. A
// connection that sends no complete request within 30 s (idle between requests, or
// dripping one) is closed.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, HostState& host, ConnectionSlots::Slot slot);
  void run();

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  void do_read();
  void on_read(boost::beast::error_code error, std::size_t bytes);
  void send(boost::beast::http::message_generator&& response);
  void on_write(bool keep_alive, boost::beast::error_code error, std::size_t bytes);
  void do_close();
  void fail(boost::beast::error_code error, const char* what);

  boost::beast::http::message_generator respond(const Request& request) const;
  // Why an upgrade request may not open the bridge, or nullopt when it may.
  std::optional<const char*> refuse_upgrade(const Request& request) const;

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  HostState& host_;
  ConnectionSlots::Slot slot_;
  // Re-created for every request, so each gets fresh limits.
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

}  // namespace kelvoran::headless
