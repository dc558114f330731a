/*
 * Runs an X server with a window manager for tests, and talks to it over xcb to change window
 * states, read pixels and time how long a dialog takes to paint. StartXServer fills in the display
 * name that the other functions connect to, and StopXServer ends both processes. RequestWmState
 * and GrabScreen open and close a connection per call, while ScreenPoint and DialogWatch keep one
 * for their life, so that repeated reads do not pay for connecting. Replies from xcb belong to the
 * caller and are released with std::free, which also accepts the null of a failed request.
 */
#include "tests/support/x_server.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace movra::test {
namespace {

// An empty display leaves the child without DISPLAY, even if this process has one. A keep_fd of 0
// or more reaches the child as descriptor 3, the number StartXServer gives to -displayfd.
pid_t SpawnQuiet(std::vector<std::string> argv, const std::string& display, int keep_fd) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, 3);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace

bool StartXServer(XServer& x, const std::string& screen) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  // -displayfd: the server takes a free display and writes its number once it accepts clients.
  x.xvfb = SpawnQuiet({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, "", fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (x.xvfb > 0 && std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // This process has closed its own write end, so a server that dies without answering gives end
    // of file here instead of using up the ten seconds.
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // x.xvfb keeps the pid on this path too, so StopXServer can still end a server that started but
  // did not answer in time.
  if (number.find('\n') == std::string::npos) return false;
  x.display = ":" + number.substr(0, number.find('\n'));
  x.wm = SpawnQuiet({"openbox"}, x.display, -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the manager takes the screen
  return true;
}

void StopXServer(XServer& x) {
  // The window manager is a client of the server and goes first. Pids of 0 or -1 are passed over,
  // and clearing them makes a second call do nothing.
  for (pid_t* pid : {&x.wm, &x.xvfb}) {
    if (*pid > 0) {
      ::kill(*pid, SIGTERM);
      ::waitpid(*pid, nullptr, 0);
    }
    *pid = 0;
  }
}

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const std::string& name) {
  // Lets a caller leave the second state empty: it is then sent as None.
  if (name.empty()) return XCB_ATOM_NONE;
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = r ? r->atom : XCB_ATOM_NONE;
  std::free(r);
  return atom;
}

}  // namespace

bool RequestWmState(const std::string& display, unsigned long window, bool add, const std::string& first,
                    const std::string& second) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = static_cast<xcb_window_t>(window);
  e.type = Atom(c, "_NET_WM_STATE");
  e.data.data32[0] = add ? 1 : 0;
  e.data.data32[1] = Atom(c, first);
  e.data.data32[2] = Atom(c, second);
  e.data.data32[3] = 2;  // from a pager: the user's own request
  // The request goes to the root window with the substructure masks, because the window manager
  // listens there; it, not the server, changes the state.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&e));
  // A round trip before closing: a server may drop what a closed client
  // left unread.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return true;
}

bool GrabScreen(const std::string& display, int x, int y, int& w, int& h, std::vector<std::uint32_t>& pixels) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Clips to the screen and hands the clipped size back: x = -10 with w = 100 gives x0 = 0 and w =
  // 90. The pixels then start at x0, y0, not at x, y.
  w = std::min(x + w, static_cast<int>(screen->width_in_pixels)) - x0;
  h = std::min(y + h, static_cast<int>(screen->height_in_pixels)) - y0;
  xcb_get_image_reply_t* r = nullptr;
  if (w > 0 && h > 0) {
    r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x0),
                                             static_cast<int16_t>(y0), static_cast<uint16_t>(w),
                                             static_cast<uint16_t>(h), ~0u), nullptr);
  }
  // A 24-bit screen gives 32 bits a pixel, blue first.
  const bool ok = r && r->depth == 24 && xcb_get_image_data_length(r) == w * h * 4;
  if (ok) {
    const std::uint8_t* d = xcb_get_image_data(r);
    pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // Bytes 10 20 30 in hex become 0x302010: red on top, blue at the bottom.
      pixels[i] = static_cast<std::uint32_t>(d[4 * i + 2]) << 16 | static_cast<std::uint32_t>(d[4 * i + 1]) << 8 | d[4 * i];
    }
  }
  std::free(r);
  xcb_disconnect(c);
  return ok;
}

std::optional<std::uint32_t> ScreenPixel(const std::string& display, int x, int y) {
  int w = 1, h = 1;
  std::vector<std::uint32_t> px;
  if (!GrabScreen(display, x, y, w, h, px) || px.empty()) return std::nullopt;
  return px[0];
}

