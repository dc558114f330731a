// A video of three segments started by a play-list reply: the prefetch of
// the next segment late in the shown one, the switch at a segment's end
// without a seek, the rewind of the segment left behind, the end of the
// whole video, and seeks into another segment.
#include <map>

#include "tests/movie/web_fixture.h"

namespace movra::movie::test {
namespace {

// Three 16-second segments cut from one clip (tools/make-fixtures.sh).
struct ThreeSegments : WebPlayer {
  ThreeSegments() {
    vc->segmentAddress = [this](int i, const std::u16string& two) {
      asked.push_back(two);
      return text::ToUtf16(movra::test::Fixture("segment" + std::to_string(i) + ".flv"));
    };
    std::string segs;
    for (int k = 0; k < 3; ++k) segs += std::string(k ? "," : "") + "{\"seconds\":\"16\",\"size\":400000}";
    Queue(200, "{\"data\":[{\"segs\":{\"flv\":[" + segs + "]},\"seed\":321,\"fileid\":\"" +
                   Scramble(u"03000003XXAB", 321) + "\"}]}");
    vc->getPlayList();
    Settle(1);
  }
  Segment& S(int i) { return *vc->mc_array.at(static_cast<std::size_t>(i)); }
  std::vector<std::u16string> asked;
};

TEST(MovieSegments, ThreeSegmentsPlayToTheEndSwitchingWithoutSeeks) {
  ThreeSegments w;
  auto& vc = w.vc;
  ASSERT_EQ(vc->maxiii, 3);
  ASSERT_EQ(vc->mc_array.size(), 3u);
  EXPECT_EQ(w.asked, (std::vector<std::u16string>{u"00", u"01", u"02"}));
  EXPECT_EQ(w.S(2).fileid, u"0300000302AB");
  for (int k = 0; k < 3; ++k) {
    // Only the shown segment downloads until it is 85 % through.
    const int shownAt = w.p.StepUntil([&] { return vc->currentI == k && w.S(k).gotime == -1 && vc->waitplay == 0; }, 600);
    ASSERT_GE(shownAt, 0) << k;
    if (k == 2) break;
    const double dur = *vc->time_array[static_cast<std::size_t>(k)];
    EXPECT_EQ(w.S(k + 1).loadflag, 0);
    ASSERT_GE(w.p.StepUntil([&] { return w.S(k + 1).loadflag != 0; }, 600), 0);
    EXPECT_GT(w.S(k).ns->time(), dur * 0.85 - 0.05) << k;
    EXPECT_EQ(w.S(k + 1).starttime, 0);
    EXPECT_EQ(vc->currentI, k);
    // The switch: no seek, the next stream resumes where it stands.
    ASSERT_GE(w.p.StepUntil([&] { return vc->currentI == k + 1; }, 600), 0) << k;
    EXPECT_EQ(w.S(k + 1).gotime, -1);
    EXPECT_EQ(w.S(k + 1).mc->depth(), 2000);
    EXPECT_TRUE(w.S(k + 1).mc->visible());
    EXPECT_LT(w.S(k + 1).ns->time(), 0.3);
    EXPECT_EQ(w.S(k + 1).sou->getVolume().toNumber(), 100);  // heard, not only seen
    // Two frames later the segment left behind is rewound and hidden.
    EXPECT_TRUE(vc->waitseek0 == 1 || vc->waitseek0 == 2);
    w.p.h.step(2);
    EXPECT_EQ(vc->waitseek0, 0);
    EXPECT_FALSE(w.S(k).mc->visible());
    w.p.h.step();
    EXPECT_LT(w.S(k).ns->time(), 0.2);
    EXPECT_EQ(w.p.host.Count("ReportStatus 1"), 0);
    // The position counts the segments before.
    EXPECT_GT(vc->time.value_or(0), 16.0 * (k + 1) - 0.2);
  }
  ASSERT_GE(w.p.StepUntil([&] { return w.p.host.Count("ReportStatus 1") > 0; }, 600), 0);
  EXPECT_EQ(vc->endflag, 1);
  EXPECT_EQ(vc->currentI, 2);
  EXPECT_GT(vc->time.value_or(0), 47.5);
  w.p.h.step(10);
  EXPECT_EQ(w.p.host.Count("ReportStatus 1"), 1);
  // After the end, a seek into the first segment switches back to it.
  vc->nsseek(1.5, 1);
  EXPECT_EQ(vc->currentI, 0);
  EXPECT_EQ(w.S(0).oldmc, 2);
  EXPECT_EQ(w.S(0).sou->getVolume().toNumber(), 100);
  ASSERT_GE(w.p.StepUntil([&] { return w.S(0).gotime == -1; }, 30), 0);
  EXPECT_FALSE(w.S(2).mc->visible());
  EXPECT_TRUE(w.S(0).mc->visible());
  EXPECT_NEAR(w.S(0).ns->time(), 2.0, 0.3);
}

// From the first segment into the third, which has not been fetched, just
// as the second's prefetch has begun: that download is abandoned, the
// third's starts, the first keeps playing until the third is ready, and the
// third plays from its start on.
TEST(MovieSegments, ASeekIntoTheThirdSegmentAbandonsThePrefetchAndPlaysOnToTheEnd) {
  ThreeSegments w;
  auto& vc = w.vc;
  ASSERT_GE(w.p.StepUntil([&] { return w.S(1).loadflag == 1; }, 600), 0);
  EXPECT_EQ(vc->downI, 1);
  EXPECT_EQ(vc->currentI, 0);
  vc->nsseek(40, 1);
  EXPECT_EQ(vc->currentI, 2);
  EXPECT_EQ(vc->downI, 2);
  EXPECT_EQ(vc->waitplay, 1);
  EXPECT_EQ(w.S(2).loadflag, 1);
  EXPECT_EQ(w.S(2).oldmc, 0);
  EXPECT_EQ(w.S(1).loadflag, 0);  // abandoned
  EXPECT_FALSE(w.S(1).firstime);
  EXPECT_EQ(w.S(1).ns->bytesTotal(), 0);  // its stream is closed
  EXPECT_EQ(w.S(0).loadflag, 3);  // a complete download is kept
  ASSERT_GE(w.p.StepUntil([&] { return vc->waitplay == 0 && w.S(2).gotime == -1; }, 100), 0);
  EXPECT_TRUE(w.S(2).mc->visible());
  EXPECT_FALSE(w.S(0).mc->visible());
  w.p.h.step();
  EXPECT_LT(w.S(0).ns->time(), 0.2);  // rewound and paused
  w.p.h.step(5);
  EXPECT_LT(w.S(0).ns->time(), 0.2);
  ASSERT_TRUE(w.S(2).firstime);
  EXPECT_LT(*w.S(2).firstime, 0.2);
  w.p.h.step(5);
  EXPECT_GT(vc->time.value_or(0), 32.0);
  EXPECT_LT(vc->time.value_or(0), 33.0);
  ASSERT_GE(w.p.StepUntil([&] { return w.p.host.Count("ReportStatus 1") > 0; }, 600), 0);
  EXPECT_EQ(w.S(1).loadflag, 0);
}

// Into the second segment once its prefetch is complete: a seek inside
// what was downloaded, no new download, and the segment is heard.
TEST(MovieSegments, ASeekIntoAPrefetchedSegmentSeeksItsStream) {
  ThreeSegments w;
  auto& vc = w.vc;
  ASSERT_GE(w.p.StepUntil([&] { return w.S(1).loadflag == 3; }, 600), 0);
  ASSERT_EQ(vc->currentI, 0);
  vc->nsseek(16.05 + 4.5, 1);
  EXPECT_EQ(vc->currentI, 1);
  EXPECT_EQ(vc->waitplay, 0);
  EXPECT_EQ(w.S(1).loadflag, 3);
  EXPECT_NEAR(w.S(1).gotime, 5.05, 0.06);  // the key frame at or after the target
  EXPECT_EQ(w.S(1).oldmc, 0);
  EXPECT_EQ(w.S(1).sou->getVolume().toNumber(), 100);
  ASSERT_GE(w.p.StepUntil([&] { return w.S(1).gotime == -1; }, 30), 0);
  EXPECT_FALSE(w.S(0).mc->visible());
  EXPECT_TRUE(w.S(1).mc->visible());
  w.p.h.step(2);
  EXPECT_NEAR(w.S(1).ns->time(), 5.1, 0.2);
}

// A download that breaks off: the stream stops before all of the segment
// has arrived (here the segment is made to look incomplete, as a dropped
// connection leaves it). Five frames later the position is sought again,
// which downloads the segment anew; meanwhile the knob stays where it was.
TEST(MovieSegments, ABrokenDownloadRestartsAtThePositionAfterFiveFrames) {
  ThreeSegments w;
  auto& vc = w.vc;
  ASSERT_GE(w.p.StepUntil([&] { return vc->currentI == 0 && w.S(0).gotime == -1 && vc->Bufferflag == 0; }, 200), 0);
  w.p.h.step(100);
  w.S(0).loadflag = 2;
  const double at = w.S(0).ns->time();
  ASSERT_GT(at, 3.0);
  const int starts = w.p.host.Count("ReportStatus 2");
  auto stop = rt::MakeObject();
  stop->set(u"code", rt::Value(u"NetStream.Play.Stop"));
  stop->set(u"level", rt::Value(u"status"));
  w.S(0).ns->call(u"onStatus", {rt::Value(stop)});
  EXPECT_EQ(w.S(0).loadflag, 0);
  EXPECT_EQ(vc->closswait, 5);
  EXPECT_NEAR(*vc->closstime, at, 1e-9);
  EXPECT_EQ(w.p.host.Count("ReportStatus 1"), 0);  // not the end
  const double L = vc->trackSpan();
  for (int k = 1; k <= 4; ++k) {
    w.p.h.step();
    EXPECT_EQ(vc->closswait, 5 - k);
    EXPECT_EQ(w.S(0).loadflag, 0);
    EXPECT_NEAR(w.p.R(u"bar_mc.bar.btn").x(), L * at / *vc->alltime, 0.05);  // positions keep twentieths
  }
  w.p.h.step();
  EXPECT_FALSE(vc->closswait);
  EXPECT_GE(w.S(0).loadflag, 1);  // downloading again
  ASSERT_GE(w.p.StepUntil([&] { return vc->waitplay == 0 && w.S(0).gotime == -1; }, 100), 0);
  EXPECT_GT(w.p.host.Count("ReportStatus 2"), starts);  // the stream started again
  const double before = w.S(0).ns->time();
  w.p.h.step(10);
  EXPECT_GT(w.S(0).ns->time(), before);
}

// The same video from the segment-file service over HTTP; the second
// segment's first download breaks off after 40 %. The video still plays to
// its end, the broken segment fetched once more. Skipped where the
// runtime's streams do not fetch http addresses.
TEST(MovieSegments, OverHttpADroppedConnectionIsFetchedAgainAndTheVideoEnds) {
  WebPlayer w;
  std::mutex m;
  std::map<std::string, int> asked;
  w.files = [&](const std::string& target) {
    const std::size_t at = target.find('_');
    const std::string two = at == std::string::npos ? "" : target.substr(at + 1, 2);
    int n;
    {
      std::lock_guard<std::mutex> lock(m);
      n = ++asked[two];
    }
    if (two != "00" && two != "01" && two != "02") return movra::test::HttpAnswer{404, "", std::nullopt};
    std::string bytes = movra::test::ReadFile(movra::test::Fixture("segment" + two.substr(1) + ".flv"));
    std::optional<std::size_t> cut;
    if (two == "01" && n == 1) cut = bytes.size() * 2 / 5;
    return movra::test::HttpAnswer{200, std::move(bytes), cut};
  };
  std::string segs;
  for (int k = 0; k < 3; ++k) segs += std::string(k ? "," : "") + "{\"seconds\":16,\"size\":400000}";
  w.Queue(200, "{\"data\":[{\"segs\":{\"flv\":[" + segs + "]},\"seed\":9,\"fileid\":\"" +
                   Scramble(u"03000003XXAB", 9) + "\"}]}");
  w.vc->getPlayList();
  w.Settle(1);
  ASSERT_EQ(w.vc->mc_array.size(), 3u);
  const std::string sid = text::ToUtf8(w.p.h.root()->get(u"ReportSID").toString());
  EXPECT_EQ(text::ToUtf8(w.vc->mc_array[2]->flvURL),
            w.server.url("/seg/player/getFlvPath/sid/" + sid + "_02/st/flv/fileid/0300000302AB"));
  auto frame = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  for (int i = 0; i < 100 && w.server.targets().size() < 2; ++i) {
    frame();
    w.p.h.step();
  }
  ASSERT_GE(w.server.targets().size(), 2u) << "the stream never fetched its http address";
  bool restarted = false;
  ASSERT_GE(w.p.StepUntil(
                [&] {
                  frame();
                  restarted = restarted || w.vc->closswait.has_value();
                  return w.p.host.Count("ReportStatus 1") > 0;
                },
                3000),
            0);
  EXPECT_TRUE(restarted);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(asked["00"], 1);
  EXPECT_EQ(asked["01"], 2);
  EXPECT_EQ(asked["02"], 1);
  EXPECT_EQ(w.vc->currentI, 2);
}

}  // namespace
}  // namespace movra::movie::test
