// movra_paint_code [--halves MS] FPS [SECONDS]
// The watcher's reference: a window of the size of movraplayer's video area
// that shows picture N's code colour (as make-coded files carry it) at
// exactly N / FPS s after its first picture, to the microsecond (a timerfd
// armed for absolute times; each paint waited for with a round trip), for
// SECONDS (default 40) or until it is ended. What movra_watch_player --code
// reports on it is its own error: the spread of perfectly even pictures.
// FPS need not be a file's rate: 25.17 is a 25 fps file played by a sound
// clock 0.67 % fast, whose changes drift against any fixed sampling.
// --halves MS: each picture is painted in two halves, the second MS later,
// split through the middle of the window manager's frame (where the watcher
// reads), so that a watcher reading between them sees half of each number.

#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The colour of picture N: 2 bits of N modulo 64 in each channel, levels 0,
// 85, 170 and 255 (red the lowest bits).
uint32_t CodeColour(long n) {
  const auto level = [](long bits) { return static_cast<uint32_t>(bits & 3) * 85; };
  return level(n) << 16 | level(n >> 2) << 8 | level(n >> 4);
}

// The row of the window at the middle of the top-level window the window
// manager put around it (the window's own middle when it has none).
int FrameMiddle(xcb_connection_t* c, xcb_window_t win, int h) {
  xcb_window_t top = win;
  for (;;) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
    if (!tree) return h / 2;
    const bool last = tree->parent == tree->root;
    if (!last) top = tree->parent;
    std::free(tree);
    if (last) break;
  }
  auto* frame = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
  auto* inner = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, top, 0, 0), nullptr);
  const int row = frame && inner ? frame->height / 2 - inner->dst_y : h / 2;
  std::free(frame);
  std::free(inner);
  return std::clamp(row, 1, h - 1);
}

}  // namespace

int main(int argc, char** argv) {
  double halves_ms = -1;
  if (argc > 2 && std::strcmp(argv[1], "--halves") == 0) {
    halves_ms = std::atof(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || std::atof(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: movra_paint_code [--halves MS] FPS [SECONDS]\n");
    return 2;
  }
  const double fps = std::atof(argv[1]);
  const double seconds = argc > 2 ? std::atof(argv[2]) : 40;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "movra_paint_code: no display\n");
    return 2;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint16_t w = 478, h = 323;
  const xcb_window_t win = xcb_generate_id(c);
  const uint32_t back[] = {screen->black_pixel};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, back);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  xcb_map_window(c, win);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // Give the window manager time to map and place it.
  usleep(300000);

  // Ended by the watcher: the wait is cut short and the figures printed.
  struct sigaction end {};
  end.sa_handler = [](int) {};
  sigaction(SIGTERM, &end, nullptr);
  const int split = FrameMiddle(c, win, h);
  const int timer = timerfd_create(CLOCK_MONOTONIC, 0);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Waits until MS after the start.
  const auto until = [&](double ms) {
    const auto at = static_cast<long long>(start.tv_nsec) + std::llround(ms * 1e6);
    itimerspec due{};
    due.it_value.tv_sec = start.tv_sec + static_cast<time_t>(at / 1000000000);
    due.it_value.tv_nsec = static_cast<long>(at % 1000000000);
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &due, nullptr);
    uint64_t fired = 0;
    return read(timer, &fired, sizeof fired) == sizeof fired;
  };
  // Paints a band of the window; it is on the screen once the server has
  // answered after it.
  const auto paint = [&](const xcb_rectangle_t& band) {
    xcb_poly_fill_rectangle(c, win, gc, 1, &band);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return !xcb_connection_has_error(c);
  };
  const auto since_start = [&] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) * 1000 +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e6;
  };
  long lates = 0;
  double worst = 0;
  const auto to16 = [](int v) { return static_cast<int16_t>(v); };
  for (long n = 1; n <= std::lround(seconds * fps); ++n) {
    const double due = static_cast<double>(n) * 1000 / fps;
    if (!until(due)) break;
    const uint32_t colour[] = {CodeColour(n)};
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
    if (halves_ms < 0) {
      if (!paint({0, 0, w, h})) break;
    } else if (!paint({0, 0, w, static_cast<uint16_t>(split)}) || !until(due + halves_ms) ||
               !paint({0, to16(split), w, static_cast<uint16_t>(h - split)})) {
      break;
    }
    // How late the paint was answered: the watcher's figures hold only for
    // pictures this client put on the screen in time.
    const double late = since_start() - due - std::max(0.0, halves_ms);
    lates += late > 0.5;
    worst = std::max(worst, late);
  }
  std::fprintf(stderr, "movra_paint_code: %ld paints answered more than 0.5 ms late, the latest %.2f ms\n", lates,
               worst);
  xcb_disconnect(c);
  return 0;
}
