// Playback through the real movie: the end and replay, pause and resume,
// seeking with and without a key-frame table, past the last key frame,
// and the stall check.
#include <cmath>

#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

using movra::test::Fixture;

TEST(MoviePlayback, TheEndShowsTheReplayLooksAndReplayPlaysFromTheStart) {
  Player p(Fixture("h264_aac.flv"), 3);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 200), 0);
  EXPECT_EQ(p.host.Calls(), "initFlashInstance\nReportStatus 2\nReportStatus 1\n");
  EXPECT_FALSE(vc->isplaying);
  EXPECT_EQ(vc->endflag, 1);
  for (auto path : {u"bar_mc.start_mc", u"bar_mc.start1_mc", u"di"}) EXPECT_EQ(p.Frame(path), 6);
  EXPECT_EQ(p.Frame(u"bar_mc.speed_mc"), 3);
  EXPECT_TRUE(p.R(u"bar_mc.bar.btn").clip()->enabled());  // a seek after the end plays on
  // A click on the play button replays.
  p.R(u"bar_mc.start_mc.btn").clip()->call(u"onRelease");
  EXPECT_TRUE(vc->isplaying);
  EXPECT_EQ(vc->endflag, 0);
  EXPECT_EQ(p.Frame(u"bar_mc.start_mc"), 2);
  EXPECT_EQ(p.host.calls.back(), "ReportStatus 2");
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
  p.h.step(5);
  EXPECT_LT(p.Shown()->ns->time(), 1.0);
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") == 2; }, 200), 0);
}

// Without metadata the segment never gets past "requested": its stop is
// still the end when every byte has been read, not a broken download.
TEST(MoviePlayback, AFileWithoutMetadataEnds) {
  movra::test::TempDir dir;
  const std::string bare = dir.File("bare.flv");
  movra::test::WriteFile(bare, WithoutFirstTag(movra::test::ReadFile(Fixture("h264_aac.flv"))));
  Player p(bare, 0);  // the host reads no duration from a first tag that is not metadata
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 250), 0) << p.host.Calls();
  EXPECT_EQ(p.Shown()->loadflag, 1);
  EXPECT_FALSE(vc->isplaying);
  EXPECT_EQ(vc->endflag, 1);
  for (auto path : {u"bar_mc.start_mc", u"bar_mc.start1_mc", u"di"}) EXPECT_EQ(p.Frame(path), 6);
  p.h.step(150);  // and it stays ended
  EXPECT_EQ(p.host.Count("ReportStatus 1"), 1);
  EXPECT_FALSE(vc->closswait);
}

TEST(MoviePlayback, EveryPauseAndResumeIsReported) {
  Player p(Fixture("h264_aac.flv"), 3);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  const std::size_t from = p.host.calls.size();
  p.h.key(32, u' ');  // Space reaches the click area and the play button
  EXPECT_EQ(vc->pauseflag, 1);
  EXPECT_EQ(p.Frame(u"bar_mc.start_mc"), 3);
  EXPECT_EQ(p.Frame(u"di"), 3);
  EXPECT_TRUE(p.R(u"pause_mc").visible());
  const std::string paused = p.host.Calls(from);
  EXPECT_NE(paused.find("ReportStatus 3"), std::string::npos);
  EXPECT_EQ(paused.find("ReportStatus 2"), std::string::npos) << paused;
  const double t = p.Shown()->ns->time();
  p.h.step(25);
  EXPECT_EQ(p.Shown()->ns->time(), t);
  vc->setPause(true);  // again: reported again
  EXPECT_EQ(p.host.calls.back(), "ReportStatus 3");
  p.R(u"pause_mc.btn").clip()->call(u"onRelease");  // the badge resumes
  EXPECT_EQ(p.host.calls.back(), "ReportStatus 2");
  EXPECT_EQ(vc->pauseflag, 0);
  EXPECT_FALSE(p.R(u"pause_mc").visible());
  p.h.step(10);
  EXPECT_GT(p.Shown()->ns->time(), t);
  // After the end, pause and resume are ignored.
  ASSERT_GE(p.StepUntil([&] { return !vc->isplaying; }, 200), 0);
  const std::size_t ended = p.host.calls.size();
  vc->setPause(true);
  vc->setPause(false);
  EXPECT_EQ(p.host.calls.size(), ended);
}

class MovieSeek : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(KeyFrameTable, MovieSeek, testing::Values("flv1_mp3.flv", "flv1_mp3_index.flv"));

