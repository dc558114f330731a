/*
 * Keeps Qt widgets and the window system's handles in step, in both directions. place(),
 * applyState() and applyLimits() carry the handle's rectangle, state and size bounds to Qt;
 * feedBack() and changeEvent() carry back what the user or window manager did. applying_ is raised
 * while either side is being written, so the echo of a change is not taken for a new one. The
 * control's clock is a cycle: frame() queues one WM_TIMER, and idle(), called once the queue is
 * empty, clears the mark, repaints the damage and arms the next wake. Without that call no second
 * tick is queued.
 */
#include "platform/qtwin/qt_windows.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/control/flash_control.h"
#include "platform/qtdraw/qt_renderer.h"
#include "platform/qtdraw/stage_widget.h"
#include "platform/qtwin/player_style.h"
#include "platform/runtime/runtime.h"
#include "platform/text/utf.h"
#include "platform/win/drop.h"
#include "platform/win/trace.h"
#include "platform/win/ui.h"

namespace movra::qtwin {
namespace {

constexpr const char* kUriList = "text/uri-list";
// Only the first is played; the rest of a long list is not kept.
constexpr std::size_t kMaxDropped = 1000;

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// The position is relative to the receiving widget, x in the low word and y in the high one. A
// drag past the left edge keeps its sign for a reader that takes signed words: (-3, 10) is packed
// as 0x000AFFFD.
LPARAM PointOf(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  return MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y()));
}

std::string Rect4(int x, int y, int w, int h) {
  return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h);
}

}  // namespace

// The modifier states are brought up to date before the key is looked up, so a key without a
// virtual code still refreshes them, though it posts no message.
void PostKey(HWND window, QKeyEvent* e, bool down) {
  const Qt::KeyboardModifiers m = e->modifiers();
  win::SetKeyDown(VK_CONTROL, (m & Qt::ControlModifier) != 0);
  win::SetKeyDown(VK_SHIFT, (m & Qt::ShiftModifier) != 0);
  win::SetKeyDown(VK_MENU, (m & Qt::AltModifier) != 0);
  int vk = qtdraw::VirtualKeyOf(e->key());
  if (e->key() == Qt::Key_Alt) vk = VK_MENU;
  if (vk == 0) return;
  ::PostMessageW(window, down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), 0);
  const QString text = e->text();
  // A press posts its character only when it is a single UTF-16 unit from the space upwards. Enter
  // (13) and Backspace (8) therefore go as key messages alone, and a character that needs a
  // surrogate pair posts no WM_CHAR.
  if (down && text.size() == 1 && text.at(0).unicode() >= 32) {
    ::PostMessageW(window, WM_CHAR, text.at(0).unicode(), 0);
  }
}

ControlWidget::ControlWidget(HWND control, QWidget* parent)
    : QWidget(parent), hwnd_(control), wake_(this, [this] { frame(); }) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Qt does not clear the background under this attribute, so paintEvent() must cover the whole
  // exposed area itself; that is why it fills with black while no movie is there.
  setAttribute(Qt::WA_OpaquePaintEvent);
  wake_.armIn(0);
  RECT r;
  ::GetWindowRect(control, &r);
  setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// The wake is set for the next tick each time the queue has been emptied
// (idle()); when it fires it is set one frame interval on, in case nothing
// empties the queue meanwhile. One tick at a time in the queue; idle() runs
// once the queue is empty, so it was taken.
void ControlWidget::frame() {
  if (win::TraceEnabled()) {
    wokeAt_ = PreciseWake::NowMs();
    // Taken over now because the next idle() overwrites dueAt_ with the following deadline.
    wakeDue_ = dueAt_;
  }
  // Set before the tickQueued_ test, so the clock goes on even while an earlier tick still waits
  // in the queue.
  wake_.armIn(control::FrameIntervalMs(hwnd_));
  if (tickQueued_) return;
  tickQueued_ = true;
  ::PostMessageW(hwnd_, WM_TIMER, 1, 0);
}

