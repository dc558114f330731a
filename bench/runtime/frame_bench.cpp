// One frame event plus one drawing pass of a display list the size of the
// player's (about 60 clips: a full control bar, time texts, overlays, a video
// picture) at 1280 x 720, against the peer of the same run: clearing and
// copying the bare video picture (already at its drawn size), the least any frame costs.
// The "percent_of_40ms" counter is the time per frame as a percentage of the
// 25-per-second frame period (goal: below 5; printed with an "s" suffix).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "bench/runtime/draw_peer.h"
#include "platform/qtdraw/harness.h"
#include "platform/qtdraw/qt_renderer.h"

namespace {

using namespace movra;

std::string PlayerSizedMovie() {
  std::string s = "movie name=bench width=480 height=360 rate=25 background=#000000\n";
  s += "symbol button\n  frame 1\n    rect 0 0 22 20 radius=3 fill=linear(0,0,0,20,#FAFAFA:0,#C8C8C8:1) stroke=1,#808080\n"
       "    path \"M 7 5 L 16 10 L 7 15 Z\" fill=#3986B8\n  frame 2\n    rect 0 0 22 20 radius=3 fill=#DDDDDD\nend\n";
  s += "symbol track\n  frame 1\n    rect 0 0 300 6 fill=#444444\nend\n";
  s += "symbol timetext\n  frame 1\n    text t 0 0 80 18 size=10 color=#3986B8 align=center var=ttt text=\"00:00/00:00\"\nend\n";
  s += "symbol seek\n  frame 1\n    place track lin\n    place track mc y=0\n    place track mc1 y=0\n    place button btn\nend\n";
  s += "symbol bar\n  frame 1\n    rect 0 0 560 40 fill=linear(0,0,0,40,#F0F0F0:0,#B0B0B0:1)\n";
  for (int i = 0; i < 16; ++i)
    s += "    place button b" + std::to_string(i) + " x=" + std::to_string(30 * i) + " y=14\n";
  s += "    place seek bar x=16 y=5\n    place timetext time_mc x=70 y=15\n    place timetext time1_mc x=300 y=0\nend\n";
  s += "symbol panel\n  frame 1\n    rect -120 -100 240 200 fill=#FFFFFF\n"
       "    text ttt_f -42 -53 155 58 size=12 color=#3986B8 wrap html var=ttt text=\"连接失败，请稍后重试\"\nend\n";
  s += "symbol video\n  frame 1\n    rect 0 0 100 100 fill=#000000\n    video video 0 0 320 240\nend\n";
  s += "symbol box\n  frame 1\n    rect 0 0 64 64 radius=8 fill=#202020@60\nend\n";
  s += "main\n  frame 1\n    place video video_mc\n";
  for (int i = 0; i < 34; ++i) s += "    place box o" + std::to_string(i) + " x=" + std::to_string(14 * i) + "\n";
  s += "    place panel txt_mc x=240 y=160\n    place bar bar_mc y=320\nend\n";
  return s;
}

// Frames converted to the size they are drawn at, as the stream does: two
// pictures held elsewhere (handed over, as a stream's are), a new one on
// every frame.
struct Frames : rt::VideoSource {
  rt::PicturePtr pics[2];
  int next = 0;
  rt::PicturePtr currentPicture(int w, int h) override {
    for (auto& pic : pics) {
      if (pic && pic->width == w && pic->height == h) continue;
      auto rows = std::make_shared<std::vector<rt::Argb>>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h),
                                                          0xFF336699);
      auto p = std::make_shared<rt::Picture>();
      p->width = w;
      p->height = h;
      p->external = rows->data();
      p->stride = w * 4;
      p->owner = rows;
      p->opaque = true;
      pic = p;
    }
    next ^= 1;
    return pics[next];
  }
};

struct Player {
  qtdraw::Harness h;
  Frames frames;
  int n = 0;
  Player() {
    std::string error;
    if (!h.loadSource(PlayerSizedMovie(), &error)) std::abort();
    h.runtime().stage().setScaleMode(u"noScale");
    h.runtime().stage().setAlign(u"TL");
    h.resize(1280, 720);
    auto root = h.root();
    auto video = root->clip(u"video_mc");
    video->video(u"video")->attachVideo(std::shared_ptr<rt::VideoSource>(&frames, [](auto*) {}));
    video->setWidth(1280);
    video->setHeight(680);
    auto bar = root->clip(u"bar_mc");
    bar->setY(680);
    root->on(u"onEnterFrame", [this, bar] {  // about what the per-frame update does
      ++n;
      auto seek = bar->clip(u"bar");
      seek->clip(u"btn")->setX(n % 300);
      seek->clip(u"mc1")->setWidth(n % 300 + 1);
      bar->clip(u"time_mc")->set(u"ttt", u"00:" + rt::Value(n % 60).toString());
      bar->clip(u"time1_mc")->set(u"ttt", rt::Value(n % 60).toString() + u":00");
    });
  }
};

// Argument 1: the video under a brightness colour transform (the stored
// brightness applies one for the whole playback).
void BM_FrameAndDraw(benchmark::State& state) {
  Player p;
  if (state.range(0)) {
    rt::ColorTransform& c = p.h.root()->clip(u"video_mc")->colorTransform();
    c.ra = c.ga = c.ba = 40;
  }
  QImage img(1280, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    p.h.runtime().runFrame();
    QPainter painter(&img);
    qtdraw::QtRenderer r(painter);
    rt::RenderStage(p.h.runtime(), r);
  }
  state.counters["percent_of_40ms"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 0.0004, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameAndDraw)->ArgName("brightness")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame event alone (scripts, timelines), to show how the time splits.
void BM_FrameEventOnly(benchmark::State& state) {
  Player p;
  for (auto _ : state) p.h.runtime().runFrame();
}
BENCHMARK(BM_FrameEventOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Peer: the same image cleared and the video picture drawn, nothing else.
void BM_PeerClearAndPicture(benchmark::State& state) {
  Frames frames;
  auto frame = frames.currentPicture(1280, 680);
  QImage pic(reinterpret_cast<const uchar*>(frame->data()), 1280, 680, frame->bytesPerLine(), QImage::Format_RGB32);
  bench::ClearAndPicturePeer(state, pic);
}
BENCHMARK(BM_PeerClearAndPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
