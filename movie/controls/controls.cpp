/*
 * Gives the player's buttons their behaviour and passes clicks and the Space key on to the
 * VideoController and the Layout, both looked up through root variables at the moment of use. A
 * control's current frame is its state, and for the click area and play buttons it also selects
 * the action. Most controls store their actions under hidden names, and the frame script BindLook
 * copies them to the inner btn of the look being entered, so actions must be stored before that
 * script runs. The Space handlers share one value on the root, which the listener from
 * WatchKeyPresses has to clear after each press.
 */
#include "movie/controls/controls.h"

#include "movie/controller/video_controller.h"
#include "movie/layout/layout.h"
#include "platform/runtime/external.h"

namespace movra::movie {
namespace {

constexpr int kDoubleClickMs = 300;
constexpr int kSpace = 32;

using WeakClip = std::weak_ptr<rt::MovieClip>;

// BindLook copies only these events; an action stored for another one would not reach the button.
constexpr const char16_t* kLookEvents[] = {u"onPress", u"onRelease", u"onReleaseOutside", u"onRollOver"};

// The action must not sit on the control under its real name: a clip with its own onRelease takes
// the mouse itself and its inner button gets no events. "onPress" is kept as "$look_onPress".
std::u16string Hidden(std::u16string_view event) { return u"$look_" + std::u16string(event); }

// What a click on a look does: 1 start, 2 pause, 3 resume, 4 replay, 0 nothing.
int ActionOfFrame(int frame) {
  // Frames and actions part ways at replay, which is frame 6 but action 4. OnSpace depends on this
  // numbering to leave replay out.
  switch (frame) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 6: return 4;
    default: return 0;
  }
}

void Perform(VideoController& vc, int action) {
  switch (action) {
    case 1: vc.starVideo(); break;
    case 2: vc.setPause(true); break;
    case 3: vc.setPause(false); break;
    case 4: vc.replayVideo(); break;
    default: break;
  }
}

// One Space press reaches the click area and the play buttons; each asks
// for the change the look had when the key went down, so the first
// handler's change of look does not turn the next one's into its opposite.
// The press's action is kept on the root until the key listener, which runs
// after every button has had the press, forgets it.
constexpr const char16_t* kSpaceAction = u"$spaceAction";

// If the click area pauses in look 2 and the play button changes to look 3, that button still gets
// 2 and asks for pause again instead of resuming. An action of 0 is kept too, so the first control
// asked decides for the whole press.
int SpaceAction(rt::MovieClip& self) {
  auto root = self.root();
  if (!root) return 0;
  const rt::Value kept = root->get(kSpaceAction);
  if (kept.isNumber()) return kept.toInt();
  const int action = ActionOfFrame(self.currentFrame());
  root->setHidden(kSpaceAction, rt::Value(action));
  return action;
}

// upToFrame is compared with the action, not the frame: 3 allows start, pause and resume but not
// replay, and 1 allows start only.
void OnSpace(rt::MovieClip& self, int upToFrame) {
  WeakClip weak = WeakOf(self);
  self.onKeyPress(kSpace, [weak, upToFrame] {
    auto me = weak.lock();
    if (!me) return;
    const int action = SpaceAction(*me);
    auto vc = ControllerOf(*me);
    if (vc && action >= 1 && action <= upToFrame) Perform(*vc, action);
  });
}

// A single click waits until it can no longer be the first half of a double click. A release at
// 1000 ms is performed on the first frame after 1300; a second release at 1200 switches full
// screen instead. downtime1 is the time of the waiting click, or -1 for none.
void ClickArea(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  self.set(u"downtime1", rt::Value(-1));
  self.set(u"funn", rt::Value(0));
  self.set(u"useHandCursor", rt::Value(false));
  self.set(u"onRelease", rt::Value(rt::MakeFunction([weak] {
    auto me = weak.lock();
    if (!me) return;
    const double now = me->runtime().getTimer();
    const double last = me->get(u"downtime1").toNumber();
    const int action = ActionOfFrame(me->currentFrame());
    // A release on a look without an action leaves downtime1 alone, so it neither starts nor
    // completes a double click.
    if (!action) return;
    if (last != -1 && now - last < kDoubleClickMs) {
      if (auto lay = LayoutOf(*me)) lay->getCanFull9();
      me->set(u"downtime1", rt::Value(-1));
    } else {
      me->set(u"downtime1", rt::Value(now));
    }
    // The action is fixed at the click, so a change of look during the wait does not alter it.
    me->set(u"funn", rt::Value(action));
  })));
  self.set(u"onEnterFrame", rt::Value(rt::MakeFunction([weak] {
    auto me = weak.lock();
    if (!me) return;
    const double last = me->get(u"downtime1").toNumber();
    if (last == -1 || me->runtime().getTimer() - last <= kDoubleClickMs) return;
    // Cleared before the action runs, so one click is performed once.
    me->set(u"downtime1", rt::Value(-1));
    if (auto vc = ControllerOf(*me)) Perform(*vc, me->get(u"funn").toInt());
  })));
  OnSpace(self, 3);
}

// Unlike the click area, a play button acts on release without waiting, by the look it shows at
// that moment.
void PlayButton(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  SetAction(self, u"onRelease", [weak] {
    auto me = weak.lock();
    auto vc = me ? ControllerOf(*me) : nullptr;
    if (vc) Perform(*vc, ActionOfFrame(me->currentFrame()));
  });
  // The mini button takes Space only as a start button.
  OnSpace(self, self.name() == u"start1_mc" ? 1 : 3);
}

// The flag is 1 while the button is down, and the shown stream is paused for that time. The
// release outside is handled like a normal one; otherwise sliding off the button would leave the
// flag set.
void HoldButton(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  const bool forward = self.name() == u"speed_mc";
  auto hold = [weak, forward](bool on) {
    return [weak, forward, on] {
      auto me = weak.lock();
      auto vc = me ? ControllerOf(*me) : nullptr;
      if (!vc || me->currentFrame() == me->frameOfLabel(u"kkk")) return;
      (forward ? vc->speedflag : vc->backflag) = on ? 1 : 0;
      Segment* c = vc->shown();
      if (!c || !c->ns) return;
      // Letting go resumes the stream only if the video was not paused already, so holding the
      // button does not undo a pause.
      if (on) c->ns->pause(true);
      else if (vc->pauseflag != 1) c->ns->pause(false);
    };
  };
  SetAction(self, u"onPress", hold(true));
  SetAction(self, u"onRelease", hold(false));
  SetAction(self, u"onReleaseOutside", hold(false));
}

void FullButton(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  SetAction(self, u"onRelease", [weak] {
    auto me = weak.lock();
    if (!me) return;
    auto root = me->root();
    // In the "index" window type the closing button does nothing, while the other full-screen
    // button still works.
    if (me->name() == u"closeFull_mc" && root && root->get(u"winType").toString() == u"index") return;
    if (auto lay = LayoutOf(*me)) lay->getCanFull9();
  });
}

void SizeButton(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  const std::u16string& name = self.name();
  // The size mode is the last digit of a four-character name, if it is 0 to 3; any other name
  // gives 2.
  const int ii = name.size() == 4 && name[3] >= u'0' && name[3] <= u'3' ? name[3] - u'0' : 2;
  self.set(u"ii", rt::Value(ii));
  if (self.currentFrame() != 3) self.gotoAndStop(rt::Value(1));
  SetAction(self, u"onRelease", [weak, ii] {
    auto me = weak.lock();
    auto lay = me ? LayoutOf(*me) : nullptr;
    if (!lay || me->currentFrame() != 1) return;
    lay->show_type = ii;
    lay->wacthstag();
    // The whole group, this button included, goes back to frame 1 before this one takes frame 2,
    // so one button is marked as chosen. Buttons on frame 3 are left as they are.
    if (auto group = me->parent())
      for (const auto& [depth, child] : group->children())
        if (auto btn = std::dynamic_pointer_cast<rt::MovieClip>(child); btn && btn->currentFrame() != 3)
          btn->gotoAndStop(rt::Value(1));
    me->gotoAndStop(rt::Value(2));
  });
}

// Mute and restore (on press); both write the settings and flush at once.
void MuteButton(rt::MovieClip& self) {
  WeakClip weak = WeakOf(self);
  SetAction(self, u"onPress", [weak] {
    if (auto me = weak.lock()) ToggleMute(*me);
  });
}

// The background of the bar and of the pop-ups: a button without actions
// and without the hand, so clicks on it stop there.
void Blocker(rt::MovieClip& self) { self.setUseHandCursor(false); }

}  // namespace