void ControlWidget::idle() {
  tickQueued_ = false;
  rt::Runtime* rt = control::ControlRuntime(hwnd_);
  // shown_ is only compared, never followed, so it may point to a runtime that is gone.
  if (rt != shown_) {  // a new load: everything is new
    shown_ = rt;
    damage_.invalidate();
    update();
  }
  if (!rt || !rt->root()) {
    if (!wake_.armed()) wake_.armIn(control::FrameIntervalMs(hwnd_));  // a movie may load meanwhile
    return;
  }
  damage_.update(*rt);
  for (const rt::Rect& d : damage_.parts()) {
    update(QRect(static_cast<int>(d.x0), static_cast<int>(d.y0), static_cast<int>(d.width()),
                 static_cast<int>(d.height())));
  }
  if (win::TraceEnabled() && rt->framesRun() != frames_) {  // the frame count, for measurements
    frames_ = rt->framesRun();
    win::Trace("frame-events", std::to_string(frames_) + " " + std::to_string(rt->getTimer()));
  }
  const double ms = rt->msUntilTickExact();
  if (win::TraceEnabled()) dueAt_ = PreciseWake::NowMs() + ms;
  // A negative time means no tick is to come, and the wake stays off until a later idle() finds
  // one due. Otherwise the wake is moved only when it is off by more than 0.02 ms: with 40 ms left
  // and the next tick in 25.3 ms it is set anew, while a repeated idle() with nothing changed
  // leaves it alone.
  if (ms < 0) wake_.disarm();
  else if (!wake_.armed() || std::abs(wake_.remainingMs() - ms) > 0.02) wake_.armIn(ms);
}

void ControlWidget::paintEvent(QPaintEvent* e) {
  QPainter painter(this);  // clipped to what changed
  // Asked for afresh, as a paint can come after a load but before idle() has noticed the new
  // runtime.
  rt::Runtime* rt = control::ControlRuntime(hwnd_);
  if (!rt || !rt->root()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  const double start = win::TraceEnabled() ? PreciseWake::NowMs() : 0;
  qtdraw::QtRenderer renderer(painter);
  qtdraw::RenderArea(*rt, renderer, painter, e->region(), rect());
  if (win::TraceEnabled() && renderer.lastPicture() && renderer.lastPicture() != picture_) {
    picture_ = renderer.lastPicture();
    win::Trace("picture-shown", std::to_string(++pictures_) + " " + std::to_string(rt->getTimer()));
    paintStart_ = start;
    paintEnd_ = PreciseWake::NowMs();
    paintedPicture_ = true;
  }
}

// For measurements: when each new picture's wake was due (steady clock, in
// microseconds), and how long after that the wake came, the paint began and
// ended, and the window went to the display.
void ControlWidget::flushed() {
  // Each new picture is reported once; a flush that brought no new picture ends here.
  if (!paintedPicture_) return;
  paintedPicture_ = false;
  const double now = PreciseWake::NowMs();
  // Offsets from the due time: a wake due at 1000.0 ms that came at 1000.25 ms is written as 250.
  auto us = [this](double t) { return std::to_string(std::llround((t - wakeDue_) * 1000)); };
  win::Trace("picture-timing", std::to_string(pictures_) + " " + std::to_string(std::llround(wakeDue_ * 1000)) +
                                   " " + us(wokeAt_) + " " + us(paintStart_) + " " + us(paintEnd_) + " " + us(now));
}

void ControlWidget::resizeEvent(QResizeEvent*) {
  const QPoint at = mapTo(window(), QPoint(0, 0));
  win::Trace("qtcontrol", Rect4(at.x(), at.y(), width(), height()));
}

void ControlWidget::mouseMoveEvent(QMouseEvent* e) { ::PostMessageW(hwnd_, WM_MOUSEMOVE, 0, PointOf(e)); }
void ControlWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) ::PostMessageW(hwnd_, WM_LBUTTONDOWN, 1, PointOf(e));
}
void ControlWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) ::PostMessageW(hwnd_, WM_LBUTTONUP, 0, PointOf(e));
}
// The movie tells double clicks apart itself, from the times of releases.
void ControlWidget::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }
void ControlWidget::leaveEvent(QEvent*) { ::PostMessageW(hwnd_, WM_MOUSELEAVE, 0, 0); }
void ControlWidget::wheelEvent(QWheelEvent* e) {
  // Qt's angle is in eighths of a degree, 120 a notch, as the message's.
  const int turn = std::clamp(e->angleDelta().y(), -32768, 32767);
  // A purely sideways scroll has no vertical turn and posts nothing. The clamp above keeps the
  // cast to short from wrapping: a turn of 40000 would otherwise arrive as -25536.
  if (turn == 0) return;
  ::PostMessageW(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(turn))),
                 MAKELPARAM(static_cast<WORD>(e->position().toPoint().x()), static_cast<WORD>(e->position().toPoint().y())));
  e->accept();
}
void ControlWidget::showCursor(rt::Cursor cursor) { qtdraw::ApplyCursor(*this, cursor); }
void ControlWidget::keyPressEvent(QKeyEvent* e) { PostKey(hwnd_, e, true); }
void ControlWidget::keyReleaseEvent(QKeyEvent* e) { PostKey(hwnd_, e, false); }

