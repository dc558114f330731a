// The whole player as people see it, drawn by the renderer and compared
// with reviewed pictures (tests/movie/screens/*.png) within a small
// tolerance: the full bar paused at the design size, a small window, the
// mini bar, and full screen. MOVRA_UPDATE_GOLDEN=1 rewrites the pictures;
// each run writes its own beside the build's movie (player-*.png).
#include <cstdlib>

#include "platform/qtdraw/qt_renderer.h"
#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

using movra::test::Fixture;

const std::string kScreens = std::string(MOVRA_SOURCE_DIR) + "/tests/movie/screens/";

void ExpectLooksAsReviewed(Player& p, const std::string& name) {
  rt::Picture pic = p.h.render();
  const std::string out = std::string(MOVRA_SCREENS_OUT) + "/player-" + name + ".png";
  ASSERT_TRUE(qtdraw::SavePng(pic, out));
  if (std::getenv("MOVRA_UPDATE_GOLDEN")) ASSERT_TRUE(qtdraw::SavePng(pic, kScreens + name + ".png"));
  rt::Picture want = qtdraw::LoadPng(kScreens + name + ".png");
  ASSERT_EQ(want.width, pic.width) << "missing or resized " << kScreens << name << ".png";
  ASSERT_EQ(want.height, pic.height);
  // Room for the decoder's rounding of the picture, not for a changed control.
  EXPECT_LT(qtdraw::Harness::Difference(pic, want, 24), 0.002) << "see " << out;
}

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

}  // namespace
}  // namespace movra::movie::test
