// Pictures at their own times: the runtime is ticked the way the window ticks
// it (when msUntilTick says), on the manual clock, and what the stream shows
// is written down at each tick.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/runtime/render.h"
#include "stream_movie.h"
#include "tests/support/test_support.h"

namespace movra::stream::test {
namespace {

struct Shown {
  double time;  // stream time of the picture
  int64_t at;   // clock ms when it was first shown
};

// Drives the runtime as the window does, for `ms` of clock, and records each
// new picture. device(to): the sound device's pulls up to clock ms `to`,
// made before the runtime sees that time.
struct Driver {
  explicit Driver(StreamMovie& movie) : m(movie) {}
  StreamMovie& m;
  std::vector<Shown> shown;
  uint64_t last = 0;
  std::function<void(int64_t)> device = [](int64_t) {};

  void Run(int64_t ms) {
    const int64_t end = m.h.clock().nowMs() + ms;
    while (m.h.clock().nowMs() < end) {
      const int64_t wait = m.h.runtime().msUntilTick();
      ASSERT_GE(wait, 0);
      Advance(std::max<int64_t>(1, std::min(wait, end - m.h.clock().nowMs())));  // 0: posted work, taken at once
    }
  }
  void Advance(int64_t ms) {
    device(m.h.clock().nowMs() + ms);
    m.h.advance(static_cast<int>(ms));
    Note();
  }
  void Note() {
    const auto& engine = m.ns->engine();
    if (engine.pictures_shown() == last || !engine.picture()) return;
    last = engine.pictures_shown();
    shown.push_back({engine.picture()->time, m.h.clock().nowMs()});
  }
};

void Start(StreamMovie& m, const char* fixture) {
  ASSERT_TRUE(m.loaded);
  m.video()->attachVideo(m.ns);
  m.ns->play(rt::Value(text::ToUtf16(movra::test::Fixture(fixture))));
  ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Full", 100)) << m.Trace();
  m.h.step(2);
}

// Faster than the frame event: every picture goes on screen at its time,
// one interval after the one before, while the frame event still runs 25
// times a second.
TEST(StreamPresent, FasterFilesShowEveryPictureWhileFramesStayAt25) {
  for (int fps : {30, 60}) {
    SCOPED_TRACE(fps);
    StreamMovie m;
    Start(m, fps == 30 ? "rate30.flv" : "rate60.flv");
    Driver d{m};
    const uint64_t frames = m.h.runtime().framesRun();
    d.Run(1000);
    EXPECT_EQ(m.h.runtime().framesRun() - frames, 25u);
    ASSERT_GE(d.shown.size(), static_cast<std::size_t>(fps - 1));
    EXPECT_LE(d.shown.size(), static_cast<std::size_t>(fps + 1));
    const double interval = 1.0 / fps;
    for (std::size_t i = 1; i < d.shown.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(d.shown[i].time - d.shown[i - 1].time, interval, 0.002);  // none skipped
      EXPECT_NEAR(static_cast<double>(d.shown[i].at - d.shown[i - 1].at), interval * 1000, 2);  // whole ms
    }
  }
}

// A device pulling 1024 frames at a time, a buffer every 1024 / 44100 / rate
// seconds, on a clock of its own kept on the runtime's; its thread wakes up
// to 1.5 ms late, as a device's thread does. Plays tone_10s.flv to its first
// Buffer.Full, then a second for the clocks to settle.
struct DeviceMovie {
  explicit DeviceMovie(double rate) : rate(rate), m(Options(*this)), d{m} {
    if (!m.loaded) return;
    m.video()->attachVideo(m.ns);
    m.ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("tone_10s.flv"))));
    if (!sink) return;
    const double buffer = 1024.0 / media::kOutputRate;
    d.device = [this, buffer](int64_t to) {
      for (; next_pull <= static_cast<double>(to) / 1000; next_pull += buffer / this->rate) {
        const double late = static_cast<double>((++pulls * 7919) % 16) / 10000;
        device_clock.Advance(std::max(0.0, next_pull + late - device_clock.Now()));
        sink->Pull(buffer);
      }
    };
    for (int i = 0; i < 100 && !Full(); ++i) d.Run(40);
    if (Full()) d.Run(1000);
  }
  static BackendOptions Options(DeviceMovie& self) {
    BackendOptions o;
    o.lockstep = true;
    o.make_sink = [&self](const media::Clock&) {
      auto s = std::make_unique<media::NullSink>(self.device_clock);
      self.sink = s.get();
      return s;
    };
    return o;
  }
  bool Full() { return m.Trace().find("NetStream.Buffer.Full") != std::string::npos; }

  double rate;
  media::ManualClock device_clock;
  media::NullSink* sink = nullptr;
  double next_pull = 0;
  int pulls = 0;
  StreamMovie m;
  Driver d;
};

