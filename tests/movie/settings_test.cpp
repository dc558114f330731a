// The settings store "ridudoz": first start, stored volumes and mute, the
// stored brightness, and a store that refuses to be written.
#include <cmath>

#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

// Starts a player on `dir`, sets the stored keys, flushes; the next
// player on `dir` reads them. Returns the store's file.
std::string Store(const std::string& dir, double volume, double muted, double light) {
  // This player is local, so it is gone and its values are flushed before the caller opens the
  // same folder with another one. The checks here are EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  Player p(std::nullopt, 0, dir);
  EXPECT_TRUE(p.Start());
  if (!p.vc() || !p.vc()->so) return {};
  auto& data = p.vc()->so->data();
  // The values go straight into the store's data, past the controller, so a test can plant numbers
  // outside the usual ranges, such as a volume of 500 or a mute flag of 0.5.
  data->set(u"Volume", rt::Value(volume));
  data->set(u"noVolume", rt::Value(muted));
  data->set(u"lightnum", rt::Value(light));
  EXPECT_TRUE(p.vc()->so->flush());
  return p.vc()->so->path();
}

// The first player lives in an inner scope, so it has let go of the folder before the second one
// opens it.
TEST(MovieSettings, FirstStartWritesTheDefaults) {
  movra::test::TempDir dir;
  {
    Player p(std::nullopt, 0, dir.path());
    ASSERT_TRUE(p.Start());
    auto vc = p.vc();
    EXPECT_EQ(vc->Volume, 100);
    EXPECT_EQ(vc->noVolume, 0);
    EXPECT_EQ(vc->lightnum, 0);
    EXPECT_EQ(p.h.runtime().globalVolume(), 100);
    EXPECT_EQ(p.Frame(u"bar_mc.sound_mc.mc"), 1);
    // Full volume puts both knobs at the end of their travel, 42 across and 39 up; a volume v puts
    // them at v / 100 * 42 and -v / 100 * 39.
    EXPECT_EQ(p.R(u"bar_mc.sound_bar.mc").x(), 42);
    EXPECT_EQ(p.R(u"bar_mc.sound_bar1.mc").y(), -39);
    EXPECT_TRUE(p.R(u"video_mc").get()->colorTransform().identity());
  }
  Player again(std::nullopt, 0, dir.path());
  ASSERT_TRUE(again.Start());
  auto data = again.vc()->so->data();
  EXPECT_EQ(data->get(u"Volume").toNumber(), 100);
  EXPECT_EQ(data->get(u"noVolume").toNumber(), 0);
  EXPECT_EQ(data->get(u"lightnum").toNumber(), 0);
  auto arr = data->get(u"v_array").as<rt::Array>();
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->length(), 0u);
}

// While muted, Volume is 0 and Volume1 holds the level to return to. The stored 40 has to land in
// Volume1, or unmuting would have nothing to restore.
TEST(MovieSettings, StoredMutedFortyStartsSilentAndUnmutingRestoresForty) {
  movra::test::TempDir dir;
  Store(dir.path(), 40, 1, 0);
  {
    Player p(std::nullopt, 0, dir.path());
    ASSERT_TRUE(p.Start());
    auto vc = p.vc();
    EXPECT_EQ(p.h.runtime().globalVolume(), 0);
    EXPECT_EQ(vc->Volume, 0);
    EXPECT_EQ(vc->Volume1, 40);
    // The outer clip's frame tells muted (2) from not muted (1); the inner clip's frame shows the
    // level, from 1 at full volume to 5 at silence.
    EXPECT_EQ(p.Frame(u"bar_mc.sound_mc"), 2);
    EXPECT_EQ(p.Frame(u"bar_mc.sound_mc.mc"), 5);
    EXPECT_EQ(p.R(u"bar_mc.sound_bar.mc").x(), 0);
    EXPECT_EQ(p.R(u"bar_mc.sound_bar1.mc").y(), 0);
    p.R(u"bar_mc.sound_mc.btn").clip()->call(u"onPress");  // unmute: stored at once
    EXPECT_EQ(p.h.runtime().globalVolume(), 40);
    EXPECT_EQ(p.Frame(u"bar_mc.sound_mc.mc"), 3);  // 5 - round(1.6)
    // 40 / 100 * 42 = 16.8. Positions are held in twips of 0.05 pixel, hence the tolerance.
    EXPECT_NEAR(p.R(u"bar_mc.sound_bar.mc").x(), 16.8, 0.05);
    p.R(u"bar_mc.sound_mc.btn").clip()->call(u"onPress");  // mute again: stores 40 muted
  }
  // The test does not flush after the button presses, so what this player reads back was stored by
  // the movie itself.
  Player p(std::nullopt, 0, dir.path());
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.vc()->Volume1, 40);
  EXPECT_EQ(p.vc()->noVolume, 1);
  EXPECT_EQ(p.h.runtime().globalVolume(), 0);
}

