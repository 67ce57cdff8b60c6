#include "websocket_session.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "ice_servers.h"
#include "log.h"

namespace kelvoran::discovery {
namespace {

// After a large frame the read buffer gives its memory back rather than keeping up to
// kMaxFrameBytes for every idle connection.
constexpr std::size_t kKeptReadBufferBytes = 8192;

const WebSocketSession::Frame& shared_ping_frame() {
  static const WebSocketSession::Frame frame = std::make_shared<const std::string>(ping_frame());
  return frame;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WebSocketSession::WebSocketSession(beast::tcp_stream&& stream,
                                   std::shared_ptr<DiscoveryState> state,
                                   ConnectionCounter::Slot slot)
    : ws_(std::move(stream)),
      state_(std::move(state)),
      slot_(std::move(slot)),
      limiter_(state_->options.rate_limit_per_second, state_->options.rate_burst, Clock::now()),
      refusals_(state_->options.flood_refusals, state_->options.flood_window),
      timer_(ws_.get_executor()) {}

WebSocketSession::~WebSocketSession() {
  // Normally done when the read loop ends; this covers a session dropped with its executor.
  if (authenticated_) state_->registry.remove(peer_id_, this);
}

void WebSocketSession::run(const http::request<http::empty_body>& upgrade) {
  const ServerOptions& options = state_->options;
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = options.handshake_timeout;
  // No idle timeout: Beast re-arms it on every read, a timer cancel and a new wait per frame,
  // and this session's own timer already ends silent connections (an unanswered ping, the
  // authentication deadline, a stalled write).
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(http::field::server, "kelvoran-discovery");
  }));
  ws_.read_message_max(kMaxFrameBytes);
  ws_.auto_fragment(false);
  ws_.async_accept(upgrade,
                   beast::bind_front_handler(&WebSocketSession::on_accept, shared_from_this()));
}

void WebSocketSession::on_accept(beast::error_code ec) {
  if (ec) {
    fail(ec, "accept");
    leave();
    return;
  }
  auto now = Clock::now();
  auth_deadline_ = now + state_->options.auth_timeout;
  next_ping_ = now + state_->options.ping_interval;
  arm_timer();
  do_read();
}

void WebSocketSession::do_read() {
  ws_.async_read(buffer_,
                 beast::bind_front_handler(&WebSocketSession::on_read, shared_from_this()));
}

void WebSocketSession::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    fail(ec, "read");
    leave();
    return;
  }
  if (!closing_ && admit_frame()) {
    if (!ws_.got_text()) {
      reject("binary frames are not accepted");
    } else {
      auto data = buffer_.cdata();
      handle_text(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
  }
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kKeptReadBufferBytes) buffer_.shrink_to_fit();
  // Reading goes on while closing: it drives the closing handshake to its end.
  do_read();
}

bool WebSocketSession::admit_frame() {
  auto now = Clock::now();
  if (limiter_.try_take(now)) {
    refusing_ = false;
    return true;
  }
  // A client over its rate loses frames; one that keeps flooding is dropped, so it cannot
  // keep the server busy reading frames it will never act on.
  if (refusals_.refuse(now)) {
    close(websocket::close_code::policy_error, "rate limit exceeded");
  } else if (!refusing_) {
    reject("rate limit exceeded");
  }
  refusing_ = true;
  return false;
}

void WebSocketSession::handle_text(std::string_view text) {
  if (utf16_length(text) > kMaxFrameChars) {
    reject("frame too large");
    close(websocket::close_code::too_big, "frame too large");
    return;
  }
  auto parsed = parse_client_frame(text);
  if (auto* error = std::get_if<FrameError>(&parsed)) {
    reject(error->message);
    return;
  }
  std::visit([this](const auto& frame) { on_frame(frame); }, std::get<ClientFrame>(parsed));
}

