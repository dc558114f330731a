// movra_watch_player SECONDS COMMAND [ARGS...]
// Runs COMMAND as a user would and watches its window on the X display from
// outside: the time from exec to the first picture (the window's middle shows
// the video's own colours, not black, grey or the frame), then for SECONDS how
// often the picture on screen changes (three one-pixel rows across the
// window, sampled every 5 ms), then ends it (SIGTERM, SIGKILL after 3 s) and
// reports its CPU
// (user + system) and peak memory from the kernel's accounting. Prints one
// line: first_ms N shown_per_s N cpu_s N wall_s N peak_mb N. Exit 1 when no
// picture appeared within 20 s. Used by run-bench.sh; not a test.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// The largest viewable top-level window (the window manager's frame of the
// only application window on this display).
bool FindWindow(xcb_connection_t* c, xcb_window_t root, Box& out) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return false;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  const int n = xcb_query_tree_children_length(tree);
  bool found = false;
  for (int i = 0; i < n; ++i) {
    auto* attr = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
    const bool viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE && !attr->override_redirect;
    std::free(attr);
    if (!viewable) continue;
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
    if (g && g->width > 100 && g->height > 100 && g->width * g->height > out.w * out.h) {
      out = {g->x, g->y, g->width, g->height};
      found = true;
    }
    std::free(g);
  }
  std::free(tree);
  return found;
}

// Pixels (0x00RRGGBB) of a rectangle of the root window.
bool Grab(xcb_connection_t* c, xcb_window_t root, int x, int y, int w, int h, std::vector<uint32_t>& px) {
  auto* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                       static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
      nullptr);
  if (!img) return false;
  const int len = xcb_get_image_data_length(img);
  px.resize(static_cast<std::size_t>(len) / 4);
  std::memcpy(px.data(), xcb_get_image_data(img), px.size() * 4);
  std::free(img);
  return true;
}

bool Colourful(const std::vector<uint32_t>& px) {
  int colourful = 0;
  for (uint32_t p : px) {
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    colourful += std::max({r, g, b}) - std::min({r, g, b}) > 60;
  }
  return colourful * 10 > static_cast<int>(px.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: movra_watch_player SECONDS COMMAND [ARGS...]\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "movra_watch_player: no display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  Box win;
  std::vector<uint32_t> mid, rows, last;
  double first = -1;
  while (first < 0 && MsSince(start) < 20000) {
    win = {};
    if (FindWindow(c, root, win) &&
        Grab(c, root, win.x + win.w / 2 - 8, win.y + win.h / 2 - 8, 16, 16, mid) && Colourful(mid)) {
      first = MsSince(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  long changes = 0;
  const auto from = Clock::now();
  while (first >= 0 && MsSince(from) < seconds * 1000) {
    rows.clear();
    std::vector<uint32_t> row;
    for (int k = 1; k <= 3; ++k) {
      if (Grab(c, root, win.x, win.y + win.h * k / 4, win.w, 1, row)) rows.insert(rows.end(), row.begin(), row.end());
    }
    if (!last.empty() && rows != last) ++changes;
    last.swap(rows);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double watched = MsSince(from) / 1000;
  kill(pid, SIGTERM);
  int status = 0;
  rusage use{};
  // A player that does not end on SIGTERM within 3 s is killed.
  const auto asked = Clock::now();
  while (wait4(pid, &status, WNOHANG, &use) == 0) {
    if (MsSince(asked) > 3000) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double wall = MsSince(start) / 1000;
  const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                     static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  std::printf("first_ms %.0f shown_per_s %.2f cpu_s %.2f wall_s %.2f peak_mb %.1f\n", first,
              first >= 0 ? static_cast<double>(changes) / watched : 0.0, cpu, wall,
              static_cast<double>(use.ru_maxrss) / 1024);
  xcb_disconnect(c);
  return first >= 0 ? 0 : 1;
}
