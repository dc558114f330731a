#include "movie/overlays/overlays.h"

#include "movie/controller/video_controller.h"
#include "movie/controls/controls.h"
#include "platform/runtime/services.h"

namespace movra::movie {
namespace {

using WeakClip = std::weak_ptr<rt::MovieClip>;

void IntroFrame18(rt::MovieClip& intro) {
  intro.stop();
  auto vc = ControllerOf(intro);
  if (!vc) return;
  vc->waitplay = 1;
  if (!vc->mc_array.empty() && vc->mc_array[0]->mc) vc->mc_array[0]->mc->setVisible(true);
}

void PauseBadge(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  SetAction(self, u"onRelease", [weak] {
    auto me = weak.lock();
    if (auto vc = me ? ControllerOf(*me) : nullptr) vc->setPause(false);
  });
}

void HidePanel(rt::MovieClip& any) {
  auto root = any.root();
  rt::Handle(root).at(u"txt_mc").setVisible(false);
  rt::Handle(root).at(u"tempdi").setVisible(false);
}

// The password prompt's answer: the panel goes and the play list is asked
// for again with the typed password.
void kbtn(rt::MovieClip& panel) {
  HidePanel(panel);
  if (auto vc = ControllerOf(panel)) vc->getPlayList();
}

// The message panel: frame 1 the notice (OK hides it and the cover), frame 2
// the password prompt (OK or Enter in the field sends the password; the
// contact button opens the uploader's page). The prompt's frame stays for
// later notices.
void MessagePanel(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  auto ok = [weak] {
    auto me = weak.lock();
    if (!me) return;
    if (me->currentFrame() == 2) kbtn(*me);
    else HidePanel(*me);
  };
  self.setHidden(u"$ok", rt::Value(rt::MakeFunction(ok)));
  // Enter reaches kbtn only while the field has the keyboard.
  auto enter = rt::MakeObject();
  enter->set(u"onKeyDown", rt::Value(rt::MakeFunction([weak] {
    auto me = weak.lock();
    if (me && me->runtime().key().getCode() == 13) kbtn(*me);
  })));
  self.setHidden(u"$enter", rt::Value(enter));
}

void PanelLook(rt::MovieClip& self) {
  self.stop();
  if (auto ok = self.clip(u"okbtn")) ok->set(u"onRelease", self.get(u"$ok"));
  WeakClip weak = WeakOf(self);
  if (auto contact = self.clip(u"contact"))
    contact->set(u"onRelease", rt::Value(rt::MakeFunction([weak] {
      if (auto me = weak.lock()) rt::GetUrl(me->runtime(), UploaderPage(*me), u"_blank");
    })));
  if (auto field = self.textField(u"input")) {
    const rt::Value enter = self.get(u"$enter");
    rt::Runtime* rt = &self.runtime();
    field->set(u"onSetFocus", rt::Value(rt::MakeFunction([rt, enter] { rt->key().addListener(enter); })));
    field->set(u"onKillFocus", rt::Value(rt::MakeFunction([rt, enter] { rt->key().removeListener(enter); })));
  }
}

// Nothing shows it here; frame 1 starts, frame 2 replays and turns back.
void BigStart(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  SetAction(self, u"onRelease", [weak] {
    auto me = weak.lock();
    auto vc = me ? ControllerOf(*me) : nullptr;
    if (!vc) return;
    if (me->currentFrame() == 2) {
      vc->replayVideo();
      me->gotoAndStop(rt::Value(1));
    } else {
      vc->starVideo();
    }
  });
}

}  // namespace

void InstallOverlays(rt::Natives& natives) {
  natives.frameScript(u"intro_frame1", [](rt::MovieClip& intro) { intro.stop(); });
  natives.frameScript(u"intro_frame18", &IntroFrame18);
  natives.symbolClass(u"pause_badge", &PauseBadge);
  natives.symbolClass(u"message_panel", &MessagePanel);
  natives.frameScript(u"panel_look", &PanelLook);
  natives.symbolClass(u"big_start", &BigStart);
}

}  // namespace movra::movie