// Zero volume and mute give the same silence and the same level frame, 5; the outer clip's frame,
// 1 here, is what tells them apart.
TEST(MovieSettings, StoredZeroIsSilentButNotMuted) {
  movra::test::TempDir dir;
  Store(dir.path(), 0, 0, 0);
  Player p(std::nullopt, 0, dir.path());
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.h.runtime().globalVolume(), 0);
  EXPECT_EQ(p.Frame(u"bar_mc.sound_mc"), 1);
  EXPECT_EQ(p.Frame(u"bar_mc.sound_mc.mc"), 5);
}

TEST(MovieSettings, StoredBrightnessLightsThePictureFromTheFirstFrame) {
  movra::test::TempDir dir;
  Store(dir.path(), 100, 0, 128);
  Player p(movra::test::Fixture("colorbars.flv"), 3, dir.path());
  ASSERT_TRUE(p.Start());
  const rt::ColorTransform& ct = p.R(u"video_mc").get()->colorTransform();
  EXPECT_EQ(ct.ra, 128);
  EXPECT_EQ(ct.ga, 128);
  EXPECT_EQ(ct.ba, 128);
  // Brightness is an amount added to the colours; the red multiplier stays 1.
  EXPECT_EQ(ct.rm, 1);
  // The first segment's clip lies inside the brightened area.
  ASSERT_TRUE(p.Shown() && p.Shown()->mc);
  // The clip gets the 128 from video_mc above it, and gets it once: the offsets along the path
  // must not add up to more.
  EXPECT_EQ(p.Shown()->mc->worldColorTransform().ra, 128);
}

// A damaged store's values reach the sound, the knobs and the picture within
// their ranges; fractions within range are kept; the file keeps what it holds.
TEST(MovieSettings, StoredValuesAreUsedWithinTheirRangesAndTheFileKeepsThem) {
  const double nan = std::nan(""), inf = INFINITY;
  // The first three fields are what is stored, the others what must come of it. Volume is held to
  // 0..100 and light to 0..128: -5000 becomes 0 and 200 becomes 128. Infinities go to the nearer
  // end, while NaN gives the default, 100 or 0.
  const struct {
    double volume, muted, light;
    double used_volume, used_light;
    // The frames follow 5 - round(volume / 25): 62.5 gives 5 - round(2.5) = 2, and 40 gives 5 -
    // round(1.6) = 3.
    int level_frame;
  } cases[] = {
      {500, 0, 0, 100, 0, 1},       {-5000, 0, 0, 0, 0, 5},     {nan, 0, nan, 100, 0, 1},
      {inf, 0, inf, 100, 128, 1},   {-inf, 0, -inf, 0, 0, 5},   {62.5, 0, 50.7, 62.5, 50.7, 2},
      {40, 0.5, 200, 40, 128, 3},   {40, 1.7, -3, 40, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " " << c.muted << " " << c.light);
    movra::test::TempDir dir;
    const std::string file = Store(dir.path(), c.volume, c.muted, c.light);
    // Read before the second player starts, as the reference for the comparison that ends the
    // loop.
    const std::string stored = movra::test::ReadFile(file);
    Player p(std::nullopt, 0, dir.path());
    ASSERT_TRUE(p.Start());
    auto vc = p.vc();
    EXPECT_EQ(vc->Volume, c.used_volume);
    EXPECT_EQ(vc->noVolume, c.muted);  // only 1 mutes
    EXPECT_EQ(vc->lightnum, c.used_light);
    // The runtime's volume is a whole number, so 62.5 sounds as 62 while Volume keeps its
    // fraction.
    EXPECT_EQ(p.h.runtime().globalVolume(), static_cast<int>(c.used_volume));
    EXPECT_EQ(p.Frame(u"bar_mc.sound_mc.mc"), c.level_frame);
    EXPECT_NEAR(p.R(u"bar_mc.sound_bar.mc").x(), c.used_volume / 100 * 42, 0.05);
    EXPECT_NEAR(p.R(u"bar_mc.sound_bar1.mc").y(), -c.used_volume / 100 * 39, 0.05);
    EXPECT_EQ(p.R(u"video_mc").get()->colorTransform().ra, std::trunc(c.used_light));  // whole levels
    // Bringing a value into range on start must not write it back: the file stays the same byte
    // for byte.
    EXPECT_EQ(movra::test::ReadFile(file), stored);
  }
}

