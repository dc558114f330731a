// The whole player as people see it, drawn by the renderer and compared
// with reviewed pictures (tests/movie/screens/*.png) within a small
// tolerance: the full bar paused at the design size, a small window, the
// mini bar, and full screen. MOVRA_UPDATE_GOLDEN=1 rewrites the pictures;
// each run writes its own beside the build's movie (player-*.png).
#include <algorithm>
#include <cstdlib>

#include "platform/qtdraw/qt_renderer.h"
#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

using movra::test::Fixture;

const std::string kScreens = std::string(MOVRA_SOURCE_DIR) + "/tests/movie/screens/";

// share: the part of the pixels that may differ by more than the tolerance.
void ExpectPictureAsReviewed(const rt::Picture& pic, const std::string& name, double share = 0.002) {
  const std::string out = std::string(MOVRA_SCREENS_OUT) + "/player-" + name + ".png";
  ASSERT_TRUE(qtdraw::SavePng(pic, out));
  if (std::getenv("MOVRA_UPDATE_GOLDEN")) {
    ASSERT_TRUE(qtdraw::SavePng(pic, kScreens + name + ".png"));
  }
  rt::Picture want = qtdraw::LoadPng(kScreens + name + ".png");
  ASSERT_EQ(want.width, pic.width) << "missing or resized " << kScreens << name << ".png";
  ASSERT_EQ(want.height, pic.height);
  // Room for the decoder's rounding of the picture, not for a changed control.
  EXPECT_LT(qtdraw::Harness::Difference(pic, want, 24), share) << "see " << out;
}

void ExpectLooksAsReviewed(Player& p, const std::string& name) { ExpectPictureAsReviewed(p.h.render(), name); }

// Colour bars paused a second in, the pointer off the stage.
void PausedOnColourBars(Player& p) {
  PlayUntilLoaded(p);
  p.h.moveTo(-10, -10);
  p.h.step(25);
  p.vc()->setPause(true);
  p.h.step(3);
}

struct Screen {
  const char* name;
  int w, h;
};

class PlayerScreens : public testing::TestWithParam<Screen> {};

INSTANTIATE_TEST_SUITE_P(Sizes, PlayerScreens,
                         testing::Values(Screen{"480x360", 480, 360}, Screen{"320x240", 320, 240},
                                         Screen{"154x150", 154, 150}),
                         [](const auto& info) { return std::string("w") + info.param.name; });

TEST_P(PlayerScreens, LookAsReviewed) {
  Player p(Fixture("colorbars.flv"), 3);
  p.h.resize(GetParam().w, GetParam().h);
  PausedOnColourBars(p);
  ExpectLooksAsReviewed(p, GetParam().name);
}

// Full screen on a 1280 x 800 screen, the bar shown, the picture-size group
// and the leave-full-screen button in place.
TEST(PlayerScreensFull, FullScreenLooksAsReviewed) {
  Player p(Fixture("colorbars.flv"), 3);
  p.host.switchWindow = [&p](bool full) { full ? p.h.resize(1280, 800) : p.h.resize(480, 360); };
  PausedOnColourBars(p);
  p.layout()->getCanFull9();
  p.h.moveTo(640, 700);  // the pointer is active: the bar stays
  p.h.step(3);
  ExpectLooksAsReviewed(p, "1280x800-full");
}

// The notice over the cover when the stream cannot be opened, and the
// brightness panel open over a paused picture.
TEST(PlayerScreensOverlays, NoticeAndBrightnessPanelLookAsReviewed) {
  {
    Player p("/nonexistent/missing.flv", 3);
    ASSERT_TRUE(p.Start());
    ASSERT_GE(p.StepUntil([&] { return p.R(u"txt_mc").visible(); }, 60), 0);
    p.h.moveTo(-10, -10);
    p.h.step(3);
    ExpectLooksAsReviewed(p, "480x360-notice");
  }
  Player p(Fixture("colorbars.flv"), 3);
  PausedOnColourBars(p);
  p.h.click(160, 344);
  p.h.moveTo(-10, -10);
  p.h.step();
  ASSERT_EQ(p.Frame(u"bar_mc.light_mc"), 2);
  ExpectLooksAsReviewed(p, "480x360-brightness");
}

