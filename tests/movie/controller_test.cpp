// The controller's rules, held where they are decided: the knob before the
// first position, the time text, the settle and stall counts, key-frame
// ties, segment boundaries, the growing duration, the pointer hiding and
// the stop with a pending seek. Driven through the real movie.
#include <cmath>

#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

using movra::test::Fixture;

// Until the first position is known the knob's target is unset, and the
// knob stays at 0: idle, after a file that cannot open, while starting.
TEST(MovieKnob, StaysAtZeroUntilTheFirstPosition) {
  {
    Player idle;
    ASSERT_TRUE(idle.Start());
    idle.h.step(10);
    EXPECT_EQ(idle.R(u"bar_mc.bar.btn").x(), 0);
    EXPECT_EQ(idle.R(u"bar_mc.bar.bar.mc1").width(), 0);  // the played bar is empty
  }
  {
    movra::test::TempDir dir;
    Player broken(dir.File("missing.flv"), 3);
    ASSERT_TRUE(broken.Start());
    ASSERT_GE(broken.StepUntil([&] { return !broken.vc()->isplaying; }, 50), 0);
    broken.h.step(10);
    EXPECT_EQ(broken.R(u"bar_mc.bar.btn").x(), 0);
  }
  Player p(Fixture("h264_aac.flv"), 3);
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  const double L = vc->trackSpan();
  ASSERT_GT(L, 0);
  // Frame by frame from the start until the picture plays: the knob moves
  // only with the stream, never from the end back.
  double most = 0;
  std::string texts;
  for (int f = 0; f < 60 && vc->Bufferflag != 0; ++f) {
    p.h.step();
    most = std::max(most, p.R(u"bar_mc.bar.btn").x());
    texts += p.Text(u"bar_mc.time_mc") + " ";
  }
  EXPECT_LT(most, L * 0.2);
  EXPECT_EQ(texts.find("00:03/00:03"), std::string::npos) << texts;
}


// The two time displays: minutes and seconds truncated, each part below 10
// with a leading 0, minutes not limited to two digits.
TEST(MovieTimeText, MinutesAndSecondsAtTheirBoundaries) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  const struct {
    double position, duration;
    const char* text;
  } cases[] = {
      {0, 0, "00:00/00:00"},       {9.99, 10, "00:09/00:10"},   {10, 59.99, "00:10/00:59"},
      {59.9, 60, "00:59/01:00"},   {75.9, 3725, "01:15/62:05"}, {599.9, 600, "09:59/10:00"},
      {3600, 6000, "60:00/100:00"}, {std::nan(""), 3, "00:00/00:03"},
  };
  for (const auto& c : cases) {
    vc->settimetxt(c.position, c.duration);
    EXPECT_EQ(p.Text(u"bar_mc.time_mc"), c.text) << c.position << " of " << c.duration;
    EXPECT_EQ(p.Text(u"bar_mc.time1_mc"), c.text);
  }
}