void WebSocketSession::on_frame(const RegisterFrame& frame) {
  if (registered_) {
    reject("already registered");
    return;
  }
  registered_ = true;
  peer_id_ = frame.peer_id;
  display_name_ = frame.display_name;
  device_id_ = frame.device_id;
  geo_ = frame.geo;
  challenge_ = make_challenge();
  queue(challenge_frame(challenge_->hex));
}

void WebSocketSession::on_frame(const ChallengeResponseFrame& frame) {
  if (!registered_) {
    reject("not registered");
    return;
  }
  if (authenticated_ || !challenge_) {
    reject("already authenticated");
    return;
  }
  if (!verify_challenge(*challenge_, peer_id_, frame.signature)) {
    // One challenge per connection: a wrong answer ends it, and the client starts over on a
    // new connection with a new challenge.
    reject("challenge verification failed");
    close(websocket::close_code::policy_error, "challenge verification failed");
    return;
  }
  authenticate();
}

void WebSocketSession::on_frame(const PongFrame&) { pong_pending_ = false; }

void WebSocketSession::on_frame(const GeoUpdateFrame& frame) {
  // Accepted before the challenge is answered: a client may learn its position at any time.
  if (!registered_) {
    reject("not registered");
    return;
  }
  geo_ = frame.geo;
}

void WebSocketSession::on_frame(const ConnectToPeerFrame& frame) {
  const std::string& target = frame.target_peer_id;
  if (!authenticated_) {
    queue(connect_refused_frame(target, "not registered"));
    return;
  }
  // One answer per device of the target (the asking device left out when it asks for its own
  // peer ID), and each of those devices learns of this one, so that whichever side opens the
  // peer connection knows the other is there.
  auto announce = std::make_shared<const std::string>(connect_result_frame(peer_id_, device_id_));
  auto devices = state_->registry.devices_of(target, this);
  for (const auto& device : devices) {
    queue(connect_result_frame(target, device.device_id));
    device.session->send(announce);
  }
  if (!state_->bus) {
    if (devices.empty()) queue(connect_refused_frame(target, "peer offline"));
    return;
  }
  // Other servers may hold devices of the target too: ask, and answer on this strand.
  // A device found here too (a client that moved servers) is answered once; so is this
  // connection's own device, which only a stale entry of another server can name.
  std::vector<std::string> answered;
  for (auto& device : devices) answered.push_back(std::move(device.device_id));
  bool found_here = !answered.empty();
  if (target == peer_id_) answered.push_back(device_id_);
  state_->bus->find_devices(
      target, [self = shared_from_this(), target, announce, found_here,
               answered = std::move(answered)](std::vector<std::string> found) {
        std::erase_if(found, [&](const std::string& id) {
          return std::find(answered.begin(), answered.end(), id) != answered.end();
        });
        if (!found.empty()) self->state_->bus->route(target, announce);
        net::post(self->ws_.get_executor(), [self, target, found_here, found = std::move(found)] {
          self->answer_remote_devices(target, found_here, found);
        });
      });
}

void WebSocketSession::answer_remote_devices(const std::string& target_peer_id, bool found_here,
                                             const std::vector<std::string>& device_ids) {
  for (const auto& device_id : device_ids) queue(connect_result_frame(target_peer_id, device_id));
  if (!found_here && device_ids.empty()) {
    queue(connect_refused_frame(target_peer_id, "peer offline"));
  }
}

void WebSocketSession::on_frame(const SignalFrame& frame) {
  if (!authenticated_) {
    reject("not registered");
    return;
  }
  std::string relayed = signal_frame(peer_id_, device_id_, frame.payload);
  if (frame.target_device_id) {
    relay_to_device(frame.target_peer_id, *frame.target_device_id, std::move(relayed));
  } else {
    relay(frame.target_peer_id, std::move(relayed));
  }
}

void WebSocketSession::on_frame(const ContactRequestFrame& frame) {
  if (!authenticated_) {
    reject("not registered");
    return;
  }
  relay(frame.target_peer_id, contact_request_frame(peer_id_, frame.display_name_json));
}

