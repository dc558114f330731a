// The controller's state and initialisation, and the helpers its other
// parts share.
#include <algorithm>
#include <cmath>

#include "movie/controller/limits.h"
#include "movie/controller/video_controller.h"
#include "movie/layout/layout.h"
#include "platform/runtime/external.h"

namespace movra::movie {
namespace {

constexpr const char16_t* kDefaultVideoId = u"local";

// Only undefined counts as unset; an empty string or 0 supplied by the host is kept.
bool Unset(const rt::Value& v) { return v.isUndefined(); }

}  // namespace

std::shared_ptr<Layout> VideoController::layout() const { return rootVar(u"layout").as<Layout>(); }

// Empty, negative and past-the-end indexes all give null, so currentI or oldmc can be passed
// unchecked. The pointer is borrowed from mc_array, which init clears, so don't keep it across a
// new load.
Segment* VideoController::seg(std::optional<int> i) const {
  if (!i || *i < 0 || *i >= static_cast<int>(mc_array.size())) return nullptr;
  return mc_array[static_cast<std::size_t>(*i)].get();
}

// The knob is placed by its left edge, so its travel is the track less its own width: a 300 wide
// track and a 20 wide knob give x from 0 to 280.
double VideoController::trackSpan() const {
  return R(u"bar_mc.bar.bar.lin").width() - R(u"bar_mc.bar.btn").width();
}

// Empty means either no entry yet or an entry whose length is still unknown.
std::optional<double> VideoController::duration(int i) const {
  if (i < 0 || i >= static_cast<int>(time_array.size())) return std::nullopt;
  return time_array[static_cast<std::size_t>(i)];
}

// Grows the table on demand, the gaps staying unknown: index 2 on an empty table makes three empty
// entries. Growth can move the entries, so use the reference before asking for another.
std::optional<double>& VideoController::durationEntry(int i) {
  const auto at = static_cast<std::size_t>(std::max(i, 0));
  if (time_array.size() <= at) time_array.resize(at + 1);
  return time_array[at];
}

// One unknown length makes the whole sum unknown rather than too short. With lengths 60 and 45, n
// = 2 gives 105 and n = 0 gives 0.
std::optional<double> VideoController::durationBefore(int n) const {
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    const auto d = duration(k);
    if (!d) return std::nullopt;
    sum += *d;
  }
  return sum;
}

void VideoController::report(int status) {
  rt_->externalInterface().call(u"ReportStatus", {rt::Value(status)});
}

void VideoController::playLooks(const rt::Value& frame) {
  R(u"bar_mc.start_mc").gotoAndStop(frame);
  R(u"bar_mc.start1_mc").gotoAndStop(frame);
  R(u"di").gotoAndStop(frame);
}

// The target is kept in the knob's "x" member, apart from its drawn position. frameEaseKnob closes
// half the gap each frame: from 100 towards 140 it goes to 120, then 130.
void VideoController::setKnobTarget(double x) {
  // A target that is not a number (no duration yet) changes nothing.
  if (std::isfinite(x)) R(u"bar_mc.bar.btn").setMember(u"x", rt::Value(x));
}

void VideoController::enableSeekBar(bool on) {
  R(u"bar_mc.bar.btn").setEnabled(on);
  R(u"bar_mc.bar.bar.lin").setEnabled(on);
}