// A pending seek settles once the stream is within 12 s of its target, or
// on the 13th frame after the stream confirmed it.
TEST(MovieSettle, WithinTwelveSecondsOrThirteenFramesAfterTheConfirmation) {
  Player p(Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  Segment* c = p.Shown();
  c->ns->pause(true);  // the stream's time stands still
  const double now = c->ns->time();
  // Far from the target and not confirmed: it waits.
  c->gotime = now + 12.5;
  vc->seekokflag = 0;
  p.h.step(30);
  EXPECT_NE(c->gotime, -1);
  // Confirmed: the 13th frame from here settles it, not the 12th.
  vc->seekokflag = 1;
  vc->seektime = 0;
  EXPECT_EQ(p.StepUntil([&] { return c->gotime == -1; }, 30), 13);
  EXPECT_EQ(vc->seektime, 0);
  // Within 12 s: at once; at 12 s exactly: not.
  vc->seekokflag = 0;
  c->gotime = now + 11.99;
  p.h.step();
  EXPECT_EQ(c->gotime, -1);
  c->gotime = now + 12;
  p.h.step(3);
  EXPECT_NE(c->gotime, -1);
  c->gotime = now - 11.99;
  p.h.step();
  EXPECT_EQ(c->gotime, -1);
}

// The stall check acts on the 76th frame with the same time text, counted
// from the frame that first saw that text.
TEST(MovieStall, ActsAfterSeventySixFramesOfTheSameText) {
  Player p(Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  // The display has just turned to 00:01; the stream stands still from here.
  ASSERT_GE(p.StepUntil([&] { return p.Text(u"bar_mc.time_mc") == "00:01/00:08"; }, 100), 0);
  p.Shown()->ns->pause(true);
  const int frames = p.StepUntil([&] { return p.Shown()->gotime != -1; }, 150);
  EXPECT_EQ(frames, 77);  // the check reads the text the frame before wrote
  EXPECT_EQ(p.Text(u"bar_mc.time_mc"), "00:01/00:08");
  EXPECT_EQ(vc->samettt, 0);
}

// Segments set up by hand, numbered in order, for the rules that take them.
void AddSegments(VideoController& vc, int n) {
  for (int i = 0; i < n; ++i) {
    vc.mc_array.push_back(std::make_shared<Segment>());
    vc.mc_array.back()->iii = i;
  }
}

// Where a whole-video time lands: the running sum of durations must exceed
// it; past the end, the last segment less a second; a target before the
// current download's start is never downloaded; in a segment still
// downloading, up to 15 s past the first missing key frame waits for it.
TEST(MovieSegmentsRule, CheckinloadAtTheBoundaries) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  AddSegments(*vc, 3);
  vc->time_array = {16.0, 16.0, 30.0};
  Segment& second = *vc->mc_array[1];  // read completely, from 5 s on
  second.loadflag = 3;
  second.starttime = 5;
  Segment& third = *vc->mc_array[2];  // downloading; its key frame at 4 s is the first missing
  third.loadflag = 2;
  third.times = std::vector<double>{0, 4, 8, 12};
  third.filepositions = std::vector<double>{0, 1000, 2000, 3000};
  third.firstiii = 0;
  const struct {
    double s;
    int iii;
    double s1;
    int ok;
  } cases[] = {
      {-3, 0, 0, 0},       {0, 0, 0, 0},     {15.99, 0, 15.99, 0}, {16, 1, 0, 0},       {20.99, 1, 4.99, 0},
      {21, 1, 5, 1},       {31.99, 1, 15.99, 1}, {32, 2, 0, 1},    {36, 2, 4, 1},       {51, 2, 4, 1},
      {51.01, 2, 19.01, 0}, {62, 2, 29, 0},  {100, 2, 29, 0},
  };
  for (const auto& c : cases) {
    const auto loc = vc->checkinload(c.s);
    ASSERT_TRUE(loc) << c.s;
    EXPECT_EQ(loc->iii, c.iii) << c.s;
    EXPECT_NEAR(loc->s1, c.s1, 1e-9) << c.s;
    EXPECT_EQ(loc->ok, c.ok) << c.s;
  }
  // A duration not known yet on the way: no place at all.
  vc->time_array[1].reset();
  EXPECT_TRUE(vc->checkinload(3));
  EXPECT_FALSE(vc->checkinload(20));
}

// Snapping to key frames, compared in hundredths of a second: a target on a
// key frame plays from it; flag 0 takes the one before; past the last key
// frame the last segment gives its last (or second-to-last) key frame and
// another segment its end.
TEST(MovieSegmentsRule, KeyTimesTiesAndEnds) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  AddSegments(*vc, 2);
  for (auto& sg : vc->mc_array) sg->times = std::vector<double>{0, 1, 2, 3};
  vc->time_array = {3.2, 3.4};
  const struct {
    double time;
    int iii, flag;
    double want;
  } cases[] = {
      {1.0, 1, 1, 1},   {1.004, 1, 1, 1}, {0.999, 1, 1, 1}, {1.01, 1, 1, 2}, {1.0, 1, 0, 0},
      {1.004, 1, 0, 0}, {1.5, 1, 0, 1},   {0, 1, 0, 0},     {0, 1, 1, 0},    {3.0, 1, 1, 3},
      {3.5, 1, 1, 3},   {3.5, 1, 0, 2},   {3.5, 0, 1, 3.2}, {3.5, 0, 0, 2},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(vc->key_times(c.time, c.iii, c.flag), c.want) << c.time << " in " << c.iii << " flag " << c.flag;
  vc->mc_array[1]->times.reset();  // no table: unchanged
  EXPECT_DOUBLE_EQ(vc->key_times(1.234, 1, 1), 1.234);
}

// A download that began mid-segment starts at the key frame nearest the
// stream's time; on a tie the later one.
TEST(MovieSegmentsRule, TheFirstTimeTakesTheNearerKeyFrameAndTheLaterOnATie) {
  Player p(Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  Segment* c = p.Shown();
  ASSERT_GE(p.StepUntil([&] { return c->ns->time() >= 1.0; }, 60), 0);
  c->ns->pause(true);
  const double now = c->ns->time();
  ASSERT_LT(now, 1.5);  // now ± 0.5 are exact: the tie is a tie
  const struct {
    std::vector<double> times;
    double want;
    int index;
  } cases[] = {
      {{0, now - 0.5, now + 0.5, 7}, now + 0.5, 2},
      {{0, now - 0.25, now + 0.5, 7}, now - 0.25, 1},
      {{0, now - 0.5, now + 0.25, 7}, now + 0.25, 2},
      {{0, now + 0.25}, now + 0.25, 1},
  };
  for (const auto& k : cases) {
    c->times = k.times;
    c->starttime = 5;
    c->firstime.reset();
    p.h.step();
    ASSERT_TRUE(c->firstime);
    EXPECT_DOUBLE_EQ(*c->firstime, k.want);
    EXPECT_EQ(c->firstiii, k.index);
    EXPECT_DOUBLE_EQ(c->starttime, k.want);
  }
}

// A stream that runs past the duration the host gave raises it: the knob
// never passes the end and the total grows.
TEST(MovieDuration, GrowsWhenTheStreamRunsPastIt) {
  Player p(Fixture("h264_aac.flv"), 2);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->ns->time() > 2.5; }, 100), 0);
  p.h.step();
  ASSERT_TRUE(vc->alltime && vc->time);
  EXPECT_GT(*vc->alltime, 2.5);
  EXPECT_DOUBLE_EQ(*vc->alltime, *vc->time);
  EXPECT_LE(p.R(u"bar_mc.bar.btn").x(), vc->trackSpan());
  EXPECT_GT(p.R(u"bar_mc.bar.btn").x(), vc->trackSpan() * 0.9);
}

