// The host's ResumeAt and GetPosition on the real movie: a resume asked for
// before the stream plays waits for it, lands as a seek does, and shows its
// notice for about 3 s.
#include <cmath>

#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

using movra::test::Fixture;

TEST(MovieResume, WaitsForTheStreamThenSeeksWithANotice) {
  Player p(Fixture("flv1_mp3_20s_g50_index.flv"), 20);
  ASSERT_TRUE(p.Start());
  EXPECT_TRUE(p.Call(u"GetPosition").isUndefined() || p.Call(u"GetPosition").toNumber() < 1);
  p.Call(u"ResumeAt", {rt::Value(11.3)});  // at once, as the host does on the stream's start
  auto notice = [&] { return p.R(u"$resume.notice").get(); };
  ASSERT_GE(p.StepUntil([&] { return notice() != nullptr; }, 200), 0);
  const double shownAt = p.h.runtime().getTimer();
  EXPECT_EQ(text::ToUtf8(std::static_pointer_cast<rt::TextField>(p.R(u"$resume.notice").get())->text()),
            "从上次停下的地方（0:11）继续播放");
  // The key frame at or after it.
  EXPECT_GE(p.StepUntil([&] { return std::fabs(p.Call(u"GetPosition").toNumber() - 12) < 0.5; }, 50), 0)
      << p.Call(u"GetPosition").toNumber();
  ASSERT_GE(p.StepUntil([&] { return notice() == nullptr; }, 200), 0);
  EXPECT_NEAR(p.h.runtime().getTimer() - shownAt, 3000, 120);
  EXPECT_EQ(p.vc()->pauseflag, 0);
}

TEST(MovieResume, NothingBeyondTheEndOrForNoPosition) {
  for (double at : {0.0, -5.0, 25.0, std::nan("")}) {
    Player p(Fixture("flv1_mp3_20s_g50_index.flv"), 20);
    PlayUntilLoaded(p);
    p.Call(u"ResumeAt", {rt::Value(at)});
    p.h.step(10);
    EXPECT_EQ(p.Shown()->gotime, -1) << at;
    EXPECT_LT(p.Call(u"GetPosition").toNumber(), 3) << at;
  }
}

}  // namespace
}  // namespace movra::movie::test
