#include "movie/entry/player_entry.h"

#include <memory>

#include "platform/runtime/external.h"
#include "platform/runtime/runtime.h"

namespace movra::movie {
namespace {

constexpr double kFramesPerSecond = 25;

// The state of one load of the movie.
struct Player {
  bool ready = false;
  bool fullScreen = false;
  double duration = 0;
  int framesPlayed = -1;  // -1: no file playing
};

std::u16string FileNameOf(const std::u16string& path) {
  const auto slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

void ShowStatus(rt::MovieClip& root, const std::u16string& text) {
  if (auto field = root.textField(u"status")) field->setText(text);
}

// Per frame: plays the file's duration, then reports the end.
void Advance(rt::Runtime& rt, Player& p) {
  if (p.framesPlayed < 0) return;
  if (p.framesPlayed++ == 0) rt.externalInterface().call(u"ReportStatus", {rt::Value(2)});
  if (p.framesPlayed / kFramesPerSecond >= p.duration) {
    p.framesPlayed = -1;
    rt.externalInterface().call(u"ReportStatus", {rt::Value(1)});
  }
}

void Entry(rt::MovieClip& root) {
  rt::Runtime& rt = root.runtime();
  auto player = std::make_shared<Player>();
  rt.stage().setAlign(u"TL");
  rt.stage().setScaleMode(u"noScale");
  rt.stage().setShowMenu(false);
  root.stop();
  auto self = std::static_pointer_cast<rt::MovieClip>(root.shared_from_this());
  std::weak_ptr<rt::MovieClip> weak = self;
  root.on(u"onEnterFrame", [&rt, player, weak] {
    auto clip = weak.lock();
    if (!clip) return;
    if (!player->ready && clip->getBytesLoaded() >= clip->getBytesTotal()) {
      player->ready = true;
      rt.externalInterface().call(u"initFlashInstance");
      return;
    }
    Advance(rt, *player);
  });
  rt.externalInterface().addCallback(u"ToggleFullScreenMode", nullptr, rt::MakeFunction([&rt, player] {
    if (!player->ready) return;
    player->fullScreen = !player->fullScreen;
    rt.externalInterface().call(u"ToggleFullScreenMode");
  }));
  rt.externalInterface().addCallback(
      u"Playback", nullptr, rt::MakeFunction([player, weak](const rt::Args& a) {
        auto clip = weak.lock();
        const std::u16string path = a.empty() ? std::u16string() : a[0].toString();
        if (clip) {
          clip->set(u"flvURL", rt::Value(path));
          ShowStatus(*clip, FileNameOf(path));
        }
        player->duration = a.size() > 1 ? a[1].toNumber() : 0;
        if (player->ready) player->framesPlayed = 0;
        return true;
      }));
}

}  // namespace

void InstallPlayerEntry(rt::Runtime& rt) {
  rt.natives().frameScript(u"root_loading", [](rt::MovieClip& root) {
    if (root.getBytesLoaded() >= root.getBytesTotal() && root.getBytesTotal() > 50) {
      root.gotoAndPlay(rt::Value(3));
    }
  });
  rt.natives().frameScript(u"root_loop", [](rt::MovieClip& root) { root.gotoAndPlay(rt::Value(1)); });
  rt.natives().frameScript(u"root_entry", &Entry);
}

}  // namespace movra::movie
