// Test helper: the player movie with its play-list client pointed at a
// loopback service whose replies the test queues, through the runtime's real
// HTTP backend; and the service side of the file-identifier scramble.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/net/curl_http.h"
#include "tests/movie/player_fixture.h"
#include "tests/support/http_server.h"

namespace movra::movie::test {

// The service side of the file-identifier scramble: the same generator and
// alphabet give the same mixing alphabet; each character of the plain
// identifier is sent as its position in it.
inline std::string Scramble(const std::u16string& plain, unsigned seed) {
  unsigned state = seed & 0xFFFFu;
  std::u16string rest(kScrambleAlphabet), mixed;
  while (!rest.empty()) {
    state = (state * kScrambleMultiplier + kScrambleIncrement) & 0xFFFFu;
    const auto p = static_cast<std::size_t>(state / 65536.0 * static_cast<double>(rest.size()));
    mixed += rest[p];
    rest.erase(p, 1);
  }
  std::string out;
  for (char16_t ch : plain) out += std::to_string(mixed.find(ch)) + "*";
  return out + "tail";
}

// A player without a file, its play-list client pointed at a loopback
// service whose replies the test queues (an empty queue answers 500).
struct WebPlayer {
  WebPlayer()
      : server([this](const std::string& target) { return next(target); }),
        p(std::nullopt, 3, "", &http) {
    EXPECT_TRUE(p.Start());
    vc = p.vc();
    vc->playListService = text::ToUtf16(server.url(""));
    vc->segmentService = text::ToUtf16(server.url("/seg"));
    rt::EventDispatcher::addEventListener(*vc, u"PlayErr", rt::Value(rt::MakeFunction([this] { ++failures; })));
  }
  movra::test::HttpAnswer next(const std::string& target) {
    if (files && target.rfind("/seg/", 0) == 0) return files(target);
    std::lock_guard<std::mutex> lock(mutex);
    if (replies.empty()) return {500, "", std::nullopt};
    auto a = replies.front();
    replies.pop_front();
    return a;
  }
  void Queue(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back({status, std::move(body), std::nullopt});
  }
  // Frames (with real time for the loopback) until `requests` have been
  // answered and handled.
  void Settle(std::size_t requests) {
    for (int i = 0; i < 400; ++i) {
      p.h.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (server.targets().size() >= requests && i > 20) break;
    }
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      p.h.step();
    }
  }
  void Root(const char16_t* name, rt::Value v) { p.h.root()->set(name, std::move(v)); }
  std::string Panel() { return p.Text(u"txt_mc"); }

  std::mutex mutex;
  std::deque<movra::test::HttpAnswer> replies;
  // Answers the segment-file service's requests (under /seg/); set it
  // before the first request.
  std::function<movra::test::HttpAnswer(const std::string& target)> files;
  movra::test::LoopbackHttpServer server;
  net::CurlHttpClient http;
  Player p;
  std::shared_ptr<VideoController> vc;
  int failures = 0;
};

}  // namespace movra::movie::test
