// A private X server (Xvfb) with a small window manager (openbox) for tests
// and benchmarks that need a desktop. The server picks a free display itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace movra::test {

struct XServer {
  pid_t xvfb = 0;
  pid_t wm = 0;
  std::string display;  // ":N" once started
};

// Starts Xvfb with one screen of size "WxHxD" and openbox on it; false when
// the server did not come up within 10 s.
bool StartXServer(XServer& x, const std::string& screen);
void StopXServer(XServer& x);

// Asks the window manager, as a pager or a title-bar button does, to add
// (or remove) states of a top-level window, e.g. "_NET_WM_STATE_MAXIMIZED_VERT";
// false when the display cannot be reached.
bool RequestWmState(const std::string& display, unsigned long window, bool add,
                    const std::string& first, const std::string& second = "");

// The screen's pixels in a rectangle (clipped to the screen), as 0xRRGGBB
// row by row, as a viewer sees them; w and h become the clipped size. False
// when the display cannot be reached or the rectangle lies off the screen.
bool GrabScreen(const std::string& display, int x, int y, int& w, int& h, std::vector<std::uint32_t>& pixels);
// One pixel of it; nullopt when it cannot be read.
std::optional<std::uint32_t> ScreenPixel(const std::string& display, int x, int y);

// Reads one point of the screen again and again over one connection, so a
// read costs a round trip rather than a connection's set-up.
class ScreenPoint {
 public:
  ScreenPoint(const std::string& display, int x, int y);
  ~ScreenPoint();
  ScreenPoint(const ScreenPoint&) = delete;
  ScreenPoint& operator=(const ScreenPoint&) = delete;
  std::optional<std::uint32_t> Read();

 private:
  ::xcb_connection_t* c_ = nullptr;
  std::uint32_t root_ = 0;
  int x_, y_;
};

// The next box or dialog (a transient window the window manager lists) that
// shows after the watch starts, and how long its face took to be drawn as a
// viewer sees it: from when it is first seen viewable to when it is mostly
// light with dark text on it.
class DialogWatch {
 public:
  explicit DialogWatch(const std::string& display);
  ~DialogWatch();
  DialogWatch(const DialogWatch&) = delete;
  DialogWatch& operator=(const DialogWatch&) = delete;
  struct Paint {
    unsigned long window = 0;  // 0: none showed
    int w = 0, h = 0;
    double ms = -1;  // -1: shown but not drawn
  };
  // Looks every 2 ms for up to timeout_ms.
  Paint Wait(int timeout_ms);

 private:
  xcb_connection_t* c_;
  std::vector<std::uint32_t> before_;
};

}  // namespace movra::test
