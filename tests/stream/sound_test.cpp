// Real sound through SDL's disk driver: what reaches the device for the
// global volume and a per-clip volume, with the stream attached to a clip.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/runtime/movie_source.h"
#include "platform/runtime/services.h"
#include "platform/stream/net_stream.h"
#include "platform/text/utf.h"
#include "tests/support/audio_level.h"
#include "tests/support/test_support.h"

namespace movra::stream {
namespace {

const char* kMovie = R"(movie name="sound" width=480 height=360 rate=25 background=#000000
symbol screen
  frame 1
    video video 0 0 160 120
end
main
  frame 1
    place screen screen_mc
end
)";

using Level = movra::test::AudioLevel;

// Level of the left channel between two times of what the device got.
Level Measure(const std::string& bytes, double from, double to) {
  return movra::test::MeasureAudio(bytes, media::kOutputRate, media::kOutputChannels, from, to);
}

// The process keeps one device for its life: one disk file takes all runs.
movra::test::DiskAudio& Disk() {
  static movra::test::DiskAudio disk;
  return disk;
}

// Plays the tone file in real time on a runtime with the default device, and
// returns what reached the device from the play on.
// clip_volume < 0: the stream is not attached to any clip.
std::string PlayToDisk(int global_volume, int clip_volume) {
  Disk();
  std::size_t from = 0;
  {
    rt::Runtime rt;
    std::string error;
    EXPECT_TRUE(rt.startMovie(rt::CompileMovieSource(kMovie, &error), "file:///sound.mvm", 100, &error))
        << error;
    // The device opens in the background, once.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!StreamBackend::Of(rt)->sound_device() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(StreamBackend::Of(rt)->sound_device());
    auto nc = NetConnection::Make(rt);
    nc->connect(nullptr);
    auto ns = NetStream::Make(nc);
    auto video = rt.root()->clip(u"screen_mc")->video(u"video");
    if (clip_volume >= 0) video->attachAudio(ns);
    rt::Sound(&rt, nullptr).setVolume(global_volume);
    rt::Sound(&rt, video).setVolume(clip_volume >= 0 ? clip_volume : 0);
    bool full = false;
    ns->set(u"onStatus", rt::MakeFunction([&](const rt::Args& a) {
      full = full || a.at(0).get(u"code").toString() == u"NetStream.Buffer.Full";
    }));
    from = Disk().Bytes().size() & ~std::size_t(3);
    ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("tone.flv"))));
    until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1800);
    while (std::chrono::steady_clock::now() < until) {
      rt.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(full);
    EXPECT_GT(ns->time(), 1.0);
  }
  return Disk().Bytes().substr(from);
}

TEST(StreamSound, GlobalAndClipVolumesScaleWhatReachesTheDevice) {
  std::string full = PlayToDisk(100, 100);
  ASSERT_GT(full.size(), std::size_t(media::kOutputRate * 4 * 1.2));
  Level at100 = Measure(full, 0.5, 1.3);
  EXPECT_GT(at100.rms, 1500);

  Level at40 = Measure(PlayToDisk(40, 100), 0.5, 1.3);
  EXPECT_NEAR(at40.rms / at100.rms, 0.4, 0.04);

  EXPECT_EQ(Measure(PlayToDisk(0, 100), 0.2, 1.5).peak, 0);
  EXPECT_EQ(Measure(PlayToDisk(100, 0), 0.2, 1.5).peak, 0);

  // Not attached: only the global volume applies (the clip's 0 does not).
  Level loose = Measure(PlayToDisk(40, -1), 0.5, 1.3);
  EXPECT_NEAR(loose.rms / at100.rms, 0.4, 0.04);
}

// Without a usable device the pictures still play, silently, on the clock.
TEST(StreamSound, NoDeviceMeansSilentPicturesOnTheClock) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  rt::Runtime rt;
  std::string error;
  ASSERT_TRUE(rt.startMovie(rt::CompileMovieSource(kMovie, &error), "file:///sound.mvm", 100, &error));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (StreamBackend::Of(rt)->mixer().device_state() == media::DeviceState::kOpening &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(StreamBackend::Of(rt)->mixer().device_state(), media::DeviceState::kNone);
  unsetenv("SDL_AUDIODRIVER");
  auto nc = NetConnection::Make(rt);
  nc->connect(nullptr);
  auto ns = NetStream::Make(nc);
  ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("tone.flv"))));
  until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < until) {
    rt.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(ns->time(), 0.6);
  EXPECT_TRUE(ns->engine().picture());
}

// A sound server that takes the connection and never answers.
class StallingServer {
 public:
  explicit StallingServer(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    thread_ = std::thread([this] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) held_.push_back(c);
    });
  }
  ~StallingServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (int c : held_) close(c);
    close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread thread_;
  std::vector<int> held_;
};

// Two movies in turn, each playing a file with sound for a while on real
// time: the script thread's frames keep coming, the stream events arrive and
// the pictures play on the clock, although the device never comes up.
void PlaysBesideAHungDevice() {
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    auto start = std::chrono::steady_clock::now();
    rt::Runtime rt;
    std::string error;
    ASSERT_TRUE(rt.startMovie(rt::CompileMovieSource(kMovie, &error), "file:///sound.mvm", 100, &error));
    auto nc = NetConnection::Make(rt);
    nc->connect(nullptr);
    auto ns = NetStream::Make(nc);
    std::vector<std::u16string> codes;
    ns->set(u"onStatus", rt::MakeFunction([&](const rt::Args& a) {
      codes.push_back(a.at(0).get(u"code").toString());
    }));
    ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("flv1_mp3.flv"))));
    std::chrono::duration<double> longest{0};
    auto last = std::chrono::steady_clock::now();
    EXPECT_LT(std::chrono::duration<double>(last - start).count(), 0.5);
    while (last - start < std::chrono::milliseconds(1500)) {
      rt.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, std::chrono::duration<double>(now - last));
      last = now;
    }
    EXPECT_LT(longest.count(), 0.25);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], u"NetStream.Play.Start");
    EXPECT_EQ(codes[1], u"NetStream.Buffer.Full");
    EXPECT_GT(ns->time(), 0.9);
    EXPECT_GT(ns->engine().pictures_shown(), 20u);
    EXPECT_FALSE(StreamBackend::Of(rt)->sound_device());
  }
}

// SDL's disk driver writing into a FIFO nobody reads: opening it never ends.
TEST(StreamSound, ADeviceThatNeverOpensHoldsUpNothing) {
  movra::test::TempDir dir;
  std::string fifo = dir.File("device.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
  PlaysBesideAHungDevice();
}

// A sound server that accepts the connection and never replies.
TEST(StreamSound, ASoundServerThatNeverAnswersHoldsUpNothing) {
  movra::test::TempDir dir;
  std::string path = dir.File("native");
  StallingServer server(path);
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  PlaysBesideAHungDevice();
}

}  // namespace
}  // namespace movra::stream
