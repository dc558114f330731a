// One frame of the whole player movie while a 1280 x 720 H.264 file plays
// full screen: the frame event (the controller's per-frame update and the
// controls' scripts) plus one drawing pass, against the peer of the same
// run: clearing the image and drawing a picture of the video's size alone.
// The stream advances outside the timed part (one 40 ms frame per
// iteration, decoded in lockstep), so the figure is the movie's own cost.
// "percent_of_40ms" is the time per frame as a share of the frame period
// (goal: below 5).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/runtime/draw_peer.h"
#include "movie/entry/player_entry.h"
#include "platform/qtdraw/harness.h"
#include "platform/qtdraw/qt_renderer.h"
#include "platform/runtime/external.h"
#include "platform/stream/net_stream.h"
#include "platform/text/utf.h"

namespace {

using namespace movra;

// A 20 s 1280 x 720 H.264 + AAC file in the temporary folder, made when missing.
const std::string& ReferenceFile() {
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() / "movra-bench-h264-720p.flv").string();
    if (std::filesystem::exists(file)) return file;
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 20 -c:v libx264 -preset ultrafast -g 25 "
        "-pix_fmt yuv420p -c:a aac -b:a 64k -f flv '" + file + ".part' && mv '" + file + ".part' '" + file + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return file;
  }();
  return path;
}

struct NoHost : rt::ExternalContainer {
  std::optional<std::u16string> flashCall(const std::u16string&) override { return std::nullopt; }
};

struct PlayingMovie {
  NoHost host;
  qtdraw::Harness h{Services()};
  rt::Services Services() {
    rt::Services s;
    s.container = &host;
    s.storeDir = std::filesystem::temp_directory_path().string() + "/movra-bench-store";
    return s;
  }
  PlayingMovie() {
    stream::BackendOptions o;
    o.sound = false;
    o.lockstep = true;
    stream::StreamBackend::Install(h.runtime(), o);
    movie::InstallPlayerEntry(h.runtime());
    h.resize(1280, 720);
    std::string error;
    if (!h.loadFile(MOVRA_PLAYER_MOVIE, &error)) std::abort();
    for (int i = 0; i < 20 && h.root()->get(u"layout").isUndefined(); ++i) h.step();
    h.runtime().externalInterface().callFunction(rt::EncodeInvoke(
        u"Playback", {rt::Value(text::ToUtf16(ReferenceFile())), rt::Value(20)}));
    h.step(50);  // released, the intro gone, the picture showing
  }
};

void BM_PlayerFrameAndDraw(benchmark::State& state) {
  PlayingMovie m;
  QImage img(1280, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    state.PauseTiming();
    m.h.step();  // the stream moves on and delivers its next picture
    state.ResumeTiming();
    m.h.runtime().runFrame();
    QPainter painter(&img);
    qtdraw::QtRenderer r(painter);
    rt::RenderStage(m.h.runtime(), r);
  }
  bench::CountPercentOf40ms(state);
}
BENCHMARK(BM_PlayerFrameAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(400);

// The frame event alone (the controller's update, the controls' scripts).
void BM_PlayerFrameEventOnly(benchmark::State& state) {
  PlayingMovie m;
  for (auto _ : state) {
    state.PauseTiming();
    m.h.step();
    state.ResumeTiming();
    m.h.runtime().runFrame();
  }
}
BENCHMARK(BM_PlayerFrameEventOnly)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(400);

// Peer: the same image cleared and a 1280 x 680 picture drawn, nothing else.
void BM_PlayerPeerClearAndPicture(benchmark::State& state) {
  QImage pic(1280, 680, QImage::Format_RGB32);
  pic.fill(0xFF336699);
  bench::ClearAndPicturePeer(state, pic);
}
BENCHMARK(BM_PlayerPeerClearAndPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
