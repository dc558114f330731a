/*
 * Replays lines appended to a file as user input. A 50 ms timer drives poll(), which buffers new
 * bytes and hands complete lines to play(); a line without its newline waits for a later tick.
 * play() splits off the verb and acts on the top window, or sends key events to the widget that
 * Target() picks. Events are sent synchronously, so a press and its release have been handled
 * before the next character.
 */
#include "platform/qtwin/test_input.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <sstream>

#include "platform/qtwin/qt_windows.h"
#include "platform/win/trace.h"

namespace movra::qtwin {
namespace {

int KeyOf(const std::string& name) {
  if (name == "Return") return Qt::Key_Return;
  if (name == "Escape") return Qt::Key_Escape;
  if (name == "space") return Qt::Key_Space;
  // Needs an upper-case letter: "C" gives Qt::Key_A + 2, while "c" falls through to 0.
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return Qt::Key_A + (name[0] - 'A');
  if (name.size() > 1 && name[0] == 'F') return Qt::Key_F1 + std::stoi(name.substr(1)) - 1;
  return 0;
}

// An active modal widget wins over the focus widget, and the window is the last resort. The choice
// then narrows to the focus child inside it, if there is one.
QWidget* Target(QWidget* top) {
  QWidget* target = QApplication::activeModalWidget();
  if (!target) target = QApplication::focusWidget();
  if (!target) target = top;
  if (QWidget* focus = target->focusWidget()) target = focus;
  return target;
}

void Press(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

}  // namespace

TestInput::TestInput(const char* path, std::function<TopWindow*()> top) : file_(QString::fromUtf8(path)), top_(std::move(top)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start(50);
}

void TestInput::poll() {
  // A failed open is tried again on the next tick, so the file may appear after start-up.
  if (!file_.isOpen() && !file_.open(QIODevice::ReadOnly)) return;
  partial_ += file_.readAll().toStdString();
  std::size_t end;
  while ((end = partial_.find('\n')) != std::string::npos) {
    const std::string line = partial_.substr(0, end);
    // The line leaves the buffer before it is played, so it cannot be found twice.
    partial_.erase(0, end + 1);
    play(line);
  }
}

void TestInput::play(const std::string& line) {
  TopWindow* top = top_();
  if (!top) return;
  win::Trace("input", line);
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "key") {
    std::string name, mod;
    in >> name;
    Qt::KeyboardModifiers mods;
    while (in >> mod) {
      if (mod == "ctrl") mods |= Qt::ControlModifier;
      if (mod == "shift") mods |= Qt::ShiftModifier;
      if (mod == "alt") mods |= Qt::AltModifier;
    }
    const int key = KeyOf(name);
    // "key C" carries the text "c", but with ctrl it carries none, so it inserts nothing.
    const QString text = name.size() == 1 && !(mods & Qt::ControlModifier) ? QString::fromStdString(name).toLower()
                         : key == Qt::Key_Return ? QStringLiteral("\r")
                         : key == Qt::Key_Space  ? QStringLiteral(" ")
                                                 : QString();
    Press(Target(top), key, mods, text);
  } else if (verb == "type") {
    std::string rest;
    std::getline(in >> std::ws, rest);
    QWidget* target = Target(top);
    for (const QChar c : QString::fromStdString(rest)) Press(target, 0, Qt::NoModifier, QString(c));
  } else if (verb == "menu") {
    int popup = 0, item = -1;
    in >> popup >> item;
    const auto bar = top->findChild<QMenuBar*>()->actions();
    if (popup < 0 || popup >= bar.size()) return;
    QMenu* menu = bar[popup]->menu();
    // Emitted by hand because the popup is not shown; a menu filled on this signal has its items
    // before actions() is read.
    emit menu->aboutToShow();
    const auto items = menu->actions();
    if (item >= 0 && item < items.size()) items[item]->trigger();
  } else if (verb == "resize") {
    int w = 0, h = 0;
    in >> w >> h;
    top->resize(w, h);
  } else if (verb == "maximize") {  // as the title bar's button, where no window manager has one
    top->showMaximized();
  } else if (verb == "close") {
    top->close();
  }
}

}  // namespace movra::qtwin