// In full screen the resting pointer is hidden on the 75th frame, and only
// while a video plays.
TEST(MoviePointer, HiddenAfterARestOnlyWhileAVideoPlays) {
  for (const bool playing : {true, false}) {
    SCOPED_TRACE(playing);
    Player p = playing ? Player(Fixture("flv1_mp3_8s_index.flv"), 8) : Player();
    if (playing) PlayUntilLoaded(p);
    else ASSERT_TRUE(p.Start());
    p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
    p.vc()->MouseMove();
    p.h.step(74);
    EXPECT_FALSE(p.h.runtime().mouse().hidden());
    p.h.step();
    EXPECT_EQ(p.h.runtime().mouse().hidden(), playing);
    p.vc()->MouseMove();
    p.h.step();
    EXPECT_FALSE(p.h.runtime().mouse().hidden());
  }
}

// A stop while a seek is pending to a time not later than the last key
// frame the stream can reach (in hundredths) is not the end; later is.
TEST(MovieStop, APendingSeekUpToTheLastReachableKeyFrameIsNotTheEnd) {
  const struct {
    double gotime;  // -1: none pending
    double details;
    bool ends;
  } cases[] = {
      {1.99, 2, false}, {2, 2, false}, {2.004, 2, false}, {2.02, 2, true}, {0, 0, false}, {-1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gotime);
    Player p(Fixture("flv1_mp3_index.flv"), 3);
    PlayUntilLoaded(p);
    auto vc = p.vc();
    vc->details_array[0] = c.details;
    p.Shown()->gotime = c.gotime;
    auto stop = rt::MakeObject();
    stop->set(u"code", rt::Value(u"NetStream.Play.Stop"));
    stop->set(u"level", rt::Value(u"status"));
    p.Shown()->ns->call(u"onStatus", {rt::Value(stop)});
    EXPECT_EQ(vc->endflag, c.ends ? 1 : 0);
    EXPECT_EQ(p.host.Count("ReportStatus 1"), c.ends ? 1 : 0);
  }
}

}  // namespace
}  // namespace movra::movie::test