TEST_P(MovieSeek, ASeekLandsOnTheKeyFrameAtOrAfterTheTarget) {
  Player p(Fixture(GetParam()), 3);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  const bool table = std::string(GetParam()).find("index") != std::string::npos;
  EXPECT_EQ(p.Shown()->times.has_value(), table);
  vc->nsseek(1.3, 1);
  if (table) EXPECT_DOUBLE_EQ(p.Shown()->gotime, 2.0);   // snapped by the table
  else EXPECT_NEAR(p.Shown()->gotime, 1.3, 1e-9);        // the stream snaps it
  vc->nsseek(0.2, 1);  // ignored while the first is pending
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
  EXPECT_NEAR(p.Shown()->ns->time(), 2.0, 0.05);
  p.h.step(3);
  EXPECT_GE(p.Shown()->ns->time(), 2.0);
  EXPECT_EQ(p.host.Count("ReportStatus 1"), 0);
}

TEST(MovieSeek, ASeekPastTheLastKeyFrameIsRedirectedAndTheVideoStillEnds) {
  Player p(Fixture("flv1_mp3.flv"), 3);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  vc->nsseek(2.5, 1);  // no table to snap it: the stream finds no key frame after 2 s
  ASSERT_GE(p.StepUntil([&] { return vc->details_array[0] != 0; }, 10), 0);
  const double lastKey = vc->details_array[0];
  EXPECT_NEAR(lastKey, 2.0, 0.1);
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
  p.h.step(2);
  EXPECT_GE(p.Shown()->ns->time(), lastKey);
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 100), 0);
  EXPECT_EQ(p.host.Count("ReportStatus 1"), 1);
}

// Metadata without a duration: the segment takes the host's duration (read
// from the file's end), so the seek bar works over the whole file; without
// one either, the stream's end time becomes the duration once it ends.
TEST(MovieSeek, MetadataWithoutADurationTakesTheHostsOrTheStreamsEnd) {
  movra::test::TempDir dir;
  const std::string file = dir.File("noduration.flv");
  movra::test::WriteFile(file, WithoutDuration(movra::test::ReadFile(Fixture("flv1_mp3_8s_index.flv"))));
  {
    Player p(file, 7.96);
    PlayUntilLoaded(p);
    auto vc = p.vc();
    ASSERT_EQ(vc->time_array.size(), 1u);
    EXPECT_EQ(vc->time_array[0], 7.96);
    vc->nsseek(6, 1);
    EXPECT_DOUBLE_EQ(p.Shown()->gotime, 6.0);
    ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
    p.h.step(2);
    EXPECT_GE(p.Shown()->ns->time(), 6.0);
    EXPECT_EQ(p.Text(u"bar_mc.time_mc").substr(5), "/00:07");
  }
  Player p(file, 0);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 300), 0);
  ASSERT_EQ(vc->time_array.size(), 1u);
  EXPECT_NEAR(vc->time_array[0].value_or(0), 8, 0.1);
  vc->nsseek(3, 1);  // after the end a seek plays on from there
  EXPECT_TRUE(vc->isplaying);
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
  p.h.step(2);
  EXPECT_NEAR(p.Shown()->ns->time(), 3, 0.5);
}

TEST(MovieSeek, SeeksWithoutAKnownDurationAreIgnored) {
  Player p(Fixture("h264_aac.flv"), 3);
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  // Before the metadata: no duration, so no target.
  ASSERT_TRUE(vc->time_array.empty());
  vc->waitplay = 0;
  vc->nsseek(1, 1);
  EXPECT_EQ(p.Shown()->gotime, 0);
  vc->waitplay = 1;
  // A non-number never becomes a target either.
  PlayUntilLoaded(p);
  vc->nsseek(std::nan(""), 1);
  EXPECT_EQ(p.Shown()->gotime, -1);
}

TEST(MovieStall, AStandingPictureJumpsOneSecondOrEndsNearTheEnd) {
  Player p(Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  p.h.step(10);
  // The stream stops advancing under the controller's feet.
  p.Shown()->ns->pause(true);
  const double stuck = p.Shown()->ns->time();
  // 76 frames after the display last changed, which was at most a second
  // before the stream stood still.
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime != -1; }, 120), 50);
  EXPECT_GT(p.Shown()->gotime, stuck + 0.5);
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
  p.h.step(5);
  EXPECT_GT(p.Shown()->ns->time(), stuck + 0.9);
  EXPECT_EQ(p.host.Count("ReportStatus 1"), 0);
  // Within 3 s of the end a stall is the end.
  vc->nsseek(6, 1);
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
  p.h.step(3);
  p.Shown()->ns->pause(true);
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 120), 70);
  EXPECT_EQ(vc->endflag, 1);
}


