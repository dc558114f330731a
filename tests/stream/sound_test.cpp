// Real sound through SDL's disk driver: what reaches the device for the
// global volume and a per-clip volume, with the stream attached to a clip.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// Plays the tone file in real time on a runtime with the default device.
// clip_volume < 0: the stream is not attached to any clip.
std::string PlayToDisk(int global_volume, int clip_volume) {
  movra::test::DiskAudio disk;
  {
    rt::Runtime rt;
    std::string error;
    EXPECT_TRUE(rt.startMovie(rt::CompileMovieSource(kMovie, &error), "file:///sound.mvm", 100, &error))
        << error;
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
    ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("tone.flv"))));
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1800);
    while (std::chrono::steady_clock::now() < until) {
      rt.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(full);
    EXPECT_GT(ns->time(), 1.0);
  }
  return disk.Bytes();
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
  EXPECT_FALSE(StreamBackend::Of(rt)->sound_device());
  unsetenv("SDL_AUDIODRIVER");
  auto nc = NetConnection::Make(rt);
  nc->connect(nullptr);
  auto ns = NetStream::Make(nc);
  ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("tone.flv"))));
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < until) {
    rt.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(ns->time(), 0.6);
  EXPECT_TRUE(ns->engine().picture());
}

}  // namespace
}  // namespace movra::stream
