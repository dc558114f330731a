// The layout for any stage size: the worked example of a 480 x 360 window,
// the width thresholds of the bar, the mini bar, the picture-size modes and
// full screen.
#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

// The layout parks a bar control that doesn't fit at this x, so these tests tell shown from hidden
// by position and not by visible().
constexpr double kHidden = -3000;

// A 480 x 360 stage less the 40 pixel bar leaves 480 x 320 for the picture. A 4:3 picture is
// limited by that height: 320 x 4 / 3 = 426.67 wide, with (480 - 426.67) / 2 = 26.67 free on each
// side. Positions are kept in twentieths of a pixel, hence the wider tolerance on x and y.
TEST(MovieLayout, A480By360WindowToTheHalfPixel) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto lay = p.layout();
  EXPECT_EQ(lay->hhh2, 40);
  EXPECT_EQ(p.R(u"bar_mc").y(), 320);
  EXPECT_EQ(p.R(u"bar_mc").x(), 0.5);
  EXPECT_NEAR(p.R(u"video_mc").width(), 426.67, 0.01);
  EXPECT_NEAR(p.R(u"video_mc").height(), 320, 0.01);
  EXPECT_NEAR(p.R(u"video_mc").x(), 26.67, 0.03);
  EXPECT_NEAR(p.R(u"video_mc").y(), 0, 0.03);
  const struct {
    const char16_t* path;
    double x;
  } places[] = {
      {u"bar_mc.bar", 16},          {u"bar_mc.speed_mc", 401.5}, {u"bar_mc.logo_mc", 469.5},
      {u"bar_mc.start_mc", 4.5},    {u"bar_mc.time_mc", 69.5},   {u"bar_mc.light_mc", 149.5},
      {u"bar_mc.sound_mc", 285.5},  {u"bar_mc.sound_bar", 310.5}, {u"bar_mc.full_mc", 370.5},
      {u"bar_mc.type_mc", kHidden}, {u"bar_mc.start1_mc", kHidden}, {u"bar_mc.time1_mc", kHidden},
  };
  for (const auto& pl : places) EXPECT_EQ(p.R(pl.path).x(), pl.x) << text::ToUtf8(pl.path);
  EXPECT_EQ(p.R(u"bar_mc.bar.bar.lin").width(), 369);
  EXPECT_EQ(p.R(u"di").width(), 480);
  EXPECT_EQ(p.R(u"tempdi").height(), 360);
  EXPECT_EQ(p.R(u"pause_mc").y(), 320 - 42);
  EXPECT_EQ(p.R(u"closeFull_mc").x(), 480);
  // Frame 2 of a picture-size button is its selected look; button 2, fitting, is the mode in force
  // at the start.
  EXPECT_EQ(p.Frame(u"bar_mc.type_mc.btn2"), 2);
  // The intro keeps its shape: H x 103 / 360 high.
  EXPECT_NEAR(p.R(u"firstmovie").height(), 103, 0.1);
  EXPECT_NEAR(p.R(u"firstmovie").x(), 240, 0.01);
  EXPECT_EQ(p.R(u"firstPlay_mc").width(), 100);
  // The log keeps its last lines only.
  for (int i = 0; i < 500; ++i) p.h.resize(480 + i % 3, 360);
  // The equality needs both halves of the rule: the resizes must write enough lines to fill the
  // log, and the oldest must be dropped after that.
  const std::u16string log = p.R(u"bar_mc").member(u"info").toString();
  EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), u'\n')), kLogLines);
}

