#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "base/result.h"

namespace kelvoran::headless {

class HostState;

// Accepts connections on 127.0.0.1 and hands each to an HttpSession.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Binds 127.0.0.1:`port` (0: an ephemeral port) or answers why it cannot.
  static Result<std::shared_ptr<Listener>> bind(boost::asio::io_context& io, uint16_t port);

  uint16_t port() const { return port_; }

  // Starts accepting. REQUIRES: `host` outlives the I/O loop.
  void run(HostState& host);

  explicit Listener(boost::asio::io_context& io);

 private:
  void do_accept();
  void on_accept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  HostState* host_ = nullptr;
};

}  // namespace kelvoran::headless
