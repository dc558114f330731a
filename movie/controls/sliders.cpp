// The volume sliders (the bar's horizontal one and the mini bar's vertical
// pop-up), the mini speaker that opens the pop-up, the brightness panel and
// the logo link. Both sliders always show the same volume; a drag while
// muted restores sound, and the release stores it. Script thread only.
#include <algorithm>
#include <cmath>

#include "movie/controller/video_controller.h"
#include "movie/controls/controls.h"
#include "platform/runtime/services.h"
#include "platform/text/utf.h"

// MOVRA_STATS_SERVICE, MOVRA_HOME_PAGE and MOVRA_UPLOADER_PAGE are build settings.

namespace movra::movie {
namespace {

constexpr double kVerticalTrack = 39;  // the pop-up knob's travel: y -39 .. 0
constexpr double kKnobWidth = 8;

rt::Value Fn(std::function<void()> f) { return rt::Value(rt::MakeFunction(std::move(f))); }

// A press on a knob: a muted player shows the sound-on look at once.
void UnmuteLook(rt::Handle bar) {
  if (bar.at(u"sound_mc").currentFrame() == 2) bar.at(u"sound_mc").gotoAndStop(rt::Value(1));
}

// The release of a drag stores the volume, not muted.
void StoreVolume(rt::MovieClip& slider) {
  if (int f = slider.get(u"flag").toInt(); f != 1 && f != 2) return;
  if (auto vc = ControllerOf(slider)) {
    vc->noVolume = 0;
    StoreVolumeSetting(*vc, vc->Volume, 0);
  }
  slider.set(u"flag", rt::Value(0));
}

void SetFlagOnPress(rt::MovieClip& self, std::u16string_view part) {
  auto weak = WeakOf(self);
  if (auto c = self.clip(part))
    c->set(u"onPress", Fn([weak] {
      if (auto me = weak.lock()) me->set(u"flag", rt::Value(1));
    }));
}

// The knob's place along the slider while dragged: under the pointer less
// 3 (mode 1), or moved as far as the pointer since the grab (mode 2).
double Dragged(const rt::MovieClip& me, int flag, bool vertical) {
  const double pointer = vertical ? me.ymouse() : me.xmouse();
  if (flag == 1) return pointer - 3;
  return me.get(vertical ? u"yyy2" : u"xxx2").toNumber() + (pointer - me.get(vertical ? u"yyy1" : u"xxx1").toNumber());
}

// One step of a drag (each frame event while the knob is held): the knob,
// the volume, the other knob, the level icon and the sound follow.
void DragStep(rt::MovieClip& me, bool vertical) {
  // Runs every frame: the root lookup waits until a drag is on.
  const int flag = me.get(u"flag").toInt();
  if (flag != 1 && flag != 2) return;
  auto vc = ControllerOf(me);
  if (!vc) return;
  rt::Handle self(std::static_pointer_cast<rt::MovieClip>(me.self()));
  if (vertical) {
    const double y = std::clamp(Dragged(me, flag, true), -kVerticalTrack, 0.0);
    self.at(u"mc").setY(y);
    vc->Volume = -y / kVerticalTrack * 100;
  } else {
    const double span = self.at(u"di").width() - kKnobWidth;
    const double x = std::clamp(Dragged(me, flag, false), 0.0, span);
    self.at(u"mc").setX(x);
    vc->Volume = x / span * 100;
  }
  ShowVolume(*vc, BarOf(me));
}

// What both sliders share: a press on the track sets mode 1, a press on
// the knob mode 2 from where it was grabbed (xxx1/xxx2 or yyy1/yyy2), any
// mouse-up ends a drag and stores it. A press and release within one frame
// takes one step first, so a quick tap while muted does not store silence
// as the volume.
void SliderPresses(rt::MovieClip& self, bool vertical) {
  auto weak = WeakOf(self);
  self.set(u"flag", rt::Value(0));
  SetFlagOnPress(self, u"di");
  if (auto knob = self.clip(u"mc"))
    knob->set(u"onPress", Fn([weak, vertical] {
      auto me = weak.lock();
      if (!me) return;
      UnmuteLook(BarOf(*me));
      me->set(u"flag", rt::Value(2));
      rt::Handle k = rt::Handle(me).at(u"mc");
      me->set(vertical ? u"yyy1" : u"xxx1", rt::Value(vertical ? me->ymouse() : me->xmouse()));
      me->set(vertical ? u"yyy2" : u"xxx2", rt::Value(vertical ? k.y() : k.x()));
    }));
  self.set(u"onMouseUp", Fn([weak, vertical] {
    auto me = weak.lock();
    if (!me) return;
    if (me->visible()) DragStep(*me, vertical);
    StoreVolume(*me);
  }));
}

void HorizontalSlider(rt::MovieClip& self) {
  auto weak = WeakOf(self);
  SliderPresses(self, false);
  self.set(u"onEnterFrame", Fn([weak] {
    if (auto me = weak.lock()) DragStep(*me, false);
  }));
}

void VerticalSlider(rt::MovieClip& self) {
  auto weak = WeakOf(self);
  SliderPresses(self, true);
  SetFlagOnPress(self, u"low");  // a press there and an upward drag start from silence
  self.set(u"onEnterFrame", Fn([weak] {
    auto me = weak.lock();
    if (!me || !me->visible()) return;
    DragStep(*me, true);
    if (!me->contentBounds().contains(me->xmouse(), me->ymouse())) me->setVisible(false);
  }));
}

void MiniSpeaker(rt::MovieClip& self) {
  auto weak = WeakOf(self);
  SetAction(self, u"onRollOver", [weak] {
    if (auto me = weak.lock()) BarOf(*me).at(u"sound_bar1").setVisible(true);
  });
}

void LightButton(rt::MovieClip& self) {
  auto weak = WeakOf(self);
  SetAction(self, u"onRelease", [weak] {
    if (auto me = weak.lock()) me->gotoAndStop(rt::Value(me->currentFrame() == 1 ? 2 : 1));
  });
  // A press anywhere else closes the open panel.
  self.set(u"onMouseDown", Fn([weak] {
    auto me = weak.lock();
    if (me && me->currentFrame() == 2 && !me->contentBounds().contains(me->xmouse(), me->ymouse()))
      me->gotoAndStop(rt::Value(1));
  }));
}

constexpr double kLightTop = -40, kLightBottom = -4;

// The knob follows the pointer; lightnum is 0 at the bottom, 128 at the top.
void LightFromPointer(rt::MovieClip& panel, VideoController& vc) {
  const double y = std::clamp(panel.ymouse(), kLightTop, kLightBottom);
  rt::Handle(std::static_pointer_cast<rt::MovieClip>(panel.self())).at(u"mc").setY(y);
  vc.lightnum = static_cast<int>(-128 * (y + 4) / 36);
}

void LightPanel(rt::MovieClip& self) {
  auto weak = WeakOf(self);
  self.set(u"an", rt::Value(0));
  self.set(u"ttt", rt::Value(0));
  auto vc = ControllerOf(self);
  rt::Handle(std::static_pointer_cast<rt::MovieClip>(self.self()))
      .at(u"mc")
      .setY(kLightBottom - (vc ? vc->lightnum : 0) / 128.0 * 36);
  if (auto knob = self.clip(u"mc")) {
    knob->set(u"onPress", Fn([weak] {
      if (auto me = weak.lock()) me->set(u"an", rt::Value(1));
    }));
    knob->set(u"onRelease", Fn([weak] {
      if (auto me = weak.lock()) me->set(u"an", rt::Value(0));
    }));
  }
  if (auto track = self.clip(u"bar"))
    track->set(u"onPress", Fn([weak] {
      auto me = weak.lock();
      auto c = me ? ControllerOf(*me) : nullptr;
      if (!c) return;
      LightFromPointer(*me, *c);
      c->setcolor();
    }));
  self.set(u"onEnterFrame", Fn([weak] {
    auto me = weak.lock();
    if (!me || me->get(u"an").toInt() != 1) return;
    auto c = ControllerOf(*me);
    if (!c) return;
    LightFromPointer(*me, *c);
    const int ttt = me->get(u"ttt").toInt() + 1;
    me->set(u"ttt", rt::Value(ttt));
    if (ttt > 2) c->setcolor();
  }));
  // While dragging, the picture changes only once the pointer has rested.
  self.set(u"onMouseMove", Fn([weak] {
    if (auto me = weak.lock()) me->set(u"ttt", rt::Value(0));
  }));
  self.set(u"onMouseUp", Fn([weak] {
    auto me = weak.lock();
    if (!me) return;
    if (auto c = ControllerOf(*me)) c->setcolor();
    me->set(u"an", rt::Value(0));
  }));
}

void LogoLink(rt::MovieClip& self) {
  auto weak = WeakOf(self);
  SetAction(self, u"onRelease", [weak] {
    if (auto me = weak.lock()) rt::GetUrl(me->runtime(), LogoLinkAddress(*me), u"_blank");
  });
}

}  // namespace

// Steps 3 to 6 of a drag: both knobs and the level icon follow the volume,
// a muted player gets its sound back.
void ShowVolume(VideoController& vc, rt::Handle bar) {
  rt::Handle knob = bar.at(u"sound_bar.mc");
  knob.setX(vc.Volume / 100 * (bar.at(u"sound_bar.di").width() - knob.width()));
  bar.at(u"sound_bar1.mc").setY(-(vc.Volume / 100) * kVerticalTrack);
  bar.at(u"sound_mc.mc").gotoAndStop(rt::Value(5 - rt::Round(4 * vc.Volume / 100)));
  if (bar.at(u"sound_mc").currentFrame() == 2) {
    vc.noVolume = 0;
    bar.at(u"sound_mc").gotoAndStop(rt::Value(1));
  }
  if (vc.sound) vc.sound->setVolume(vc.Volume);
}

std::u16string LogoLinkAddress(const rt::MovieClip& any) {
  auto root = any.root();
  const rt::Value bd = root ? root->get(u"bd") : rt::Value();
  const rt::Value emb = root ? root->get(u"embedid") : rt::Value();
  return text::ToUtf16(MOVRA_STATS_SERVICE) + u"/go.gif?t=3&a=1&bd=" +
         (bd.isUndefined() ? std::u16string(u"-1") : bd.toString()) + u"&emb=" + emb.toString() + u"&url=" +
         text::ToUtf16(MOVRA_HOME_PAGE);
}

std::u16string UploaderPage(const rt::MovieClip& any) {
  auto root = any.root();
  return text::ToUtf16(MOVRA_UPLOADER_PAGE) + (root ? root->get(u"nameid").toString() : u"undefined");
}

void InstallSliders(rt::Natives& natives) {
  natives.symbolClass(u"volume_slider", &HorizontalSlider);
  natives.symbolClass(u"volume_popup", &VerticalSlider);
  natives.symbolClass(u"mini_speaker", &MiniSpeaker);
  natives.symbolClass(u"light_button", &LightButton);
  natives.symbolClass(u"light_panel", &LightPanel);
  natives.symbolClass(u"logo_link", &LogoLink);
}

}  // namespace movra::movie
