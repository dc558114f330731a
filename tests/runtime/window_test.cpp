#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include "platform/qtdraw/harness.h"
#include "platform/qtdraw/stage_widget.h"
#include "platform/runtime/movie_source.h"
#include "platform/runtime/runtime.h"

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

}  // namespace
}  // namespace movra::qtdraw