TEST(MovieSeek, DraggingTheKnobPreviewsAndTheReleaseCommits) {
  Player p(movra::test::Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  rt::Handle knob = p.R(u"bar_mc.bar.btn");
  auto world = knob.get()->worldMatrix();
  const double x0 = world.tx + 8, y0 = world.ty + 4;  // the knob's centre on the stage
  const double L = vc->trackSpan();
  p.h.moveTo(x0, y0);
  p.h.press();
  EXPECT_EQ(vc->dragflag, 1);
  EXPECT_EQ(p.R(u"bar_mc.bar.bar.lin").member(u"kdown").toNumber(), 1);
  const double start = knob.x();
  p.h.moveTo(x0 - start + L * 0.25, y0);  // the knob follows the pointer back to a quarter
  p.h.step(3);
  EXPECT_NEAR(knob.x(), L * 0.25, 1);
  EXPECT_EQ(p.Text(u"bar_mc.time_mc"), "00:02/00:08");
  p.h.moveTo(x0 + 2 * L, y0 + 40);  // released outside, beyond the end: clamped
  p.h.step();  // the last preview: the end, less a second
  p.h.release();
  EXPECT_EQ(vc->dragflag, 0);
  EXPECT_NEAR(knob.x(), L, 1e-6);
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
  p.h.step(2);
  EXPECT_GT(p.Shown()->ns->time(), 6.9);
  EXPECT_EQ(vc->pauseflag, 0);
}

// Without a key-frame table a download that began mid-segment cannot find
// its key frame; its pending seek still settles where the stream is.
TEST(MovieSeek, ARestartedDownloadWithoutAKeyFrameTableStillSettles) {
  Player p(movra::test::Fixture("flv1_mp3.flv"), 3);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  ASSERT_FALSE(p.Shown()->times);
  vc->waitplay = 1;
  vc->down(0, 20);  // limited to the duration minus 15 s: a start far before the file
  EXPECT_LE(p.Shown()->gotime, -11);
  ASSERT_GE(p.StepUntil([&] { return vc->waitplay == 0; }, 50), 0);
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 50), 0);
  ASSERT_TRUE(p.Shown()->firstime);
  EXPECT_GE(*p.Shown()->firstime, 0);
  vc->nsseek(1, 1);  // seeks are taken again
  EXPECT_NE(p.Shown()->gotime, -1);
}


// Web setting: a video of two segments (the play-list would fill the
// durations and addresses). The first plays, the second is fetched ahead
// from its start and taken over without a seek; the end comes once.
TEST(MovieSegments, TheNextSegmentIsFetchedAheadAndTakesOverWithoutASeek) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  const std::string file = movra::test::Fixture("flv1_mp3_index.flv");
  std::vector<std::u16string> asked;
  vc->segmentAddress = [&](int, const std::u16string& two) {
    asked.push_back(two);
    return text::ToUtf16(file);
  };
  vc->maxiii = 2;
  vc->fileid = u"0123456789ABCDEF";
  vc->alltime = 6;
  vc->starVideo();
  ASSERT_EQ(vc->mc_array.size(), 2u);
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"00", u"01"}));
  EXPECT_EQ(vc->mc_array[1]->fileid, u"0123456701ABCDEF");
  EXPECT_EQ(vc->mc_array[1]->mc->depth(), 999);
  EXPECT_EQ(vc->mc_array[1]->loadflag, 0);  // only the first downloads at first
  ASSERT_GE(p.StepUntil([&] { return vc->mc_array[1]->loadflag >= 2; }, 200), 0);
  EXPECT_EQ(vc->downI, 1);
  EXPECT_EQ(vc->currentI, 0);
  ASSERT_GE(p.StepUntil([&] { return vc->currentI == 1; }, 200), 0);
  EXPECT_EQ(vc->waitseek0, 1);  // two frames from the switch, one has run
  EXPECT_EQ(vc->mc_array[1]->mc->depth(), 2000);
  EXPECT_TRUE(vc->mc_array[1]->mc->visible());
  EXPECT_EQ(vc->mc_array[1]->gotime, -1);  // no seek
  p.h.step(3);
  EXPECT_FALSE(vc->mc_array[0]->mc->visible());
  EXPECT_EQ(p.host.Count("ReportStatus 1"), 0);
  EXPECT_GT(vc->time.value_or(0), 3.0);  // the position counts the first segment
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 200), 0);
  EXPECT_EQ(p.host.Count("ReportStatus 1"), 1);
  // Seeking back into the first segment switches to it.
  vc->nsseek(1, 1);
  EXPECT_EQ(vc->currentI, 0);
  EXPECT_EQ(vc->mc_array[0]->oldmc, 1);
  ASSERT_GE(p.StepUntil([&] { return vc->mc_array[0]->gotime == -1; }, 30), 0);
  EXPECT_FALSE(vc->mc_array[1]->mc->visible());
  EXPECT_TRUE(vc->mc_array[0]->mc->visible());
}

