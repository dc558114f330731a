// movra_stream_play FILE WIDTH HEIGHT [SECONDS]
// Plays FILE the way the player does: a movie with one Video of the
// picture's size on the runtime, a NetStream attached to it, drawn in a
// window of that size, sound to SDL's default device. Quits at the end of
// the file (Play.Stop) or after SECONDS. Used by run-bench.sh; exit 1 when
// the file did not start.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "play_args.h"
#include "platform/qtdraw/stage_widget.h"
#include "platform/runtime/movie_source.h"
#include "platform/stream/net_stream.h"
#include "platform/text/utf.h"

using namespace movra;

int main(int argc, char** argv) {
  bench::PlayArgs args;
  if (!bench::ParsePlayArgs(argc, argv, "movra_stream_play", args)) return 2;
  int w = args.width, h = args.height;
  double seconds = args.seconds;
  QApplication app(argc, argv);
  rt::Runtime runtime;
  std::string size = " width=" + std::to_string(w) + " height=" + std::to_string(h);
  std::string source = "movie name=\"bench\"" + size + " rate=25 background=#000000\n"
                       "main\n  frame 1\n    video video 0 0 " + std::to_string(w) + " " +
                       std::to_string(h) + "\nend\n";
  std::string error;
  if (!runtime.startMovie(rt::CompileMovieSource(source, &error), "file:///bench.mvm", 1, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto nc = stream::NetConnection::Make(runtime);
  nc->connect(nullptr);
  auto ns = stream::NetStream::Make(nc);
  auto video = runtime.root()->video(u"video");
  video->attachVideo(ns);
  video->setSmoothing(true);
  video->attachAudio(ns);
  bool started = false;
  ns->set(u"onStatus", rt::MakeFunction([&](const rt::Args& a) {
    std::u16string code = a.at(0).get(u"code").toString();
    started = started || code == u"NetStream.Play.Start";
    if (code == u"NetStream.Play.Stop" || code == u"NetStream.Play.StreamNotFound") app.quit();
  }));
  QWidget* stage = qtdraw::CreateStageWidget(runtime, nullptr);
  stage->resize(w, h);
  stage->show();
  ns->play(rt::Value(text::ToUtf16(args.file)));
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] { app.quit(); });
  app.exec();
  delete stage;
  return started ? 0 : 1;
}
