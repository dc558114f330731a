// The window surface's pointer: Qt mouse events as the window system sends
// them reach the runtime in stage coordinates, and the surface shows the
// pointer look the runtime asks for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <memory>

#include "platform/qtdraw/harness.h"
#include "platform/qtdraw/stage_widget.h"
#include "platform/runtime/movie_source.h"
#include "platform/runtime/runtime.h"
#include "tests/runtime/pointer_movie.h"

namespace movra::qtdraw {
namespace {

// The pointer movie (480 x 360) shown at twice its size: showAll in a
// 960 x 720 widget.
struct StageInput : ::testing::Test {
  rt::Runtime rt;
  std::unique_ptr<QWidget> top;
  QWidget* stage = nullptr;
  std::vector<std::string> trace;

  void SetUp() override {
    EnsureGuiApplication();
    std::string error;
    auto movie = rt::CompileMovieSource(movra::test::kPointerMovie, &error);
    ASSERT_TRUE(movie) << error;
    ASSERT_TRUE(rt.startMovie(movie, "file:///input.mvm", 100, &error)) << error;
    auto btn = rt.root()->clip(u"btn");
    for (auto ev : {u"onPress", u"onRelease", u"onReleaseOutside", u"onRollOver", u"onRollOut"}) {
      std::u16string name(ev);
      btn->on(name, [this, name] { trace.emplace_back(name.begin() + 2, name.end()); });
    }
    top = std::make_unique<QWidget>();
    stage = CreateStageWidget(rt, top.get());
    top->resize(960, 720);
    stage->resize(960, 720);
    top->show();
    QApplication::processEvents();
  }

  void send(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : button;
    QMouseEvent e(type, at, stage->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                  Qt::NoModifier);
    QApplication::sendEvent(stage, &e);
  }
  Qt::CursorShape shape() const { return stage->cursor().shape(); }
};

TEST_F(StageInput, MovesPressesAndReleasesArriveInStageCoordinates) {
  send(QEvent::MouseMove, {60, 60});  // movie (30, 30): on the button
  EXPECT_DOUBLE_EQ(rt.root()->xmouse(), 30);
  EXPECT_DOUBLE_EQ(rt.root()->ymouse(), 30);
  send(QEvent::MouseButtonPress, {60, 60});
  send(QEvent::MouseButtonRelease, {60, 60});
  send(QEvent::MouseButtonPress, {60, 60}, Qt::RightButton);  // only the left button counts
  send(QEvent::MouseButtonRelease, {60, 60}, Qt::RightButton);
  // Pressed, dragged off the widget's top left and released there.
  send(QEvent::MouseButtonPress, {60, 60});
  send(QEvent::MouseMove, {-30, -5});
  EXPECT_DOUBLE_EQ(rt.root()->xmouse(), -15);
  send(QEvent::MouseButtonRelease, {-30, -5});
  EXPECT_EQ(trace, (std::vector<std::string>{"RollOver", "Press", "Release", "Press", "ReleaseOutside"}));
}

TEST_F(StageInput, ADoubleClickIsTwoPressesAndReleases) {
  // Qt's order for a double click: press, release, double click, release.
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                    QEvent::MouseButtonRelease}) {
    send(type, {40, 40});
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"RollOver", "Press", "Release", "Press", "Release"}));
}

TEST_F(StageInput, LeavingTheWidgetRollsTheButtonOut) {
  send(QEvent::MouseMove, {40, 40});
  EXPECT_EQ(shape(), Qt::PointingHandCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(stage, &leave);
  EXPECT_EQ(trace, (std::vector<std::string>{"RollOver", "RollOut"}));
  EXPECT_EQ(shape(), Qt::ArrowCursor);
}

TEST_F(StageInput, ThePointerShowsTheLookTheMovieAsksFor) {
  send(QEvent::MouseMove, {40, 40});
  EXPECT_EQ(shape(), Qt::PointingHandCursor);
  send(QEvent::MouseMove, {240, 40});  // the plain clip
  EXPECT_EQ(shape(), Qt::ArrowCursor);
  rt.root()->clip(u"btn")->setUseHandCursor(false);
  send(QEvent::MouseMove, {40, 40});
  EXPECT_EQ(shape(), Qt::ArrowCursor);
  rt.mouse().hide();
  send(QEvent::MouseMove, {42, 40});
  EXPECT_EQ(shape(), Qt::BlankCursor);
  rt.mouse().show();
  send(QEvent::MouseMove, {44, 40});
  EXPECT_EQ(shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace movra::qtdraw
