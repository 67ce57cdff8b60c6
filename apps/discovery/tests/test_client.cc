#include "test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

namespace kelvoran::discovery::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// Key generation and signing below run before any server starts.
[[maybe_unused]] const bool kSodiumReady = sodium_init() >= 0;
}  // namespace

Identity::Identity() {
  crypto_sign_keypair(public_key.data(), secret_key.data());
  peer_id.resize(public_key.size() * 2 + 1);
  sodium_bin2hex(peer_id.data(), peer_id.size(), public_key.data(), public_key.size());
  peer_id.pop_back();
}

std::string Identity::sign_hex(std::string_view nonce_hex) const {
  std::vector<std::uint8_t> bytes(nonce_hex.size() / 2);
  std::size_t length = 0;
  sodium_hex2bin(bytes.data(), bytes.size(), nonce_hex.data(), nonce_hex.size(), nullptr, &length,
                 nullptr);
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  crypto_sign_detached(signature.data(), nullptr, bytes.data(), length, secret_key.data());
  std::string hex(signature.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), signature.data(), signature.size());
  hex.pop_back();
  return hex;
}

TestClient::TestClient(unsigned short port) : ws_(ioc_) {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).expires_after(5s);
  beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return;
  ws_.read_message_max(4 << 20);
  bool done = false;
  ws_.async_handshake("127.0.0.1", "/", [&](beast::error_code handshake_ec) {
    done = true;
    ec = handshake_ec;
  });
  run_until(std::chrono::steady_clock::now() + 5s, [&] { return done; });
  if (!done || ec) return;
  beast::get_lowest_layer(ws_).expires_never();
  connected_ = true;
  start_read();
}

TestClient::~TestClient() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
}

void TestClient::run_until(std::chrono::steady_clock::time_point deadline, auto&& done) {
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (ioc_.stopped()) ioc_.restart();
    ioc_.run_one_until(deadline);
  }
}

void TestClient::start_read() {
  ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      return;
    }
    inbox_.push_back(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    start_read();
  });
}

void TestClient::write(std::string_view data, bool text) {
  if (!connected_ || closed_) return;
  bool done = false;
  ws_.text(text);
  ws_.async_write(net::buffer(data), [&](beast::error_code, std::size_t) { done = true; });
  run_until(std::chrono::steady_clock::now() + 5s, [&] { return done; });
}

void TestClient::send(const json& frame) { write(frame.dump(), true); }
void TestClient::send_text(std::string_view text) { write(text, true); }
void TestClient::send_binary(std::string_view data) { write(data, false); }

std::optional<json> TestClient::next(std::chrono::milliseconds timeout) {
  run_until(std::chrono::steady_clock::now() + timeout, [&] { return !inbox_.empty() || closed_; });
  if (inbox_.empty()) return std::nullopt;
  std::string text = std::move(inbox_.front());
  inbox_.pop_front();
  return json::parse(text);
}

std::optional<json> TestClient::next_of_type(std::string_view type,
                                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto frame = next(left);
    if (!frame) return std::nullopt;
    if ((*frame)["type"] == type) return frame;
  }
}

std::vector<json> TestClient::collect(std::chrono::milliseconds window) {
  run_until(std::chrono::steady_clock::now() + window, [&] { return closed_; });
  std::vector<json> frames;
  for (auto& text : inbox_) frames.push_back(json::parse(text));
  inbox_.clear();
  return frames;
}

std::optional<std::string> TestClient::register_only(const std::string& peer_id,
                                                     std::string device_id) {
  send(json{{"type", "register"},
            {"peerId", peer_id},
            {"displayName", "tester"},
            {"deviceId", std::move(device_id)},
            {"protocolVersion", 2}});
  auto challenge = next_of_type("challenge");
  if (!challenge) return std::nullopt;
  return (*challenge)["nonce"].get<std::string>();
}

std::optional<json> TestClient::register_as(const Identity& identity, std::string device_id,
                                            std::string display_name) {
  send(json{{"type", "register"},
            {"peerId", identity.peer_id},
            {"displayName", std::move(display_name)},
            {"deviceId", std::move(device_id)},
            {"protocolVersion", 2}});
  auto challenge = next_of_type("challenge");
  if (!challenge) return std::nullopt;
  send(json{{"type", "challenge-response"},
            {"signature", identity.sign_hex((*challenge)["nonce"].get<std::string>())}});
  if (!next_of_type("ice-servers")) return std::nullopt;
  return next_of_type("network-map");
}

bool TestClient::wait_closed(std::chrono::milliseconds timeout) {
  run_until(std::chrono::steady_clock::now() + timeout, [&] { return closed_; });
  return closed_;
}

void TestClient::drop() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
  closed_ = true;
}

HttpAnswer http_get(unsigned short port, const std::string& target, std::string_view method) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(5s);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::origin, "http://127.0.0.1:1338");
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(method == "HEAD");
  http::read(stream, buffer, parser);
  auto& response = parser.get();
  HttpAnswer answer;
  answer.status = response.result_int();
  answer.body = response.body();
  if (auto it = response.find(http::field::access_control_allow_origin); it != response.end()) {
    answer.allow_origin = std::string(it->value());
  }
  return answer;
}

RawHttpAnswer http_raw(unsigned short port, std::string_view request) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(5s);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(stream, net::buffer(request));
  std::string received;
  beast::error_code ec;
  char chunk[4096];
  while (!ec) {
    std::size_t n = stream.read_some(net::buffer(chunk), ec);
    received.append(chunk, n);
  }
  RawHttpAnswer answer;
  answer.closed = ec == net::error::eof || ec == net::error::connection_reset;
  if (received.starts_with("HTTP/1.1 ") && received.size() >= 12) {
    answer.status = std::stoi(received.substr(9, 3));
  }
  return answer;
}

}  // namespace kelvoran::discovery::testing
