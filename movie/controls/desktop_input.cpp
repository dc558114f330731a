// What a desktop player's keys and wheel do, each through a control's own
// path: Left and Right step the seek bar by 5 s, Up and Down and the wheel
// move the volume slider (stored as a drag's release stores it), M presses
// the mute button. Keys typed into a text field stay there. Script thread only.
#include <algorithm>
#include <cmath>

#include "movie/controller/video_controller.h"
#include "movie/controls/controls.h"

namespace movra::movie {
namespace {

constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kM = 77;
constexpr int kControl = 17, kAlt = 18;

using WeakClip = std::weak_ptr<rt::MovieClip>;

void OnKey(rt::MovieClip& root) {
  rt::Runtime& rt = root.runtime();
  if (rt.focus() != nullptr || rt.key().isDown(kControl) || rt.key().isDown(kAlt)) return;
  auto vc = ControllerOf(root);
  if (!vc) return;
  switch (rt.key().getCode()) {
    case kLeft: vc->seekBy(-kKeySeekSeconds); break;
    case kRight: vc->seekBy(kKeySeekSeconds); break;
    case kUp: ChangeVolume(root, kKeyVolumeStep); break;
    case kDown: ChangeVolume(root, -kKeyVolumeStep); break;
    case kM:
      if (auto button = rt::Handle(WeakOf(root).lock()).at(u"bar_mc.sound_mc").clip()) ToggleMute(*button);
      break;
    default: break;
  }
}

}  // namespace

void ChangeVolume(rt::MovieClip& any, double delta) {
  auto vc = ControllerOf(any);
  auto root = any.root();
  if (!vc || !vc->sound || !root || !std::isfinite(delta)) return;
  vc->Volume = std::clamp(vc->Volume + delta, 0.0, 100.0);
  ShowVolume(*vc, rt::Handle(root).at(u"bar_mc"));
  vc->noVolume = 0;
  StoreVolumeSetting(*vc, vc->Volume, 0);
}

void WatchDesktopInput(rt::MovieClip& root) {
  rt::Runtime& rt = root.runtime();
  if (auto old = root.get(u"$desktopKeys"); old.isObject()) rt.key().removeListener(old);
  if (auto old = root.get(u"$desktopWheel"); old.isObject()) rt.mouse().removeListener(old);
  WeakClip weak = WeakOf(root);
  auto keys = rt::MakeObject();
  keys->set(u"onKeyDown", rt::Value(rt::MakeFunction([weak] {
    if (auto r = weak.lock()) OnKey(*r);
  })));
  rt.key().addListener(rt::Value(keys));
  root.setHidden(u"$desktopKeys", rt::Value(keys));
  auto wheel = rt::MakeObject();
  wheel->set(u"onMouseWheel", rt::Value(rt::MakeFunction([weak](const rt::Args& a) {
    if (auto r = weak.lock(); r && !a.empty()) ChangeVolume(*r, kWheelVolumeStep * a[0].toNumber());
    return rt::Value();
  })));
  rt.mouse().addListener(rt::Value(wheel));
  root.setHidden(u"$desktopWheel", rt::Value(wheel));
}

}  // namespace movra::movie
