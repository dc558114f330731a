#include "movie/overlays/overlays.h"

#include "movie/controller/video_controller.h"
#include "movie/controls/controls.h"

namespace movra::movie {
namespace {

using WeakClip = std::weak_ptr<rt::MovieClip>;

WeakClip WeakOf(rt::MovieClip& c) { return std::static_pointer_cast<rt::MovieClip>(c.self()); }

void IntroFrame18(rt::MovieClip& intro) {
  intro.stop();
  auto vc = ControllerOf(intro);
  if (!vc) return;
  vc->waitplay = 1;
  if (!vc->mc_array.empty() && vc->mc_array[0]->mc) vc->mc_array[0]->mc->setVisible(true);
}

void PauseBadge(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  self.set(u"onRelease", rt::Value(rt::MakeFunction([weak] {
    auto me = weak.lock();
    if (auto vc = me ? ControllerOf(*me) : nullptr) vc->setPause(false);
  })));
}

// The notice's OK (and the password prompt's, whose play-list request the
// desktop never makes): the panel and the cover go.
void NoticeOk(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  self.set(u"onRelease", rt::Value(rt::MakeFunction([weak] {
    auto me = weak.lock();
    auto root = me ? me->root() : nullptr;
    if (!root) return;
    rt::Handle(root).at(u"txt_mc").setVisible(false);
    rt::Handle(root).at(u"tempdi").setVisible(false);
  })));
}

}  // namespace

void InstallOverlays(rt::Natives& natives) {
  natives.frameScript(u"intro_frame1", [](rt::MovieClip& intro) { intro.stop(); });
  natives.frameScript(u"intro_frame18", &IntroFrame18);
  natives.symbolClass(u"pause_badge", &PauseBadge);
  natives.symbolClass(u"notice_ok", &NoticeOk);
}

}  // namespace movra::movie