// The rows stand in pairs on either side of a threshold. The mini bar applies below 155 wide or
// below 150 high, whichever comes first, and its extras need more than 200 of width.
TEST(MovieLayout, WidthThresholdsAndTheMiniBar) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto lay = p.layout();
  const struct {
    int w, h;
    bool mini, logo, time, full, light, sizes, miniExtras;
  } cases[] = {
      {155, 150, false, false, false, false, false, false, false},
      {154, 150, true, false, false, false, false, false, false},
      {155, 149, true, false, false, false, false, false, false},
      {200, 100, true, false, false, false, false, false, false},
      {201, 100, true, false, false, false, false, false, true},
      {235, 150, false, false, false, false, false, false, false},
      {236, 150, false, true, false, false, false, false, false},
      {315, 300, false, true, false, false, false, false, false},
      {316, 300, false, true, true, false, false, false, false},
      {344, 300, false, true, true, false, false, false, false},
      {345, 300, false, true, true, true, false, false, false},
      {378, 300, false, true, true, true, false, false, false},
      {379, 300, false, true, true, true, true, false, false},
      {639, 300, false, true, true, true, true, false, false},
      {640, 300, false, true, true, true, true, true, false},
  };
  // One player goes through all the rows, so each layout must also undo what the row before it
  // left, such as the mini extras of 201 x 100 on the way to the full bar at 235 x 150.
  for (const auto& c : cases) {
    p.h.resize(c.w, c.h);
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(lay->hhh2, c.mini ? 11 : 40);
    EXPECT_EQ(p.Frame(u"bar_mc.bar_mc"), c.mini ? 4 : 1);
    // In the mini bar the clip's origin is 14 above the bottom although hhh2 keeps only 11 from
    // the picture; the two numbers differ on purpose in these checks.
    EXPECT_EQ(p.R(u"bar_mc").y(), c.mini ? c.h - 14 : c.h - 40);
    EXPECT_EQ(p.R(u"bar_mc.logo_mc").x() != kHidden, c.logo);
    EXPECT_EQ(p.R(u"bar_mc.time_mc").x() != kHidden, c.time);
    EXPECT_EQ(p.R(u"bar_mc.full_mc").x() != kHidden, c.full);
    EXPECT_EQ(p.R(u"bar_mc.light_mc").x() != kHidden, c.light);
    EXPECT_EQ(p.R(u"bar_mc.type_mc").x() != kHidden, c.sizes);
    EXPECT_EQ(p.R(u"bar_mc.time1_mc").x() != kHidden, c.miniExtras);
    EXPECT_EQ(p.R(u"bar_mc.lsound_mc").x() != kHidden, c.miniExtras);
    if (c.mini) {
      EXPECT_EQ(p.R(u"bar_mc.start1_mc").x(), 0);
      EXPECT_EQ(p.R(u"bar_mc.bar").x(), 27);
      // The extras take 94 from the track: 200 - 42 = 158 wide without them, 201 - 42 - 94 = 65
      // with them.
      EXPECT_NEAR(p.R(u"bar_mc.bar.bar.lin").width(), c.w - 42 - (c.miniExtras ? 94 : 0), 1e-6);
      // Either side can limit the 4:3 picture: at 155 x 149 the width does (116.25 against 138),
      // at 200 x 100 the height does (89 against 150).
      EXPECT_NEAR(p.R(u"video_mc").height(), std::min<double>(c.h - 11, c.w * 0.75), 0.01);
    }
  }
}

TEST(MovieLayout, PictureSizeModesFallBackToFit) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto lay = p.layout();
  p.h.resize(800, 600);
  lay->show_type = 0;  // natural size
  // Setting show_type or the video size moves nothing by itself here; the layout pass has to run
  // before the clips are read.
  lay->wacthstag();
  EXPECT_EQ(p.R(u"video_mc").width(), 320);
  EXPECT_EQ(p.R(u"video_mc").x(), 240);
  lay->show_type = 1;  // double size fits 800 x 560
  lay->wacthstag();
  EXPECT_EQ(p.R(u"video_mc").width(), 640);
  lay->show_type = 3;  // stretch
  lay->wacthstag();
  EXPECT_EQ(p.R(u"video_mc").width(), 800);
  EXPECT_EQ(p.R(u"video_mc").height(), 560);
  // A video larger than the area: mode 0 falls back to fitting it.
  lay->v_width = 1000;
  lay->v_height = 500;
  lay->show_type = 0;
  lay->wacthstag();
  // The pass writes the fall-back into show_type itself, so the mode asked for is not remembered.
  // Fitting 1000 x 500 into 800 x 560 gives 800 x 400.
  EXPECT_EQ(lay->show_type, 2);
  EXPECT_EQ(p.Frame(u"bar_mc.type_mc.btn2"), 2);
  EXPECT_EQ(p.R(u"video_mc").width(), 800);
  EXPECT_EQ(p.R(u"video_mc").height(), 400);
  // Frame 3 is the disabled look. Double size is ruled out along with natural size, as 2000 x 1000
  // is larger still.
  EXPECT_EQ(p.Frame(u"bar_mc.type_mc.btn0"), 3);
  EXPECT_EQ(p.Frame(u"bar_mc.type_mc.btn1"), 3);
  // Exactly the stage's size leaves natural size enabled; a pixel more does not.
  lay->v_width = 800;
  lay->v_height = 600;
  lay->wacthstag();
  // The button is judged against the whole 800 x 600 stage, not the 560 above the bar, so an
  // enabled size can still end up fitted.
  EXPECT_EQ(p.Frame(u"bar_mc.type_mc.btn0"), 1);
  lay->v_width = 801;
  lay->wacthstag();
  EXPECT_EQ(p.Frame(u"bar_mc.type_mc.btn0"), 3);
  // A picture-size button click selects it.
  lay->v_width = 320;
  lay->v_height = 240;
  lay->wacthstag();
  // Calls the handler directly, without the pointer; it must select the mode and refresh the marks
  // without a further layout pass from the test.
  p.R(u"bar_mc.type_mc.btn3.btn").clip()->call(u"onRelease");
  EXPECT_EQ(lay->show_type, 3);
  EXPECT_EQ(p.Frame(u"bar_mc.type_mc.btn3"), 2);
  EXPECT_EQ(p.Frame(u"bar_mc.type_mc.btn2"), 1);
}

