// The controls with the harness's pointer on the real movie: the click
// area's timing, the volume sliders and mute, the vertical pop-up, the
// brightness panel, the picture-size buttons, the logo link, and the
// message panel's notice and password prompt.
#include <cmath>

#include "tests/movie/player_fixture.h"

namespace movra::movie::test {
namespace {

using movra::test::Fixture;

// Two releases on the video: under 300 ms apart they toggle full screen
// and nothing else; from 300 ms on the second replaces the first, and one
// action runs 300 to 340 ms after it.
TEST(MovieClickArea, TimingTable) {
  struct Case {
    int gapMs;
    int fullScreen;  // toggles
    int pauses;      // single-click actions that ran
  };
  for (const Case& c : {Case{0, 1, 0}, Case{150, 1, 0}, Case{299, 1, 0}, Case{300, 0, 1}}) {
    Player p(Fixture("flv1_mp3_8s_index.flv"), 8);
    PlayUntilLoaded(p);
    p.h.click(240, 150);
    p.h.advance(c.gapMs);
    p.h.click(240, 150);
    const double second = p.h.runtime().getTimer();
    double ranAt = -1;
    for (int i = 0; i < 20 && ranAt < 0; ++i) {
      p.h.step();
      if (p.vc()->pauseflag == 1) ranAt = p.h.runtime().getTimer();
    }
    p.h.step(15);
    EXPECT_EQ(p.host.Count("ToggleFullScreenMode"), c.fullScreen) << c.gapMs;
    EXPECT_EQ(p.host.Count("ReportStatus 3"), c.pauses) << c.gapMs;
    if (c.pauses) {
      EXPECT_GT(ranAt - second, 300) << c.gapMs;
      EXPECT_LE(ranAt - second, 340) << c.gapMs;
    }
  }
}

// The pending click survives a change of look: a pause asked for, then the
// look turned to "resume" by the pause badge path, still performs pause.
TEST(MovieClickArea, ThePendingActionSurvivesAChangeOfLook) {
  Player p(Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  p.h.click(240, 150);  // look 2: pause
  p.R(u"di").gotoAndStop(rt::Value(3));
  p.h.step(10);
  EXPECT_EQ(p.vc()->pauseflag, 1);
}

// Full bar at 480 x 360 (at x 0.5): the mute button at x 285.5, the
// slider's track at x 310.5 (50 wide), both in the button row (bar at y 320).
// Positions keep twentieths of a pixel.
constexpr double kBarY = 320;
constexpr double kTrackX = 311, kTrackY = kBarY + 19.9 + 3.5;

struct Volume {
  explicit Volume(Player& p) : p(p) {}
  double knobX() { return p.R(u"bar_mc.sound_bar.mc").x(); }
  double knobY() { return p.R(u"bar_mc.sound_bar1.mc").y(); }
  int muteLook() { return p.Frame(u"bar_mc.sound_mc"); }
  int level() { return p.Frame(u"bar_mc.sound_mc.mc"); }
  double stored(const char16_t* key) { return p.vc()->so->data()->get(key).toNumber(); }
  Player& p;
};

TEST(MovieVolume, DraggingWhileMutedRestoresSoundAndTheReleaseStoresNotMuted) {
  Player p;
  ASSERT_TRUE(p.Start());
  Volume v(p);
  auto vc = p.vc();
  p.h.click(296, kBarY + 24);  // mute
  ASSERT_EQ(v.muteLook(), 2);
  EXPECT_EQ(p.h.runtime().globalVolume(), 0);
  EXPECT_EQ(v.stored(u"Volume"), 100);  // the volume from before muting
  EXPECT_EQ(v.stored(u"noVolume"), 1);
  EXPECT_EQ(v.knobX(), 0);
  EXPECT_EQ(v.level(), 5);

  // Mode 1: a press on the track puts the knob under the pointer (less 3).
  p.h.moveTo(kTrackX + 23, kTrackY);
  p.h.press();
  p.h.step();
  EXPECT_NEAR(v.knobX(), 20, 0.05);
  EXPECT_NEAR(vc->Volume, 20.0 / 42 * 100, 0.05);
  EXPECT_EQ(v.muteLook(), 1);
  EXPECT_EQ(vc->noVolume, 0);
  EXPECT_EQ(p.h.runtime().globalVolume(), 47);
  EXPECT_NEAR(v.knobY(), -(vc->Volume / 100) * 39, 0.05);  // both knobs in step
  EXPECT_EQ(v.level(), 3);                                   // 5 - round(1.9)
  EXPECT_EQ(v.stored(u"noVolume"), 1);                       // not before the release
  p.h.moveTo(kTrackX + 200, kTrackY);                        // clamped at the right end
  p.h.step();
  EXPECT_EQ(v.knobX(), 42);
  EXPECT_EQ(v.level(), 1);
  p.h.moveTo(kTrackX - 100, kTrackY);  // and at the left
  p.h.step();
  EXPECT_EQ(v.knobX(), 0);
  EXPECT_EQ(v.level(), 5);
  p.h.moveTo(kTrackX + 33, kTrackY);
  p.h.step();
  p.h.release();
  EXPECT_NEAR(v.stored(u"Volume"), 30.0 / 42 * 100, 0.05);
  EXPECT_EQ(v.stored(u"noVolume"), 0);
  p.h.step(3);  // released: the knob stays
  EXPECT_NEAR(v.knobX(), 30, 0.05);

  // Mode 2: the knob keeps the offset from where it was grabbed.
  p.h.click(296, kBarY + 24);  // mute again
  ASSERT_EQ(v.muteLook(), 2);
  EXPECT_NEAR(v.stored(u"Volume"), 30.0 / 42 * 100, 0.05);
  p.R(u"bar_mc.sound_bar.mc").setX(30);  // the knob as it was (muting moved it to 0)
  p.h.moveTo(kTrackX + 31, kTrackY - 2);
  p.h.press();
  EXPECT_EQ(v.muteLook(), 1);  // at once
  p.h.moveTo(kTrackX + 36, kTrackY + 5);
  p.h.step();
  EXPECT_NEAR(v.knobX(), 35, 0.05);
  p.h.release();
  EXPECT_NEAR(v.stored(u"Volume"), 35.0 / 42 * 100, 0.05);
  EXPECT_EQ(v.stored(u"noVolume"), 0);
  EXPECT_EQ(p.h.runtime().globalVolume(), 83);

  // A tap on the track while muted, pressed and released between two frame
  // events, still sets the volume it points at before storing it.
  p.h.click(296, kBarY + 24);
  ASSERT_EQ(v.muteLook(), 2);
  p.h.click(kTrackX + 13, kTrackY);
  EXPECT_NEAR(v.knobX(), 10, 0.05);
  EXPECT_EQ(v.muteLook(), 1);
  EXPECT_NEAR(v.stored(u"Volume"), 10.0 / 42 * 100, 0.05);
  EXPECT_EQ(v.stored(u"noVolume"), 0);
  EXPECT_EQ(p.h.runtime().globalVolume(), 23);
}

// The mini bar of a 300 x 140 stage: the speaker at x 286, the pop-up 12
// above it. Pointing at the speaker opens it; a press over the speaker's
// lower part starts from silence; leaving the pop-up closes it.
TEST(MovieVolume, TheVerticalPopUp) {
  Player p;
  p.h.resize(300, 140);
  ASSERT_TRUE(p.Start());
  Volume v(p);
  auto vc = p.vc();
  rt::Handle popup = p.R(u"bar_mc.sound_bar1");
  const double top = p.R(u"bar_mc").y() + 2.95 - 12;  // the pop-up's origin
  EXPECT_FALSE(popup.visible());
  p.h.moveTo(292, top + 17);
  EXPECT_TRUE(popup.visible());
  p.h.moveTo(292, top + 20);  // the speaker's lower part
  p.h.press();
  p.h.step();
  EXPECT_EQ(vc->Volume, 0);
  EXPECT_EQ(v.knobY(), 0);
  EXPECT_EQ(v.knobX(), 0);  // the other knob in step
  p.h.moveTo(292, top - 20);
  p.h.step();
  EXPECT_NEAR(v.knobY(), -23, 0.05);
  EXPECT_NEAR(vc->Volume, 23.0 / 39 * 100, 0.05);
  p.h.moveTo(292, top - 100);  // above the track: full volume, but outside the pop-up
  p.h.step();
  EXPECT_EQ(v.knobY(), -39);
  EXPECT_EQ(vc->Volume, 100);
  EXPECT_FALSE(popup.visible());
  p.h.release();
  EXPECT_EQ(v.stored(u"Volume"), 100);
  // Open again; staying inside keeps it open, leaving sideways closes it.
  p.h.moveTo(292, top + 17);
  p.h.moveTo(290, top - 30);
  p.h.step(3);
  EXPECT_TRUE(popup.visible());
  p.h.moveTo(240, top - 30);
  p.h.step();
  EXPECT_FALSE(popup.visible());
}

// The brightness panel above the button (x 149.5 at 480 x 360): the track
// runs 44 pixels up from 6 above the button's top.
TEST(MovieBrightness, TrackClicksKnobDragsAndTheRestRule) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  auto brightness = [&] { return p.R(u"video_mc").get()->colorTransform().ra; };
  const double x = 149.5 + 11, bottom = kBarY + 14 - 6;
  p.h.click(160, kBarY + 24);
  ASSERT_EQ(p.Frame(u"bar_mc.light_mc"), 2);
  EXPECT_EQ(p.R(u"bar_mc.light_mc.panel.mc").y(), -4);
  struct Press {
    double y;  // in the panel
    int lightnum;
  };
  for (const Press& c : {Press{-43, 128}, Press{-40, 128}, Press{-1, 0}, Press{-22, 64}}) {
    p.h.click(x, bottom + c.y);
    EXPECT_EQ(vc->lightnum, c.lightnum) << c.y;
    EXPECT_EQ(brightness(), c.lightnum) << c.y;  // applied and stored at once
    EXPECT_EQ(vc->so->data()->get(u"lightnum").toNumber(), c.lightnum) << c.y;
  }
  // Held knob: the picture follows once the pointer rests three frames.
  p.h.moveTo(x, bottom - 22);
  p.h.press();
  p.h.moveTo(x, bottom - 31);
  p.h.step(2);
  EXPECT_EQ(vc->lightnum, 96);
  EXPECT_EQ(brightness(), 64);
  p.h.moveTo(x, bottom - 32);  // a move starts the count again
  p.h.step(2);
  EXPECT_EQ(brightness(), 64);
  p.h.step();
  EXPECT_EQ(brightness(), 99);
  p.h.moveTo(x, bottom - 10);
  p.h.release();  // the release applies and stores at once
  EXPECT_EQ(brightness(), vc->lightnum);
  EXPECT_EQ(vc->so->data()->get(u"lightnum").toNumber(), vc->lightnum);
  // A press outside the button and the panel closes it; reopening puts the
  // knob where lightnum says.
  p.h.click(40, 40);
  EXPECT_EQ(p.Frame(u"bar_mc.light_mc"), 1);
  p.h.step(12);
  EXPECT_EQ(vc->pauseflag, 0);
  p.h.click(160, kBarY + 24);
  EXPECT_NEAR(p.R(u"bar_mc.light_mc.panel.mc").y(), -4 - vc->lightnum / 128.0 * 36, 0.05);
  p.h.click(160, kBarY + 24);  // its own button closes it
  EXPECT_EQ(p.Frame(u"bar_mc.light_mc"), 1);
}

// The picture-size group of a 1280 x 800 window: a click selects the
// clicked button, also after the pass fell back to fitting.
TEST(MoviePictureSize, ClicksAndTheFallBackMarks) {
  Player p;
  p.h.resize(1280, 800);
  ASSERT_TRUE(p.Start());
  auto lay = p.layout();
  const double groupX = p.R(u"bar_mc.type_mc").x(), y = 800 - 40 + 24;
  auto marks = [&] {
    std::string s;
    for (auto b : {u"bar_mc.type_mc.btn0", u"bar_mc.type_mc.btn1", u"bar_mc.type_mc.btn2", u"bar_mc.type_mc.btn3"})
      s += std::to_string(p.Frame(b));
    return s;
  };
  EXPECT_EQ(marks(), "1121");
  struct Case {
    double vw, vh;
    int button;
    int show_type;
    const char* marks;
  };
  for (const Case& c : {Case{320, 240, 0, 0, "2111"}, Case{320, 240, 3, 3, "1112"},
                        Case{320, 390, 1, 2, "1211"},  // twice 390 exceeds the 760 of video: fitted
                        Case{320, 240, 2, 2, "1121"}}) {
    lay->v_width = c.vw;
    lay->v_height = c.vh;
    lay->wacthstag();
    p.h.click(groupX + 24 * c.button + 11, y);
    EXPECT_EQ(lay->show_type, c.show_type) << c.button;
    EXPECT_EQ(marks(), c.marks) << c.button;
  }
  // The selected look has no button: a second click on it changes nothing.
  p.h.click(groupX + 48 + 11, y);
  EXPECT_EQ(marks(), "1121");
  // A disabled size takes no click either.
  lay->v_width = 700;
  lay->wacthstag();
  EXPECT_EQ(marks(), "1321");
  p.h.click(groupX + 24 + 11, y);
  EXPECT_EQ(lay->show_type, 2);
  EXPECT_EQ(p.host.Count("ReportStatus 3"), 0);  // nor reaches the click area
}

// Rewind and fast-forward act while held; a release outside ends the hold
// too. Pointed-at and pressed looks follow the pointer.
TEST(MovieControls, HoldButtonsAndTheirLooks) {
  Player p(Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  auto vc = p.vc();
  struct Hold {
    double x, y;
    const char16_t* button;
  };
  for (const Hold& h : {Hold{394, kBarY + 11, u"bar_mc.speed_mc.btn"}, Hold{8, kBarY + 9, u"bar_mc.back_mc.btn"}}) {
    p.h.moveTo(h.x, h.y);
    EXPECT_EQ(p.Frame(h.button), 2);  // pointed at
    p.h.press();
    EXPECT_EQ(p.Frame(h.button), 3);  // pressed
    EXPECT_TRUE(vc->speedflag == 1 || vc->backflag == 1);
    p.h.moveTo(240, 100);
    p.h.release();  // outside
    EXPECT_EQ(p.Frame(h.button), 1);
    EXPECT_EQ(vc->speedflag.value_or(0) + vc->backflag.value_or(0), 0);
    p.h.step(15);
    EXPECT_EQ(vc->pauseflag, 0);  // the release outside was no click on the video
  }
}

// The logo opens the statistics service's address in a new window, only on
// a click; the bar's background and the panels keep clicks off the video.
TEST(MovieControls, TheLogoLinkAndTheClickBlockers) {
  Player p(Fixture("flv1_mp3_8s_index.flv"), 8);
  PlayUntilLoaded(p);
  EXPECT_TRUE(p.opener.urls.empty());  // the controller's init set bd to 0
  p.h.click(469.5 - 30, kBarY + 10.5 + 11);
  ASSERT_EQ(p.opener.urls.size(), 1u);
  EXPECT_EQ(p.opener.urls[0], std::string(MOVRA_STATS_SERVICE) + "/go.gif?t=3&a=1&bd=0&emb=undefined&url=" +
                                  MOVRA_HOME_PAGE);
  p.h.runtime().root()->set(u"bd", rt::Value(7));
  p.h.click(469.5 - 30, kBarY + 10.5 + 11);
  ASSERT_EQ(p.opener.urls.size(), 2u);
  EXPECT_NE(p.opener.urls[1].find("bd=7&"), std::string::npos);
  // Empty places of the bar: no pause after the delay.
  for (double x : {240.0, 120.0}) p.h.click(x, kBarY + 36);
  p.h.step(12);
  EXPECT_EQ(p.vc()->pauseflag, 0);
  EXPECT_EQ(p.h.runtime().cursor(), rt::Cursor::kArrow);  // no hand over the background
  p.h.moveTo(30, kBarY + 24);
  EXPECT_EQ(p.h.runtime().cursor(), rt::Cursor::kHand);  // the play button
  p.h.moveTo(240, 100);
  EXPECT_EQ(p.h.runtime().cursor(), rt::Cursor::kArrow);  // the video
}

// A notice: its OK removes the panel and the cover. The password prompt:
// a masked field of at most 12 characters; Enter sends only while the
// field has the focus; later notices keep the prompt's frame.
TEST(MovieMessagePanel, NoticeAndPasswordPrompt) {
  Player p;
  ASSERT_TRUE(p.Start());
  auto vc = p.vc();
  const double cx = 240, cy = 360 / 2.2;
  vc->show_txt_mc(u"连接失败，请稍后重试");
  ASSERT_TRUE(p.R(u"txt_mc").visible());
  p.h.click(cx - 44 + 25, cy + 23 + 12);
  EXPECT_FALSE(p.R(u"txt_mc").visible());
  EXPECT_FALSE(p.R(u"tempdi").visible());

  vc->playListService.clear();  // whatever the build's settings: no service to ask
  vc->show_txt_mc(u"需要密码", 2);
  ASSERT_EQ(p.Frame(u"txt_mc"), 2);
  auto field = p.R(u"txt_mc").clip()->textField(u"input");
  ASSERT_TRUE(field);
  p.h.key(13, u'\r');  // no focus yet: nothing
  EXPECT_TRUE(p.R(u"txt_mc").visible());
  p.h.click(cx - 41 + 60, cy - 18 + 10);
  p.h.type(u"abcdefghijklmnop");
  EXPECT_EQ(field->text(), u"abcdefghijkl");
  EXPECT_EQ(p.h.runtime().root()->get(u"passwordstr").toString(), u"abcdefghijkl");
  p.h.click(cx, cy - 80);  // the panel's own background takes the focus away
  p.h.key(13, u'\r');
  EXPECT_TRUE(p.R(u"txt_mc").visible());
  p.h.click(cx - 41 + 60, cy - 18 + 10);
  p.h.key(13, u'\r');
  // Sent: with no play-list service the client says so.
  EXPECT_TRUE(p.R(u"txt_mc").visible());
  EXPECT_EQ(p.Text(u"txt_mc"), "你的配置有误，请检查。");
  // A later notice shows in the prompt's frame; its contact button opens
  // the uploader's page.
  p.h.runtime().root()->set(u"nameid", rt::Value(42));
  vc->show_txt_mc(u"连接失败，请稍后重试。");
  EXPECT_EQ(p.Frame(u"txt_mc"), 2);
  p.h.click(cx + 45.5, cy + 31.5);
  ASSERT_EQ(p.opener.urls.size(), 1u);
  EXPECT_EQ(p.opener.urls[0], std::string(MOVRA_UPLOADER_PAGE) + "42");
  p.h.click(cx - 44 + 25, cy + 20 + 12);  // OK sends as Enter does
  EXPECT_EQ(p.Text(u"txt_mc"), "你的配置有误，请检查。");
}

}  // namespace
}  // namespace movra::movie::test
