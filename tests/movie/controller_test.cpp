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

}  // namespace
}  // namespace movra::movie::test
