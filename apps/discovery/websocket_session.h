#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "challenge.h"
#include "connection_counter.h"
#include "discovery_state.h"
#include "frames.h"
#include "geo.h"
#include "rate_limiter.h"
#include "refusal_window.h"

namespace kelvoran::discovery {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// One client connection after the WebSocket upgrade.
//
// A connection registers a peer ID, is sent a challenge and becomes routable only once it
// answers with a valid Ed25519 signature by that peer ID. Before that nothing is relayed to or
// from it. All members are used on the stream's strand only; send() and supersede() are the
// thread-safe entry points. Outgoing frames wait in one queue with one write in flight.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  using Frame = std::shared_ptr<const std::string>;

  WebSocketSession(beast::tcp_stream&& stream, std::shared_ptr<DiscoveryState> state,
                   ConnectionCounter::Slot slot);
  ~WebSocketSession();
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  // Completes the upgrade and starts reading. REQUIRES: called on the stream's strand.
  void run(const http::request<http::empty_body>& upgrade);

  // Queues a frame for this client. Thread-safe; a frame for a closing connection is dropped.
  void send(Frame frame);

  // Closes this connection because the same peer and device authenticated on a newer one.
  // Thread-safe.
  void supersede();

 private:
  using Clock = std::chrono::steady_clock;

  void on_accept(beast::error_code ec);
  void do_read();
  void on_read(beast::error_code ec, std::size_t bytes);
  // Applies the rate limit to one incoming frame; false when the frame is to be dropped.
  bool admit_frame();
  void handle_text(std::string_view text);

  void on_frame(const RegisterFrame& frame);
  void on_frame(const ChallengeResponseFrame& frame);
  void on_frame(const PongFrame& frame);
  void on_frame(const GeoUpdateFrame& frame);
  void on_frame(const ConnectToPeerFrame& frame);
  void on_frame(const SignalFrame& frame);
  void on_frame(const ContactRequestFrame& frame);

  // The challenge was answered: asks how many devices of the peer other servers hold (with
  // Redis), then admit() makes the connection routable unless the peer has too many.
  void authenticate();
  void admit(const std::vector<std::string>& devices_elsewhere);
  // Answers a connect-to-peer with the devices of the target other servers hold.
  void answer_remote_devices(const std::string& target_peer_id, bool found_here,
                             const std::vector<std::string>& device_ids);
  void relay(const std::string& target_peer_id, std::string frame);
  void relay_to_device(const std::string& target_peer_id, const std::string& device_id,
                       std::string frame);
  void send_ice_servers();
  void send_network_map();
  void reject(std::string_view message);

  void queue(Frame frame);
  void queue(std::string frame);
  void do_write();
  void on_write(beast::error_code ec, std::size_t bytes);

  // Sends the queued frames, then a close frame with `reason`.
  void close(websocket::close_code code, std::string_view reason);
  void do_close();
  // Drops the connection at once (dead or misbehaving peer).
  void abort(const char* why);
  // The connection has ended: stop routing to it and release its timer.
  void leave();

  // One timer serves every deadline: pings, the authentication deadline, the write in flight
  // and the periodic map and credential refreshes.
  Clock::time_point next_deadline() const;
  void arm_timer();
  void on_timer(beast::error_code ec);

  void fail(beast::error_code ec, const char* what);

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::shared_ptr<DiscoveryState> state_;
  ConnectionCounter::Slot slot_;
  RateLimiter limiter_;
  RefusalWindow refusals_;
  // Whether the last frame was refused: one error frame per run of refusals.
  bool refusing_ = false;

  // Identity, set by "register"; routable only once `authenticated_`. `challenge_` is reset
  // once answered, so a connection waiting for admit() has neither.
  bool registered_ = false;
  bool authenticated_ = false;
  std::string peer_id_;
  std::string display_name_;
  std::string device_id_;
  std::optional<Geo> geo_;
  std::optional<Challenge> challenge_;

  std::deque<Frame> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool left_ = false;
  websocket::close_reason close_reason_;

  net::steady_timer timer_;
  bool timer_pending_ = false;
  Clock::time_point timer_at_;
  Clock::time_point auth_deadline_;
  Clock::time_point next_ping_;
  bool pong_pending_ = false;
  Clock::time_point write_deadline_;
  Clock::time_point next_map_;
  Clock::time_point next_ice_refresh_;
};

}  // namespace kelvoran::discovery
