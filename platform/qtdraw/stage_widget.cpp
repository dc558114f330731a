/*
 * Ties the runtime's stage to a Qt widget: Qt events go in as runtime calls, and what they or a
 * timer tick change comes back as repaints. Input and ticks both end in refresh(), which marks the
 * damaged rectangles, and schedule(), which sets the one-shot timer for the next tick. The
 * painting itself happens later, when Qt calls paintEvent with the merged region.
 */
#include "platform/qtdraw/stage_widget.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "platform/qtdraw/qt_renderer.h"
#include "platform/runtime/render.h"
#include "platform/runtime/runtime.h"

namespace movra::qtdraw {

namespace {

class StageWidget : public QWidget {
 public:
  StageWidget(rt::Runtime& rt, QWidget* parent) : QWidget(parent), rt_(rt) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is held, and the runtime would miss
    // plain hovering.
    setMouseTracking(true);
    // Qt then skips erasing the background, so a paint has to cover every pixel of its region.
    setAttribute(Qt::WA_OpaquePaintEvent);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    // Posted work (a stream's first picture, a reply) asks for a tick now.
    rt_.setWake([this] { QMetaObject::invokeMethod(this, [this] { schedule(); }, Qt::QueuedConnection); });
    // The first tick comes from the event loop, not from inside the constructor.
    timer_.start(0);
  }
  // The callback holds this widget's address and the runtime lives longer, so it has to be taken
  // back here.
  ~StageWidget() override { rt_.setWake(nullptr); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter painter(this);  // clipped to what changed
    QtRenderer r(painter);
    // Passing the region instead of its bounding rectangle keeps two small changes far apart from
    // repainting everything between them.
    RenderArea(rt_, r, painter, e->region(), rect());
  }
  // After input has run the movie's handlers: draw what they changed.
  bool event(QEvent* e) override {
    // The handlers run inside this call, so the damage has to be taken after it.
    const bool handled = QWidget::event(e);
    switch (e->type()) {
      case QEvent::MouseMove: case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: case QEvent::KeyPress: case QEvent::KeyRelease:
      case QEvent::Wheel: case QEvent::Resize:
        refresh();
        schedule();
        break;
      default: break;
    }
    return handled;
  }
  void resizeEvent(QResizeEvent*) override { rt_.resize(width(), height()); }
  void mouseMoveEvent(QMouseEvent* e) override {
    rt_.pointerMove(e->position().x(), e->position().y());
    updateCursor();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;  // only the primary button counts
    // The position goes first, so the press lands where this event happened even if no move came
    // before it.
    rt_.pointerMove(e->position().x(), e->position().y());
    rt_.pointerDown();
    updateCursor();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    rt_.pointerMove(e->position().x(), e->position().y());
    rt_.pointerUp();
    updateCursor();
  }
  // The movie tells double clicks apart itself, from the times of releases.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void leaveEvent(QEvent*) override {
    rt_.pointerLeave();
    updateCursor();
  }
  void keyPressEvent(QKeyEvent* e) override {
    QString t = e->text();
    // Text that is empty or longer than one UTF-16 unit gives 0, meaning no character.
    char16_t ch = t.size() == 1 ? static_cast<char16_t>(t.at(0).unicode()) : 0;
    int vk = VirtualKeyOf(e->key());
    // A key without a code of its own goes by its character: ';' gives 59, and 'a' (97) would give
    // 65.
    if (!vk && ch) vk = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
    if (vk) rt_.keyDown(vk, ch);
    updateCursor();
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    // A held key sends repeated releases too; dropping them gives the runtime a run of keyDown
    // calls and a single keyUp at the end.
    if (e->isAutoRepeat()) return;
    int vk = VirtualKeyOf(e->key());
    if (!vk && e->text().size() == 1) vk = e->text().at(0).toUpper().unicode();
    if (vk) rt_.keyUp(vk);
  }

 private:
  // The cursor is looked at again only if a frame ran, and the timer is set last because the tick
  // may change when the next one is due.
  void tick() {
    uint64_t before = rt_.framesRun();
    rt_.tick();
    refresh();
    if (rt_.framesRun() != before) updateCursor();
    schedule();
  }
  // Repaints only what the drawing would change; nothing when nothing does.
  void refresh() {
    damage_.update(rt_);
    for (const rt::Rect& d : damage_.parts())
      update(QRect(static_cast<int>(d.x0), static_cast<int>(d.y0), static_cast<int>(d.width()),
                   static_cast<int>(d.height())));
  }
  // The next tick when the next frame is due (or posted work waits).
  void schedule() {
    // A negative time means nothing is due. A running timer is only ever moved earlier: with 12 ms
    // left, an answer of 5 restarts it and 20 leaves it, since the tick at 12 asks again.
    const int64_t ms = rt_.msUntilTick();
    if (ms < 0) timer_.stop();
    else if (!timer_.isActive() || timer_.remainingTime() > ms) timer_.start(static_cast<int>(ms));
  }
  void updateCursor() { ApplyCursor(*this, rt_.cursor()); }
  rt::Runtime& rt_;
  QTimer timer_;
  rt::StageDamage damage_;
};

}  // namespace

QWidget* CreateStageWidget(rt::Runtime& runtime, QWidget* parent) { return new StageWidget(runtime, parent); }

void ApplyCursor(QWidget& widget, rt::Cursor cursor) {
  const Qt::CursorShape shape = cursor == rt::Cursor::kHidden ? Qt::BlankCursor
                                : cursor == rt::Cursor::kHand ? Qt::PointingHandCursor
                                                              : Qt::ArrowCursor;
  // This runs on every mouse move, so an unchanged shape is left alone.
  if (widget.cursor().shape() != shape) widget.setCursor(shape);
}

int VirtualKeyOf(int k) {
  switch (k) {
    case Qt::Key_Space: return 32;
    case Qt::Key_Return: case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Home: return 36;
    case Qt::Key_End: return 35;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    default: break;
  }
  // Qt's values for digits and capital letters are their ASCII codes, which the virtual key codes
  // share.
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return k;
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;
  // F5, for example, gives 112 + 4 = 116.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return 112 + (k - Qt::Key_F1);
  return 0;
}

}  // namespace movra::qtdraw
