/*
 * Answers HTTP over loopback, one request to a connection. The constructor opens the socket and
 * starts an accepting thread, which gives each connection a thread of its own; that one reads the
 * headers, records the request line, asks the handler and replies. One mutex guards the recorded
 * lines and the thread list. The handler runs outside it, possibly on several threads at once, so
 * it must guard its own state.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace movra::test {

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0) {
    // The zeroed address asked for port 0, which lets the system choose; getsockname tells which
    // port it was. When bind or listen fails, port_ stays 0.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  acceptor_ = std::thread([this] { accept(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    // The threads are swapped out and joined without the mutex, because serve() takes it to record
    // its request and a join under the lock could wait forever.
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

namespace {

// The target of a request line: between its first and its last space.
std::string TargetOf(const std::string& line) {
  // "GET /a?b HTTP/1.1" has its spaces at 3 and 8, giving the four characters "/a?b"; a line with
  // fewer than two spaces gives "".
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  return sp1 != std::string::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
}

}  // namespace

std::vector<std::string> LoopbackHttpServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> LoopbackHttpServer::targets() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : requests_) out.push_back(TargetOf(line));
  return out;
}

void LoopbackHttpServer::accept() {
  while (!stop_) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, c] { serve(c); });
  }
}

namespace {

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error instead of a SIGPIPE that would end the process.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

void LoopbackHttpServer::serve(int fd) {
  std::string request;
  char buf[4096];
  // Headers may arrive in several pieces; reading stops at the blank line, at end of input or once
  // 64 KiB have come in.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = request.substr(0, request.find("\r\n"));
  {
    // Recorded before the reply, so a client holding its answer already finds its request in
    // requests().
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(line);
  }
  const HttpAnswer answer = handler_(TargetOf(line));
  // The length announced is that of the whole body: 1000 bytes with cutAfter 300 announce 1000 and
  // send 300, which the client sees as a broken transfer.
  const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                           std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (WriteAll(fd, head.data(), head.size()))
    WriteAll(fd, answer.body.data(), std::min(answer.body.size(), answer.cutAfter.value_or(answer.body.size())));
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace movra::test
