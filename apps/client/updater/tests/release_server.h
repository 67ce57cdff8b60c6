#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <istream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kelvoran::updater::testing {

// A tiny HTTP server on 127.0.0.1 for the updater's tests: each path answers with bytes
// set by the test, written as they are (so an answer can lie about its length, redirect or
// stop half-way), then the connection closes. One connection at a time, on its own thread.
class ReleaseServer {
 public:
  ReleaseServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ReleaseServer() {
    // A blocking accept wakes only for a connection: make one after raising the flag.
    stopping_ = true;
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }

  // The whole answer to GET `path`, status line and headers included.
  void answer(const std::string& path, std::string raw) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(raw);
  }
  // A 200 answer with a correct Content-Length.
  void serve_body(const std::string& path, const std::string& body) {
    answer(path, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
  }
  // The same, stopping for `pause` after the first `first_bytes` of the body, so that a test
  // can watch a download under way.
  void serve_body_slowly(const std::string& path, const std::string& body, size_t first_bytes,
                         std::chrono::milliseconds pause) {
    serve_body(path, body);
    std::lock_guard lock(mutex_);
    const size_t header = answers_[path].size() - body.size();
    pauses_[path] = {header + first_bytes, pause};
  }
  void redirect(const std::string& path, const std::string& location) {
    answer(path, "HTTP/1.1 302 Found\r\nLocation: " + location +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

 private:
  void serve() {
    while (true) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) return;
      boost::asio::streambuf request;
      boost::asio::read_until(socket, request, "\r\n\r\n", error);
      if (error) continue;
      std::istream lines(&request);
      std::string method, path;
      lines >> method >> path;
      std::string raw = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      std::pair<size_t, std::chrono::milliseconds> pause{0, {}};
      {
        std::lock_guard lock(mutex_);
        ++requests_[path];
        if (auto found = answers_.find(path); found != answers_.end()) raw = found->second;
        if (auto found = pauses_.find(path); found != pauses_.end()) pause = found->second;
      }
      if (pause.first > 0) {
        boost::asio::write(socket, boost::asio::buffer(raw.data(), pause.first), error);
        std::this_thread::sleep_for(pause.second);
        raw.erase(0, pause.first);
      }
      boost::asio::write(socket, boost::asio::buffer(raw), error);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;                                  // guarded by mutex_
  std::map<std::string, int> requests_;                                         // guarded by mutex_
  std::map<std::string, std::pair<size_t, std::chrono::milliseconds>> pauses_;  // guarded by mutex_
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kelvoran::updater::testing
