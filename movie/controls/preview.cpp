// The seek bar's preview: while the pointer rests over the seek track of the
// full bar (also in full screen), a box above the track shows the picture of
// the moment under the pointer (the key frame at or before it, from a
// decoder of its own) and that moment's time. Pressing, dragging and
// releasing the seek bar work as before: a press hides the box. Script
// thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "movie/controller/video_controller.h"
#include "movie/controls/controls.h"
#include "movie/layout/layout.h"
#include "platform/stream/seek_preview.h"

namespace movra::movie {
namespace {

constexpr double kPictureWidth = 160;
constexpr double kBorder = 2;
constexpr double kTimeHeight = 16;
constexpr double kGap = 4;           // between the box and the track
constexpr double kTrackSlack = 3;    // the track is thin: a little above and below counts
constexpr double kEdge = 2;          // the box keeps this far inside the stage
constexpr int kMiniBarFrame = 4;     // bar_mc.bar_mc's frame in the mini bar

rt::Value Fn(std::function<void()> f) { return rt::Value(rt::MakeFunction(std::move(f))); }

// The picture's height for the video's aspect, within reason.
double PictureHeight(const Layout* lay) {
  const double w = lay ? lay->v_width : 0, h = lay ? lay->v_height : 0;
  if (!(w > 0) || !(h > 0)) return kPictureWidth * 3 / 4;
  return std::clamp(std::round(kPictureWidth * h / w), 40.0, kPictureWidth);
}

// The segment of a one-file player, once its stream exists; else null.
Segment* PlayingSegment(const VideoController& vc) {
  if (vc.mc_array.size() != 1) return nullptr;
  Segment* sh = vc.shown();
  return sh && sh->ns && !sh->flvURL.empty() ? sh : nullptr;
}

// The parts of the bar and of the box a frame reads and sets, found again
// only when the tree or a name has changed.
struct Parts {
  std::uint64_t epoch = 0;
  const rt::DisplayObject* bar_of = nullptr;  // the box's parent they were found from
  rt::Handle bar, bar_mc, seek, lin, knob, self, pic, bg, tim;
};

// What the box last showed; a frame that would show the same sets nothing.
struct Shown {
  double t, ph, left, top;
  bool picture;
  bool operator==(const Shown&) const = default;
};

struct PreviewState {
  std::shared_ptr<stream::SeekPreview> preview;
  std::u16string address;
  bool pressed = false;
  Parts parts;
  std::optional<Shown> shown;
};

const Parts& PartsOf(rt::MovieClip& me, PreviewState& st) {
  Parts& p = st.parts;
  const std::uint64_t epoch = me.runtime().pathsEpoch();
  if (p.self && p.epoch == epoch && p.bar_of == me.parent()) return p;
  p.epoch = epoch;
  p.bar_of = me.parent();
  p.bar = BarOf(me);
  p.bar_mc = p.bar.at(u"bar_mc");
  p.seek = p.bar.at(u"bar");
  p.lin = p.seek.at(u"bar.lin");
  p.knob = p.seek.at(u"btn");
  p.self = rt::Handle(std::static_pointer_cast<rt::MovieClip>(me.self()));
  p.pic = p.self.at(u"pic");
  p.bg = p.self.at(u"bg");
  p.tim = p.self.at(u"tim");
  st.shown.reset();  // new parts are set afresh
  return p;
}

// The time under the pointer as a release there would seek to it, or NaN
// when the pointer is not over the track.
double PointedTime(const VideoController& vc, const Parts& parts) {
  auto bar = parts.seek.clip();
  if (!bar || !bar->visible()) return std::nan("");
  const double mx = bar->xmouse(), my = bar->ymouse();
  const rt::Handle& lin = parts.lin;
  const rt::Handle& knob = parts.knob;
  const double top = lin.y() - kTrackSlack, bottom = lin.y() + std::max(lin.height(), knob.height()) + kTrackSlack;
  if (mx < 0 || mx > lin.width() || my < top || my > bottom) return std::nan("");
  const double L = vc.trackSpan();
  const double all = vc.alltime.value_or(0);
  if (!(L > 0) || !(all > 0)) return std::nan("");
  return all * std::clamp(mx - knob.width() / 2, 0.0, L) / L;
}

void Hide(rt::MovieClip& me, PreviewState& st) {
  st.shown.reset();
  if (me.visible()) me.setVisible(false);
}

void Step(rt::MovieClip& me, PreviewState& st) {
  auto vc = ControllerOf(me);
  if (!vc || st.pressed) return Hide(me, st);
  const Parts& parts = PartsOf(me, st);
  if (parts.bar_mc.currentFrame() == kMiniBarFrame) return Hide(me, st);
  Segment* sh = PlayingSegment(*vc);
  if (!sh) return Hide(me, st);
  const double t = PointedTime(*vc, parts);
  if (!std::isfinite(t)) return Hide(me, st);

  auto lay = LayoutOf(me);
  const double ph = PictureHeight(lay.get());
  if (!st.preview || st.address != sh->flvURL) {
    st.address = sh->flvURL;
    st.preview = stream::SeekPreview::Make(me.runtime(), st.address, int(kPictureWidth), int(ph));
    if (auto video = parts.pic.clip()) {
      if (auto v = video->video(u"video")) v->attachVideo(st.preview);
    }
  }
  // What is not loaded yet has no picture to show: the time alone.
  const double total = sh->ns->bytesTotal();
  const bool loaded = total > 0 && sh->ns->bytesLoaded() >= total * t / *vc->alltime;
  if (loaded) st.preview->show(t);
  // The last picture stays while the next is made, so moving does not flicker.
  const bool picture = loaded && st.preview->hasPicture();

  // Centred on the pointer, above the track, inside the stage.
  const double boxH = (picture ? ph + kBorder : 0) + kBorder + kTimeHeight;
  const double W = me.runtime().stage().width();
  const double boxW = kPictureWidth + 2 * kBorder;
  const double barX = parts.bar.x();
  const double pointerX = barX + parts.seek.x() + parts.seek.clip()->xmouse();
  const double left = std::clamp(pointerX - boxW / 2, kEdge, std::max(kEdge, W - kEdge - boxW)) - barX;
  const double top = parts.seek.y() - kGap - boxH;
  // The pointer resting and nothing new to show: the box stays as it is.
  const Shown now{t, ph, left, top, picture};
  if (st.shown == now && me.visible()) return;
  const bool sized = st.shown && st.shown->ph == ph && st.shown->picture == picture;

  if (!sized) {
    parts.pic.setWidth(kPictureWidth);
    parts.pic.setHeight(ph);
    parts.pic.setVisible(picture);
    parts.bg.setWidth(boxW);
    parts.bg.setHeight(boxH);
    parts.tim.setY(picture ? kBorder + ph + kBorder : kBorder);
  }
  if (!st.shown || st.shown->t != t) parts.tim.setMember(u"ttt", rt::Value(ClockText(t)));
  me.setX(left);
  me.setY(top);
  st.shown = now;
  if (!me.visible()) me.setVisible(true);
}

void SeekPreviewBox(rt::MovieClip& self) {
  auto weak = WeakOf(self);
  auto st = std::make_shared<PreviewState>();
  self.setVisible(false);
  if (stream::SeekPreview::switchedOff()) return;  // the benchmarks' baseline
  self.set(u"onMouseDown", Fn([weak, st] {
    st->pressed = true;
    if (auto me = weak.lock()) Hide(*me, *st);
  }));
  self.set(u"onMouseUp", Fn([st] { st->pressed = false; }));
  self.set(u"onEnterFrame", Fn([weak, st] {
    if (auto me = weak.lock()) Step(*me, *st);
  }));
}

}  // namespace

void InstallSeekPreview(rt::Natives& natives) { natives.symbolClass(u"seek_preview", &SeekPreviewBox); }

}  // namespace movra::movie
