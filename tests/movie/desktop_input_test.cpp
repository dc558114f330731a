// The desktop's keys and wheel on the real movie: Left and Right step 5 s
// and land on a key frame in their direction, Up, Down and the wheel move
// the volume slider and store it, M is the mute button; a focused text field
// keeps its keys. The desktop's media controls call the same paths through
// the host's callbacks Pause, SeekBy, GetVolume and SetVolume, and the movie
// reports every volume change with ReportVolume.
#include <cmath>

#include "movie/controls/controls.h"
#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

using movra::test::Fixture;

constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kM = 77;

// 20 s with a key frame every 2 s.
constexpr double kSeconds = 20;
const char* kClip = "flv1_mp3_20s_g50_index.flv";

// Plays the clip, paused at `at` (a key frame), every seek settled.
void PausedAt(Player& p, double at) {
  PlayUntilLoaded(p);
  p.vc()->setPause(true);
  p.vc()->nsseek(at, 1);
  ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 200), 0);
  ASSERT_NEAR(*p.vc()->position(), at, 0.2);
}

TEST(MovieDesktopKeys, ArrowsStepFiveSecondsToAKeyFrameInTheirDirection) {
  struct Case {
    double from;
    int key;
    double lands;
  };
  // Forward: the first key frame at or after from + 5; back: the last one at
  // or before from - 5; both ends clamp.
  for (const Case& c : {Case{8, kRight, 14}, Case{8, kLeft, 2}, Case{2, kLeft, 0}, Case{10, kLeft, 4},
                        Case{16, kRight, 18}}) {
    Player p(Fixture(kClip), kSeconds);
    PausedAt(p, c.from);
    p.h.key(c.key);
    EXPECT_NE(p.Shown()->gotime, -1) << c.from << " " << c.key;  // committed, as a release on the bar
    ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 200), 0);
    EXPECT_NEAR(*p.vc()->position(), c.lands, 0.2) << c.from << " " << c.key;
    const double L = p.vc()->trackSpan();
    EXPECT_NEAR(p.R(u"bar_mc.bar.btn").x(), L * c.lands / kSeconds, 1) << c.from << " " << c.key;
    EXPECT_EQ(p.vc()->pauseflag, 1);  // a paused player stays paused
  }
}

// A seek pending or a drag: the key does nothing, as the bar takes no press.
TEST(MovieDesktopKeys, NoStepWhileASeekIsPending) {
  Player p(Fixture(kClip), kSeconds);
  PausedAt(p, 8);
  p.vc()->nsseek(12, 1);
  const double pending = p.Shown()->gotime;
  p.h.key(kRight);
  EXPECT_EQ(p.Shown()->gotime, pending);
}

struct Volume {
  explicit Volume(Player& p) : p(p) {}
  double stored(const char16_t* key) { return p.vc()->so->data()->get(key).toNumber(); }
  double knobX() { return p.R(u"bar_mc.sound_bar.mc").x(); }
  int muteLook() { return p.Frame(u"bar_mc.sound_mc"); }
  Player& p;
};

TEST(MovieDesktopKeys, UpDownAndTheWheelMoveTheSliderAndStoreIt) {
  Player p(Fixture(kClip), kSeconds);
  PlayUntilLoaded(p);
  Volume v(p);
  auto vc = p.vc();
  struct Step {
    int key;           // 0: the wheel
    double notches;
    double volume;
  };
  // From 100: clamped at both ends.
  for (const Step& s : {Step{kUp, 0, 100}, Step{kDown, 0, 90}, Step{0, -3, 75}, Step{0, 1, 80}, Step{kDown, 0, 70},
                        Step{0, -20, 0}, Step{kDown, 0, 0}, Step{0, 0.5, 2.5}}) {
    if (s.key) p.h.key(s.key);
    else p.h.runtime().pointerWheel(s.notches);
    EXPECT_DOUBLE_EQ(vc->Volume, s.volume) << s.key << " " << s.notches;
    EXPECT_DOUBLE_EQ(v.stored(u"Volume"), s.volume);
    EXPECT_EQ(v.stored(u"noVolume"), 0);
    EXPECT_EQ(p.h.runtime().globalVolume(), static_cast<int>(s.volume));
    EXPECT_NEAR(v.knobX(), s.volume / 100 * 42, 0.05);
    EXPECT_NEAR(p.R(u"bar_mc.sound_bar1.mc").y(), -(s.volume / 100) * 39, 0.05);
  }
}

