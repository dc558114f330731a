// The Qt widgets behind the window system's windows: a top-level window
// with its menu bar and client area, and the player control's surface.
// Created and owned by the driver (qt_driver.cpp). GUI thread only.
#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>

#include "platform/qtwin/precise_wake.h"
#include "platform/runtime/render.h"
#include "platform/win/window.h"

class QMenu;
class QMimeData;
class QMenuBar;

namespace movra::rt {
enum class Cursor;
}

namespace movra::qtwin {

// The player control's area: draws the runtime's stage, posts the pointer
// (a double click as a second press, leaving as WM_MOUSELEAVE), keys and the
// frame clock to the control, and shows the pointer look the control asks
// for. WM_TIMER goes when the movie's next frame is due (or work was posted),
// from a one-shot timer set again each time the window system's queue has
// been emptied (idle()), when also what the control's messages changed on the
// stage is repainted, and only that.
class ControlWidget : public QWidget {
 public:
  ControlWidget(HWND control, QWidget* parent);
  void showCursor(rt::Cursor cursor);
  // The queue is empty: repaint what changed, set the timer to the next tick.
  void idle();
  // The window's backing store went to the screen (test trace).
  void flushed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void frame();
  HWND hwnd_;
  PreciseWake wake_;
  bool tickQueued_ = false;  // a WM_TIMER of the frame timer waits in the queue
  rt::StageDamage damage_;
  const rt::Runtime* shown_ = nullptr;  // the runtime damage_ follows
  const void* picture_ = nullptr;       // the last picture painted (test trace)
  std::uint64_t pictures_ = 0, frames_ = 0;
  // When the last wake was due and came, and when the last new picture's
  // paint began and ended, in steady ms (test trace).
  double dueAt_ = 0, wakeDue_ = 0, wokeAt_ = 0, paintStart_ = 0, paintEnd_ = 0;
  bool paintedPicture_ = false;
};

class TopWindow : public QWidget {
 public:
  explicit TopWindow(HWND window);
  ControlWidget* addControl(HWND control);
  void show(int command);
  void place(const RECT& r);
  void restack();
  void retitle();
  void reicon();
  void rebuildMenu();

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  bool takesDrop(const QMimeData* data) const;
  void layoutChildren();
  void fillMenu(QMenu* menu, HMENU popup);
  void applyState();
  void applyLimits(const RECT& inner);
  void feedBack();
  void traceGeometry();
  HWND hwnd_;
  QMenuBar* menuBar_;
  QWidget* client_;
  bool fullScreen_ = false;  // the placement covers the screen
  bool applying_ = false;    // Qt changes made from the window system's state
  bool shotTaken_ = false;
};

// Posts a key event to window as WM_KEYDOWN/WM_KEYUP (and WM_CHAR for typed text).
void PostKey(HWND window, QKeyEvent* e, bool down);

}  // namespace movra::qtwin
