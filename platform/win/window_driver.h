// The on-screen side of the window system. The core keeps every window's
// state in memory and tells the driver what changed; the driver draws it
// (the headless default draws nothing). The driver also owns waiting: the
// message loop calls Wait when its queue is empty, so a toolkit driver can run
// its own event loop there and return when the queue descriptor is readable.
//
// All calls come on the window's own thread, after the core's state changed.
#pragma once

#include <string>

#include "platform/win/window.h"

struct OPENFILENAMEW;

namespace movra::win {

class WindowDriver {
 public:
  virtual ~WindowDriver() = default;
  virtual void Created(HWND) {}
  virtual void Destroyed(HWND) {}
  virtual void Shown(HWND, int /*show_command*/) {}
  virtual void Placed(HWND, const RECT&) {}
  virtual void Restacked(HWND) {}  // always-on-top (WS_EX_TOPMOST) changed
  virtual void TextChanged(HWND) {}
  virtual void Activated(HWND) {}
  virtual void Focused(HWND) {}
  virtual void MenuChanged(HWND) {}  // menu set, or a check mark changed
  virtual void IconChanged(HWND) {}
  // A modal message box; returns the button (the headless one: IDOK at once).
  virtual int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                         UINT type);
  // The Open dialog: fills ofn.lpstrFile; FALSE on cancel (headless: FALSE).
  virtual BOOL OpenFileName(OPENFILENAMEW& ofn);
  // A modal box asking for one line of text (prompt above it, text its
  // first value); false on cancel (headless: false).
  virtual bool AskText(HWND owner, const std::u16string& caption, const std::u16string& prompt, std::u16string& text);
  // The primary screen in screen coordinates (headless: 1920 x 1080).
  virtual RECT ScreenRect();
  // Blocks until queue_fd is readable or timeout_ms passed (-1: no limit).
  // The headless driver polls queue_fd.
  virtual void Wait(int queue_fd, int timeout_ms);
};

// The driver in use; the headless one until SetWindowDriver installs another.
// Install before the first window is created; the driver must outlive them.
WindowDriver& GetWindowDriver();
void SetWindowDriver(WindowDriver* driver);

}  // namespace movra::win
