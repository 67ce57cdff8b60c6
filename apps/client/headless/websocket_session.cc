#include "websocket_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>

#include "bridge_frames.h"
#include "host_state.h"

namespace kelvoran::headless {
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// How much of one message a single read takes in.
constexpr std::size_t kReadChunk = 1 << 20;
// How much of an oversized message is kept to find its id.
constexpr std::size_t kKeptHead = 4096;
// What a queued answer costs besides its text (the string and its allocation).
constexpr std::size_t kAnswerOverheadBytes = 64;
// With keep-alive pings a page that is gone is noticed within this time.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

}  // namespace

WebsocketSession::WebsocketSession(boost::asio::ip::tcp::socket&& socket, HostState& host,
                                   ConnectionSlots::Slot slot)
    : ws_(std::move(socket)), host_(host), slot_(std::move(slot)) {}

void WebsocketSession::run(beast::http::request<beast::http::string_body> upgrade) {
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = kIdleTimeout;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  // The host enforces its own request limit while reading (see on_read); the stream's
  // limit would close the connection instead of answering.
  ws_.read_message_max(0);
  ws_.async_accept(upgrade,
                   beast::bind_front_handler(&WebsocketSession::on_accept, shared_from_this()));
}

void WebsocketSession::on_accept(beast::error_code error) {
  if (error) return fail(error, "accept");
  do_read();
}

void WebsocketSession::do_read() {
  ws_.async_read_some(buffer_, kReadChunk,
                      beast::bind_front_handler(&WebsocketSession::on_read, shared_from_this()));
}

void WebsocketSession::on_read(beast::error_code error, std::size_t) {
  if (aborted_) return;
  if (error) return fail(error, "read");
  std::size_t arrived = buffer_.size();
  if (!oversized_ && message_.size() + arrived > host_.max_request_bytes()) {
    oversized_ = true;
    if (message_.size() > kKeptHead) message_.resize(kKeptHead);
  }
  if (!oversized_ || message_.size() < kKeptHead) {
    std::string chunk = beast::buffers_to_string(buffer_.data());
    if (oversized_) chunk.resize(std::min(chunk.size(), kKeptHead - message_.size()));
    message_ += chunk;
  }
  buffer_.consume(arrived);
  if (ws_.is_message_done()) handle_message();
  if (aborted_) return;
  // Enough calls queued: the page waits (its writes block) until some have finished,
  // instead of the pool's queue growing without bound.
  if (calls_running_ >= kMaxCallsRunning) {
    reading_paused_ = true;
    return;
  }
  do_read();
}

void WebsocketSession::handle_message() {
  std::string message = std::exchange(message_, {});
  bool oversized = std::exchange(oversized_, false);
  if (oversized) {
    return send(answer_frame(id_from_prefix(message),
                             kelvoran::fail("request too large: the limit is " +
                                            std::to_string(host_.max_request_bytes()) + " bytes")));
  }
  if (!ws_.got_text()) {
    return send(
        answer_frame(nullptr, kelvoran::fail("malformed request: binary messages are not calls")));
  }
  auto parsed = parse_request(message);
  if (auto* error = std::get_if<FrameError>(&parsed)) {
    return send(answer_frame(error->id, kelvoran::fail(error->text)));
  }
  // The answer comes back on a pool thread; it is queued on this session's strand.
  ++calls_running_;
  host_.run_call(
      std::get<BridgeRequest>(std::move(parsed)), [self = shared_from_this()](std::string frame) {
        boost::asio::post(self->ws_.get_executor(), [self, frame = std::move(frame)]() mutable {
          self->on_answer(std::move(frame));
        });
      });
}

void WebsocketSession::on_answer(std::string frame) {
  --calls_running_;
  send(std::move(frame));
  if (reading_paused_ && !aborted_ && calls_running_ < kMaxCallsRunning) {
    reading_paused_ = false;
    do_read();
  }
}

void WebsocketSession::send(std::string frame) {
  if (aborted_) return;  // answers of calls that were still running
  // The answer being written counts towards nothing: one large answer to a page that
  // reads is fine however large it is.
  std::size_t cost = frame.size() + kAnswerOverheadBytes;
  std::size_t waiting =
      outbox_.empty() ? 0 : unsent_bytes_ - (outbox_.front().size() + kAnswerOverheadBytes);
  if (!outbox_.empty() && waiting + cost > kMaxUnsentAnswerBytes) {
    std::fprintf(stderr,
                 "[host] websocket: closing a connection that does not read its answers (%zu "
                 "bytes unsent)\n",
                 unsent_bytes_ + cost);
    return abort();
  }
  unsent_bytes_ += cost;
  outbox_.push_back(std::move(frame));
  if (outbox_.size() > 1) return;  // a write is in flight; on_write continues
  do_write();
}

void WebsocketSession::do_write() {
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(outbox_.front()),
                  beast::bind_front_handler(&WebsocketSession::on_write, shared_from_this()));
}

void WebsocketSession::on_write(beast::error_code error, std::size_t) {
  if (aborted_) return;
  if (error) return fail(error, "write");
  unsent_bytes_ -= outbox_.front().size() + kAnswerOverheadBytes;
  outbox_.pop_front();
  if (!outbox_.empty()) do_write();
}

void WebsocketSession::abort() {
  aborted_ = true;
  // The write in flight still refers to front(); the rest can go now.
  if (!outbox_.empty()) outbox_.erase(std::next(outbox_.begin()), outbox_.end());
  beast::get_lowest_layer(ws_).close();
}

void WebsocketSession::fail(beast::error_code error, const char* what) {
  // A page that closes or reloads ends its session this way.
  if (error == boost::asio::error::operation_aborted || error == websocket::error::closed ||
      error == beast::error::timeout || error == boost::asio::error::connection_reset ||
      error == boost::asio::error::eof || error == boost::asio::error::not_connected ||
      error == boost::asio::error::broken_pipe) {
    return;
  }
  std::fprintf(stderr, "[host] websocket %s: %s\n", what, error.message().c_str());
}

}  // namespace kelvoran::headless
