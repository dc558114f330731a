/*
 * Arranges the movie's clips for the current stage size and switches the full-screen state. `init`
 * sets the starting look, listens for stage resizes, tells the host that the movie is ready and
 * runs the first pass. A pass is `wacthstag`: `barMode` picks the mini or full bar, `barControls`
 * places what fits on it, a `showtype` method sizes the video, and `overlays` centres the rest.
 * The order matters, because `barMode` sets `www1`, `www3` and `hhh2`, which the later steps read,
 * and `overlays` centres the video by the size it has just been given. The full-screen methods set
 * the root flag and end in `setfull`, which runs another pass.
 */
#include "movie/layout/layout.h"

#include <algorithm>
#include <cmath>

#include "movie/controller/video_controller.h"
#include "platform/runtime/external.h"
#include "platform/runtime/services.h"

namespace movra::movie {
namespace {

constexpr double kHidden = -3000;  // a control that does not fit moves far left
constexpr double kMiniBarWidth = 155, kMiniBarHeight = 150;
constexpr double kMiniExtrasWidth = 200;
constexpr double kSizeGroupWidth = 640;
constexpr double kIntroRatio = 3.495145631067961;  // H x 103 / 360

// Drops the fraction, so that controls placed from the right edge start from a whole pixel.
double Int(double v) { return static_cast<double>(rt::ToInt32(v)); }

}  // namespace

// `stagebiw` and `stagebih` are factors on the stage size, not sizes: 0.5 on a stage 800 wide
// gives 400. An undefined factor counts as 1.
double Layout::W() const {
  const rt::Value f = rootVar(u"stagebiw");
  return (f.isUndefined() ? 1 : f.toNumber()) * rt_->stage().width();
}

double Layout::H() const {
  const rt::Value f = rootVar(u"stagebih");
  return (f.isUndefined() ? 1 : f.toNumber()) * rt_->stage().height();
}

void Layout::init(const rt::ClipPtr& scope) {
  // 1-3
  _root2 = scope;
  // The layout owns `EventListener`, which owns this function; a strong capture would close the
  // circle and keep the layout alive.
  std::weak_ptr<Layout> weak = std::static_pointer_cast<Layout>(self());
  EventListener = rt::MakeObject();
  EventListener->set(u"onResize", rt::Value(rt::MakeFunction([weak] {
    if (auto me = weak.lock()) me->wacthstag();
  })));
  rt_->stage().addListener(rt::Value(EventListener));
  rt_->stage().setAlign(u"TL");
  rt_->stage().setScaleMode(u"noScale");
  rt_->stage().setShowMenu(false);
  v_width = 320;
  v_height = 240;
  // 4-5
  if (rootVar(u"winType").isUndefined()) setRootVar(u"winType", rt::Value(u"exterior"));
  const std::u16string winType = rootVar(u"winType").toString();
  R(u"bar_mc.logo_mc").setVisible(false);
  logoxxx = 0;
  if (winType == u"exterior") {
    R(u"bar_mc.logo_mc").setVisible(true);
    logoxxx = 80;
  }
  // 6-9
  hhh1 = 40;
  if (winType == u"index") R(u"bar_mc.full_mc").setVisible(false);
  setRootVar(u"show_pre", rt::Value(rootVar(u"show_pre").toNumber()));
  setRootVar(u"show_next", rt::Value(rootVar(u"show_next").toNumber()));
  // Testing `stagebiw` decides for both factors: if it is undefined, a `stagebih` given alone is
  // replaced by 1 too.
  if (rootVar(u"stagebiw").isUndefined()) {
    setRootVar(u"stagebiw", rt::Value(1));
    setRootVar(u"stagebih", rt::Value(1));
  }
  // 10-11
  R(u"bar_mc.bar.bar.mc1").setWidth(8);
  // An "adshow" window stretches the picture over the free area; other windows start with it
  // fitted in proportion.
  show_type = winType == u"adshow" ? 3 : 2;
  R(u"bar_mc.type_mc.btn2").gotoAndStop(rt::Value(2));
  // 12
  const bool pre = rootVar(u"show_pre").toNumber() == 1;
  const bool next = rootVar(u"show_next").toNumber() == 1;
  // If just one of the two flags is 1, both buttons are shown and the other one goes to frame 2.
  // With neither flag set, their visibility is left alone.
  if (pre) {
    R(u"bar_mc.pre_mc").setVisible(true);
    R(u"bar_mc.next_mc").setVisible(true);
    if (!next) R(u"bar_mc.next_mc").gotoAndStop(rt::Value(2));
  }
  if (next) {
    R(u"bar_mc.pre_mc").setVisible(true);
    R(u"bar_mc.next_mc").setVisible(true);
    if (!pre) R(u"bar_mc.pre_mc").gotoAndStop(rt::Value(2));
  }
  // 13
  for (const char16_t* p : {u"bar_mc.sound_bar1", u"firstPlay_mc", u"closeFull_mc", u"pause_mc"})
    R(p).setVisible(false);
  R(u"firstmovie").gotoAndStop(rt::Value(1));
  // 14
  if (rootVar(u"isFullScreen").isString() && rootVar(u"isFullScreen").toString() == u"true") fullInterior(true);
  else if (rootVar(u"nowisFullScreen").toBool()) setfull();
  // 15-16
  rt_->externalInterface().call(u"initFlashInstance");
  // Comes after the host call, so that variables the host changes inside that call already count
  // in this pass.
  wacthstag();
}

// Chooses the bar and records what it takes: `www1` on the left, `www3` on the right, and `hhh2`,
// the height kept free below the video. The mini bar is used below 155 x 150 and for the "index"
// and "adshow" windows at every size. At W = 300 it puts the sound button at 286 and the time at
// 206, so `www3` is 94.
void Layout::barMode(double W, double H) {
  const std::u16string winType = rootVar(u"winType").toString();
  rt::Handle bar = R(u"bar_mc");
  if (W < kMiniBarWidth || H < kMiniBarHeight || winType == u"index" || winType == u"adshow") {
    www1 = 11;
    R(u"bar_mc.start1_mc").setX(0);
    R(u"bar_mc.bar_mc").gotoAndStop(rt::Value(4));
    bar.setY(H - 14);
    hhh2 = 11;
    if (W > kMiniExtrasWidth) {
      R(u"bar_mc.lsound_mc").setX(W - 14);
      R(u"bar_mc.time1_mc").setX(W - 94);
      www3 = 94;
    } else {
      R(u"bar_mc.lsound_mc").setX(kHidden);
      R(u"bar_mc.time1_mc").setX(kHidden);
      www3 = 0;
    }
  } else {
    R(u"bar_mc.bar_mc").gotoAndStop(rt::Value(1));
    www1 = 0;
    www3 = 0;
    for (const char16_t* p : {u"bar_mc.lsound_mc", u"bar_mc.time1_mc", u"bar_mc.time_mc", u"bar_mc.start1_mc"})
      R(p).setX(kHidden);
    auto vc = rootVar(u"videoController").as<VideoController>();
    // In full screen `hhh1` is 0, so a negative `mousettt` puts the bar at H, just below the
    // visible area. In a window `hhh1` is 40 and both branches give the same place.
    bar.setY(vc && vc->mousettt < 0 ? H - hhh1 : H - 40);
    hhh2 = hhh1;
  }
  // 4-5
  R(u"bar_mc.sound_bar1").setX(R(u"bar_mc.lsound_mc").x());
  R(u"bar_mc.sound_bar1").setY(R(u"bar_mc.lsound_mc").y() - 12);
  R(u"bar_mc.bar_mc.btn").setWidth(W);
  R(u"bar_mc.bar_mc.mc").setWidth(W);
  for (const char16_t* p : {u"bar_mc.bar_mc.mc", u"bar_mc.bar_mc.mc1", u"bar_mc.bar_mc.mc3"}) R(p).setX(-0.5);
  R(u"bar_mc.bar_mc.mc2").setX(W);
  R(u"bar_mc.bar_mc.mc3").setWidth(W);
}

// Places controls from the most to the least important while `threshold` adds up the width needed
// so far. At 480 x 360 with the logo shown and no previous or next button, it goes 150, 225
// (logo), 315 (time), 344 (full screen), 379 (light), so these four fit, while the size buttons
// need 640.
void Layout::barControls(double W, double H) {
  // 6-7
  R(u"bar_mc.back_mc").setX(www1 - 0.5);
  R(u"bar_mc.bar").setX(16 + www1);
  rt::Handle start = R(u"bar_mc.start_mc");
  start.setX(4.5);
  double threshold = 150;
  // 8
  rt::Handle logo = R(u"bar_mc.logo_mc");
  if (logo.visible()) {
    if (W > threshold + 85 && H >= 150) {
      logoxxx = 80;
      logo.setX(Int(W) - 10 - 0.5);
    } else {
      logoxxx = 0;
      logo.setX(kHidden);
    }
    // Added even if the logo did not fit, so a visible logo raises the later limits in both cases.
    threshold += 75;
  }
  // 9-10
  R(u"bar_mc.bar.bar.lin").setWidth(W - 31 - www1 - logoxxx - www3);
  rt::Handle mute = R(u"bar_mc.sound_mc");
  rt::Handle slider = R(u"bar_mc.sound_bar");
  // Measured from the right edge: at W = 480 with the logo placed, 480 - 85 - 80 - 0.5 = 314.5.
  mute.setX(Int(W) - 85 - logoxxx - www3 - 0.5);
  slider.setX(Int(W) - 60 - logoxxx - www3 - 0.5);
  R(u"bar_mc.speed_mc").setX(W - logoxxx - www3 + 2 - 0.5);
  // 11
  www2 = 0;
  if (rootVar(u"show_pre").toNumber() == 1 || rootVar(u"show_next").toNumber() == 1) {
    if (W > threshold + 51) {
      R(u"bar_mc.pre_mc").setX(start.x() + 5 + 60);
      R(u"bar_mc.next_mc").setX(R(u"bar_mc.pre_mc").x() + 22 + 22 + 2);
      www2 = 51;
    } else {
      R(u"bar_mc.pre_mc").setX(kHidden);
      R(u"bar_mc.next_mc").setX(kHidden);
    }
    threshold += 51;
  }
  // 12-15
  rt::Handle timeText = R(u"bar_mc.time_mc");
  threshold += 90;
  if (W > threshold) timeText.setX(start.x() + 65 + www2);
  else timeText.setX(kHidden);
  threshold += 29;
  // The full-screen button takes its room from the sound controls, which move left by 29; its own
  // place is then counted from the moved mute button, 285.5 + 85 = 370.5 in the example above.
  if (W > threshold) {
    mute.setX(mute.x() - 29);
    slider.setX(slider.x() - 29);
    R(u"bar_mc.full_mc").setX(mute.x() + 85);
  } else {
    R(u"bar_mc.full_mc").setX(kHidden);
  }
  threshold += 35;
  rt::Handle light = R(u"bar_mc.light_mc");
  if (W >= threshold) light.setX(timeText.x() + 80);
  else light.setX(kHidden);
  // The place depends on the light button, which is sure to be there: its limit is at most 430,
  // well under 640.
  if (W >= kSizeGroupWidth) R(u"bar_mc.type_mc").setX(light.x() + 27);
  else R(u"bar_mc.type_mc").setX(kHidden);
  // 16
  const auto mark = [](const rt::Handle& btn, bool tooBig) {
    // Frame 3 marks a size too big for the stage. Only a button on frame 3 goes back to frame 1,
    // so frame 2, the look `init` gives the chosen mode, is kept.
    if (tooBig) btn.gotoAndStop(rt::Value(3));
    else if (btn.currentFrame() == 3) btn.gotoAndStop(rt::Value(1));
  };
  mark(R(u"bar_mc.type_mc.btn0"), v_width > W || v_height > H);
  mark(R(u"bar_mc.type_mc.btn1"), v_width > W / 2 || v_height > H / 2);
}

void Layout::overlays(double W, double H) {
  // The height left above the bar; the video is centred in it, not in the whole stage.
  const double A = H - hhh2;
  // 18-19
  rt::Handle video = R(u"video_mc");
  video.setX(W / 2 - video.width() / 2);
  video.setY(A / 2 - video.height() / 2);
  rt::Handle di = R(u"di");
  di.setWidth(W);
  di.setHeight(H);
  di.setX(0);
  di.setY(0);
  // 20-21
  R(u"pause_mc").setX(kBadgeOffset);
  R(u"pause_mc").setY(A - kBadgeOffset);
  rt::Handle big = R(u"firstPlay_mc");
  big.setX(W / 2);
  big.setY((H - hhh2) / 2.2);
  // 100 pixels at 480 x 360, scaled by the tighter side and held between 48 and 100: 240 x 360
  // gives 50, and 200 x 150 would give 41.7 and so gets 48.
  const double side = std::clamp(W / 480 > H / 360 ? 100 * H / 360 : 100 * W / 480, 48.0, 100.0);
  big.setWidth(side);
  big.setHeight(side);
  // 22-23
  R(u"closeFull_mc").setX(W);
  R(u"closeFull_mc").setY(0);
  rt::Handle intro = R(u"firstmovie");
  // An intro without a size is skipped, since its aspect would divide by zero; its position is
  // still set below.
  if (auto obj = intro.get(); obj && obj->width() > 0 && obj->height() > 0) {
    const double aspect = obj->width() / obj->height();
    double w, h;
    // On a stage at least as wide as 4:3 the height leads, 103 at H = 360; on a narrower one the
    // width is half the stage. Both keep the aspect, and a width under 200 is raised to 200.
    if (W / 480 >= H / 360) {
      h = H / kIntroRatio;
      w = h * aspect;
    } else {
      w = W / 2;
      h = w / aspect;
    }
    if (w < 200) {
      w = 200;
      h = w / aspect;
    }
    obj->setWidth(w);
    obj->setHeight(h);
  }
  intro.setX(W / 2);
  intro.setY((H - hhh2) / 2.2);
  // 24
  rt::Handle cover = R(u"tempdi");
  cover.setWidth(W);
  cover.setHeight(H);
  cover.setX(0);
  cover.setY(0);
}

void Layout::wacthstag() {
  const double w = W();
  const double h = H();
  // 1-2
  www = w;
  hhh = h;
  if (auto root = _root2.lock()) {
    root->call(u"info", {rt::Value(rt::NumberToString(w))});
    root->call(u"info", {rt::Value(rt::NumberToString(h))});
  }
  // The half pixel cancels the -0.5 in the positions of the bar's children.
  R(u"bar_mc").setX(0.5);
  R(u"txt_mc").setX(w / 2);
  R(u"txt_mc").setY(h / 2.2);
  // 3-16
  barMode(w, h);
  barControls(w, h);
  // 17
  switch (show_type) {
    // A `show_type` other than 0, 1 or 3 is treated as 2.
    case 0: showtype0(); break;
    case 1: showtype1(); break;
    case 3: showtype3(); break;
    default: showtype2(); break;
  }
  // 18-24
  overlays(w, h);
  // 25
  dispatch(u"onStageChanged");
}

// Applies a picture size. With `fallBack`, a size that exceeds the room above the bar switches to
// mode 2 and runs a whole new pass inside the current one; the outer pass then finishes too, so
// "onStageChanged" is sent twice. Mode 2 passes false, which ends the recursion.
void Layout::sizeVideo(double w, double h, bool fallBack) {
  const double A = H() - hhh2;
  if (fallBack && (w > W() || h > A)) {
    show_type = 2;
    R(u"bar_mc.type_mc.btn2").gotoAndStop(rt::Value(2));
    wacthstag();
    return;
  }
  R(u"video_mc").setWidth(w);
  R(u"video_mc").setHeight(h);
}

void Layout::showtype0() { sizeVideo(v_width, v_height, true); }
void Layout::showtype1() { sizeVideo(2 * v_width, 2 * v_height, true); }

void Layout::showtype2() {
  const double A = H() - hhh2;
  // The larger ratio is the tighter side. A 320 x 240 video on a 480 x 360 stage with `hhh2` = 40
  // has 320 of height: max(0.667, 0.75) = 0.75 gives 426.7 x 320.
  const double r = std::max(v_width / W(), v_height / A);
  // No usable ratio, for example when no height is left above the bar: the video keeps its size.
  if (!(r > 0) || !std::isfinite(r)) return;
  sizeVideo(v_width / r, v_height / r, false);
}

void Layout::showtype3() { sizeVideo(W(), H() - hhh2, false); }

void Layout::getCanFull9() {
  // The flag flips before the host is asked, so code that runs inside the request reads the new
  // state.
  setRootVar(u"nowisFullScreen", rt::Value(!rootVar(u"nowisFullScreen").toBool()));
  rt_->externalInterface().call(u"ToggleFullScreenMode");
  setfull();
}

// Sets the state to `b` instead of flipping it, and asks the host before the flag changes.
void Layout::fullInterior(bool b) {
  rt_->externalInterface().call(b ? u"player_fullscreen" : u"player_reset");
  setRootVar(u"nowisFullScreen", rt::Value(b));
  setfull();
}

void Layout::setfull() {
  const double h = H();
  if (rootVar(u"nowisFullScreen").toBool()) {
    R(u"closeFull_mc").setVisible(true);
    R(u"bar_mc.full_mc").gotoAndStop(rt::Value(2));
    R(u"bar_mc").setY(h - 40);
    // `barMode` copies this to `hhh2`, so with the full bar the video gets the whole height and
    // the bar lies over it.
    hhh1 = 0;
  } else {
    rt_->mouse().show();
    R(u"closeFull_mc").setVisible(false);
    R(u"bar_mc.full_mc").gotoAndStop(rt::Value(1));
    R(u"bar_mc").setY(h - 40);
    hhh1 = 40;
  }
  wacthstag();
}

}  // namespace movra::movie