void WebSocketSession::relay(const std::string& target_peer_id, std::string frame) {
  if (utf16_length(frame) > kMaxFrameChars) {
    reject("frame too large to relay");
    return;
  }
  // A target that is not online is normal (it just left); the frame is dropped without an
  // answer, as clients resend what matters to them.
  auto devices = state_->registry.devices_of(target_peer_id, this);
  if (devices.empty() && !state_->bus) return;
  auto shared = std::make_shared<const std::string>(std::move(frame));
  for (const auto& device : devices) device.session->send(shared);
  if (state_->bus) state_->bus->route(target_peer_id, std::move(shared));
}

void WebSocketSession::relay_to_device(const std::string& target_peer_id,
                                       const std::string& device_id, std::string frame) {
  if (utf16_length(frame) > kMaxFrameChars) {
    reject("frame too large to relay");
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(frame));
  if (auto device = state_->registry.device(target_peer_id, device_id, this)) {
    device->send(std::move(shared));
  } else if (state_->bus) {
    state_->bus->route_to_device(target_peer_id, device_id, std::move(shared));
  }
}

void WebSocketSession::authenticate() {
  challenge_.reset();
  if (!state_->bus) {
    admit({});
    return;
  }
  state_->bus->find_devices(peer_id_, [self = shared_from_this()](std::vector<std::string> ids) {
    net::post(self->ws_.get_executor(), [self, ids = std::move(ids)] { self->admit(ids); });
  });
}

void WebSocketSession::admit(const std::vector<std::string>& devices_elsewhere) {
  if (closing_ || left_) return;
  auto admission =
      state_->registry.add(peer_id_, device_id_, shared_from_this(), devices_elsewhere);
  if (!admission.admitted) {
    reject("too many devices for this peer");
    close(websocket::close_code::policy_error, "too many devices for this peer");
    return;
  }
  authenticated_ = true;
  for (const auto& old : admission.superseded) old->supersede();
  if (state_->bus) state_->bus->present(peer_id_, device_id_);
  auto now = Clock::now();
  next_map_ = now + state_->options.map_interval;
  next_ice_refresh_ = now + state_->options.turn_credential_ttl / 2;
  send_ice_servers();
  send_network_map();
  arm_timer();
}

void WebSocketSession::send_ice_servers() {
  queue(ice_servers_frame(ice_server_list(state_->options, peer_id_, unix_now())));
}

void WebSocketSession::send_network_map() {
  OwnPeerEntry own{peer_id_, display_name_, geo_};
  queue(network_map_frame(state_->network_map.topology(state_->network_peer_count(), own)));
}

void WebSocketSession::reject(std::string_view message) { queue(error_frame(message)); }

void WebSocketSession::send(Frame frame) {
  net::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
    self->queue(std::move(frame));
  });
}

void WebSocketSession::supersede() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    // The registry has already dropped this connection; it must not remove the newer one.
    self->authenticated_ = false;
    self->close(websocket::close_code::policy_error, "replaced by a newer connection");
  });
}

void WebSocketSession::queue(std::string frame) {
  queue(std::make_shared<const std::string>(std::move(frame)));
}

void WebSocketSession::queue(Frame frame) {
  if (closing_ || left_) return;
  queued_bytes_ += frame->size();
  if (queued_bytes_ > state_->options.max_queued_bytes) {
    abort("send queue full");
    return;
  }
  queue_.push_back(std::move(frame));
  if (!writing_) do_write();
}

void WebSocketSession::do_write() {
  writing_ = true;
  write_deadline_ = Clock::now() + state_->options.write_timeout;
  arm_timer();
  ws_.text(true);
  ws_.async_write(net::buffer(*queue_.front()),
                  beast::bind_front_handler(&WebSocketSession::on_write, shared_from_this()));
}