TEST(MovieDesktopKeys, MIsTheMuteButtonAndAVolumeKeyRestoresSound) {
  Player p(Fixture(kClip), kSeconds);
  PlayUntilLoaded(p);
  Volume v(p);
  auto vc = p.vc();
  p.h.key(kDown);  // 90
  p.h.key(kM);
  EXPECT_EQ(v.muteLook(), 2);
  EXPECT_EQ(p.h.runtime().globalVolume(), 0);
  EXPECT_EQ(v.stored(u"Volume"), 90);  // the volume from before muting
  EXPECT_EQ(v.stored(u"noVolume"), 1);
  p.h.key(kM);
  EXPECT_EQ(v.muteLook(), 1);
  EXPECT_EQ(p.h.runtime().globalVolume(), 90);
  EXPECT_EQ(v.stored(u"noVolume"), 0);
  // Muted, Up moves the slider from where muting put it, as a drag does.
  p.h.key(kM);
  p.h.key(kUp);
  EXPECT_EQ(v.muteLook(), 1);
  EXPECT_EQ(vc->Volume, 10);
  EXPECT_EQ(v.stored(u"noVolume"), 0);
  EXPECT_EQ(v.stored(u"Volume"), 10);
  // With Ctrl held the keys are someone else's.
  p.h.runtime().keyDown(17, 0);
  p.h.key(kUp);
  p.h.key(kM);
  p.h.runtime().keyUp(17);
  EXPECT_EQ(vc->Volume, 10);
  EXPECT_EQ(v.muteLook(), 1);
}

TEST(MovieDesktopKeys, AFocusedTextFieldKeepsItsKeys) {
  Player p(Fixture(kClip), kSeconds);
  PausedAt(p, 8);
  auto vc = p.vc();
  vc->show_txt_mc(u"需要密码", 2);
  auto field = p.R(u"txt_mc").clip()->textField(u"input");
  ASSERT_TRUE(field);
  p.h.runtime().setFocus(field.get());
  for (int key : {kLeft, kRight, kUp, kDown, kM}) p.h.key(key, key == kM ? u'm' : 0);
  EXPECT_EQ(p.Shown()->gotime, -1);
  EXPECT_EQ(vc->Volume, 100);
  EXPECT_EQ(p.Frame(u"bar_mc.sound_mc"), 1);
  EXPECT_EQ(field->text(), u"m");
  p.h.runtime().setFocus(nullptr);
  p.h.key(kDown);
  EXPECT_EQ(vc->Volume, 90);
}

// Pause: 1 pauses, 0 plays, none toggles, each as the play button does;
// what does not apply does nothing and reports nothing; a play at the end
// replays.
TEST(MovieMediaControls, PauseIsThePlayButtonAndAPlayAtTheEndReplays) {
  Player p(Fixture(kClip), kSeconds);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  struct Step {
    std::optional<double> arg;
    int pauseflag;
    int look;
    const char* report;  // the ReportStatus sent, none: nothing
  };
  for (const Step& s : {Step{std::nullopt, 1, kLookPlay, "ReportStatus 3"}, Step{std::nullopt, 0, kLookPause, "ReportStatus 2"},
                        Step{1, 1, kLookPlay, "ReportStatus 3"}, Step{1, 1, kLookPlay, nullptr},
                        Step{0, 0, kLookPause, "ReportStatus 2"}, Step{0, 0, kLookPause, nullptr}}) {
    const std::size_t from = p.host.calls.size();
    p.Call(u"Pause", s.arg ? rt::Args{rt::Value(*s.arg)} : rt::Args{});
    const std::string sent = p.host.Calls(from);
    EXPECT_EQ(vc->pauseflag, s.pauseflag) << sent;
    EXPECT_EQ(p.Frame(u"bar_mc.start_mc"), s.look) << sent;
    EXPECT_EQ(p.R(u"pause_mc").visible(), s.pauseflag == 1);
    EXPECT_EQ(sent, s.report ? std::string(s.report) + "\n" : "");
  }
  vc->nsseek(18, 1);
  ASSERT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 1") > 0; }, 600), 0);
  const std::size_t ended = p.host.calls.size();
  p.Call(u"Pause", {rt::Value(1)});
  EXPECT_EQ(p.host.Calls(ended), "");
  p.Call(u"Pause");
  EXPECT_EQ(vc->isplaying, true);
  ASSERT_GE(p.StepUntil([&] { return p.vc()->position() && *p.vc()->position() < 2; }, 200), 0);
  EXPECT_GE(p.StepUntil([&] { return p.host.Count("ReportStatus 2") > 1; }, 200), 0) << p.host.Calls(ended);
}