TEST(MovieLayout, FullScreenFromTheHostGoesThroughTheMovie) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto lay = p.layout();
  auto vc = p.vc();
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  EXPECT_TRUE(p.host.full);
  EXPECT_TRUE(p.h.root()->get(u"nowisFullScreen").toBool());
  // In full screen no height is reserved for the bar: the picture takes all 720 and the bar lies
  // over its lowest 40 pixels, at y 680.
  EXPECT_EQ(lay->hhh1, 0);
  EXPECT_EQ(lay->hhh2, 0);
  EXPECT_EQ(p.R(u"video_mc").height(), 720);
  EXPECT_EQ(p.R(u"closeFull_mc").x(), 1280);
  EXPECT_NE(p.R(u"bar_mc.type_mc").x(), kHidden);
  // The bar hides after 70 frames without the mouse and comes back with it.
  vc->MouseMove();
  p.h.step(5);
  EXPECT_NEAR(p.R(u"bar_mc").y(), 680, 1);
  p.h.step(100);
  EXPECT_NEAR(p.R(u"bar_mc").y(), 720, 1);
  p.h.moveTo(100, 100);
  // A mouse move refills the countdown to 70 frames; the steps above outlast it, which is why the
  // bar had left the stage at 720.
  EXPECT_EQ(vc->mousettt, 70);
  p.h.step(20);
  EXPECT_NEAR(p.R(u"bar_mc").y(), 680, 1);
  // The leave-full-screen button and a double click on the video toggle too.
  p.R(u"closeFull_mc.btn").clip()->call(u"onRelease");
  EXPECT_FALSE(p.host.full);
  EXPECT_EQ(lay->hhh1, 40);
  EXPECT_FALSE(p.R(u"closeFull_mc").visible());
  // Leaving full screen places the bar at once, as no frame is stepped before this check.
  EXPECT_EQ(p.R(u"bar_mc").y(), 320);
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  // One from the host's first call, one from the leave button and two from the calls just above:
  // each toggle reaches the host once. The even number ends in the window again.
  EXPECT_EQ(p.host.Count("ToggleFullScreenMode"), 4);
  EXPECT_EQ(lay->www, 480);
  EXPECT_EQ(p.Frame(u"bar_mc.full_mc"), 1);
}

TEST(MovieLayout, MetadataWithoutAFrameSizeKeepsTheLastSize) {
  Player p(movra::test::Fixture("h264_aac.flv"), 3);
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  auto meta = rt::MakeObject();
  meta->set(u"width", rt::Value(640));
  meta->set(u"height", rt::Value(360));
  vc->MetaData(rt::Value(meta), 0);
  EXPECT_EQ(p.layout()->v_width, 640);
  auto bare = rt::MakeObject();
  bare->set(u"width", rt::Value(u"wide"));
  // A width that is not a number, a missing height and an empty value must each leave the stored
  // 640 x 360 alone.
  vc->MetaData(rt::Value(bare), 0);
  vc->MetaData(rt::Value(), 0);
  EXPECT_EQ(p.layout()->v_width, 640);
  EXPECT_EQ(p.layout()->v_height, 360);
  // 640 x 360 in the 480 x 320 area is limited by its width: scaled by 0.75 it is 480 x 270.
  EXPECT_EQ(p.R(u"video_mc").width(), 480);
  EXPECT_EQ(p.R(u"video_mc").height(), 270);
}

}  // namespace
}  // namespace movra::movie::test