void VideoController::init(const rt::ClipPtr& scope) {
  // 1-2
  seektime = 0;
  // R, rootVar and setRootVar all go through this pointer, so it is set before the first of them
  // runs.
  _root2 = scope;
  const double ms = rt_->dateMs();
  // Adding 1000 keeps the last two parts four digits wide: 7 ms past the second becomes 1007, and
  // the random part runs from 1000 to 9999.
  const double msField = std::fmod(ms, 1000);
  setRootVar(u"ReportSID", rt::Value(rt::NumberToString(std::floor(ms)) +
                                     rt::NumberToString(std::floor(msField) + 1000) +
                                     rt::NumberToString(std::floor(rt_->random() * 9000) + 1000)));
  // 3-5
  otherinit();
  if (!Unset(rootVar(u"partnerid"))) sendflag(0, 2);
  const std::u16string winType = rootVar(u"winType").toString();
  if (Unset(rootVar(u"winType")) || winType == u"exterior" || winType == u"BDskin") setlog(1, 1);
  // 6-7: web folder mode
  v_time = 0;
  if (Unset(rootVar(u"Foldernum"))) setRootVar(u"Foldernum", rt::Value(-1));
  if (Unset(rootVar(u"Pt"))) setRootVar(u"Pt", rt::Value(0));
  if (rootVar(u"Type").toString() == u"Folder") {
    // Pt counts from 0, so in a folder of 5 the next button goes at Pt 4 and the previous one at
    // Pt 0.
    const double pt = rootVar(u"Pt").toNumber();
    if (pt == rootVar(u"Foldertotal").toNumber() - 1) setRootVar(u"show_next", rt::Value(u"0"));
    if (pt == 0) setRootVar(u"show_pre", rt::Value(u"0"));
  }
  // 8
  sound = std::make_shared<rt::Sound>(rt_, nullptr);
  shareobj_fun();
  sound_fun();
  color_fun();
  // 9-10
  iii = 0;
  maxiii = 1;
  size_array.clear();
  time_array.clear();
  mc_array.clear();
  details_array.clear();
  alltime = 0;
  allsize = 0;
  mousettt = 0;
  // While this is false, EnterFrame stops after its first eight steps, so no viewing time or
  // download is counted.
  isplaying = false;
  endflag = dragflag = pauseflag = waitplay = 0;
  setRootVar(u"passwordstr", rt::Value(u""));
  R(u"txt_mc").setVisible(false);
  // 11-13
  R(u"tempdi").setVisible(true);
  R(u"firstmovie").setVisible(true);
  const std::u16string url = rt_->url();
  if (url.substr(0, url.find(u':')) == u"file") {
    if (Unset(rootVar(u"VideoIDS"))) setRootVar(u"VideoIDS", rt::Value(kDefaultVideoId));
    // A local file has no neighbours to step to; this comes after the folder step and overrides
    // what it chose.
    setRootVar(u"show_pre", rt::Value(0));
    setRootVar(u"show_next", rt::Value(0));
  }
  setRootVar(u"nowisFullScreen", rt::Value(false));
  // 14-15
  R(u"bar_mc.time_mc").setMember(u"ttt", rt::Value(u"00:00-00:00"));
  R(u"bar_mc.time1_mc").setMember(u"ttt", rt::Value(u"00:00-00:00"));
  if (Unset(rootVar(u"bd"))) setRootVar(u"bd", rt::Value(0));
  setRootVar(u"source", rt::Value(winType == u"index"                          ? u"index"
                                  : winType == u"interior" || winType == u"adshow" ? u"video"
                                                                                   : u"out"));
  setRootVar(u"Verson", rt::Value(5));
  // 16-18
  R(u"bar_mc.bar.bar.mc").setX(0);
  R(u"bar_mc.bar.bar.mc").setWidth(0);
  R(u"bar_mc.bar.btn").setX(0);
  R(u"bar_mc.next_mc").setVisible(false);
  R(u"bar_mc.pre_mc").setVisible(false);
  enableSeekBar(false);
  playLooks(rt::Value(kLookDisabled));
  R(u"bar_mc.speed_mc").gotoAndStop(rt::Value(kLookDisabled));
  R(u"bar_mc.back_mc").gotoAndStop(rt::Value(kLookDisabled));
  // 19-20
  attachHandlers();
  // Checked last because the steps above hide txt_mc and show firstmovie, which would undo the
  // message panel.
  if (Unset(rootVar(u"VideoIDS"))) {
    show_txt_mc(u"你的配置有误，请检查。");
    playerr();
  }
}