// Web folder mode: at the end of a video that is not the folder's last the
// movie starts again from frame 1 with a new controller for the next one.
TEST(MovieFolder, TheEndOfAVideoRestartsTheMovieForTheNext) {
  Player p(movra::test::Fixture("h264_aac.flv"), 3);
  ASSERT_GE(p.StepUntil([&] { return p.h.root()->currentFrame() == 4; }, 20), 0);
  p.h.root()->set(u"Type", rt::Value(u"Folder"));
  p.h.root()->set(u"Foldertotal", rt::Value(2));
  ASSERT_TRUE(p.Start());
  auto first = p.vc();
  EXPECT_EQ(p.h.root()->get(u"Pt").toNumber(), 0);
  p.h.root()->createEmptyMovieClip(u"made", 5);  // a clip a script made on the root
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 300), 0);
  EXPECT_EQ(p.h.root()->get(u"Pt").toNumber(), 1);
  EXPECT_EQ(p.h.root()->get(u"show_next").toString(), u"0");
  EXPECT_EQ(p.h.root()->get(u"show_pre").toString(), u"1");
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("initFlashInstance") == 2; }, 20), 0);
  EXPECT_NE(p.vc(), first);
  EXPECT_FALSE(p.h.root()->clip(u"made"));
  EXPECT_EQ(p.h.root()->get(u"Foldernum").toNumber(), -1);
  // The last video of the folder ends without a restart.
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") == 2; }, 300), 0);
  p.h.step(10);
  EXPECT_EQ(p.host.Count("initFlashInstance"), 2);
}


// The click area: a single click acts 300 ms later; two clicks less than
// 300 ms apart toggle full screen and do nothing else.
TEST(MovieControls, ClickTimingOnTheVideo) {
  Player p(movra::test::Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  p.h.click(240, 150);
  p.h.advance(299);
  p.h.click(240, 150);
  p.h.step(15);
  EXPECT_EQ(p.host.Count("ToggleFullScreenMode"), 1);
  EXPECT_EQ(p.host.Count("ReportStatus 3"), 0);
  EXPECT_EQ(vc->pauseflag, 0);
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  p.h.click(240, 150);
  p.h.step(7);  // 280 ms: not yet
  EXPECT_EQ(vc->pauseflag, 0);
  p.h.step(2);
  EXPECT_EQ(vc->pauseflag, 1);
  EXPECT_EQ(p.host.Count("ReportStatus 3"), 1);
}

// Fast-forward while held: 7 s a frame, previewed; the release resumes.
TEST(MovieControls, FastForwardWhileHeld) {
  Player p(movra::test::Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  rt::ClipPtr speed = p.R(u"bar_mc.speed_mc.btn").clip();
  speed->call(u"onPress");
  EXPECT_EQ(vc->speedflag, 1);
  p.h.step(4);
  // Over the end: the last key frame of the last segment.
  EXPECT_NEAR(p.R(u"bar_mc.bar.btn").x() / vc->trackSpan() * 8, 7.0, 0.05);
  speed->call(u"onRelease");
  EXPECT_EQ(vc->speedflag, 0);
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 30), 0);
  EXPECT_GE(p.Shown()->ns->time(), 6.9);
}


// Every Space press reaches both the click area and the play button; each
// press asks for one change, however long the handlers take.
TEST(MovieControls, EachSpacePressTogglesOnce) {
  Player p(movra::test::Fixture("h264_aac.flv"), 3);
  PlayUntilLoaded(p);
  for (int press = 0; press < 4; ++press) {
    const std::size_t from = p.host.calls.size();
    p.h.key(32, u' ');
    const std::string want = press % 2 == 0 ? "ReportStatus 3\n" : "ReportStatus 2\n";
    EXPECT_EQ(p.host.Calls(from), want + want) << press;
    p.h.clock().advance(7);  // time passing between and within presses changes nothing
  }
}

// A space typed into the password prompt is part of the password; the
// playing video neither pauses nor reports. Once the field has lost the
// focus, Space pauses again.
TEST(MovieControls, SpaceTypedIntoThePasswordIsTheFieldsNotThePlayButtons) {
  Player p(movra::test::Fixture("h264_aac.flv"), 3);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  vc->show_txt_mc(u"需要密码", 2);
  const double cx = 240, cy = 360 / 2.2;
  p.h.click(cx - 41 + 60, cy - 18 + 10);
  const std::size_t from = p.host.calls.size();
  p.h.type(u"s3 cret ");
  EXPECT_EQ(p.h.runtime().root()->get(u"passwordstr").toString(), u"s3 cret ");
  EXPECT_EQ(vc->pauseflag, 0);
  EXPECT_EQ(p.Frame(u"bar_mc.start_mc"), 2);
  EXPECT_EQ(p.host.Calls(from), "");
  p.h.click(cx, cy - 80);  // the panel's own background takes the focus away
  p.h.key(32, u' ');
  EXPECT_EQ(vc->pauseflag, 1);
  EXPECT_EQ(p.h.runtime().root()->get(u"passwordstr").toString(), u"s3 cret ");
}

}  // namespace
}  // namespace movra::movie::test
