// A loopback HTTP server for tests: it listens on 127.0.0.1 only, on a port
// the system picks, and answers each GET with what the test's handler gives
// for the request's target. Every request line is kept, in order.
//
// Threads: one accepting thread and one per connection; the handler runs on
// those. Destroying the server closes the socket and joins every thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace movra::test {

struct HttpAnswer {
  int status = 200;
  std::string body;
  // Sends only this many bytes of the body (announcing all of it), then
  // drops the connection.
  std::optional<std::size_t> cutAfter;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpAnswer(const std::string& target)>;
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // "http://127.0.0.1:PORT" followed by path.
  std::string url(const std::string& path = "") const;
  // The request lines ("GET /path?query HTTP/1.1") received so far.
  std::vector<std::string> requests();
  // The targets (path and query) asked so far.
  std::vector<std::string> targets();

 private:
  void accept();
  void serve(int fd);
  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> requests_;
};

}  // namespace movra::test
