// A private X server (Xvfb) with a small window manager (openbox) for tests
// and benchmarks that need a desktop. The server picks a free display itself.
#pragma once

#include <sys/types.h>

#include <string>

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

}  // namespace movra::test
