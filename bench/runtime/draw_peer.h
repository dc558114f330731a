// The peer of the drawing benchmarks: a 1280 x 720 image cleared and a
// 1280 x 680 opaque picture drawn into it, the least any frame costs; and
// the counter that states a time per frame as a share of the 40 ms period.
#pragma once

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "platform/qtdraw/harness.h"

namespace movra::bench {

inline void CountPercentOf40ms(benchmark::State& state) {
  state.counters["percent_of_40ms"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 0.0004, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

inline void ClearAndPicturePeer(benchmark::State& state, const QImage& picture) {
  qtdraw::EnsureGuiApplication();
  QImage img(1280, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&img);
    painter.fillRect(img.rect(), Qt::black);
    painter.drawImage(QPointF(0, 0), picture);
  }
  CountPercentOf40ms(state);
}

}  // namespace movra::bench
