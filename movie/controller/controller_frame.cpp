// The per-frame update and the small operations it uses.
#include <cmath>

#include "movie/controller/limits.h"
#include "movie/controller/video_controller.h"
#include "movie/layout/layout.h"

namespace movra::movie {
namespace {

constexpr int kBarIdleFrames = 70;     // mouse rest before the full-screen bar hides
constexpr double kSettleSeconds = 12;  // a pending seek settles this close to its target
constexpr int kSettleFrames = 12;      // ... or this many frames after the stream confirmed it
constexpr int kStallFrames = 75;       // a time display that stands still this long is a stall
constexpr double kEndMargin = 3;       // a stall this close to the end is the end
// A waiting segment whose loadflag is neither 2 nor 3 must have loaded more than this before
// frameRelease starts it.
constexpr double kReleaseBytes = 3000;
constexpr double kHoldStep = 7;        // seconds per frame of fast-forward and rewind
// Counted in v_time, which stands still while paused or buffering. Reports fall on counts 1, 1249,
// 2497 and so on; the first carries 59 as its times, later ones 60.
constexpr int kViewReportFrames = 1248;

std::u16string TwoDigits(int v) {
  std::u16string s = rt::NumberToString(v);
  return v < 10 ? u"0" + s : s;
}

// a / b without a division by zero reaching anything: NaN, which setters ignore.
double Ratio(double a, double b) { return b != 0 ? a / b : std::nan(""); }

}  // namespace

std::u16string ClockText(double t) {
  const int m = rt::ToInt32(t / 60);
  const int sec = rt::ToInt32(t - 60.0 * m);
  return TwoDigits(m) + u":" + TwoDigits(sec);
}

void VideoController::settimetxt(double tim1, double tim2) {
  const rt::Value text(ClockText(tim1) + u"/" + ClockText(tim2));
  R(u"bar_mc.time_mc").setMember(u"ttt", text);
  R(u"bar_mc.time1_mc").setMember(u"ttt", text);
}

void VideoController::resetbtn() {
  report(kReportPlaying);
  R(u"video_mc.imgmc").setVisible(false);
  R(u"txt_mc").setVisible(false);
  R(u"tempdi").setVisible(false);
  R(u"firstPlay_mc").setVisible(false);
  playLooks(rt::Value(kLookPause));
  R(u"bar_mc.speed_mc").gotoAndStop(rt::Value(kLookActive));
  R(u"bar_mc.back_mc").gotoAndStop(rt::Value(kLookActive));
}

void VideoController::MouseMove() {
  // mousettt falls below 0 in the same frame that sends hide, so show is sent only after a hide.
  if (mousettt < 0) dispatch(u"show");
  mousettt = kBarIdleFrames;
}

void VideoController::frameAutoHide() {
  auto lay = layout();
  if (!lay || lay->hhh1 != 0) return;
  --mousettt;
  const double stageH = rootVar(u"stagebih").toNumber() * rt_->stage().height();
  rt::Handle bar = R(u"bar_mc");
  rt::Handle badge = R(u"pause_mc");
  const double badgeY = lay->hhh - lay->hhh2 - kBadgeOffset;
  if (mousettt <= 0) {
    if (mousettt == -1) dispatch(u"hide");
    if (mousettt == -5 && isplaying) rt_->mouse().hide();
    badge.setY(badge.y() + (badgeY - badge.y()) / 4);
    bar.setY(bar.y() + (stageH - bar.y()) / 4);
  } else {
    rt_->mouse().show();
    badge.setY(badge.y() + (badgeY - 40 - badge.y()) / 4);
    bar.setY(bar.y() + (stageH - 40 - bar.y()) / 4);
  }
}

void VideoController::frameRelease(Segment& c) {
  const bool enough = c.loadflag == kLoadMetadata || c.loadflag == kLoadComplete || (c.ns && c.ns->bytesLoaded() > kReleaseBytes);
  if (!enough) return;
  if (currentI == 0 && pauseflag != 1) {
    enableSeekBar(true);
    playLooks(rt::Value(kLookPause));
    R(u"bar_mc.speed_mc").gotoAndStop(rt::Value(kLookActive));
    R(u"bar_mc.back_mc").gotoAndStop(rt::Value(kLookActive));
    R(u"tempdi").setVisible(false);
    R(u"txt_mc").setVisible(false);
    R(u"firstmovie").setVisible(false);
    R(u"firstmovie").gotoAndStop(rt::Value(1));
  }
  waitplay = 0;
  c.gotime = c.t;
  if (c.sou) c.sou->setVolume(100);
  if (pauseflag != 1 && c.ns) c.ns->pause(false);
  if (c.mc) c.mc->swapDepths(kShownDepth);
}

// Finds where the loading segment's stream really begins and stores that time with its key-frame
// index. EnterFrame calls it until firstime is set.
void VideoController::frameFirstTime(Segment& d) {
  if (d.starttime == 0) {
    d.firstime = 0;
    d.firstiii = 0;
    return;
  }
  const double now = d.ns ? d.ns->time() : 0;
  // The stream has no position yet; firstime stays unset, so the next frame tries again.
  if (now == 0) return;
  if (!d.times || d.times->empty()) {
    // Without a key-frame table the download began where the stream is.
    d.firstime = d.starttime = d.gotime = now;
    d.firstiii = 0;
    return;
  }
  const std::vector<double>& t = *d.times;
  std::size_t k = 0;
  while (!(k + 1 == t.size() || (t[k] >= now && k > 0 && t[k - 1] < now))) ++k;
  // The loop stops at the first key frame at or after now; the one before wins if it is nearer.
  // With key frames 0, 4, 8 and now 5 it stops at 8 and steps back to 4, index 1. A tie keeps the
  // later one.
  if (k > 0 && std::fabs(t[k - 1] - now) < std::fabs(t[k] - now)) --k;
  d.firstime = d.starttime = d.gotime = t[k];
  d.firstiii = static_cast<int>(k);
}

void VideoController::frameHold(int dir) {
  rt::Handle knob = R(u"bar_mc.bar.btn");
  const double L = trackSpan();
  const double all = alltime.value_or(0);
  double T = Ratio(knob.x(), L) * all + dir * kHoldStep;
  if (dir < 0 && !(T >= 0)) T = 0;
  int index = static_cast<int>(mc_array.size()) - 1;
  double within = all;
  double sum = 0;
  for (int k = 0; k < static_cast<int>(mc_array.size()); ++k) {
    const double d = duration(k).value_or(0);
    if (sum + d >= T) {
      index = k;
      within = std::max(0.0, static_cast<double>(rt::ToInt32(T - sum)));
      break;
    }
    sum += d;
  }
  if (index < 0) return;
  const double snapped = key_times(within, index, dir > 0 ? kSnapNext : kSnapBefore) + durationBefore(index).value_or(0);
  knob.setX(Ratio(L * snapped, all));
  DragFun();
}

void VideoController::frameStall(Segment& c) {
  const std::u16string shownText = R(u"bar_mc.time_mc").member(u"ttt").toString();
  if (oldtime && shownText == *oldtime) {
    if (samettt.value_or(0) >= 0) samettt = samettt.value_or(0) + 1;
    if (samettt.value_or(0) > kStallFrames) {
      const int ci = *currentI;
      const double dur = duration(ci).value_or(0);
      if (c.ns && c.ns->time() > dur - kEndMargin) {
        NetStream_Play_Stop();
      } else {
        time = time.value_or(0) + 1;
        samettt = 0;
        if (c.ns) c.ns->pause(false);
        nsseek(*time, kSeekCommit);
      }
    }
  } else {
    oldtime = shownText;
    samettt = 0;
  }
}

void VideoController::frameDownload(Segment& d) {
  if (!d.ns) return;
  const double loaded = d.ns->bytesLoaded();
  const double total = d.ns->bytesTotal();
  if (loaded == total && loaded != 0) {
    if (loaded < d.oldbytesTotal) {
      addPlayerDynamicReport(u"2002", *downI);
      return;
    }
    addPlayerDynamicReport(u"3004", *downI);
    if (d.loadflag == kLoadMetadata) {
      d.loadflag = kLoadComplete;
    } else if (d.loadflag == kLoadComplete && waitload == 0 && downI == currentI && *downI < maxiii - 1) {
      Segment* c = shown();
      const int di = *downI;
      const double dur = duration(di).value_or(0);
      if (c && c->ns && c->ns->time() > dur * 0.85) {
        Segment* next = seg(di + 1);
        if (next && next->loadflag != kLoadComplete) {
          waitload = 1;
          down(di + 1, 0);
        } else {
          downI = di + 1;
        }
      }
    }
  } else if (!d.loadtimea) {
    if (loaded > 0) {
      d.sizel = loaded;
      d.loadtimea = rt_->getTimer();
    }
  } else if (loaded < total) {
    d.loadtimeb = rt_->getTimer();
    d.speed = rt::ToInt32(Ratio(loaded - d.sizel, (d.loadtimeb - *d.loadtimea) / 1000));
  }
}

// 1: two frames after a switch to the next segment, the previous one is
// rewound and hidden (several segments only).
void VideoController::frameRewindSwitched() {
  if (waitseek0 && *waitseek0 > 0 && --*waitseek0 == 0) {
    if (auto ns = waitseekns.lock()) ns->seek(0);
    if (auto mc = waitseekmc.lock()) mc->setVisible(false);
  }
}

// 3: the largest total size the loading stream has reported.
void VideoController::frameTotalBytes() {
  Segment* d = loading();
  if (d && d->ns && d->ns->bytesTotal() > d->oldbytesTotal) d->oldbytesTotal = d->ns->bytesTotal();
}

// 4: the whole video counts as loaded; the played bar follows the knob.
void VideoController::frameBars(const rt::Handle& knob) {
  const double trackW = R(u"bar_mc.bar.bar.lin").width();
  Loaded = 1;
  R(u"bar_mc.bar.bar.mc").setWidth(16 + (trackW - 16) * *Loaded);
  R(u"bar_mc.bar.bar.mc1").setWidth(Ratio(knob.x(), trackW - 16) * trackW);
}

// 5: a pending seek settles close to its target, or some frames after the
// stream confirmed it; the clip shown before a switch goes.
void VideoController::frameSettle(Segment& c) {
  if (c.gotime == kNoSeek || waitplay != 0 || !isplaying) return;
  if (seekokflag == 1) ++seektime;
  const double now = c.ns ? c.ns->time() : 0;
  if (!(std::fabs(now - c.gotime) < kSettleSeconds || seektime > kSettleFrames)) return;
  seektime = 0;
  if (c.mc) c.mc->setVisible(true);
  if (Segment* old = seg(c.oldmc)) {
    if (old->mc) old->mc->setVisible(false);
    if (old->ns) {
      old->ns->seek(0);
      old->ns->pause(true);
    }
    old->gotime = 0;
    c.oldmc.reset();
  }
  c.gotime = kNoSeek;
}

// 6: with no seek pending, the position from the stream; the duration grows
// when the stream runs past it.
void VideoController::framePosition(Segment& c, const rt::Handle& knob, double L) {
  if (c.gotime != kNoSeek) return;
  if (!alltime) {
    knob.setX(0);
    return;
  }
  time = durationBefore(*currentI).value_or(0) + (c.ns ? c.ns->time() : 0);
  if (*time > *alltime) alltime = *time;
  setKnobTarget(AtMost(Ratio(L * *time, *alltime), L));
}

// 7: the knob moves half the way to its target.
void VideoController::frameEaseKnob(const rt::Handle& knob, double L) {
  const double target = knob.member(u"x").toNumber();
  knob.setX(AtMost(knob.x() + (target - knob.x()) / 2, L));
}

// 8: the deferred seek after a broken download; the knob waits at its place.
void VideoController::frameDeferredSeek(const rt::Handle& knob, double L) {
  if (!closswait) return;
  if (--*closswait == 0) {
    closswait.reset();
    nsseek(closstime.value_or(0), kSeekCommit);
  } else if (*closswait > 0) {
    knob.setX(Ratio(L * closstime.value_or(0), alltime.value_or(0)));
  }
}

// 11: frames of real playback for the viewing-time report, and the stall check.
void VideoController::frameViewing() {
  if (pauseflag == 1 || Bufferflag == 1) return;
  ++v_time;
  if (v_time % kViewReportFrames == 1) {
    auto rec = rt::MakeObject();
    for (const char16_t* k : {u"videoiduncode", u"ct", u"cs"}) rec->set(k, rootVar(k));
    rec->set(u"sid", rootVar(u"ReportSID"));
    rec->set(u"times", rt::Value(v_time == 1 ? 59 : 60));
    rec->set(u"source", rootVar(u"source"));
    send_v_time(rec);
  }
  if (Segment* c = shown(); c && waitplay == 0 && endflag == 0) frameStall(*c);
}

// 17: the knob follows the pointer while dragged; a preview seek.
void VideoController::frameDrag(const rt::Handle& knob) {
  if (dragflag != 1) return;
  rt::Handle bar = R(u"bar_mc.bar");
  if (auto b = bar.get()) knob.setX(b->xmouse() - knob.width() / 2);
  DragFun();
}

void VideoController::EnterFrame() {
  rt::Handle knob = R(u"bar_mc.bar.btn");
  frameRewindSwitched();  // 1
  frameAutoHide();        // 2
  frameTotalBytes();      // 3
  const double L = trackSpan();
  frameBars(knob);  // 4
  if (Segment* c = shown()) {
    frameSettle(*c);                // 5
    framePosition(*c, knob, L);     // 6
  }
  frameEaseKnob(knob, L);      // 7
  frameDeferredSeek(knob, L);  // 8
  // 9: the rest only while a video is active
  if (!isplaying) return;
  if (addPlayerStaticReportflag != 1) addPlayerStaticReport();  // 10
  frameViewing();                                               // 11
  if (!isplaying) return;  // the stall check may have ended it
  // 12: release after waiting for data
  if (Segment* c = shown(); c && waitplay == 1) frameRelease(*c);
  // 13: where a download really began
  if (Segment* d = loading(); d && waitplay != 1 && !d->firstime) frameFirstTime(*d);
  // 14: the rest only while not waiting for data
  if (waitplay != 0) return;
  if (speedflag == 1) frameHold(1);         // 15
  else if (backflag == 1) frameHold(-1);    // 16
  frameDrag(knob);                          // 17
  settimetxt(Ratio(knob.x(), L) * alltime.value_or(0), alltime.value_or(0));  // 18
  if (Segment* d = loading()) frameDownload(*d);                               // 19
}

}  // namespace movra::movie
