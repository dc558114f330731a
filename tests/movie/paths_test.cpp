// Every display path the movie's code reaches by name resolves, in each of
// its layouts: a missing instance makes a step do nothing, silently, so a
// misspelt name would otherwise pass every other test.
#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

std::string Names(const std::vector<std::u16string>& paths) {
  std::string out;
  for (const auto& p : paths) out += text::ToUtf8(p) + "\n";
  return out;
}

struct Recording {
  Recording() : was(rt::RecordingMissingPaths()) {
    rt::RecordMissingPaths(true);
    rt::TakeMissingPaths();
  }
  ~Recording() { rt::RecordMissingPaths(was); }
  bool was;
};

TEST(MoviePaths, EveryPathTheMovieUsesResolvesInEachLayout) {
  Recording recording;
  Player p(movra::test::Fixture("flv1_mp3_8s_index.flv"), 8);
  // Full bar, idle then playing, with the pointer over the controls.
  ASSERT_TRUE(p.Start());
  PlayUntilLoaded(p);
  for (double x = 10; x < 480; x += 40) {
    p.h.moveTo(x, 340);
    p.h.step();
  }
  p.h.click(240, 150);  // the video: pause, then the badge resumes
  p.h.step(10);
  p.R(u"pause_mc.btn").clip()->call(u"onRelease");
  p.h.click(160, 344);  // the brightness panel open and closed
  p.h.click(160, 344);
  p.h.click(296, 344);  // mute and unmute
  p.h.click(296, 344);
  p.vc()->nsseek(4, 1);
  p.h.step(5);
  EXPECT_EQ(Names(rt::TakeMissingPaths()), "") << "full bar";
  // The mini bar of a small window.
  p.h.resize(150, 120);
  p.h.step(5);
  p.h.moveTo(75, 110);
  p.h.step(5);
  EXPECT_EQ(Names(rt::TakeMissingPaths()), "") << "mini bar";
  // Full screen, the bar hiding and shown again.
  p.h.resize(480, 360);
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  p.h.step(80);
  p.h.moveTo(600, 700);
  p.h.step(5);
  p.h.runtime().externalInterface().callFunction(rt::EncodeInvoke(u"ToggleFullScreenMode", {}));
  p.h.step(2);
  EXPECT_EQ(Names(rt::TakeMissingPaths()), "") << "full screen";
  // The end and the replay looks.
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 300), 0);
  p.h.step(3);
  EXPECT_EQ(Names(rt::TakeMissingPaths()), "") << "ended";
  // The notice, then the password prompt over it.
  p.vc()->show_txt_mc(u"连接失败，请稍后重试");
  p.h.step(3);
  p.R(u"txt_mc.okbtn").clip()->call(u"onRelease");
  p.vc()->show_txt_mc(u"需要密码", 2);
  p.h.step(3);
  EXPECT_EQ(Names(rt::TakeMissingPaths()), "") << "notice and prompt";
}

}  // namespace
}  // namespace movra::movie::test