// The handle must already have its title, menu and rectangle, which are read here. The widget
// stays hidden until show(): place() sees it is not visible and only records a full-screen
// placement for applyState() to carry out.
TopWindow::TopWindow(HWND window) : hwnd_(window), menuBar_(new QMenuBar(this)), client_(new QWidget(this)) {
  QPalette dark = client_->palette();  // what the control does not cover
  dark.setColor(QPalette::Window, Qt::black);
  client_->setPalette(dark);
  client_->setAutoFillBackground(true);
  setAcceptDrops(true);
  retitle();
  rebuildMenu();
  RECT r;
  ::GetWindowRect(window, &r);
  place(r);
}

ControlWidget* TopWindow::addControl(HWND control) {
  auto* c = new ControlWidget(control, client_);
  // A child added to a parent that is already on screen stays hidden until it is shown itself.
  c->show();
  return c;
}

// A repaint is painted and flushed to the display within the update request.
bool TopWindow::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::UpdateRequest && win::TraceEnabled())
    for (QObject* child : client_->children())
      if (auto* c = dynamic_cast<ControlWidget*>(child)) c->flushed();
  return handled;
}

void TopWindow::layoutChildren() {
  // Before the window is first shown the bar counts as not visible, so the second test keeps its
  // room. With a menu height of 20, a window 550 by 420 gives the client area 550 by 400, starting
  // at y 20.
  const int menu = menuBar_->isVisible() || !fullScreen_ ? ::GetSystemMetrics(SM_CYMENU) : 0;
  menuBar_->setGeometry(0, 0, width(), menu);
  client_->setGeometry(0, menu, width(), height() - menu);
}

// Minimised is tested before full screen, and full screen before maximised. fullScreen_ is kept
// while minimised, so a window restored from there comes back to full screen.
void TopWindow::applyState() {
  applying_ = true;
  if (::IsIconic(hwnd_)) {
    showMinimized();
    ::PostMessageW(hwnd_, WM_PAINT, 0, 0);  // a minimised window paints its icon
  } else if (fullScreen_) {
    menuBar_->hide();
    showFullScreen();
  } else {
    menuBar_->show();
    if (::IsZoomed(hwnd_)) showMaximized();
    else showNormal();
  }
  // The menu bar may have come or gone without the window changing size, in which case no resize
  // event would lay the children out.
  layoutChildren();
  applying_ = false;
  win::Trace("shown", windowTitle().toStdString());
  if (!shotTaken_) {
    shotTaken_ = true;
    if (const char* path = std::getenv("MOVRA_TEST_SCREENSHOT")) {
      const QString file = QString::fromUtf8(path);
      // Passing this as the context drops the shot if the window is destroyed before the time is
      // up.
      QTimer::singleShot(1500, this, [this, file] {
        QScreen* screen = QGuiApplication::primaryScreen();
        QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
        // Where the screen cannot be grabbed, the window is rendered into the picture instead.
        if (shot.isNull() || QGuiApplication::platformName() == QStringLiteral("offscreen")) shot = grab();
        win::Trace("screenshot", shot.save(file, "PNG") ? file.toStdString() : "failed");
      });
    }
  }
}

