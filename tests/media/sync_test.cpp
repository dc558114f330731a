// The timing decisions, as tables: time is an argument everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/media/status.h"
#include "platform/media/sync.h"

namespace movra::media {
namespace {

TEST(SyncTest, PictureChoiceBehindOnTimeAndAhead) {
  struct Case {
    std::vector<double> times;
    double position;
    std::size_t drop;
    bool show;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 1.0, 0, false},                 // nothing decoded
           {{1.00, 1.04}, 1.00, 0, true},       // on time
           {{1.00, 1.04}, 0.99, 0, false},      // early: wait
           {{1.00, 1.04}, 0.996, 0, true},      // within the early tolerance
           {{1.00, 1.04, 1.08}, 1.09, 2, true}, // behind: skip to the newest due
           {{1.00, 1.04, 1.08}, 1.05, 1, true},
           {{5.00}, 1.0, 0, false},             // far ahead (a jump): wait for the clock
           {{0.20, 0.24}, 3.0, 1, true},        // far behind: show the last one
       }) {
    PictureChoice got = ChoosePicture(c.times, c.position);
    EXPECT_EQ(got.drop, c.drop) << c.position;
    EXPECT_EQ(got.show, c.show) << c.position;
  }
}

TEST(SyncTest, SoundClockIsFollowedWhileFreshThenTheWallClockTakesOver) {
  WallClock wall;
  wall.Set(2.0, 10.0);
  wall.running = true;
  SoundReading sound{true, 2.5, 10.0};
  EXPECT_DOUBLE_EQ(MasterPosition(wall, sound, 10.05), 2.55);  // extrapolated sound
  // The device stopped pulling: the wall clock goes on from the sound's last place.
  EXPECT_NEAR(MasterPosition(wall, sound, 10.5), 2.55 + 0.45, 1e-9);
  // Paused: nothing moves, the sound reading is not used.
  wall.Run(false, 10.5);
  EXPECT_NEAR(MasterPosition(wall, SoundReading{true, 9.0, 10.5}, 12.0), 3.0, 1e-9);
  EXPECT_FALSE(SoundPosition(SoundReading{}, 1.0));
  EXPECT_FALSE(SoundPosition(SoundReading{true, 1, 1}, 1.0 + kSoundFreshFor + 0.01));
  EXPECT_DOUBLE_EQ(*SoundPosition(SoundReading{true, 1, 2}, 1.5), 1.0);  // reading from the future
}

// A device's thread wakes up to 2 ms early or late, so each reading is off by
// that much; the pictures timed by the clock it steers move by a fraction of
// it, also while the device runs fast and the clock has to keep up. The
// time each 40 ms picture falls due is found at every 0.1 ms.
TEST(SyncTest, SoundReadingsThatJitterMoveThePicturesByAFractionOfIt) {
  const double buffer = 1024.0 / 44100;
  for (double rate : {1.0, 1.0067}) {
    SCOPED_TRACE(rate);
    WallClock wall;
    wall.Reset(0, 0);
    wall.running = true;
    SoundReading sound;
    int pulls = 0;
    std::vector<double> due;
    double last = 0;
    for (double now = 0; now < 10; now += 0.0001) {
      const double jitter = static_cast<double>((pulls * 7919) % 41 - 20) / 10000;  // -2 .. +2 ms
      if (now >= pulls * buffer / rate + jitter) {
        sound = SoundReading{true, pulls * buffer, now};
        ++pulls;
      }
      const double position = MasterPosition(wall, sound, now);
      if (std::floor(position / 0.04) > std::floor(last / 0.04)) due.push_back(now);
      last = position;
    }
    ASSERT_GT(due.size(), 240u);
    const double interval = 0.04 / rate;
    for (std::size_t i = 26; i < due.size(); ++i) EXPECT_NEAR(due[i] - due[i - 1], interval, 0.0005) << i;
  }
}

