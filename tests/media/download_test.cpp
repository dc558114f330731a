// Streams of http addresses, from a loopback server only: the order of
// events, progress, refusals, a download that breaks, seeking in what came.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "stream_harness.h"
#include "tests/support/test_support.h"

namespace movra::media {
namespace {

using test::Harness;
using Codes = std::vector<std::string>;

// Serves one body to every request, one connection at a time.
class HttpServer {
 public:
  struct Options {
    std::string body;
    int status = 200;
    std::size_t cut_at = std::string::npos;  // closes the connection there
    std::size_t bytes_per_10ms = 0;          // 0: as fast as it goes
  };
  // Port 0 is left in the address, so the kernel picks a free port and getsockname() reads it
  // back. The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  explicit HttpServer(Options o) : o_(std::move(o)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: Serve() polls fd_ until it sees stop_, so the descriptor may only be closed
  // once the thread has been joined.
  ~HttpServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file.flv"; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout lets the loop look at stop_ again; blocking in accept() would leave the
      // destructor's join waiting for another client.
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[1024];
      // Reads up to the blank line that ends the request head, or to 64 KiB, and ignores the
      // content: any path gets the same answer.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, std::size_t(n));
      }
      // Content-Length gives the whole body even when cut_at is smaller, so the client can tell
      // that a cut download is incomplete.
      std::string head = "HTTP/1.1 " + std::to_string(o_.status) + " X\r\nContent-Length: " +
                         std::to_string(o_.body.size()) + "\r\nConnection: close\r\n\r\n";
      Send(c, head);
      std::size_t end = std::min(o_.cut_at, o_.body.size());
      // Without a rate the step is the whole range, sent in one go. With an empty body both end
      // and step are 0, but the loop below then never runs.
      std::size_t step = o_.bytes_per_10ms ? o_.bytes_per_10ms : end;
      for (std::size_t at = 0; at < end && !stop_; at += step) {
        if (!Send(c, o_.body.substr(at, std::min(step, end - at)))) break;
        if (o_.bytes_per_10ms) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      close(c);
    }
  }
  // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a client that hung
  // up an error return instead of a SIGPIPE that would kill the test process.
  static bool Send(int c, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += std::size_t(n);
    }
    return true;
  }

  Options o_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const Codes kEnd = {kBufferFlush, kPlayStop, kBufferEmpty};

bool EndsCleanly(const Codes& trace) {
  // The size test comes first because end() - 3 is invalid on a shorter trace.
  return trace.size() >= 3 && Codes(trace.end() - 3, trace.end()) == kEnd;
}

std::string FixtureBytes(const char* name) { return movra::test::ReadFile(movra::test::Fixture(name)); }

TEST(StreamDownloadTest, PlaysInOrderAndSeeksInWhatCame) {
  const std::string body = FixtureBytes("flv1_mp3.flv");
  HttpServer server({body});
  Harness h;
  h.stream->Play(server.Url());
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  EXPECT_EQ(h.trace, (Codes{kPlayStart, "onMetaData", kBufferFull}));
  EXPECT_EQ(h.stream->bytes_loaded(), body.size());
  EXPECT_EQ(h.stream->bytes_total(), body.size());
  // Cleared so that the first entry below is the seek's own event.
  h.trace.clear();
  h.stream->Seek(2.0);
  h.Step();
  EXPECT_EQ(h.trace.at(0), kSeekNotify);
  EXPECT_NEAR(h.stream->time(), 2.0, 0.1);
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_TRUE(EndsCleanly(h.trace));
}

// Progress shows while the file comes in; bytesTotal is the announced length.
TEST(StreamDownloadTest, BytesLoadedGrowsWhileTheFileComes) {
  const std::string body = FixtureBytes("flv1_mp3.flv");
  // A sixtieth of the body every 10 ms spreads the download over at least 0.6 s, so the loop
  // below, looking about every 20 ms, catches it part way.
  HttpServer server({body, 200, std::string::npos, body.size() / 60});
  SteadyClock clock;
  Stream stream({&clock, nullptr, false, {}});
  stream.Play(server.Url());
  bool started = false, between = false;
  // The deadline makes a stalled download fail the checks below instead of hanging the test.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stream.bytes_loaded() < body.size() && std::chrono::steady_clock::now() < until) {
    for (auto& e : stream.Pump())
      if (auto* s = std::get_if<StatusEvent>(&e)) started = started || s->code == kPlayStart;
    std::uint64_t loaded = stream.bytes_loaded();
    if (loaded > 0 && loaded < body.size()) {
      between = true;
      EXPECT_EQ(stream.bytes_total(), body.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(between);
  EXPECT_EQ(stream.bytes_loaded(), body.size());
}

TEST(StreamDownloadTest, RefusedMissingOrForeignAddressesAreNotFound) {
  int port;
  {  // a port nobody listens on
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // The port was bound but never listened on, so connecting to it is refused.
    close(fd);
  }
  HttpServer missing({"<html>gone</html>", 404});
  // Status is 200 here, so only the content can give this one away.
  HttpServer foreign({"<html>not a video</html>"});
  HttpServer empty({""});
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(port) + "/a.flv", missing.Url(),
                                 foreign.Url(), empty.Url()}) {
    SCOPED_TRACE(url);
    Harness h;
    h.stream->Play(url);
    // Waits through up to 100 rounds with 5 ms pauses for the first event, since the answer comes
    // from another thread in real time.
    for (int i = 0; i < 100 && h.trace.empty(); ++i) {
      h.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A few more steps would bring out any second event; the trace must hold exactly one.
    for (int i = 0; i < 5; ++i) h.Step();
    EXPECT_EQ(h.trace, Codes{kPlayStreamNotFound});
  }
}

// The connection breaks half way: what came plays, then the stream ends as
// at the end of a file; a seek past what came is refused.
TEST(StreamDownloadTest, ABrokenDownloadEndsTheStreamEarly) {
  const std::string body = FixtureBytes("flv1_mp3.flv");
  HttpServer server({body, 200, body.size() / 2});
  Harness h;
  h.stream->Play(server.Url());
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  EXPECT_EQ(h.stream->bytes_loaded(), body.size() / 2);
  EXPECT_EQ(h.stream->bytes_total(), body.size());
  // Half the bytes hold less than 2 s of the clip, as the last checks show, so 2.9 s lies beyond
  // what came.
  h.stream->Seek(2.9);
  h.Step();
  EXPECT_EQ(h.statuses.back().code, kSeekInvalidTime);
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_TRUE(EndsCleanly(h.trace));
  EXPECT_LT(h.stream->time(), 2.0);
  EXPECT_GT(h.stream->time(), 1.0);
}

}  // namespace
}  // namespace movra::media