// Frame 1 means the sound is on. Muting saves the level in Volume1 before setting Volume to 0, and
// the next press restores it from there.
void ToggleMute(rt::MovieClip& me) {
  auto vc = ControllerOf(me);
  if (!vc || !vc->sound) return;
  rt::Handle bar = BarOf(me);
  rt::Handle knob = bar.at(u"sound_bar.mc");
  const double span = bar.at(u"sound_bar.di").width() - knob.width();
  if (me.currentFrame() == 1) {
    vc->Volume1 = vc->Volume;
    vc->Volume = 0;
    vc->sound->setVolume(0);
    bar.at(u"sound_mc.mc").gotoAndStop(rt::Value(5));
    knob.setX(0);
    bar.at(u"sound_bar1.mc").setY(0);
    // The stored volume is the level to come back to, not 0; the mute itself is stored in
    // noVolume.
    StoreVolumeSetting(*vc, vc->Volume1, 1);
    vc->noVolume = 1;
    me.gotoAndStop(rt::Value(2));
  } else {
    vc->Volume = vc->Volume1;
    vc->sound->setVolume(vc->Volume);
    // Maps the volume to five frames, loudest first: 100 gives frame 1, 50 gives 3 and 0 gives 5.
    bar.at(u"sound_mc.mc").gotoAndStop(rt::Value(5 - rt::Round(4 * vc->Volume / 100)));
    // With a span of 60, volume 50 puts the knob at 30. The vertical slider runs upwards, so the
    // same volume gives it a y of -19.5.
    knob.setX(vc->Volume / 100 * span);
    bar.at(u"sound_bar1.mc").setY(-(vc->Volume / 100) * 39);
    vc->noVolume = 0;
    StoreVolumeSetting(*vc, vc->Volume, 0);
    me.gotoAndStop(rt::Value(1));
  }
  if (auto root = me.root()) root->call(u"info", {rt::Value(vc->Volume)});
}

