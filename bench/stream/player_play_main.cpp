// movra_player_play FILE WIDTH HEIGHT [SECONDS]
// Plays FILE through the real player movie, as the executable does without
// its host window: the movie file, its native code, a container that answers
// "initFlashInstance" with Playback, drawn in a window of the picture's size
// plus the control bar, sound to SDL's default device. Quits when the movie
// reports the end ("ReportStatus" 1) or after SECONDS. Used by run-bench.sh;
// exit 1 when the file did not start.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "movie/entry/player_entry.h"
#include "play_args.h"
#include "platform/qtdraw/stage_widget.h"
#include "platform/runtime/external.h"
#include "platform/stream/net_stream.h"
#include "platform/text/utf.h"

using namespace movra;

namespace {

struct Container : rt::ExternalContainer {
  rt::Runtime* rt = nullptr;
  std::u16string file;
  bool started = false;
  std::function<void()> ended;
  std::optional<std::u16string> flashCall(const std::u16string& request) override {
    std::u16string name;
    rt::Args args;
    rt::DecodeInvoke(request, name, args);
    if (name == u"initFlashInstance") {
      rt->externalInterface().callFunction(rt::EncodeInvoke(u"Playback", {rt::Value(file), rt::Value(0)}));
    } else if (name == u"ReportStatus" && !args.empty()) {
      started = started || args[0].toNumber() == 2;
      if (args[0].toNumber() == 1 && ended) ended();
    }
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::PlayArgs args;
  if (!bench::ParsePlayArgs(argc, argv, "movra_player_play", args)) return 2;
  QApplication app(argc, argv);
  Container host;
  host.file = text::ToUtf16(args.file);
  host.ended = [&] { app.quit(); };
  rt::Services services;
  services.container = &host;
  services.storeDir = (std::filesystem::temp_directory_path() / "movra-bench-store").string();
  rt::Runtime runtime(services);
  host.rt = &runtime;
  stream::StreamBackend::Install(runtime, {});
  movie::InstallPlayerEntry(runtime);
  std::string error;
  if (!runtime.loadMovie(MOVRA_PLAYER_MOVIE, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  QWidget* stage = qtdraw::CreateStageWidget(runtime, nullptr);
  stage->resize(args.width, args.height + 40);
  stage->show();
  QTimer::singleShot(static_cast<int>(args.seconds * 1000), &app, [&] { app.quit(); });
  app.exec();
  delete stage;
  return host.started ? 0 : 1;
}