// A sound device 1 % fast or slow sets the pace: each picture is shown once,
// at intervals of the device's own length, never skipped or held for two.
TEST(StreamPresent, ASoundClockOffByOnePercentShowsEveryPictureOnce) {
  for (double rate : {1.01, 0.99}) {
    SCOPED_TRACE(rate);
    DeviceMovie dm(rate);
    ASSERT_TRUE(dm.sink);
    ASSERT_TRUE(dm.Full()) << dm.m.Trace();
    Driver& d = dm.d;
    d.shown.clear();
    d.Run(6000);
    ASSERT_GE(d.shown.size(), 140u);
    const double interval = 40 / rate;
    int off = 0;
    for (std::size_t i = 1; i < d.shown.size(); ++i) {
      EXPECT_NEAR(d.shown[i].time - d.shown[i - 1].time, 0.04, 0.001) << i;
      off += std::fabs(static_cast<double>(d.shown[i].at - d.shown[i - 1].at) - interval) > 2;
    }
    EXPECT_EQ(off, 0);
  }
}

// On the sound clock pictures fall due between milliseconds. The wait the
// window is given names that time to the fraction (a picture due at 12.6 ms
// waits 12.6, not 13): read a millisecond before each tick that shows a new
// picture, it ends within that millisecond, and it is not a whole number.
TEST(StreamPresent, TheWaitForAPictureIsNotRoundedToTheMillisecond) {
  DeviceMovie dm(1.01);
  ASSERT_TRUE(dm.sink);
  ASSERT_TRUE(dm.Full()) << dm.m.Trace();
  Driver& d = dm.d;
  int pictures = 0, whole = 0;
  for (int ms = 0; ms < 2000; ++ms) {
    const double wait = dm.m.ns->msUntilPicture();
    const std::size_t before = d.shown.size();
    d.Advance(1);
    if (d.shown.size() == before || wait < 0) continue;
    ++pictures;
    EXPECT_GT(wait, 0) << ms;
    EXPECT_LE(wait, 1.0001) << ms;
    whole += std::fabs(wait - std::round(wait)) < 1e-6;
  }
  EXPECT_GE(pictures, 45);
  EXPECT_LE(whole, pictures / 10);
}

// Pause, a seek and hiding the Video stop the pictures between frames at
// once; no picture from before a seek is ever shown after it.
TEST(StreamPresent, PauseSeekAndHideStopPresentationAtOnce) {
  StreamMovie m;
  Start(m, "rate30.flv");
  Driver d{m};
  d.Run(200);
  ASSERT_GT(m.ns->msUntilPicture(), 0);

  // Hidden: no tick for pictures, none shown between frames.
  m.screen()->setVisible(false);
  EXPECT_EQ(m.ns->msUntilPicture(), -1);
  std::size_t before = d.shown.size();
  const uint64_t frames = m.h.runtime().framesRun();
  const int64_t from = m.h.clock().nowMs();
  d.Run(400);
  int ticks_between = 0;
  for (std::size_t i = before; i < d.shown.size(); ++i) ticks_between += (d.shown[i].at - from) % 40 != 0;
  EXPECT_EQ(ticks_between, 0);
  EXPECT_LE(d.shown.size() - before, m.h.runtime().framesRun() - frames);
  m.screen()->setVisible(true);
  d.Run(200);
  EXPECT_GT(m.ns->msUntilPicture(), 0);

  // Paused: nothing moves.
  m.ns->pause(true);
  EXPECT_EQ(m.ns->msUntilPicture(), -1);
  before = d.shown.size();
  d.Run(400);
  EXPECT_EQ(d.shown.size(), before);
  m.ns->pause(false);
  d.Run(200);
  EXPECT_GT(d.shown.size(), before);

  // A seek back: the pictures queued before it are never shown after it.
  const double target = 2.0;  // a key frame ahead
  ASSERT_LT(m.ns->time(), target - 0.5);
  m.ns->seek(target);
  EXPECT_EQ(m.ns->msUntilPicture(), -1);
  before = d.shown.size();
  m.h.advance(1);
  d.Note();
  EXPECT_EQ(d.shown.size(), before);
  d.Run(600);
  ASSERT_GT(d.shown.size(), before);
  for (std::size_t i = before; i < d.shown.size(); ++i) EXPECT_GE(d.shown[i].time, target) << i;
}

}  // namespace
}  // namespace movra::stream::test