ScreenPoint::ScreenPoint(const std::string& display, int x, int y) : c_(xcb_connect(display.c_str(), nullptr)), x_(x), y_(y) {
  if (!xcb_connection_has_error(c_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

ScreenPoint::~ScreenPoint() { xcb_disconnect(c_); }

std::optional<std::uint32_t> ScreenPoint::Read() {
  if (root_ == 0) return std::nullopt;
  // No clipping here: for a point off the screen the server answers with an error, the reply is
  // null and the result is empty.
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x_), static_cast<int16_t>(y_), 1, 1, ~0u),
      nullptr);
  std::optional<std::uint32_t> out;
  if (r && r->depth == 24 && xcb_get_image_data_length(r) == 4) {
    const std::uint8_t* d = xcb_get_image_data(r);
    out = static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[1]) << 8 | d[0];
  }
  std::free(r);
  return out;
}

namespace {

std::vector<std::uint32_t> ClientList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list) {
  std::vector<std::uint32_t> out;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 1024), nullptr);
  if (r && r->format == 32) {
    const auto* w = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    // The length is in bytes and a window id takes four, so 12 bytes are three windows. The
    // request stops at 1024 ids.
    out.assign(w, w + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

bool Transient(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
  const bool yes = r && xcb_get_property_value_length(r) == 4 && *static_cast<const std::uint32_t*>(xcb_get_property_value(r)) != 0;
  std::free(r);
  return yes;
}

}  // namespace

DialogWatch::DialogWatch(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
  if (xcb_connection_has_error(c_)) return;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  // Windows listed now are never taken for the dialog, so the watch has to be made before the
  // dialog opens.
  before_ = ClientList(c_, root, Atom(c_, "_NET_CLIENT_LIST"));
}

DialogWatch::~DialogWatch() { xcb_disconnect(c_); }

// Polls in stages: find a new transient window, wait until it is viewable, then read its pixels
// from the screen until it looks painted. The time runs from the first pass that finds it viewable
// to the pass that finds it painted. On timeout, what was found so far is returned and ms is not
// set.
DialogWatch::Paint DialogWatch::Wait(int timeout_ms) {
  Paint paint;
  if (xcb_connection_has_error(c_)) return paint;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  const xcb_atom_t list = Atom(c_, "_NET_CLIENT_LIST");
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Clock::time_point seen;
  for (; Clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (paint.window == 0) {
      for (std::uint32_t w : ClientList(c_, screen->root, list)) {
        if (std::find(before_.begin(), before_.end(), w) == before_.end() && Transient(c_, w)) paint.window = w;
      }
      if (paint.window == 0) continue;
    }
    const auto window = static_cast<xcb_window_t>(paint.window);
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    // A window manager may put the window inside a frame, which makes its own position relative to
    // that frame; translating 0, 0 gives its place on the root.
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, screen->root, 0, 0), nullptr);
    const bool placed = viewable && g && t;
    if (placed) {
      paint.w = g->width;
      paint.h = g->height;
    }
    const int x = t ? t->dst_x : 0, y = t ? t->dst_y : 0;
    std::free(g);
    std::free(t);
    if (!placed) continue;
    if (seen == Clock::time_point()) seen = Clock::now();
    int w = paint.w, h = paint.h;
    std::vector<std::uint32_t> pixels;
    xcb_get_image_reply_t* r = nullptr;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    w = std::min(x + w, static_cast<int>(screen->width_in_pixels)) - x0;
    h = std::min(y + h, static_cast<int>(screen->height_in_pixels)) - y0;
    if (w <= 0 || h <= 0) continue;
    r = xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x0),
                                              static_cast<int16_t>(y0), static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
                            nullptr);
    long light = 0, dark = 0;
    if (r && r->depth == 24 && xcb_get_image_data_length(r) == w * h * 4) {
      const std::uint8_t* d = xcb_get_image_data(r);
      for (long i = 0; i < static_cast<long>(w) * h; ++i) {
        // A weighted brightness from 0 to 255: pure red gives 765 / 10 = 76, which is dark, and a
        // mid grey of 128 is neither light nor dark.
        const int l = (d[4 * i + 2] * 3 + d[4 * i + 1] * 6 + d[4 * i]) / 10;
        light += l > 170;
        dark += l < 90;
      }
    }
    std::free(r);
    // A 400 by 200 window needs more than 40000 light pixels and at least 20 dark ones, so a
    // window of one flat colour does not pass.
    if (light * 2 > static_cast<long>(w) * h && dark >= 20) {
      paint.ms = std::chrono::duration<double, std::milli>(Clock::now() - seen).count();
      return paint;
    }
  }
  return paint;
}

}  // namespace movra::test