// The stored level is the argument, but the level reported is vc.Volume, so callers must update
// that field first. Without a settings store nothing is saved or reported.
void StoreVolumeSetting(VideoController& vc, double volume, int noVolume) {
  if (!vc.so) return;
  vc.so->data()->set(u"Volume", rt::Value(volume));
  vc.so->data()->set(u"noVolume", rt::Value(noVolume));
  vc.so->flush();
  // The desktop's media controls show the volume heard (0 while muted).
  vc.runtime().externalInterface().call(u"ReportVolume", {rt::Value(vc.Volume)});
}

// A control without a parent gives an empty handle, and steps made through it do nothing.
rt::Handle BarOf(const rt::MovieClip& control) {
  auto bar = control.parent();
  return rt::Handle(bar ? std::static_pointer_cast<rt::MovieClip>(bar->self()) : nullptr);
}

// Handlers are stored on the very clip they act on, so a strong pointer in them would keep the
// clip alive.
WeakClip WeakOf(rt::MovieClip& c) { return std::static_pointer_cast<rt::MovieClip>(c.self()); }

// Only stores the action; it takes effect when BindLook next runs for the control.
void SetAction(rt::MovieClip& control, std::u16string_view event, std::function<void()> fn) {
  control.setHidden(Hidden(event), rt::Value(rt::MakeFunction(std::move(fn))));
}

// Runs when a look's frame is entered. stop() holds the control on that look, and the stored
// actions are copied to the btn found there.
void BindLook(rt::MovieClip& control) {
  control.stop();
  auto btn = control.clip(u"btn");
  if (!btn || !btn->isButtonSymbol()) return;
  for (const char16_t* event : kLookEvents)
    if (rt::Value fn = control.get(Hidden(event)); fn.isFunction()) btn->set(event, fn);
}

// The previous listener is removed first, so calling this again for the same root leaves one in
// place. Any key going down clears the kept action, not just Space.
void WatchKeyPresses(rt::MovieClip& root) {
  rt::Runtime& rt = root.runtime();
  if (auto old = root.get(u"$keyListener"); old.isObject()) rt.key().removeListener(old);
  WeakClip weak = WeakOf(root);
  auto listener = rt::MakeObject();
  listener->set(u"onKeyDown", rt::Value(rt::MakeFunction([weak] {
    if (auto r = weak.lock()) r->setHidden(kSpaceAction, rt::Value());
  })));
  rt.key().addListener(rt::Value(listener));
  root.setHidden(u"$keyListener", rt::Value(listener));
}

// Looked up on each use and not cached, because every load of the movie puts a new controller in
// the root variable. Null without a root or a controller.
std::shared_ptr<VideoController> ControllerOf(const rt::MovieClip& any) {
  auto root = any.root();
  return root ? root->get(u"videoController").as<VideoController>() : nullptr;
}

std::shared_ptr<Layout> LayoutOf(const rt::MovieClip& any) {
  auto root = any.root();
  return root ? root->get(u"layout").as<Layout>() : nullptr;
}

void InstallControls(rt::Natives& natives) {
  natives.symbolClass(u"click_area", &ClickArea);
  natives.symbolClass(u"play_button", &PlayButton);
  natives.symbolClass(u"hold_button", &HoldButton);
  natives.symbolClass(u"full_button", &FullButton);
  natives.symbolClass(u"close_full", &FullButton);
  natives.symbolClass(u"size_button", &SizeButton);
  natives.symbolClass(u"mute_button", &MuteButton);
  natives.symbolClass(u"blocker", &Blocker);
  natives.frameScript(u"look", &BindLook);
  InstallSliders(natives);
  InstallSeekPreview(natives);
}

}  // namespace movra::movie
