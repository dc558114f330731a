/*
 * Holding the screen awake is a two-state switch: turning it on tries the session bus first and
 * the X server second, and turning it off undoes whichever one took hold. What was obtained, a
 * cookie or an open display, stays in one process-wide state between the two calls. When neither
 * can be had, playback goes on and only the trace tells.
 */
#include "platform/desktop/screensaver.h"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

// After Qt's: Xlib's macros (Bool, Status, None) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/desktop/session_bus.h"
#include "platform/win/trace.h"

namespace movra::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
// Milliseconds the calling thread may be blocked by each bus call.
constexpr int kCallMs = 2000;

// At most one of cookie and x is set; with on true and both empty, neither way worked.
struct State {
  bool on = false;
  std::optional<uint> cookie;
  Display* x = nullptr;  // open while the X screensaver is suspended
};

State& S() {
  static State s;
  return s;
}

std::optional<uint> Inhibit() {
  if (!SessionHasBus()) return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Inhibit");
  call << QString("MovraPlayer") << QString::fromUtf8("正在播放视频");
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallMs);
  // An error or a timeout also comes back as a message, of another type, and leads to the X
  // fallback.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
  bool ok = false;
  const uint cookie = reply.arguments().at(0).toUInt(&ok);
  return ok ? std::optional<uint>(cookie) : std::nullopt;
}

void UnInhibit(uint cookie) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "UnInhibit");
  call << cookie;
  // Waited for: at exit the process may end before a queued call leaves.
  QDBusConnection::sessionBus().call(call, QDBus::Block, kCallMs);
}

// The caller owns the returned connection and must keep it open, since the suspension ends with
// it.
Display* SuspendX() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  // Suspend requests need extension version 1.1: 1.0 is refused, 1.1 and 2.0 pass.
  if (!XScreenSaverQueryExtension(x, &event, &error) || !XScreenSaverQueryVersion(x, &major, &minor) ||
      major < 1 || (major == 1 && minor < 1)) {
    XCloseDisplay(x);
    return nullptr;
  }
  XScreenSaverSuspend(x, True);
  // Xlib buffers requests, and nothing later on this connection would push this one out.
  XFlush(x);
  return x;
}

}  // namespace

// A non-empty address decides alone; the socket is looked for only without one.
bool SessionHasBus() {
  // "disabled:" is what the start sets when the session has no bus.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::strncmp(a, "disabled:", 9) != 0;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  return run && *run == '/' && ::stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void KeepScreenAwake(bool on) {
  State& s = S();
  if (s.on == on) return;
  // Set before trying, so a failed attempt is not repeated until off and on again.
  s.on = on;
  if (on) {
    // Tests for presence, not value: a cookie of 0 counts as held.
    if ((s.cookie = Inhibit())) {
      win::Trace("screensaver", "inhibit " + std::to_string(*s.cookie));
    } else if ((s.x = SuspendX())) {
      win::Trace("screensaver", "x-suspend");
    } else {
      win::Trace("screensaver", "none");
    }
    return;
  }
  if (s.cookie) {
    UnInhibit(*s.cookie);
    win::Trace("screensaver", "uninhibit " + std::to_string(*s.cookie));
    s.cookie.reset();
  }
  if (s.x) {
    XScreenSaverSuspend(s.x, False);
    // Closing also sends the buffered resume, so no flush is needed.
    XCloseDisplay(s.x);
    s.x = nullptr;
    win::Trace("screensaver", "x-resume");
  }
}

}  // namespace movra::desktop