void TopWindow::show(int command) {
  if (command == SW_HIDE) {
    hide();
    return;
  }
  // Every command but SW_HIDE comes to the same thing: what is shown follows from the handle's own
  // minimised or maximised state, which must be set before this call.
  applyState();
}

void TopWindow::place(const RECT& r) {
  // A rectangle that feedBack() is just sending to the window system must not be written back to
  // Qt.
  if (applying_) return;
  // Growing an empty rectangle yields the margins, left and top negative. With margins {-8, -50,
  // 8, 8}, a window at {92, 50, 658, 508} has its client area at 100, 100, sized 550 by 400.
  RECT inner{0, 0, 0, 0};
  ::AdjustWindowRectEx(&inner, static_cast<DWORD>(::GetWindowLongW(hwnd_, GWL_STYLE)),
                       ::GetMenu(hwnd_) ? TRUE : FALSE, static_cast<DWORD>(::GetWindowLongW(hwnd_, GWL_EXSTYLE)));
  const QRect client(r.left - inner.left, r.top - inner.top, (r.right - inner.right) - (r.left - inner.left),
                     (r.bottom - inner.bottom) - (r.top - inner.top));
  const QScreen* screen = QGuiApplication::primaryScreen();
  const bool full = screen != nullptr && client == screen->geometry();
  const bool changed = full != fullScreen_;
  fullScreen_ = full;
  // The limits come before the geometry, since Qt holds a size to the bounds in force when it is
  // set.
  applyLimits(inner);
  if (!full && !::IsZoomed(hwnd_) && !::IsIconic(hwnd_)) {
    applying_ = true;
    if (isFullScreen()) showNormal();
    menuBar_->show();
    const int menu = ::GetMenu(hwnd_) ? ::GetSystemMetrics(SM_CYMENU) : 0;
    // The Qt window includes the menu bar, so it starts that much higher: a client area at y 100,
    // 400 high, with a menu of 20 becomes y 80, 420 high.
    setGeometry(client.adjusted(0, -menu, 0, 0));
    layoutChildren();
    applying_ = false;
  }
  // Entering or leaving full screen is done there; a hidden window waits for show().
  if (changed && isVisible()) applyState();
}

// The window's answer to WM_GETMINMAXINFO bounds what the user and the window
// manager may make of it; in full screen that answer lets it cover the screen.
void TopWindow::applyLimits(const RECT& inner) {
  MINMAXINFO info;
  if (!win::WindowMinMaxInfo(hwnd_, &info)) return;
  // Qt's window is the client area and the menu bar; the frame, the caption
  // and (in full screen) the menu bar are the window manager's or off screen.
  const int menu = ::GetMenu(hwnd_) ? ::GetSystemMetrics(SM_CYMENU) : 0;
  // The margins include the menu bar, which lies inside Qt's window and so is taken out again.
  // With margins {-8, -50, 8, 8} and a menu of 20, dx is 16 and dy is 38, and a largest size of
  // 1000 by 800 becomes 984 by 762.
  const int dx = (inner.right - inner.left), dy = (inner.bottom - inner.top) - menu;
  const auto qt = [](LONG v, int less) { return std::clamp<int>(static_cast<int>(v) - less, 0, QWIDGETSIZE_MAX); };
  const QSize most(qt(info.ptMaxTrackSize.x, dx), qt(info.ptMaxTrackSize.y, dy));
  // The smallest size is held to the largest, so the two bounds cannot cross.
  const QSize least(std::min(qt(info.ptMinTrackSize.x, dx), most.width()),
                    std::min(qt(info.ptMinTrackSize.y, dy), most.height()));
  if (most == maximumSize() && least == minimumSize()) return;
  const bool was = applying_;
  // New bounds may resize the window at once; the children are then laid out, but the size is not
  // fed back.
  applying_ = true;
  setMinimumSize(least);
  setMaximumSize(most);
  applying_ = was;
  win::Trace("qtlimits", Rect4(least.width(), least.height(), most.width(), most.height()));
}

