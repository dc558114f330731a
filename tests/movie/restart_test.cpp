// The user's settings across a restart: each control's change goes through
// the store on disk and a new player reads it; the volume icon at start-up
// follows the stored volume.
#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

// The full bar at 480 x 360: the mute button, the volume track and the
// brightness button in the button row (bar at y 320).
constexpr double kBarY = 320;
constexpr double kTrackX = 311, kTrackY = kBarY + 19.9 + 3.5;

TEST(MovieRestart, VolumeMuteAndBrightnessSurviveANewPlayer) {
  movra::test::TempDir dir;
  {
    Player p(std::nullopt, 0, dir.path());
    ASSERT_TRUE(p.Start());
    p.h.moveTo(kTrackX + 23, kTrackY);  // the volume track: the knob to 20 of 42
    p.h.press();
    p.h.step();
    p.h.release();
    p.h.click(160, kBarY + 24);  // the brightness panel, then its track half way
    p.h.click(149.5 + 11, kBarY + 14 - 6 - 22);
    ASSERT_EQ(p.vc()->lightnum, 64);
  }
  {
    Player p(std::nullopt, 0, dir.path());
    ASSERT_TRUE(p.Start());
    auto vc = p.vc();
    EXPECT_NEAR(vc->Volume, 20.0 / 42 * 100, 0.05);
    EXPECT_EQ(vc->noVolume, 0);
    EXPECT_NEAR(p.R(u"bar_mc.sound_bar.mc").x(), 20, 0.05);
    EXPECT_EQ(p.h.runtime().globalVolume(), 47);
    EXPECT_EQ(vc->lightnum, 64);
    EXPECT_EQ(p.R(u"video_mc").get()->colorTransform().ra, 64);
    p.h.click(296, kBarY + 24);  // mute
    ASSERT_EQ(vc->noVolume, 1);
  }
  Player p(std::nullopt, 0, dir.path());
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.vc()->noVolume, 1);
  EXPECT_NEAR(p.vc()->Volume1, 20.0 / 42 * 100, 0.05);
  EXPECT_EQ(p.h.runtime().globalVolume(), 0);
  EXPECT_EQ(p.Frame(u"bar_mc.sound_mc"), 2);
  EXPECT_EQ(p.vc()->lightnum, 64);
}

// The level icon at start-up: frame 5 - round(4 x volume / 100), halves up.
TEST(MovieRestart, TheVolumeIconRoundsTheStoredVolume) {
  const struct {
    double volume;
    int frame;
  } cases[] = {
      {0, 5}, {12.4, 5}, {12.5, 4}, {37.4, 4}, {37.5, 3}, {62.4, 3}, {62.5, 2}, {87.5, 1}, {100, 1},
  };
  for (const auto& c : cases) {
    movra::test::TempDir dir;
    {
      Player p(std::nullopt, 0, dir.path());
      ASSERT_TRUE(p.Start());
      p.vc()->so->data()->set(u"Volume", rt::Value(c.volume));
      ASSERT_TRUE(p.vc()->so->flush());
    }
    Player p(std::nullopt, 0, dir.path());
    ASSERT_TRUE(p.Start());
    EXPECT_EQ(p.Frame(u"bar_mc.sound_mc.mc"), c.frame) << c.volume;
  }
}

}  // namespace
}  // namespace movra::movie::test