void VideoController::attachHandlers() {
  // The clips keep these handlers, so they hold the controller weakly; one that fires after it is
  // gone does nothing.
  std::weak_ptr<VideoController> weak = std::static_pointer_cast<VideoController>(self());
  auto withMe = [weak](auto fn) {
    return rt::MakeFunction([weak, fn] {
      if (auto me = weak.lock()) fn(*me);
    });
  };
  auto press = withMe([](VideoController& c) {
    Segment* sh = c.shown();
    // A press during a pending seek is dropped. kdown then stays unset, so the matching release is
    // ignored too.
    if (!sh || sh->gotime != kNoSeek) return;
    c.R(u"bar_mc.bar.bar.lin").setMember(u"kdown", rt::Value(1));
    c.dragflag = 1;
    if (sh->ns) sh->ns->pause(true);
  });
  auto release = withMe([](VideoController& c) {
    rt::Handle lin = c.R(u"bar_mc.bar.bar.lin");
    // Knob and track share this one flag on lin, so a release counts only after an accepted press
    // on either.
    if (lin.member(u"kdown").toNumber() != 1) return;
    lin.setMember(u"kdown", rt::Value(0));
    rt::Handle knob = c.R(u"bar_mc.bar.btn");
    const double L = c.trackSpan();
    rt::Handle bar = c.R(u"bar_mc.bar");
    const double mx = bar.get() ? bar.get()->xmouse() : 0;
    // Centres the knob on the pointer. With a span of 280 and a 20 wide knob, pointer 150 puts it
    // at 140, which in a 600 s video is 300 s.
    knob.setX(Within(mx - knob.width() / 2, 0, L));
    const double all = c.alltime.value_or(0);
    c.s = all * knob.x() / L;
    c.setKnobTarget(L * *c.s / all);
    c.nsseek(*c.s, kSeekCommit);
    c.dragflag = 0;
    // Undoes the pause made by the press, unless the user had paused. The segment is looked up
    // again because nsseek may have switched to another.
    if (c.pauseflag != 1)
      if (Segment* sh = c.shown(); sh && sh->ns) sh->ns->pause(false);
  });
  for (const char16_t* path : {u"bar_mc.bar.btn", u"bar_mc.bar.bar.lin"}) {
    rt::Handle h = R(path);
    h.setMember(u"onPress", rt::Value(press));
    h.setMember(u"onRelease", rt::Value(release));
    h.setMember(u"onReleaseOutside", rt::Value(release));
  }
  auto step = [weak](int dir) {
    return rt::MakeFunction([weak, dir] {
      auto me = weak.lock();
      if (!me) return;
      if (me->rootVar(u"Type").toString() == u"Folder") {
        // Moves one file along and restarts the movie. The button at the reached end goes and the
        // opposite one returns: from Pt 3 of 5, next gives Pt 4 and sets show_next to 0.
        double pt = me->rootVar(u"Pt").toNumber() + dir;
        me->setRootVar(u"Pt", rt::Value(pt));
        const double last = me->rootVar(u"Foldertotal").toNumber() - 1;
        if (dir > 0 && pt == last) me->setRootVar(u"show_next", rt::Value(u"0"));
        if (dir < 0 && pt == 0) me->setRootVar(u"show_pre", rt::Value(u"0"));
        me->setRootVar(dir > 0 ? u"show_pre" : u"show_next", rt::Value(u"1"));
        me->clossfun();
        me->restartMovie();
      } else {
        // Outside folder mode the host picks the neighbour, and is told with 1 or 0 whether the
        // player is full screen.
        me->runtime().externalInterface().call(
            dir > 0 ? u"PlayerPlayNext" : u"PlayerPlayPre",
            {rt::Value(me->rootVar(u"nowisFullScreen").toBool() ? 1 : 0)});
      }
    });
  };
  R(u"bar_mc.next_mc.btn").setMember(u"onRelease", rt::Value(step(1)));
  R(u"bar_mc.pre_mc.btn").setMember(u"onRelease", rt::Value(step(-1)));
  if (auto root = _root2.lock()) {
    root->set(u"onEnterFrame", rt::Value(withMe([](VideoController& c) { c.EnterFrame(); })));
    root->set(u"onMouseMove", rt::Value(withMe([](VideoController& c) { c.MouseMove(); })));
    // A click counts as mouse activity too, so it brings back a hidden bar.
    root->set(u"onMouseDown", rt::Value(withMe([](VideoController& c) { c.MouseMove(); })));
  }
}

}  // namespace movra::movie