// A device a little fast or slow, read at its buffer's pace and noticed only
// when the window wakes (for the movie's frames, out of step with the
// pictures, and at each picture's time as the clock foretells it): the
// pictures it paces come evenly, each interval within a few microseconds of
// the others. Pulling the clock in steps moved every picture timed across a
// step: 0.16 ms apart at 0.67 % fast.
TEST(SyncTest, ADeviceFastOrSlowPacesThePicturesEvenly) {
  const double buffer = 1024.0 / 44100;
  for (double rate : {1.0067, 1.01, 0.99}) {
    for (double picture : {0.04, 0.02}) {
      SCOPED_TRACE(testing::Message() << rate << " " << picture);
      WallClock wall;
      wall.Reset(0, 0);
      wall.running = true;
      double frame = 0.013;  // the next frame event, 25 a second
      double due = 0;        // the next picture's wake
      long next = 1;         // the next picture
      std::vector<double> shown;
      while (shown.size() < 400) {
        const double now = std::min(frame, due);
        if (now == frame) frame += 0.04;
        const long pulls = std::lround(std::floor(now * rate / buffer));
        MasterPosition(wall, SoundReading{true, pulls * buffer, pulls * buffer / rate}, now);
        if (wall.At(now) >= next * picture - 1e-9) {
          shown.push_back(now);
          ++next;
        }
        due = std::max(now, wall.When(next * picture)) + 1e-7;  // a wake comes a little late
      }
      std::vector<double> intervals;
      for (std::size_t i = 100; i < shown.size(); ++i) intervals.push_back(shown[i] - shown[i - 1]);
      const double mean = (shown.back() - shown[99]) / static_cast<double>(intervals.size());
      EXPECT_NEAR(mean, picture / rate, 1e-6);
      for (std::size_t i = 0; i < intervals.size(); ++i) EXPECT_NEAR(intervals[i], mean, 0.00001) << i;
    }
  }
}

TEST(SyncTest, SeekPointChoice) {
  std::vector<SeekPoint> keys(3);
  for (int i = 0; i < 3; ++i) keys[i].time = 0.05 + i;
  struct Case {
    double target;
    bool ok;
    std::size_t index;
    double last_valid;
  };
  const double nan = std::nan("");
  for (Case c : {Case{0, true, 0, 0}, Case{0.05, true, 0, 0}, Case{0.5, true, 1, 0},
                 Case{1.0495, true, 1, 0}, Case{1.06, true, 2, 0}, Case{2.05, true, 2, 0},
                 Case{2.2, false, 0, 2.05}, Case{1e300, false, 0, 2.05}, Case{-5, true, 0, 0},
                 Case{nan, true, 0, 0}}) {
    SeekChoice got = ChooseSeekPoint(keys, c.target);
    EXPECT_EQ(got.ok, c.ok) << c.target;
    if (c.ok) EXPECT_EQ(got.index, c.index) << c.target;
    else EXPECT_EQ(got.last_valid, c.last_valid) << c.target;
  }
  EXPECT_FALSE(ChooseSeekPoint({}, 1.0).ok);
}

TEST(SyncTest, StitchingTimestamps) {
  EXPECT_EQ(StitchOffset(-1, 5000), 0);          // first tag
  EXPECT_EQ(StitchOffset(1000, 1040), 0);
  EXPECT_EQ(StitchOffset(1000, 400), 0);         // small step back: interleaving
  EXPECT_EQ(StitchOffset(3000, 1000), 2040);     // back 2 s: continue after 3000
  EXPECT_EQ(StitchOffset(1000, 20000), 1040 - 20000);
  Timeline t;
  EXPECT_DOUBLE_EQ(t.Map(0), 0);
  EXPECT_DOUBLE_EQ(t.Map(40), 0.04);
  EXPECT_DOUBLE_EQ(t.Map(0x80000000u), 0.08);    // +2^31 ms
  EXPECT_DOUBLE_EQ(t.Map(0x80000000u + 40), 0.12);
}

