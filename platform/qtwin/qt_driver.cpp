#include "platform/qtwin/qt_driver.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "platform/control/flash_control.h"
#include "platform/qtdraw/qt_renderer.h"
#include "platform/qtdraw/stage_widget.h"
#include "platform/qtwin/qt_windows.h"
#include "platform/qtwin/ask_line.h"
#include "platform/qtwin/player_style.h"
#include "platform/qtwin/test_input.h"
#include "platform/runtime/runtime.h"
#include "platform/text/utf.h"
#include "platform/win/system.h"
#include "platform/win/trace.h"
#include "platform/win/ui.h"
#include "platform/win/window_driver.h"

namespace movra::qtwin {
namespace {

std::string ChosenPlatform(std::string* list);

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Qt's filter list from the Open dialog's pairs ("text\0pattern\0...\0").
QString FilterOf(LPCWSTR filter) {
  QStringList out;
  for (LPCWSTR p = filter; p && *p;) {
    const std::u16string text(p);
    p += text.size() + 1;
    const std::u16string pattern(p);
    p += pattern.size() + 1;
    QString entry = Q(text);
    const QString wanted = QStringLiteral("(") + Q(pattern) + QStringLiteral(")");
    if (!entry.endsWith(wanted)) entry += QStringLiteral(" ") + wanted;
    out << entry;
  }
  return out.join(QStringLiteral(";;"));
}

class Driver : public win::WindowDriver {
 public:
  Driver(int& argc, char** argv) : argc_(argc), argv_(argv) {}

  void Created(HWND h) override {
    Ensure();
    if (!(::GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) {
      tops_[h] = std::make_unique<TopWindow>(h);
    } else if (control::IsControlWindow(h)) {
      if (TopWindow* top = Top(::GetParent(h))) controls_[h] = top->addControl(h);
    }
  }
  void Destroyed(HWND h) override {
    controls_.erase(h);
    tops_.erase(h);
  }
  void Shown(HWND h, int command) override {
    if (TopWindow* top = Top(h)) top->show(command);
    else if (ControlWidget* c = Control(h)) c->setVisible(command != SW_HIDE);
  }
  void Placed(HWND h, const RECT& r) override {
    if (TopWindow* top = Top(h)) top->place(r);
    else if (ControlWidget* c = Control(h)) c->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  void Restacked(HWND h) override {
    if (TopWindow* top = Top(h)) top->restack();
  }
  void TextChanged(HWND h) override {
    if (TopWindow* top = Top(h)) top->retitle();
  }
  void Activated(HWND h) override {
    if (TopWindow* top = Top(h)) {
      top->raise();
      top->activateWindow();
    }
  }
  void Focused(HWND h) override {
    if (ControlWidget* c = Control(h)) c->setFocus();
  }
  void MenuChanged(HWND h) override {
    if (TopWindow* top = Top(h)) top->rebuildMenu();
  }
  void IconChanged(HWND h) override {
    if (TopWindow* top = Top(h)) top->reicon();
  }
  // Runs the toolkit until a message is queued: by another thread (the
  // descriptor's notifier) or by what the toolkit ran here (the frame timer
  // posts one). The notifier lives as long as the application and the
  // toolkit is stepped rather than given a loop of its own: a wait that makes
  // and ends notifiers or loops costs the toolkit several wake-ups of its own
  // every frame.
  void Wait(int fd, int timeout_ms) override {
    Ensure();
    if (win::QueueHasWork()) return;
    for (auto& [h, control] : controls_) control->idle();  // the messages so far have run
    if (win::QueueHasWork()) return;
    Watch(fd);
    bool woken = false;
    bool* outer = woken_;
    woken_ = &woken;
    std::unique_ptr<QTimer> timer;
    if (timeout_ms >= 0) {
      timer = std::make_unique<QTimer>();
      timer->setSingleShot(true);
      QObject::connect(timer.get(), &QTimer::timeout, [&woken] { woken = true; });
      timer->start(timeout_ms);
    }
    while (!woken) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (win::QueueHasWork()) break;
    }
    woken_ = outer;
    if (outer) *outer = true;  // this wait may have taken what the interrupted one waited for
  }
  int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT) override {
    Ensure();
    RunModal(new QMessageBox(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok, Top(owner)));
    return 1;  // IDOK
  }
  BOOL OpenFileName(OPENFILENAMEW& ofn) override {
    Ensure();
    QString chosen;
    const QString filter = FilterOf(ofn.lpstrFilter);
    win::Trace("filter", filter.toStdString());
    if (const char* answer = std::getenv("MOVRA_TEST_OPEN_FILE")) {
      chosen = QString::fromUtf8(answer);  // tests answer the dialog
    } else {
      auto* dialog = new QFileDialog(Top(ofn.hwndOwner), Q(ofn.lpstrTitle ? ofn.lpstrTitle : u""),
                                     Q(ofn.lpstrInitialDir ? ofn.lpstrInitialDir : u""), filter);
      dialog->setFileMode(QFileDialog::ExistingFile);
      dialog->setOption(QFileDialog::ReadOnly);
      RunModal(dialog, [&chosen](QDialog& d) { chosen = static_cast<QFileDialog&>(d).selectedFiles().value(0); });
    }
    if (chosen.isEmpty()) return FALSE;
    const std::u16string path = chosen.toStdU16String();
    if (path.size() + 1 > ofn.nMaxFile) return FALSE;
    std::copy(path.begin(), path.end(), ofn.lpstrFile);
    ofn.lpstrFile[path.size()] = 0;
    return TRUE;
  }
  bool AskText(HWND owner, const std::u16string& caption, const std::u16string& prompt,
               std::u16string& text) override {
    Ensure();
    if (auto answer = TestLine()) return !(text = *answer).empty();
    bool ok = false;
    RunModal(NewLineBox(Top(owner), caption, prompt, text), [&](QDialog& d) { ok = !(text = LineOf(d)).empty(); });
    return ok;
  }
  RECT ScreenRect() override {
    Ensure();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return WindowDriver::ScreenRect();  // screens can go away while running
    const QRect g = screen->geometry();
    return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  }

