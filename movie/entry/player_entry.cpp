/*
 * Takes the movie from its loading frames to a running player and gives the host the functions
 * that drive it. The loading scripts steer the timeline by the bytes that have arrived. The entry
 * script puts its functions on the root clip and waits, frame by frame, to run init, which creates
 * the controller and then the layout as root variables. The host's functions look those variables
 * up at each call instead of holding them, so they can be registered before init has run and
 * simply find no controller or layout until then.
 */
#include "movie/entry/player_entry.h"

#include <string>

#include "movie/controller/video_controller.h"
#include "movie/controls/controls.h"
#include "movie/layout/layout.h"
#include "movie/overlays/overlays.h"
#include "platform/runtime/external.h"
#include "platform/runtime/runtime.h"

namespace movra::movie {
namespace {

constexpr double kMinimumMovieBytes = 50;

// Domains allowed to script the movie (a build setting; none).
constexpr const char16_t* kAllowedDomains[] = {nullptr};

using WeakClip = std::weak_ptr<rt::MovieClip>;

// Appends a line to bar_mc.info, keeping the last kLogLines lines.
void Info(rt::MovieClip& root, const std::u16string& line) {
  rt::Handle bar = rt::Handle(std::static_pointer_cast<rt::MovieClip>(root.self())).at(u"bar_mc");
  // Without the bar the line is dropped, not kept for later.
  if (!bar) return;
  std::u16string log = bar.member(u"info").isString() ? bar.member(u"info").toString() : std::u16string();
  log += line;
  log += u'\n';
  std::size_t lines = 0;
  for (char16_t ch : log) lines += ch == u'\n';
  // Each line ends in a newline, so newlines count lines, and a text with a newline inside counts
  // as several. Each pass cuts through the first newline, which removes exactly the oldest line.
  while (lines > kLogLines) {
    log.erase(0, log.find(u'\n') + 1);
    --lines;
  }
  bar.setMember(u"info", rt::Value(log));
}

// Each object becomes a root variable before its own init runs, so code that init reaches can
// already find it through the root. The controller comes first: during its init the layout
// variable is still undefined.
void Init(rt::MovieClip& root) {
  rt::Runtime& rt = root.runtime();
  auto self = std::static_pointer_cast<rt::MovieClip>(root.self());
  auto vc = VideoController::Make(rt);
  root.set(u"videoController", rt::Value(vc));
  vc->init(self);
  auto lay = Layout::Make(rt);
  root.set(u"layout", rt::Value(lay));
  lay->init(self);
}

// Takes the address and an optional duration. The address, the duration and both flags are in
// place before starVideo runs. A missing duration clears alltime instead of turning into NaN.
// Without a controller the address and flags still land on the root, nothing starts, and the
// answer is true all the same.
rt::Value Playback(rt::MovieClip& root, const rt::Args& a) {
  root.set(u"flvURL", a.empty() ? rt::Value() : a[0]);
  auto vc = root.get(u"videoController").as<VideoController>();
  if (vc) {
    const rt::Value duration = a.size() > 1 ? a[1] : rt::Value();
    vc->alltime = duration.isUndefined() ? std::nullopt : std::optional<double>(duration.toNumber());
  }
  root.set(u"isAutoPlay", rt::Value(true));
  root.set(u"isFullScreen", rt::Value(false));
  if (vc) vc->starVideo();
  return rt::Value(true);
}

void Entry(rt::MovieClip& root) {
  rt::Runtime& rt = root.runtime();
  WeakClip weak = std::static_pointer_cast<rt::MovieClip>(root.self());
  // Wraps a function so that it gets the root at call time. The root itself stores some of these
  // functions, so a strong pointer in them would keep it alive through a cycle. Once the clip is
  // gone, a call returns undefined.
  auto withRoot = [weak](auto fn) {
    return rt::MakeFunction([weak, fn](const rt::Args& a) -> rt::Value {
      auto r = weak.lock();
      return r ? fn(*r, a) : rt::Value();
    });
  };
  // 1
  root.set(u"init", rt::Value(withRoot([](rt::MovieClip& r, const rt::Args&) {
    Init(r);
    return rt::Value();
  })));
  root.set(u"info", rt::Value(withRoot([](rt::MovieClip& r, const rt::Args& a) {
    Info(r, a.empty() ? u"undefined" : a[0].toString());
    return rt::Value();
  })));
  auto playback = withRoot(&Playback);
  auto toggle = withRoot([](rt::MovieClip& r, const rt::Args&) {
    if (auto lay = r.get(u"layout").as<Layout>()) lay->getCanFull9();
    return rt::Value();
  });
  // The desktop host's: go on where the file was left, and where it is now.
  auto resume = withRoot([](rt::MovieClip& r, const rt::Args& a) {
    if (auto vc = r.get(u"videoController").as<VideoController>(); vc && !a.empty()) vc->resumeAt(a[0].toNumber());
    return rt::Value();
  });
  auto position = withRoot([](rt::MovieClip& r, const rt::Args&) {
    auto vc = r.get(u"videoController").as<VideoController>();
    const std::optional<double> at = vc ? vc->position() : std::nullopt;
    // Undefined means that no position is known, which keeps it apart from a real position of 0.
    return at ? rt::Value(*at) : rt::Value();
  });
  // The desktop's media controls (media keys and the like), each through
  // the control it stands for. Pause: 1 pauses, 0 plays, none toggles; a
  // play at the end replays, as a click on the replay look does.
  auto pause = withRoot([](rt::MovieClip& r, const rt::Args& a) {
    auto vc = r.get(u"videoController").as<VideoController>();
    if (!vc) return rt::Value();
    const bool ended = !vc->isplaying && vc->endflag == 1;
    // A finished video counts as paused. At the end, a call with no argument gives paused true and
    // pausing false, so it replays, while a call with 1 matches the state and changes nothing.
    const bool paused = ended || vc->pauseflag == 1;
    const bool pausing = a.empty() ? !paused : a[0].toNumber() != 0;
    if (pausing == paused) return rt::Value();
    if (ended) vc->replayVideo();
    else vc->setPause(pausing);
    return rt::Value();
  });
  // 1 when the seek began, 0 when the movie could not take it now.
  auto seekBy = withRoot([](rt::MovieClip& r, const rt::Args& a) {
    auto vc = r.get(u"videoController").as<VideoController>();
    return rt::Value(vc && !a.empty() && vc->seekBy(a[0].toNumber()) ? 1 : 0);
  });
  auto volume = withRoot([](rt::MovieClip& r, const rt::Args&) {
    auto vc = r.get(u"videoController").as<VideoController>();
    return vc ? rt::Value(vc->Volume) : rt::Value();
  });
  // ChangeVolume takes a step, so the target is passed as its distance from the current volume;
  // this way clamping, sliders and storing are shared with the keys. At volume 30, a request for
  // 80 is a step of 50, and one for 150 is a step of 120 that ends clamped at 100.
  auto setVolume = withRoot([](rt::MovieClip& r, const rt::Args& a) {
    if (auto vc = r.get(u"videoController").as<VideoController>(); vc && !a.empty())
      ChangeVolume(r, a[0].toNumber() - vc->Volume);
    return rt::Value();
  });
  root.set(u"Playback", rt::Value(playback));
  root.set(u"ToggleFullScreenMode", rt::Value(toggle));
  // 2-3
  for (const char16_t* domain : kAllowedDomains)
    if (domain) rt.allowDomain(domain);
  rt.stage().setAlign(u"TL");
  rt.stage().setScaleMode(u"noScale");
  rt.stage().setShowMenu(false);
  // 4: wait until the whole movie is there, then init
  root.set(u"onEnterFrame", rt::Value(withRoot([](rt::MovieClip& r, const rt::Args&) {
    if (r.getBytesLoaded() >= r.getBytesTotal()) {
      // The handler is removed before init is called, so later frames cannot run init a second
      // time and replace the controller and layout.
      r.remove(u"onEnterFrame");
      r.call(u"init");
    }
    return rt::Value();
  })));
  // 5-8
  root.set(u"videoController", rt::Value());
  root.set(u"layout", rt::Value());
  rt::Handle(std::static_pointer_cast<rt::MovieClip>(root.self())).at(u"bar_mc").setMember(u"info", rt::Value(u""));
  root.stop();
  WatchKeyPresses(root);
  // The listeners of an earlier entry are removed first, so if this script runs again a key press
  // still moves the volume or the seek bar once.
  WatchDesktopInput(root);
  rt.externalInterface().addCallback(u"ToggleFullScreenMode", nullptr, rt::Value(toggle));
  rt.externalInterface().addCallback(u"Playback", nullptr, rt::Value(playback));
  rt.externalInterface().addCallback(u"ResumeAt", nullptr, rt::Value(resume));
  rt.externalInterface().addCallback(u"GetPosition", nullptr, rt::Value(position));
  rt.externalInterface().addCallback(u"Pause", nullptr, rt::Value(pause));
  rt.externalInterface().addCallback(u"SeekBy", nullptr, rt::Value(seekBy));
  rt.externalInterface().addCallback(u"GetVolume", nullptr, rt::Value(volume));
  rt.externalInterface().addCallback(u"SetVolume", nullptr, rt::Value(setVolume));
}

}  // namespace

// Only registers the scripts by name; they run when the timeline reaches the frames that use them.
void InstallPlayerEntry(rt::Runtime& rt) {
  rt.natives().frameScript(u"root_loading", [](rt::MovieClip& root) {
    // The size test matters while the total is still 0: 0 of 0 bytes would pass as fully loaded,
    // but 0 is not above the minimum, so the jump waits.
    if (root.getBytesLoaded() >= root.getBytesTotal() && root.getBytesTotal() > kMinimumMovieBytes)
      root.gotoAndPlay(rt::Value(3));
  });
  rt.natives().frameScript(u"root_loop", [](rt::MovieClip& root) { root.gotoAndPlay(rt::Value(1)); });
  rt.natives().frameScript(u"root_entry", &Entry);
  rt.natives().frameScript(u"stop", [](rt::MovieClip& clip) { clip.stop(); });
  InstallControls(rt.natives());
  InstallOverlays(rt.natives());
}

}  // namespace movra::movie
