// A private X server (Xvfb) with a small window manager (openbox) for tests
// and benchmarks that need a desktop. The server picks a free display itself.
#pragma once

#include <sys/types.h>

#include <string>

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

// Reads pixels of a display's screen, as a viewer sees them, over one
// connection kept open (a read takes well under a millisecond).
class ScreenReader {
 public:
  explicit ScreenReader(const std::string& display);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  bool ok() const { return connection_ != nullptr; }
  // 0x00RRGGBB of the screen pixel at (x, y); false when it cannot be read.
  bool Pixel(int x, int y, unsigned& rgb);

 private:
  ::xcb_connection_t* connection_ = nullptr;
  unsigned root_ = 0;
};

}  // namespace movra::test