 private:
  // Shows a dialog (taken over) above every window and runs the window
  // system's modal loop until it closes, so the thread's messages go on
  // behind it: the movie plays and paints, a hand-off plays its file, and a
  // box shown meanwhile nests. The dialog goes with its owner should the
  // owner be destroyed first. accepted: what to read from an accepted one.
  void RunModal(QDialog* dialog, const std::function<void(QDialog&)>& accepted = {}) {
    QPointer<QDialog> alive(dialog);
    bool closed = false;
    const auto wake = [&closed] {
      closed = true;
      ::PostMessageW(nullptr, WM_NULL, 0, 0);
    };
    const auto finished = QObject::connect(dialog, &QDialog::finished, wake);
    const auto destroyed = QObject::connect(dialog, &QObject::destroyed, wake);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    const std::string title = dialog->windowTitle().toStdString();
    win::RunModalLoop([&closed] { return closed; });
    win::Trace("modalclosed", title);
    if (!alive) return;
    QObject::disconnect(finished);
    QObject::disconnect(destroyed);
    if (accepted && closed && dialog->result() == QDialog::Accepted) accepted(*dialog);
    delete dialog;
  }

  void Watch(int fd) {
    if (queue_ && queue_->socket() == fd) return;
    queue_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(queue_.get(), &QSocketNotifier::activated, [this] {
      if (woken_) *woken_ = true;  // GetMessageW clears the descriptor
    });
  }

