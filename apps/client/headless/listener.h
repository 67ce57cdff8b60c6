#pragma once

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "connection_slots.h"

namespace kelvoran::headless {

class HostState;

// How many connections a process with `descriptor_limit` open files may hold: what is left
// after a reserve for the core (database, journal, extension, files the commands open),
// halved because a connection that serves a file holds that file's descriptor too.
std::size_t connection_cap(rlim_t descriptor_limit);

// Accepts connections on 127.0.0.1 and hands each to an HttpSession while the connection
// cap allows; beyond it a connection is closed at once.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Binds 127.0.0.1:`port` (0: an ephemeral port) or answers why it cannot. The cap comes
  // from the process's descriptor limit at this moment.
  static Result<std::shared_ptr<Listener>> bind(boost::asio::io_context& io, uint16_t port);

  uint16_t port() const { return port_; }
  std::size_t max_connections() const { return slots_->max(); }

  // Starts accepting. REQUIRES: `host` outlives the I/O loop.
  void run(HostState& host);

  Listener(boost::asio::io_context& io, std::size_t max_connections);

 private:
  void do_accept();
  void on_accept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Paces accepting again after a failure (out of descriptors); on the acceptor's strand.
  boost::asio::steady_timer retry_timer_;
  std::shared_ptr<ConnectionSlots> slots_;
  uint16_t port_ = 0;
  HostState* host_ = nullptr;
};

}  // namespace kelvoran::headless
