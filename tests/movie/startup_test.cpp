// The movie's entry and the desktop start-up, from the host's Playback to
// the first picture, and a stream that cannot be opened.
#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

using movra::test::Fixture;

TEST(MovieEntry, IdleUntilPlaybackWithEveryControlDisabled) {
  Player p;
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.host.Calls(), "initFlashInstance\n");
  EXPECT_EQ(p.h.root()->currentFrame(), 4);
  auto vc = p.vc();
  ASSERT_TRUE(vc);
  EXPECT_FALSE(vc->isplaying);
  EXPECT_FALSE(vc->currentI.has_value());
  EXPECT_FALSE(vc->waitload.has_value());
  for (auto path : {u"bar_mc.start_mc", u"bar_mc.start1_mc", u"di", u"bar_mc.speed_mc", u"bar_mc.back_mc"}) {
    rt::ClipPtr c = p.R(path).clip();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->currentFrame(), c->frameOfLabel(u"kkk")) << text::ToUtf8(path);
  }
  EXPECT_EQ(p.Text(u"bar_mc.time_mc"), "00:00-00:00");
  EXPECT_EQ(p.Text(u"bar_mc.time1_mc"), "00:00-00:00");
  EXPECT_FALSE(p.R(u"bar_mc.bar.btn").clip()->enabled());
  // Toggling full screen twice returns everything to its first state.
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  EXPECT_EQ(p.layout()->hhh1, 0);
  EXPECT_TRUE(p.R(u"closeFull_mc").visible());
  EXPECT_EQ(p.Frame(u"bar_mc.full_mc"), 2);
  EXPECT_EQ(p.layout()->www, 1280);
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  EXPECT_EQ(p.host.Count("ToggleFullScreenMode"), 2);
  EXPECT_EQ(p.layout()->hhh1, 40);
  EXPECT_FALSE(p.R(u"closeFull_mc").visible());
  EXPECT_EQ(p.Frame(u"bar_mc.full_mc"), 1);
  EXPECT_EQ(p.layout()->www, 480);
}

TEST(MovieEntry, HostCallsBeforeInitChangeNothingAndPlaybackStillAnswersTrue) {
  Player p;
  // Frame 4's entry script has run, init has not (it waits one frame).
  ASSERT_EQ(p.StepUntil([&] { return p.h.root()->currentFrame() == 4; }, 20) >= 0, true);
  ASSERT_FALSE(p.vc());
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  EXPECT_EQ(p.host.Count("ToggleFullScreenMode"), 0);
  auto reply = p.h.runtime().externalInterface().callFunction(
      rt::EncodeInvoke(u"Playback", {rt::Value(u"/nowhere.flv"), rt::Value(3)}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, u"<true/>");
  EXPECT_EQ(p.h.root()->get(u"flvURL").toString(), u"/nowhere.flv");
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.host.Count("initFlashInstance"), 1);
  EXPECT_FALSE(p.vc()->isplaying);
}

TEST(MovieStartUp, FromPlaybackToTheFirstPicture) {
  Player p(Fixture("h264_aac.flv"), 3);
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  ASSERT_TRUE(vc);
  // Inside "initFlashInstance": the stream opens, held, the intro over the cover.
  EXPECT_EQ(p.host.Calls(), "initFlashInstance\n");
  ASSERT_EQ(vc->mc_array.size(), 1u);
  Segment* s = p.Shown();
  ASSERT_TRUE(s && s->mc);
  EXPECT_EQ(s->mc->name(), u"mc0");
  EXPECT_EQ(s->mc->depth(), 2000);
  EXPECT_FALSE(s->mc->visible());
  EXPECT_EQ(vc->alltime, 3);
  EXPECT_TRUE(vc->isplaying);
  EXPECT_EQ(vc->waitplay, 1);
  EXPECT_EQ(vc->pauseflag, 0);
  EXPECT_TRUE(p.R(u"firstmovie").visible());
  EXPECT_TRUE(p.R(u"tempdi").visible());
  EXPECT_EQ(p.Frame(u"bar_mc.start_mc"), 4);
  // The stream starts: the host hears 2; the metadata sizes the video.
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 2") > 0; }, 50), 0);
  const int released = p.StepUntil([&] { return vc->waitplay == 0; }, 50);
  ASSERT_GE(released, 0);
  EXPECT_EQ(p.Frame(u"bar_mc.start_mc"), 2);
  EXPECT_EQ(p.Frame(u"di"), 2);
  EXPECT_EQ(p.Frame(u"bar_mc.speed_mc"), 1);
  EXPECT_FALSE(p.R(u"firstmovie").visible());
  EXPECT_EQ(p.Frame(u"firstmovie"), 1);
  EXPECT_FALSE(p.R(u"tempdi").visible());
  EXPECT_TRUE(p.R(u"bar_mc.bar.btn").clip()->enabled());
  ASSERT_EQ(vc->time_array.size(), 1u);
  EXPECT_NEAR(vc->time_array[0].value_or(0), 3, 0.1);
  EXPECT_EQ(s->sou->getVolume().toNumber(), 100);
  // The next frames settle the start and show the clip.
  ASSERT_GE(p.StepUntil([&] { return s->gotime == -1; }, 10), 0);
  EXPECT_TRUE(s->mc->visible());
  ASSERT_GE(p.StepUntil([&] { return vc->Bufferflag == 0; }, 100), 0);
  p.h.step(40);
  EXPECT_GT(p.R(u"bar_mc.bar.btn").x(), 0) << s->ns->time();
  EXPECT_NE(p.Text(u"bar_mc.time_mc"), "00:00/00:03") << s->ns->time() << " " << p.R(u"bar_mc.bar.btn").x();
  EXPECT_EQ(p.Text(u"bar_mc.time_mc").substr(5), "/00:03");
  // The layout fitted the video to the file's picture size.
  EXPECT_GT(p.layout()->v_width, 0);
  EXPECT_EQ(p.host.Calls(), "initFlashInstance\nReportStatus 2\n");
}

TEST(MovieStartUp, AStreamThatCannotOpenShowsTheNoticeOverTheCover) {
  movra::test::TempDir dir;
  Player p(dir.File("missing.flv"), 3);
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  ASSERT_GE(p.StepUntil([&] { return !vc->isplaying; }, 50), 0);
  EXPECT_TRUE(p.R(u"txt_mc").visible());
  EXPECT_TRUE(p.R(u"tempdi").visible());
  EXPECT_FALSE(p.R(u"firstmovie").visible());
  EXPECT_EQ(p.Text(u"txt_mc"), "连接失败，请稍后重试");
  EXPECT_EQ(vc->waitplay, 0);
  EXPECT_EQ(p.Shown()->gotime, -1);
  p.h.step(30);  // nothing retries, and the controls keep the loading look
  EXPECT_EQ(p.Frame(u"bar_mc.start_mc"), 4);
  // The notice's OK removes the panel and the cover.
  rt::ClipPtr ok = p.R(u"txt_mc.okbtn").clip();
  ASSERT_TRUE(ok);
  ok->call(u"onRelease");
  EXPECT_FALSE(p.R(u"txt_mc").visible());
  EXPECT_FALSE(p.R(u"tempdi").visible());
  EXPECT_EQ(p.Frame(u"bar_mc.start_mc"), 4);
  EXPECT_EQ(p.host.Count("ReportStatus 1"), 0);
}

}  // namespace
}  // namespace movra::movie::test