TEST(SyncTest, BufferSteps) {
  using Codes = std::vector<const char*>;
  struct Step {
    BufferInput in;
    Codes codes;
  };
  auto run = [](std::vector<Step> steps) {
    BufferState s;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      Codes got;
      StepBuffer(s, steps[i].in, got);
      ASSERT_EQ(got.size(), steps[i].codes.size()) << "step " << i;
      for (std::size_t k = 0; k < got.size(); ++k) EXPECT_STREQ(got[k], steps[i].codes[k]) << i;
    }
  };
  // position, buffered_until, buffer_time, input_ended, queues_full, drained
  run({{{0, 0.05, 0.1, false, false, false}, {}},
       {{0, 0.2, 0.1, false, false, false}, {kBufferFull}},
       {{1.0, 1.0, 0.1, false, false, false}, {kBufferEmpty}},  // starved
       {{1.0, 1.05, 0.1, false, false, false}, {}},
       {{1.0, 1.5, 0.1, false, false, false}, {kBufferFull}},
       {{2.0, 3.0, 0.1, true, false, false}, {}},               // end read, more than bufferTime left
       {{2.95, 3.0, 0.1, true, false, false}, {kBufferFlush}},
       {{3.0, 3.0, 0.1, true, false, true}, {kPlayStop, kBufferEmpty}},
       {{3.0, 3.0, 0.1, true, false, true}, {}}});
  // A short file read whole at once; a large bufferTime the queues cannot hold.
  run({{{0, 0.5, 2.0, true, false, false}, {kBufferFull, kBufferFlush}},
       {{0.5, 0.5, 2.0, true, false, true}, {kPlayStop, kBufferEmpty}}});
  run({{{0, 1.2, 30.0, false, true, false}, {kBufferFull}}});
}


// Stamps rounded to whole milliseconds are put back on their even cadence;
// stamps off any line are kept as they are. Each case: the stamps, and the
// times the pictures should be shown at (within `near`), from picture
// `from` on.
TEST(SyncTest, CadenceEvensOutRoundedStampsAndKeepsUnevenOnes) {
  auto stamps = [](double rate, int n, double start, auto round_ms) {
    std::vector<double> out;
    for (int k = 0; k < n; ++k) out.push_back(round_ms((start + k / rate) * 1000) / 1000);
    return out;
  };
  auto even = [](double rate, int n, double start, double shift) {
    std::vector<double> out;
    for (int k = 0; k < n; ++k) out.push_back(start + k / rate + shift);
    return out;
  };
  auto round = [](double ms) { return std::round(ms); };
  auto floor = [](double ms) { return std::floor(ms); };
  struct Case {
    const char* name;
    std::vector<double> stamps, want;
    std::size_t from;
    double near;
  };
  std::vector<Case> cases;
  cases.push_back({"29.97 rounded", stamps(30000.0 / 1001, 600, 10, round), even(30000.0 / 1001, 600, 10, 0), 60,
                   0.00015});
  cases.push_back({"60 cut down", stamps(60, 600, 3.0004, floor), even(60, 600, 3.0004, -0.0005), 60, 0.00015});
  cases.push_back({"23.976 rounded", stamps(24000.0 / 1001, 400, 0, round), even(24000.0 / 1001, 400, 0, 0), 60,
                   0.00015});
  {  // pictures missing from the file: the others stay on the line
    Case c{"30 with gaps", stamps(30, 300, 1, round), even(30, 300, 1, 0), 60, 0.00015};
    for (std::size_t i : {250u, 200u, 199u, 120u}) {
      c.stamps.erase(c.stamps.begin() + i);
      c.want.erase(c.want.begin() + i);
    }
    cases.push_back(c);
  }
  {  // uneven pictures: 20 and 60 ms apart by turns
    std::vector<double> t{0};
    for (int k = 1; k < 200; ++k) t.push_back(t.back() + (k % 2 ? 0.02 : 0.06));
    cases.push_back({"uneven", t, t, 0, 1e-9});
  }
  {  // pictures closer than a rounding: the stamps as they are
    std::vector<double> t = stamps(1000.0 / 1.5, 200, 0, round);
    cases.push_back({"tiny", t, t, 0, 1e-9});
  }
  {  // a jump of the stamps: the picture after it at its stamp, then even again
    std::vector<double> t = stamps(30, 150, 0, round), want = even(30, 150, 0, 0);
    for (std::size_t k = 100; k < t.size(); ++k) {
      t[k] += 2.0105;
      want[k] += 2.0105;
    }
    Case c{"jump", t, want, 60, 0.00015};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cadence cadence;
    double last = -1;
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
      const double placed = cadence.Place(c.stamps[i]);
      EXPECT_GE(placed, last) << i;
      EXPECT_LE(std::fabs(placed - c.stamps[i]), kCadenceSlack + 1e-9) << i;
      if (std::string(c.name) == "jump" && i == 100) {
        EXPECT_EQ(placed, c.stamps[i]);
      }
      if (i >= c.from && (std::string(c.name) != "jump" || i < 100 || i >= 100 + c.from)) {
        EXPECT_NEAR(placed, c.want[i], c.near) << i;
      }
      last = placed;
    }
  }
}

}  // namespace
}  // namespace movra::media
