#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWidget>

#include "platform/qtdraw/harness.h"
#include "platform/qtdraw/stage_widget.h"
#include "platform/runtime/movie_source.h"
#include "platform/runtime/runtime.h"
#include "tests/runtime/runtime_test_util.h"

namespace movra::qtdraw {
namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The real window surface: sizes reach the stage, frames run on the system
// clock, a click reaches a button, the picture is drawn.
TEST(StageWidget, DrivesTheRuntimeInAWindow) {
  EnsureGuiApplication();
  rt::Runtime rt;
  std::string error;
  auto movie = rt::CompileMovieSource(R"(
movie background=#0000FF
symbol knob button
  frame 1
    rect 0 0 40 40 fill=#FF0000
end
main
  frame 1
    place knob btn x=10 y=10
end)", &error);
  ASSERT_TRUE(movie) << error;
  ASSERT_TRUE(rt.startMovie(movie, "file:///w.mvm", 100, &error)) << error;
  rt.stage().setScaleMode(u"noScale");
  rt.stage().setAlign(u"TL");
  int resizes = 0, releases = 0, frames = 0;
  auto listener = rt::MakeObject();
  listener->on(u"onResize", [&] { ++resizes; });
  rt.stage().addListener(rt::Value(listener));
  rt.root()->clip(u"btn")->on(u"onRelease", [&] { ++releases; });
  rt.root()->on(u"onEnterFrame", [&] { ++frames; });
  QWidget top;
  QWidget* stage = CreateStageWidget(rt, &top);
  top.resize(320, 240);
  stage->resize(320, 240);
  top.show();
  Pump(300);
  EXPECT_EQ(rt.stage().width(), 320);
  EXPECT_GE(resizes, 1);
  EXPECT_GE(frames, 3);
  QPointF at(20, 20);
  QMouseEvent down(QEvent::MouseButtonPress, at, stage->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, at, stage->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(stage, &down);
  QApplication::sendEvent(stage, &up);
  EXPECT_EQ(releases, 1);
  QImage shot = stage->grab().toImage();
  EXPECT_EQ(shot.pixel(20, 20) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shot.pixel(200, 200) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(VirtualKeyOf(Qt::Key_Space), 32);
}


// Counts the paint events a widget gets and the area they cover.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  QRect area;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      area = area.united(static_cast<QPaintEvent*>(e)->rect());
    }
    return false;
  }
};

// The window ticks when frames are due on the runtime's own (here manual)
// clock, paints nothing while nothing changes and only the changed part when
// a clip moves.
TEST(StageWidget, PaintsOnlyWhatFramesChange) {
  EnsureGuiApplication();
  rt::ManualClock clock;
  rt::Services services;
  services.clock = &clock;
  rt::Runtime rt(services);
  rt::testing::Start(rt, "movie background=#000000\nsymbol box\n  frame 1\n    rect 0 0 20 20 fill=#FF0000\nend\n"
                         "main\n  frame 1\n    place box mover x=10 y=10\nend\n");
  rt.stage().setScaleMode(u"noScale");
  rt.stage().setAlign(u"TL");
  QWidget* stage = CreateStageWidget(rt, nullptr);
  stage->resize(320, 240);
  stage->show();
  // Runs frames until `count` more have run (at most 5 s of waiting for the timer).
  auto frames = [&](int count) {
    const uint64_t want = rt.framesRun() + static_cast<uint64_t>(count);
    QElapsedTimer t;
    t.start();
    while (rt.framesRun() < want && t.elapsed() < 5000) {
      if (rt.msUntilTick() > 0) clock.advance(rt.msUntilTick());
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QApplication::processEvents();
    return rt.framesRun() >= want;
  };
  ASSERT_TRUE(frames(2));
  PaintCounter counter;
  stage->installEventFilter(&counter);
  ASSERT_TRUE(frames(10));
  EXPECT_EQ(counter.paints, 0);
  rt.root()->on(u"onEnterFrame", [&] { rt.root()->clip(u"mover")->setX(rt.root()->clip(u"mover")->x() + 5); });
  ASSERT_TRUE(frames(3));
  EXPECT_GE(counter.paints, 1);
  EXPECT_TRUE(counter.area.contains(QRect(10, 10, 35, 20))) << counter.area.width();
  EXPECT_LT(counter.area.width(), 100);
  stage->removeEventFilter(&counter);
  delete stage;
}

}  // namespace
}  // namespace movra::qtdraw