void TopWindow::restack() {
  const bool on = (::GetWindowLongW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  // Read first because changing a window flag makes Qt hide the window; applyState() then shows it
  // again in its proper state.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) applyState();
}

void TopWindow::retitle() {
  char16_t text[1024];
  const int n = ::GetWindowTextW(hwnd_, text, 1024);
  setWindowTitle(Q(text::DisplayName(std::u16string_view(text, static_cast<std::size_t>(n)))));
}

void TopWindow::reicon() {
  const win::EmbeddedResource* r = win::IconResource(win::WindowIcon(hwnd_));
  if (!r) return;
  // The bytes are not copied, so the resource must stay in place until the image is decoded below.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(r->data), static_cast<qsizetype>(r->size));
  const char* format = bytes.startsWith("/* XPM */") ? "xpm" : bytes.startsWith("\x89PNG") ? "png" : nullptr;
  QImage image;
  if (format) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    image = ReadBuiltInFormat(&buffer, format);
  } else {
    image.loadFromData(bytes);
  }
  // An icon that cannot be decoded leaves the earlier one in place.
  if (!image.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

void TopWindow::fillMenu(QMenu* menu, HMENU popup) {
  menu->clear();
  for (const win::MenuEntry& item : win::MenuEntries(popup)) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(Q(item.text));
    const UINT id = item.id;
    // The id is kept on the action so that rebuildMenu()'s handler can tell whether the menu still
    // matches its entries.
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { ::PostMessageW(hwnd_, WM_COMMAND, id, 0); });
  }
}

void TopWindow::rebuildMenu() {
  menuBar_->clear();
  HMENU bar = ::GetMenu(hwnd_);
  const auto entries = win::MenuEntries(bar);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries without a popup get no Qt menu, but i still counts them, so WM_INITMENUPOPUP carries
    // the position in the window's own bar. If entry 1 has none, entry 2 is Qt's second menu at
    // most and still sends 2.
    if (!entries[i].popup) continue;
    HMENU popup = entries[i].popup;
    QMenu* menu = menuBar_->addMenu(Q(entries[i].text));
    fillMenu(menu, popup);
    // The message is sent, not posted: the window has finished changing items and check marks
    // before the entries are read again.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, popup, i] {
      ::SendMessageW(hwnd_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup),
                     MAKELPARAM(static_cast<WORD>(i), 0));
      const auto items = win::MenuEntries(popup);
      // The window may have put in or taken out items (a list of files).
      const auto shown = menu->actions();
      const auto same = [](const win::MenuEntry& e, const QAction* a) {
        // Check marks are left out of the comparison, as they are set anew below each time; only a
        // changed separator, id, text or count refills the menu.
        return e.separator == a->isSeparator() && (e.separator || (a->data().toUInt() == e.id && a->text() == Q(e.text)));
      };
      if (!std::equal(items.begin(), items.end(), shown.begin(), shown.end(), same)) fillMenu(menu, popup);
      const auto actions = menu->actions();
      for (qsizetype k = 0; k < actions.size() && static_cast<std::size_t>(k) < items.size(); ++k) {
        // An action must be checkable before setChecked() has any effect. Unchecked items are made
        // plain again, which also undoes the toggle Qt makes when a checked item is clicked.
        actions[k]->setCheckable(items[static_cast<std::size_t>(k)].checked);
        actions[k]->setChecked(items[static_cast<std::size_t>(k)].checked);
        if (items[static_cast<std::size_t>(k)].checked) {
          win::Trace("menucheck", std::to_string(items[static_cast<std::size_t>(k)].id));
        }
      }
      win::Trace("menushown", std::to_string(i));
      if (win::TraceEnabled()) {
        std::string texts;
        for (const win::MenuEntry& e : items) texts += (e.separator ? std::string("-") : text::ToUtf8(e.text)) + "|";
        win::Trace("menuitems", std::to_string(i) + " " + texts);
      }
    });
  }
  layoutChildren();
}

void TopWindow::traceGeometry() {
  const QRect g = geometry();
  win::Trace("qtgeom", Rect4(g.x(), g.y(), g.width(), g.height()) + (isFullScreen() ? " full" : "") +
                           (isMaximized() ? " max" : ""));
}

