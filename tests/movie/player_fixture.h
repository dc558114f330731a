// Test helper: the real player movie on the harness's manual clock, its
// streams in lockstep without sound, its settings in a scratch folder, and
// a container that writes down every request the movie sends (as the host
// would see it) and answers like the desktop host: "initFlashInstance" is
// answered with Playback of the pending file, "ToggleFullScreenMode"
// switches the stage between the window and the screen size.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "movie/controller/video_controller.h"
#include "movie/entry/player_entry.h"
#include "movie/layout/layout.h"
#include "platform/qtdraw/harness.h"
#include "platform/runtime/external.h"
#include "platform/runtime/handle.h"
#include "platform/stream/net_stream.h"
#include "platform/text/utf.h"
#include "tests/support/test_support.h"

namespace movra::movie::test {

struct Host : rt::ExternalContainer {
  std::optional<std::u16string> flashCall(const std::u16string& request) override {
    std::u16string name;
    rt::Args args;
    rt::DecodeInvoke(request, name, args);
    std::string line = text::ToUtf8(name);
    for (const auto& a : args) line += " " + text::ToUtf8(a.toString());
    calls.push_back(line);
    if (name == u"initFlashInstance" && pending) {
      play(*pending, duration);
    } else if (name == u"ToggleFullScreenMode" && switchWindow) {
      full = !full;
      switchWindow(full);
    }
    return std::nullopt;
  }
  void play(const std::string& path, double seconds) {
    rt->externalInterface().callFunction(
        rt::EncodeInvoke(u"Playback", {rt::Value(text::ToUtf16(path)), rt::Value(seconds)}));
  }
  std::string Calls(std::size_t from = 0) const {
    std::string out;
    for (std::size_t i = from; i < calls.size(); ++i) out += calls[i] + "\n";
    return out;
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& c : calls) n += c == line;
    return n;
  }
  rt::Runtime* rt = nullptr;
  std::vector<std::string> calls;
  std::optional<std::string> pending;
  double duration = 0;
  bool full = false;
  std::function<void(bool)> switchWindow;
};

// The desktop's opener, writing down what it was asked to open.
struct Opener : rt::UrlOpener {
  bool open(const std::string& url) override {
    urls.push_back(url);
    return true;
  }
  std::vector<std::string> urls;
};

inline rt::Services HostServices(Host* host, Opener* opener, const std::string& storeDir, rt::HttpClient* http) {
  rt::Services s;
  s.container = host;
  s.opener = opener;
  s.http = http;
  s.storeDir = storeDir;
  return s;
}

struct Player {
  // file: played when the movie says "initFlashInstance"; none: idle.
  // http: the runtime's HTTP backend (none: the movie has no HTTP).
  explicit Player(std::optional<std::string> file = std::nullopt, double seconds = 3,
                  const std::string& storeDir = "", rt::HttpClient* http = nullptr)
      : store(), h(HostServices(&host, &opener, storeDir.empty() ? store.path() : storeDir, http)) {
    host.rt = &h.runtime();
    host.pending = file;
    host.duration = seconds;
    host.switchWindow = [this](bool full) { full ? h.resize(1280, 720) : h.resize(480, 360); };
    stream::BackendOptions o;
    o.sound = false;
    o.lockstep = true;
    stream::StreamBackend::Install(h.runtime(), o);
    InstallPlayerEntry(h.runtime());
    h.resize(480, 360);
    std::string error;
    loaded = h.loadFile(MOVRA_PLAYER_MOVIE, &error);
    EXPECT_TRUE(loaded) << error;
  }
  // Frames until the movie has sent "initFlashInstance".
  bool Start(int frames = 40) {
    for (int i = 0; i < frames; ++i) {
      if (host.Count("initFlashInstance")) return true;
      h.step();
    }
    return host.Count("initFlashInstance") > 0;
  }
  // Frames until `done` holds, at most `frames`; the frames it took, or -1.
  template <class F>
  int StepUntil(F done, int frames = 300) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return i;
      h.step();
    }
    return done() ? frames : -1;
  }
  std::shared_ptr<VideoController> vc() { return h.root()->get(u"videoController").as<VideoController>(); }
  std::shared_ptr<Layout> layout() { return h.root()->get(u"layout").as<Layout>(); }
  rt::Handle R(std::u16string_view path) { return rt::Handle(h.root()).at(path); }
  int Frame(std::u16string_view path) { return R(path).currentFrame(); }
  std::string Text(std::u16string_view clip) { return text::ToUtf8(R(clip).member(u"ttt").toString()); }
  Segment* Shown() { return vc() ? vc()->shown() : nullptr; }
  // The host's call of one of the movie's callbacks: its reply, undefined for none.
  rt::Value Call(const char16_t* name, const rt::Args& args = {}) {
    const auto reply = h.runtime().externalInterface().callFunction(rt::EncodeInvoke(name, args));
    if (!reply) return rt::Value();
    const auto v = rt::DecodeValue(*reply);
    return v ? *v : rt::Value();
  }

  movra::test::TempDir store;
  Host host;
  Opener opener;
  qtdraw::Harness h;
  bool loaded = false;
};

// Files made from a fixture at test time: its bytes with the first tag (the
// metadata) cut out, or with the metadata's "duration" entry renamed.
inline std::string WithoutFirstTag(const std::string& flv) {
  const std::size_t tag = 13;
  const std::size_t size = (static_cast<unsigned char>(flv[tag + 1]) << 16) |
                           (static_cast<unsigned char>(flv[tag + 2]) << 8) | static_cast<unsigned char>(flv[tag + 3]);
  return flv.substr(0, tag) + flv.substr(tag + 11 + size + 4);
}
inline std::string WithoutDuration(std::string flv) {
  const std::size_t at = flv.find("duration");
  if (at != std::string::npos) flv.replace(at, 8, "xuration");
  return flv;
}

// Plays the file until the controls are enabled and the whole file is read.
inline void PlayUntilLoaded(Player& p) {
  ASSERT_TRUE(p.Start());
  ASSERT_GE(p.StepUntil([&] { return p.Shown() && p.Shown()->loadflag == 3 && p.Shown()->gotime == -1; }, 100), 0);
  ASSERT_GE(p.StepUntil([&] { return p.vc()->Bufferflag == 0; }, 100), 0);
}

}  // namespace movra::movie::test