  void Ensure() {
    if (app_ || QApplication::instance()) return;
    std::string why;
    if (!DisplayAvailable(&why, true)) Fail(why);  // the toolkit would abort the process
    if (!ResourcesAvailable(&why)) Fail(why);  // it would trap, or never paint
    std::string list;
    ::setenv("QT_QPA_PLATFORM", ChosenPlatform(&list).c_str(), 1);  // no other entry is tried first
    app_ = std::make_unique<QApplication>(argc_, argv_);
    if (QGuiApplication::primaryScreen() == nullptr) Fail("the window system has no screen");
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(new PlayerStyle(QApplication::style()->name()));
    // Every text of the player is Chinese, whatever the system's language;
    // Qt's own ones (the Open dialog's, a box's buttons) follow them.
    auto* qt = new QTranslator(app_.get());
    if (qt->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(qt);
    }
    if (win::TraceEnabled()) {
      win::Trace("qtlanguage", (QCoreApplication::translate("QPlatformTheme", "OK") + QLatin1Char(' ') +
                                QCoreApplication::translate("QPlatformTheme", "Cancel") + QLatin1Char(' ') +
                                QCoreApplication::translate("QFileDialog", "&Open"))
                                   .toStdString());
    }
    control::SetCursorSink([this](HWND h, rt::Cursor cursor) {
      if (ControlWidget* c = Control(h)) c->showCursor(cursor);
    });
    QMenuBar probe;  // the menu bar's height with one popup, as the window will have
    probe.addMenu(QStringLiteral("文件(&F)"));
    win::SetSystemMetric(SM_CYMENU, probe.sizeHint().height());
    if (const char* input = std::getenv("MOVRA_TEST_INPUT")) {
      input_ = std::make_unique<TestInput>(input, [this] { return tops_.empty() ? nullptr : tops_.begin()->second.get(); });
    }
  }
  // A window system the player cannot use: one line, exit code 2, and no
  // temporary file of this start left behind.
  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "movraplayer: %s\n", why.c_str());
    win::DiscardTempFiles();
    ::ExitProcess(2);
  }
  TopWindow* Top(HWND h) {
    auto it = tops_.find(h);
    return it == tops_.end() ? nullptr : it->second.get();
  }
  ControlWidget* Control(HWND h) {
    auto it = controls_.find(h);
    return it == controls_.end() ? nullptr : it->second;
  }

  int& argc_;
  char** argv_;
  std::unique_ptr<QApplication> app_;
  std::map<HWND, std::unique_ptr<TopWindow>> tops_;
  std::map<HWND, ControlWidget*> controls_;  // owned by their top windows
  std::unique_ptr<TestInput> input_;
  std::unique_ptr<QSocketNotifier> queue_;  // the window thread's message queue
  bool* woken_ = nullptr;  // the wait in progress, if any
};

}  // namespace

namespace {

// The entry of QT_QPA_PLATFORM (a list the toolkit tries in order, each
// "name[:options]") that the player will use: the player runs on X (its window
// placement, full screen and always-on-top need it), so only xcb counts, and
// offscreen or minimal for tests; unset means xcb. Empty when none fits.
std::string ChosenPlatform(std::string* list) {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  *list = qpa ? qpa : "";
  if (list->empty()) return "xcb";
  std::size_t at = 0;
  while (at <= list->size()) {
    const std::size_t end = std::min(list->find(';', at), list->size());
    const std::string entry = list->substr(at, end - at);
    const std::string name = entry.substr(0, entry.find(':'));
    if (name == "xcb" || name == "offscreen" || name == "minimal") return entry;
    at = end + 1;
  }
  return {};
}

}  // namespace

bool DisplayAvailable(std::string* why, bool connect) {
  std::string list;
  const std::string platform = ChosenPlatform(&list);
  if (platform.empty()) {
    *why = "cannot use the window system platform \"" + list + "\": the player runs on X (xcb)";
    return false;
  }
  if (platform.rfind("xcb", 0) != 0) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    *why = "cannot reach a window system: DISPLAY is not set";
    return false;
  }
  if (!connect) return true;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  if (!ok) *why = std::string("cannot open the display ") + display;
  return ok;
}

void InstallDriver(int& argc, char** argv) {
  static Driver* driver = new Driver(argc, argv);  // outlives every window
  win::SetWindowDriver(driver);
}

}  // namespace movra::qtwin