// The reverse of place(): a Qt window at 100, 80, sized 550 by 420, with a menu of 20 and margins
// {-8, -50, 8, 8} gives back {92, 50, 658, 508}.
void TopWindow::feedBack() {
  traceGeometry();
  if (applying_ || !isVisible() || isMinimized()) return;
  QRect client = geometry();
  if (!isFullScreen()) client.adjust(0, ::GetMenu(hwnd_) ? ::GetSystemMetrics(SM_CYMENU) : 0, 0, 0);
  // Built from width and height because QRect's right() and bottom() lie one pixel short of the
  // edge that a RECT holds.
  RECT r{client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
  ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongW(hwnd_, GWL_STYLE)), ::GetMenu(hwnd_) ? TRUE : FALSE,
                       static_cast<DWORD>(::GetWindowLongW(hwnd_, GWL_EXSTYLE)));
  RECT now;
  ::GetWindowRect(hwnd_, &now);
  // Equal rectangles end the exchange; without this test each move made from the window system's
  // side would be sent back to it.
  if (now.left == r.left && now.top == r.top && now.right == r.right && now.bottom == r.bottom) return;
  applying_ = true;
  ::MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  applying_ = false;
}

void TopWindow::resizeEvent(QResizeEvent*) {
  layoutChildren();
  feedBack();
}

void TopWindow::moveEvent(QMoveEvent*) { feedBack(); }

void TopWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange || applying_) return;
  applying_ = true;
  // Each branch also asks the handle's state, so only a real difference is passed on. Full screen
  // is left out of the restore case, since it is a matter of placement and not a state of the
  // handle.
  if (isMinimized() && !::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_MINIMIZE);
  else if (isMaximized() && !::IsZoomed(hwnd_)) ::ShowWindow(hwnd_, SW_MAXIMIZE);
  else if (!isMinimized() && !isMaximized() && !isFullScreen() && (::IsIconic(hwnd_) || ::IsZoomed(hwnd_))) {
    ::ShowWindow(hwnd_, SW_RESTORE);
  }
  applying_ = false;
  feedBack();  // where the window manager put it, should the size have come first
}

// Drops reach the window only while it takes them (WS_EX_ACCEPTFILES), and
// only as a list of addresses.
bool TopWindow::takesDrop(const QMimeData* data) const {
  // The style is read at every drag event, so a window that stops taking files during a drag
  // refuses the drop.
  return data && data->hasFormat(kUriList) && (::GetWindowLongW(hwnd_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
}

void TopWindow::dragEnterEvent(QDragEnterEvent* e) {
  if (takesDrop(e->mimeData())) e->acceptProposedAction();
}

void TopWindow::dragMoveEvent(QDragMoveEvent* e) {
  if (takesDrop(e->mimeData())) e->acceptProposedAction();
}

void TopWindow::dropEvent(QDropEvent* e) {
  if (!takesDrop(e->mimeData())) return;
  const QByteArray list = e->mimeData()->data(kUriList);
  auto names = win::ParseUriList(std::string_view(list.constData(), static_cast<std::size_t>(list.size())), kMaxDropped);
  win::Trace("drop", std::to_string(names.size()) + " " + (names.empty() ? std::string() : text::ToUtf8(names[0])));
  if (names.empty()) return;
  e->acceptProposedAction();
  ::PostMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(win::MakeDrop(std::move(names))), 0);
}

void TopWindow::closeEvent(QCloseEvent* e) {
  // Ignoring the event keeps Qt from hiding the window; whether it closes is left to the window's
  // handling of WM_CLOSE.
  e->ignore();
  ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

// Keys that no child has taken go to the top-level handle. The control's own handlers leave the
// event accepted, so the same key is not posted a second time from here.
void TopWindow::keyPressEvent(QKeyEvent* e) { PostKey(hwnd_, e, true); }
void TopWindow::keyReleaseEvent(QKeyEvent* e) { PostKey(hwnd_, e, false); }

}  // namespace movra::qtwin