// The glyph's rows inside a button's box of the bar: the vertical middle of
// what is drawn brighter than the bar around it, in stage pixels.
double GlyphMiddle(const rt::Picture& pic, rt::MovieClip& button, double left, double right) {
  const rt::Rect box = button.worldMatrix().apply(rt::Rect{left, -3, right, 10, true});
  auto luma = [&](int x, int y) {
    const rt::Argb px = pic.data()[static_cast<std::size_t>(y) * pic.width + x];
    return 0.3 * ((px >> 16) & 0xFF) + 0.59 * ((px >> 8) & 0xFF) + 0.11 * (px & 0xFF);
  };
  double weight = 0, sum = 0;
  for (int y = std::max(0, static_cast<int>(box.y0)); y < std::min(pic.height, static_cast<int>(box.y1)); ++y) {
    for (int x = std::max(0, static_cast<int>(box.x0)); x < std::min(pic.width, static_cast<int>(box.x1)); ++x) {
      const double w = std::max(0.0, luma(x, y) - 170);  // the glyph, not the seek line under its tip
      weight += w;
      sum += w * (y + 0.5);
    }
  }
  return weight > 0 ? sum / weight : -1;
}

// Rewind and fast-forward draw their glyphs on one line, in the full bar and
// in the mini bar; each bar also looks as reviewed close up, where a glyph
// moved by a pixel or two is more than the whole screen's tolerance shows.
TEST_P(PlayerScreens, RewindAndFastForwardGlyphsShareTheirLine) {
  Player p(Fixture("colorbars.flv"), 3);
  p.h.resize(GetParam().w, GetParam().h);
  PausedOnColourBars(p);
  auto back = p.R(u"bar_mc.back_mc").clip();
  auto speed = p.R(u"bar_mc.speed_mc").clip();
  ASSERT_GT(back->x(), -100);  // shown: a hidden control lies at -3000
  ASSERT_GT(speed->x(), -100);
  const rt::Picture pic = p.h.render();
  const double rewind = GlyphMiddle(pic, *back, 0, 17);
  const double forward = GlyphMiddle(pic, *speed, -17, 0);
  ASSERT_GT(rewind, 0);
  ASSERT_GT(forward, 0);
  EXPECT_NEAR(forward, rewind, 0.3);
  // Close up: the two buttons side by side, in the band of the bar that
  // holds them (the video beside them has its own rounding).
  const rt::Rect band = back->worldMatrix().apply(rt::Rect{-2, -4, 19, 12, true});
  const rt::Rect right = speed->worldMatrix().apply(rt::Rect{-19, 0, 2, 0, true});
  rt::Picture row;
  const int x0s[] = {static_cast<int>(band.x0), static_cast<int>(right.x0)};
  row.width = 2 * static_cast<int>(band.width());
  const int top = std::max(0, static_cast<int>(band.y0));
  row.height = std::min(pic.height, static_cast<int>(band.y1)) - top;  // the mini bar ends at the stage's edge
  for (int y = top; y < top + row.height; ++y)
    for (int x0 : x0s)
      for (int x = x0; x < x0 + row.width / 2; ++x)  // past the stage's edge: transparent
        row.pixels.push_back(x < 0 || x >= pic.width ? 0 : pic.data()[static_cast<std::size_t>(y) * pic.width + x]);
  // A few pixels of the video show through the mini bar: 2 % of a close-up
  // is its decoder's rounding, a glyph moved by a pixel is several times it.
  ExpectPictureAsReviewed(row, std::string(GetParam().name) + "-seek-row", 0.02);
}

}  // namespace
}  // namespace movra::movie::test
