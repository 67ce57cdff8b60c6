#include "listener.h"

#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdio>

#include "http_session.h"

namespace kelvoran::headless {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr rlim_t kReservedDescriptors = 64;
// Beyond this the limit stops mattering; the host serves one page and a few tools.
constexpr std::size_t kMostConnections = 4096;
// After a failed accept (out of descriptors, most often) the pending connection stays in
// the backlog, so accepting again at once would fail again at once: a spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

std::size_t descriptor_connection_cap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return connection_cap(RLIM_INFINITY);
  return connection_cap(limit.rlim_cur);
}

}  // namespace

std::size_t connection_cap(rlim_t descriptor_limit) {
  if (descriptor_limit == RLIM_INFINITY) return kMostConnections;
  if (descriptor_limit <= kReservedDescriptors + 2) return 1;
  rlim_t cap = (descriptor_limit - kReservedDescriptors) / 2;
  return cap < kMostConnections ? static_cast<std::size_t>(cap) : kMostConnections;
}

Listener::Listener(net::io_context& io, std::size_t max_connections)
    : io_(io),
      acceptor_(net::make_strand(io)),
      retry_timer_(acceptor_.get_executor()),
      slots_(std::make_shared<ConnectionSlots>(max_connections)) {}

Result<std::shared_ptr<Listener>> Listener::bind(net::io_context& io, uint16_t port) {
  auto listener = std::make_shared<Listener>(io, descriptor_connection_cap());
  tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  boost::system::error_code error;
  auto& acceptor = listener->acceptor_;
  if (acceptor.open(endpoint.protocol(), error); error) return fail("open: " + error.message());
  if (acceptor.set_option(net::socket_base::reuse_address(true), error); error) {
    return fail("set_option: " + error.message());
  }
  if (acceptor.bind(endpoint, error); error) return fail("bind: " + error.message());
  if (acceptor.listen(net::socket_base::max_listen_connections, error); error) {
    return fail("listen: " + error.message());
  }
  listener->port_ = acceptor.local_endpoint().port();
  return listener;
}

void Listener::run(HostState& host) {
  host_ = &host;
  net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->do_accept(); });
}

void Listener::do_accept() {
  // Each connection gets its own strand, so its handlers never run concurrently.
  acceptor_.async_accept(
      net::make_strand(io_),
      [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
        self->on_accept(error, std::move(socket));
      });
}

void Listener::on_accept(const boost::system::error_code& error, tcp::socket socket) {
  if (error == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (error) {
    // One line per attempt, so at most ten a second while descriptors stay short.
    std::fprintf(stderr, "[host] accept: %s; trying again in %lld ms\n", error.message().c_str(),
                 static_cast<long long>(kAcceptRetryDelay.count()));
    retry_timer_.expires_after(kAcceptRetryDelay);
    retry_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& wait) {
      if (!wait) self->do_accept();
    });
    return;
  }
  if (auto slot = slots_->try_acquire()) {
    // Bridge replies are small frames written as each call finishes; with Nagle's algorithm a
    // reply waits for the page's delayed acknowledgement of the one before (40 ms on Linux)
    // whenever calls overlap.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), *host_, std::move(slot))->run();
  } else {
    // Full: closing frees the descriptor at once; the client may try again later.
    boost::system::error_code ignored;
    socket.close(ignored);
  }
  do_accept();
}

}  // namespace kelvoran::headless