void WebSocketSession::on_write(beast::error_code ec, std::size_t) {
  writing_ = false;
  if (ec) {
    fail(ec, "write");
    abort("write failed");
    return;
  }
  queued_bytes_ -= queue_.front()->size();
  queue_.pop_front();
  if (!queue_.empty()) {
    do_write();
  } else if (closing_ && !close_sent_) {
    do_close();
  }
}

void WebSocketSession::close(websocket::close_code code, std::string_view reason) {
  if (closing_ || left_) return;
  closing_ = true;
  close_reason_ = websocket::close_reason(code, reason);
  if (!writing_) do_close();
}

void WebSocketSession::do_close() {
  close_sent_ = true;
  ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code ec) {
    if (ec) self->fail(ec, "close");
  });
}

void WebSocketSession::abort(const char* why) {
  if (left_) return;
  if (state_->options.verbose) {
    log_line(std::string("dropping ") + (peer_id_.empty() ? "connection" : peer_id_.substr(0, 8)) +
             ": " + why);
  }
  closing_ = true;
  // Closing the socket completes every pending operation with an error; the read loop then
  // leaves.
  beast::get_lowest_layer(ws_).close();
}

void WebSocketSession::leave() {
  if (left_) return;
  left_ = true;
  closing_ = true;
  if (authenticated_) {
    state_->registry.remove(peer_id_, this);
    if (state_->bus) state_->bus->absent(peer_id_, device_id_);
  }
  authenticated_ = false;
  queue_.clear();
  queued_bytes_ = 0;
  timer_.cancel();
  timer_pending_ = false;
}

WebSocketSession::Clock::time_point WebSocketSession::next_deadline() const {
  auto next = Clock::time_point::max();
  if (writing_) next = std::min(next, write_deadline_);
  if (!closing_) {
    next = std::min(next, next_ping_);
    if (!authenticated_) next = std::min(next, auth_deadline_);
    if (authenticated_) {
      next = std::min(next, next_map_);
      if (!state_->options.turn_urls.empty()) next = std::min(next, next_ice_refresh_);
    }
  }
  return next;
}

void WebSocketSession::arm_timer() {
  if (left_) return;
  auto next = next_deadline();
  if (next == Clock::time_point::max()) return;
  if (timer_pending_ && next >= timer_at_) return;
  timer_pending_ = true;
  timer_at_ = next;
  // Re-setting the expiry cancels the wait in progress; its handler sees operation_aborted
  // and leaves the new wait in charge.
  timer_.expires_at(next);
  timer_.async_wait(beast::bind_front_handler(&WebSocketSession::on_timer, shared_from_this()));
}

void WebSocketSession::on_timer(beast::error_code ec) {
  if (ec == net::error::operation_aborted || left_) return;
  timer_pending_ = false;
  const ServerOptions& options = state_->options;
  auto now = Clock::now();

  if (writing_ && now >= write_deadline_) {
    abort("write timed out");
    return;
  }
  if (!closing_ && !authenticated_ && now >= auth_deadline_) {
    close(websocket::close_code::policy_error, "authentication timeout");
  }
  if (!closing_ && now >= next_ping_) {
    if (pong_pending_) {
      abort("ping unanswered");
      return;
    }
    pong_pending_ = true;
    next_ping_ = now + options.ping_interval;
    queue(shared_ping_frame());
  }
  if (!closing_ && authenticated_ && now >= next_map_) {
    next_map_ = now + options.map_interval;
    send_network_map();
  }
  if (!closing_ && authenticated_ && !options.turn_urls.empty() && now >= next_ice_refresh_) {
    next_ice_refresh_ = now + options.turn_credential_ttl / 2;
    send_ice_servers();
  }
  arm_timer();
}

void WebSocketSession::fail(beast::error_code ec, const char* what) {
  if (ec == net::error::operation_aborted || ec == websocket::error::closed) return;
  if (state_->options.verbose) {
    log_line(std::string(what) + ": " + ec.message());
  }
}

}  // namespace kelvoran::discovery
