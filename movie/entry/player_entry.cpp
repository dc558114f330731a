#include "movie/entry/player_entry.h"

#include <algorithm>
#include <memory>

#include "platform/runtime/external.h"
#include "platform/runtime/runtime.h"
#include "platform/stream/net_stream.h"

namespace movra::movie {
namespace {

constexpr double kBufferSeconds = 2;
constexpr int kStatusEnded = 1;
constexpr int kStatusPlaying = 2;
constexpr int kStatusPaused = 3;

// The state of one load of the movie.
struct Player {
  bool ready = false;
  bool fullScreen = false;
  bool playing = false;
  bool paused = false;
  double pictureWidth = 0;  // from onMetaData; 0 until known
  double pictureHeight = 0;
  std::shared_ptr<stream::NetStream> stream;
};

std::u16string FileNameOf(const std::u16string& path) {
  const auto slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

void ShowStatus(rt::MovieClip& root, const std::u16string& text) {
  if (auto field = root.textField(u"status")) {
    field->setText(text);
    field->setVisible(!text.empty());
  }
}

void Report(rt::Runtime& rt, int status) {
  rt.externalInterface().call(u"ReportStatus", {rt::Value(status)});
}

// The picture as large as the stage allows, centred, its shape kept.
void LayOut(rt::Runtime& rt, rt::MovieClip& root, const Player& p) {
  auto video = root.video(u"video");
  if (!video) return;
  const double sw = rt.stage().width();
  const double sh = rt.stage().height();
  const double pw = p.pictureWidth > 0 ? p.pictureWidth : sw;
  const double ph = p.pictureHeight > 0 ? p.pictureHeight : sh;
  const double scale = std::min(sw / pw, sh / ph);
  if (!(scale > 0)) return;
  video->setWidth(pw * scale);
  video->setHeight(ph * scale);
  video->setX((sw - pw * scale) / 2);
  video->setY((sh - ph * scale) / 2);
}

void OnStatus(rt::Runtime& rt, rt::MovieClip& root, Player& p, const std::u16string& code) {
  if (code == u"NetStream.Play.Start") {
    p.playing = true;
    ShowStatus(root, u"");
    Report(rt, kStatusPlaying);
  } else if (code == u"NetStream.Play.Stop") {
    p.playing = false;
    Report(rt, kStatusEnded);
  } else if (code == u"NetStream.Play.StreamNotFound") {
    ShowStatus(root, u"无法播放此flv文件");
  }
}

void Play(rt::Runtime& rt, const std::shared_ptr<rt::MovieClip>& root,
          const std::shared_ptr<Player>& p, const std::u16string& path) {
  if (p->stream) p->stream->close();
  auto nc = stream::NetConnection::Make(rt);
  nc->connect(rt::Value());
  p->stream = stream::NetStream::Make(nc);
  p->stream->setBufferTime(rt::Value(kBufferSeconds));
  std::weak_ptr<rt::MovieClip> weak = root;
  p->stream->set(u"onStatus", rt::MakeFunction([&rt, weak, p](const rt::Args& a) {
    auto clip = weak.lock();
    if (clip && !a.empty()) OnStatus(rt, *clip, *p, a[0].get(u"code").toString());
  }));
  p->stream->set(u"onMetaData", rt::MakeFunction([&rt, weak, p](const rt::Args& a) {
    auto clip = weak.lock();
    if (!clip || a.empty()) return;
    const double w = a[0].get(u"width").toNumber();
    const double h = a[0].get(u"height").toNumber();
    // Metadata is only a hint: absurd sizes keep the stage's shape.
    if (w > 0 && h > 0 && w < 16384 && h < 16384) {
      p->pictureWidth = w;
      p->pictureHeight = h;
    }
    LayOut(rt, *clip, *p);
  }));
  if (auto video = root->video(u"video")) {
    video->setSmoothing(true);
    video->attachVideo(p->stream);
    video->attachAudio(p->stream);
  }
  p->paused = false;
  p->stream->play(rt::Value(path));
}

void TogglePause(rt::Runtime& rt, Player& p) {
  if (!p.stream || !p.playing) return;
  p.paused = !p.paused;
  p.stream->pause(p.paused);
  Report(rt, p.paused ? kStatusPaused : kStatusPlaying);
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
  LayOut(rt, root, *player);

  auto resize = rt::MakeObject();
  resize->set(u"onResize", rt::MakeFunction([&rt, weak, player] {
    if (auto clip = weak.lock()) LayOut(rt, *clip, *player);
  }));
  rt.stage().addListener(rt::Value(resize));
  auto keys = rt::MakeObject();
  keys->set(u"onKeyDown", rt::MakeFunction([&rt, player] {
    if (rt.key().getCode() == 32) TogglePause(rt, *player);
  }));
  rt.key().addListener(rt::Value(keys));

  root.on(u"onEnterFrame", [&rt, player, weak] {
    auto clip = weak.lock();
    if (!clip || player->ready || clip->getBytesLoaded() < clip->getBytesTotal()) return;
    player->ready = true;
    rt.externalInterface().call(u"initFlashInstance");
  });
  rt.externalInterface().addCallback(u"ToggleFullScreenMode", nullptr, rt::MakeFunction([&rt, player] {
    if (!player->ready) return;
    player->fullScreen = !player->fullScreen;
    rt.externalInterface().call(u"ToggleFullScreenMode");
  }));
  rt.externalInterface().addCallback(
      u"Playback", nullptr, rt::MakeFunction([&rt, player, weak](const rt::Args& a) {
        auto clip = weak.lock();
        const std::u16string path = a.empty() ? std::u16string() : a[0].toString();
        if (!clip || path.empty()) return true;
        clip->set(u"flvURL", rt::Value(path));
        ShowStatus(*clip, FileNameOf(path));
        Play(rt, clip, player, path);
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
