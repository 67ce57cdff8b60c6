#pragma once

#include <sodium.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace kelvoran::discovery::testing {

using namespace std::chrono_literals;

// An Ed25519 identity as a client holds it: the peer ID is the public key in lower-case hex.
struct Identity {
  Identity();
  ~Identity() { sodium_memzero(secret_key.data(), secret_key.size()); }
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  // Signs the bytes of a hex nonce, as the client core does for a challenge.
  std::string sign_hex(std::string_view nonce_hex) const;

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key;
  std::string peer_id;
};

// A real WebSocket client on loopback, driven synchronously: every call runs the client's own
// io_context until the call's condition holds or its deadline passes. Frames are read all the
// time in the background of those calls and kept in arrival order.
class TestClient {
 public:
  // Connects and completes the WebSocket handshake; `connected()` tells whether it did.
  explicit TestClient(unsigned short port);
  ~TestClient();

  bool connected() const { return connected_; }

  void send(const json& frame);
  void send_text(std::string_view text);
  void send_binary(std::string_view data);

  // The next frame, or nothing when none came within `timeout` (or the connection ended).
  std::optional<json> next(std::chrono::milliseconds timeout = 3s);
  // The next frame of `type`; frames of other types before it are dropped.
  std::optional<json> next_of_type(std::string_view type, std::chrono::milliseconds timeout = 3s);
  // Every frame that arrives within `window`.
  std::vector<json> collect(std::chrono::milliseconds window);

  // Registers `identity` and answers the challenge; answers the network map that follows
  // (after the ICE servers), or nothing when any step failed.
  std::optional<json> register_as(const Identity& identity, std::string device_id = "device-1",
                                  std::string display_name = "tester");
  // Sends "register" and answers the challenge nonce, or nothing.
  std::optional<std::string> register_only(const std::string& peer_id,
                                           std::string device_id = "device-1");

  // Waits until the server ends the connection; true when it did within `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout = 3s);
  bool closed() const { return closed_; }
  // The close frame the server sent, if any.
  boost::beast::websocket::close_reason close_reason() const { return ws_.reason(); }

  // Drops the TCP connection without a closing handshake.
  void drop();

 private:
  void start_read();
  void run_until(std::chrono::steady_clock::time_point deadline, auto&& done);
  void write(std::string_view data, bool text);

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> inbox_;
  bool connected_ = false;
  bool closed_ = false;
};

// GET `target` over a fresh HTTP connection: the status code, the body and the value of the
// Access-Control-Allow-Origin header.
struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string allow_origin;
};
HttpAnswer http_get(unsigned short port, const std::string& target,
                    std::string_view method = "GET");

// Sends `request` as it is over a fresh connection and reads until the server closes: the
// status code of the answer (0 for none) and whether the server closed the connection.
struct RawHttpAnswer {
  int status = 0;
  bool closed = false;
};
RawHttpAnswer http_raw(unsigned short port, std::string_view request);

}  // namespace kelvoran::discovery::testing