// SeekBy answers whether the seek began: not while the file's data is
// awaited or a seek is pending, so a caller knows nothing moved.
TEST(MovieMediaControls, SeekByLandsOnAKeyFrameInItsDirection) {
  for (auto [by, lands] : {std::pair{3.0, 12.0}, std::pair{-3.0, 4.0}}) {
    Player p(Fixture(kClip), kSeconds);
    ASSERT_TRUE(p.Start());
    ASSERT_GE(p.StepUntil([&] { return p.Shown() && p.Shown()->ns && p.vc()->waitplay == 1; }, 100), 0);
    EXPECT_EQ(p.Call(u"SeekBy", {rt::Value(by)}).toNumber(), 0);  // waiting for data
    PausedAt(p, 8);
    // The metadata in but the file not yet counted read: no place to land.
    p.Shown()->loadflag = kLoadMetadata;
    EXPECT_EQ(p.Call(u"SeekBy", {rt::Value(by)}).toNumber(), 0);
    p.Shown()->loadflag = kLoadComplete;
    EXPECT_EQ(p.Call(u"SeekBy", {rt::Value(by)}).toNumber(), 1);
    EXPECT_EQ(p.Call(u"SeekBy", {rt::Value(by)}).toNumber(), 0);  // the first one pending
    ASSERT_GE(p.StepUntil([&] { return p.Shown()->gotime == -1; }, 200), 0);
    EXPECT_NEAR(p.Call(u"GetPosition").toNumber(), lands, 0.2) << by;
    EXPECT_EQ(p.vc()->pauseflag, 1);
  }
}

// SetVolume is the keys' volume change: the slider moves, the volume is
// stored, the sound follows; every change of the volume heard is reported,
// from the bus or from the bar (muting reports 0).
TEST(MovieMediaControls, SetVolumeMovesTheSliderStoresAndReports) {
  Player p(Fixture(kClip), kSeconds);
  PlayUntilLoaded(p);
  Volume v(p);
  EXPECT_EQ(p.Call(u"GetVolume").toNumber(), 100);
  for (double to : {30.0, 0.0, 100.0, 64.5}) {
    const std::size_t from = p.host.calls.size();
    p.Call(u"SetVolume", {rt::Value(to)});
    EXPECT_EQ(p.Call(u"GetVolume").toNumber(), to);
    EXPECT_DOUBLE_EQ(v.stored(u"Volume"), to);
    EXPECT_EQ(v.stored(u"noVolume"), 0);
    EXPECT_EQ(p.h.runtime().globalVolume(), static_cast<int>(to));
    EXPECT_NEAR(v.knobX(), to / 100 * 42, 0.05);
    EXPECT_EQ(p.host.Calls(from), "ReportVolume " + text::ToUtf8(rt::Value(to).toString()) + "\n");
  }
  std::size_t from = p.host.calls.size();
  p.h.key(kM);
  EXPECT_EQ(p.host.Calls(from), "ReportVolume 0\n");
  EXPECT_EQ(p.Call(u"GetVolume").toNumber(), 0);
  from = p.host.calls.size();
  p.h.key(kM);
  EXPECT_EQ(p.host.Calls(from), "ReportVolume 64.5\n");
  from = p.host.calls.size();
  p.h.key(kDown);
  EXPECT_EQ(p.host.Calls(from), "ReportVolume 54.5\n");
}

}  // namespace
}  // namespace movra::movie::test