// A plain file occupies the path meant for the store's folder, so flush fails; the store object
// still exists and serves its values from memory.
TEST(MovieSettings, AStoreThatCannotBeWrittenKeepsTheValuesInMemory) {
  movra::test::TempDir dir;
  movra::test::WriteFile(dir.File("blocked"), "a file where the store's folder would go");
  Player p(std::nullopt, 0, dir.File("blocked"));
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  ASSERT_TRUE(vc->so);
  EXPECT_FALSE(vc->so->flush());
  EXPECT_EQ(vc->so->data()->get(u"Volume").toNumber(), 100);
  // Muting changes the store as well. The failed write must undo neither the flag, nor the stored
  // copy in memory, nor the silence.
  p.R(u"bar_mc.sound_mc.btn").clip()->call(u"onPress");
  EXPECT_EQ(vc->noVolume, 1);
  EXPECT_EQ(vc->so->data()->get(u"noVolume").toNumber(), 1);
  EXPECT_EQ(p.h.runtime().globalVolume(), 0);
}

}  // namespace
}  // namespace movra::movie::test

namespace movra::movie::test {
namespace {

// The video identifier's aliases, resolved on every init.
TEST(MovieParameters, TheVideoIdentifierComesFromItsAliasesInOrder) {
  // A nullptr leaves that variable unset. Each row adds a stronger alias: videoids counts alone,
  // sid beats it, and VideoIDS beats both.
  const struct {
    const char16_t* VideoIDS;
    const char16_t* sid;
    const char16_t* videoids;
    const char16_t* expected;
  } cases[] = {
      {nullptr, nullptr, u"v", u"v"},
      {nullptr, u"s", u"v", u"s"},
      {u"id", u"s", u"v", u"id"},
  };
  for (const auto& c : cases) {
    Player p;
    // On reaching frame 4 init has not run yet, as it waits one more frame, so variables set now
    // are in place when it resolves them.
    ASSERT_GE(p.StepUntil([&] { return p.h.root()->currentFrame() == 4; }, 20), 0);
    auto root = p.h.root();
    if (c.VideoIDS) root->set(u"VideoIDS", rt::Value(c.VideoIDS));
    if (c.sid) root->set(u"sid", rt::Value(c.sid));
    if (c.videoids) root->set(u"videoids", rt::Value(c.videoids));
    root->set(u"winType", rt::Value(u"index"));  // the movie's own root imports nothing of it
    ASSERT_TRUE(p.Start());
    // The winner ends up in VideoIDS whichever alias supplied it.
    EXPECT_EQ(root->get(u"VideoIDS").toString(), c.expected);
    EXPECT_EQ(root->get(u"winType").toString(), u"index");
    EXPECT_EQ(p.Frame(u"bar_mc.bar_mc"), 4);  // "index" always gets the mini bar
    EXPECT_FALSE(p.R(u"bar_mc.full_mc").visible());
  }
}

}  // namespace
}  // namespace movra::movie::test
