// The timing decisions, as tables: time is an argument everywhere.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace movra::media
