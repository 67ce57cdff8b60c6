#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

#include "connection_slots.h"

namespace kelvoran::headless {

class HostState;

// The command bridge of one page: every text message is one call {id, cmd, args}, run on
// the host's command pool; every answer is one text message {id, ok, value | error}.
// Answers go out in the order calls finish, one write in flight at a time. Requests
// longer than the host's limit are read to their end, dropped, and answered with an
// error; malformed ones are answered with an error too. Neither closes the connection.
// A page that lets more than kMaxUnsentAnswerBytes of answers pile up unread is closed,
// so a client that sends but never reads cannot grow the process; and while
// kMaxCallsRunning of its calls are queued or running, its further requests wait unread.
class WebsocketSession : public std::enable_shared_from_this<WebsocketSession> {
 public:
  // Answers beyond the one being written may wait up to this many bytes in all.
  static constexpr std::size_t kMaxUnsentAnswerBytes = 16u << 20;
  // Calls of one page queued or running at once; beyond them its requests wait unread.
  static constexpr std::size_t kMaxCallsRunning = 64;

  WebsocketSession(boost::asio::ip::tcp::socket&& socket, HostState& host,
                   ConnectionSlots::Slot slot);

  void run(boost::beast::http::request<boost::beast::http::string_body> upgrade);

 private:
  void on_accept(boost::beast::error_code error);
  void do_read();
  void on_read(boost::beast::error_code error, std::size_t bytes);
  void handle_message();
  // A call's answer, back on this session's strand.
  void on_answer(std::string frame);
  // Queues one answer; called on this session's strand only.
  void send(std::string frame);
  void do_write();
  void on_write(boost::beast::error_code error, std::size_t bytes);
  // Drops the connection without a closing handshake, which could not get past the
  // unread answers anyway.
  void abort();
  void fail(boost::beast::error_code error, const char* what);

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  HostState& host_;
  ConnectionSlots::Slot slot_;
  // The message being read. Once it passes the limit only its head is kept, enough to
  // find the caller's id.
  std::string message_;
  bool oversized_ = false;
  std::deque<std::string> outbox_;  // front() is being written
  std::size_t unsent_bytes_ = 0;    // of outbox_, front() included, with per-answer overhead
  std::size_t calls_running_ = 0;   // handed to the pool, answer not yet back
  bool reading_paused_ = false;     // until calls_running_ drops below the limit
  bool aborted_ = false;
};

}  // namespace kelvoran::headless
