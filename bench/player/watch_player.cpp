// movra_watch_player [--code FPS] [--keys KEYS] SECONDS COMMAND [ARGS...]
// Runs COMMAND as a user would and watches its window on the X display from
// outside: the time from exec to the first picture (the window's middle shows
// the video's own colours, not black, grey or the frame), then for SECONDS how
// often the picture on screen changes (three one-pixel rows across the
// window, sampled every 5 ms), then ends it (SIGTERM, SIGKILL after 3 s) and
// reports its CPU
// (user + system) and peak memory from the kernel's accounting. Prints one
// line: first_ms N shown_per_s N cpu_s N wall_s N peak_mb N. Exit 1 when no
// picture appeared within 20 s. Used by run-bench.sh; not a test.
//
// --code FPS: the file's pictures carry their number in the colour of their
// middle (common.sh's coded_file: 2 bits of it in each channel, levels 0, 85,
// 170 and 255, so the number modulo 64). Instead of the rows, a 4 x 4 patch
// in the window's middle is read each time the X server reports it drawn on
// (DAMAGE), and a new number is timed by that report (see WatchCodes; a
// picture drawn in two parts, or a read while it is drawn, counts once).
// After the first 2 s: pictures_per_s (new numbers a second), skipped
// (numbers never seen), repeated (pictures that stayed for two picture
// intervals or more, counted as the extra intervals), interval_sd_ms (the
// spread of the times between new numbers). MOVRA_WATCH_TIMES=FILE writes
// each new number and its time (steady clock, ms) to FILE.
// --keys KEYS: typed into the window (xdotool) once the first picture shows
// (the player's full screen: ctrl+Return).

#include <cmath>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>
#include <xcb/damage.h>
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

// The number a patch shows, or -1 when it is not one clean code colour.
int Code(const std::vector<uint32_t>& px) {
  if (px.empty()) return -1;
  int code = 0;
  for (int shift : {16, 8, 0}) {
    long sum = 0;
    int lo = 255, hi = 0;
    for (uint32_t p : px) {
      const int v = static_cast<int>((p >> shift) & 255);
      sum += v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(px.size());
    const int level = static_cast<int>(std::lround(mean / 85));
    if (hi - lo > 40 || std::fabs(mean - level * 85) > 30) return -1;
    code = code * 4 + level;
  }
  // red holds the lowest two bits, blue the highest
  return (code >> 4) | (code & 12) | ((code & 3) << 4);
}

struct Seen {
  double ms;
  int code;
};

bool Colourful(const std::vector<uint32_t>& px) {
  int colourful = 0;
  for (uint32_t p : px) {
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    colourful += std::max({r, g, b}) - std::min({r, g, b}) > 60;
  }
  return colourful * 10 > static_cast<int>(px.size());
}

bool Inside(const xcb_rectangle_t& a, const Box& b) {
  return a.x < b.x + b.w && b.x < a.x + a.width && a.y < b.y + b.h && b.y < a.y + a.height;
}

// The picture numbers the patch in the window's middle shows, each with the
// time it reached the screen: the moment the X server's notice that the
// patch was drawn on came in (the DAMAGE extension, rectangle by rectangle,
// for the whole screen). The patch is read after each such notice; a number
// counts once the next read still shows it (the next notice, or 2 ms on),
// with the time of the notice before its first read. A read while a picture
// is half drawn shows no clean number, and a picture drawn in two halves
// changes the number once. Being woken by the server, not sampling, the
// times carry only the delivery of the notice (tens of microseconds), the
// same for every player watched.
bool WatchCodes(xcb_connection_t* c, xcb_window_t root, Box win, bool follow, double ms,
                Clock::time_point from, std::vector<Seen>& seen) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
  if (!ext || !ext->present) return false;
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  const xcb_damage_damage_t damage = xcb_generate_id(c);
  xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  xcb_flush(c);
  const uint8_t notify = ext->first_event + XCB_DAMAGE_NOTIFY;
  const int fd = xcb_get_file_descriptor(c);
  const auto patch = [](const Box& w) { return Box{w.x + w.w / 2 - 2, w.y + w.h / 2 - 2, 4, 4}; };
  Box at = patch(win);
  std::vector<uint32_t> px;
  Seen candidate{0, -1};
  bool pending = false;  // candidate read once, not yet confirmed
  double refound = 0;
  for (;;) {
    const double now = MsSince(from);
    if (now >= ms) break;
    bool drawn = false;
    xcb_generic_event_t* ev = xcb_poll_for_queued_event(c);
    if (!ev) {
      const double wait = pending ? std::max(0.0, candidate.ms + 2 - now) : ms - now;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::ceil(std::min(wait, 100.0))));
      ev = xcb_poll_for_event(c);
    }
    const double t = MsSince(from);
    for (; ev; ev = xcb_poll_for_event(c)) {
      if ((ev->response_type & 0x7f) == notify) {
        drawn |= Inside(reinterpret_cast<xcb_damage_notify_event_t*>(ev)->area, at);
      }
      std::free(ev);
    }
    if (xcb_connection_has_error(c)) break;
    if (drawn || (pending && t >= candidate.ms + 2)) {
      const int code = Grab(c, root, at.x, at.y, at.w, at.h, px) ? Code(px) : -1;
      if (pending && code == candidate.code) {
        seen.push_back(candidate);
        pending = false;
      } else if (code >= 0 && (seen.empty() || seen.back().code != code)) {
        candidate = {t, code};
        pending = true;
      } else {
        pending = false;
      }
    }
    // Full screen moves and grows the window: follow it through the first
    // 2 s (not counted), then only just after a picture was counted, when
    // none is due soon, so that no notice waits behind the look-up.
    if (follow && t - refound > 100 &&
        (t < 2000 || (!pending && !seen.empty() && seen.back().ms > t - 5))) {
      Box now;
      if (FindWindow(c, root, now)) at = patch(win = now);
      refound = MsSince(from);
    }
  }
  xcb_damage_destroy(c, damage);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double fps = 0;
  const char* keys = nullptr;
  for (; argc > 2 && argv[1][0] == '-'; argc -= 2, argv += 2) {
    if (std::strcmp(argv[1], "--code") == 0) fps = std::atof(argv[2]);
    else if (std::strcmp(argv[1], "--keys") == 0) keys = argv[2];
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: movra_watch_player [--code FPS] [--keys KEYS] SECONDS COMMAND [ARGS...]\n");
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
  if (first >= 0 && keys) {
    const std::string type = "xdotool key --delay 50 " + std::string(keys) + " >/dev/null 2>&1";
    if (std::system(type.c_str()) != 0) std::fprintf(stderr, "movra_watch_player: xdotool failed\n");
  }
  long changes = 0;
  std::vector<Seen> seen;
  const auto from = Clock::now();
  if (fps > 0 && first >= 0 && !WatchCodes(c, root, win, keys != nullptr, seconds * 1000, from, seen)) {
    std::fprintf(stderr, "movra_watch_player: the X server has no DAMAGE extension\n");
    kill(pid, SIGKILL);
    return 2;
  }
  while (fps <= 0 && first >= 0 && MsSince(from) < seconds * 1000) {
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
  std::printf("first_ms %.0f shown_per_s %.2f cpu_s %.2f wall_s %.2f peak_mb %.1f", first,
              first >= 0 && fps <= 0 ? static_cast<double>(changes) / watched : 0.0, cpu, wall,
              static_cast<double>(use.ru_maxrss) / 1024);
  if (fps > 0) {
    std::erase_if(seen, [](const Seen& s) { return s.ms < 2000; });
    // For comparing with the player's own trace: each new picture's number
    // and time (steady clock, ms).
    if (const char* path = std::getenv("MOVRA_WATCH_TIMES")) {
      if (FILE* f = std::fopen(path, "w")) {
        const double zero = std::chrono::duration<double, std::milli>(from.time_since_epoch()).count();
        for (const Seen& s : seen) std::fprintf(f, "%d %.3f\n", s.code, zero + s.ms);
        std::fclose(f);
      }
    }
    long skipped = 0, repeated = 0;
    double sum = 0, sum2 = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      skipped += ((seen[i].code - seen[i - 1].code + 64) % 64) - 1;
      const double dt = seen[i].ms - seen[i - 1].ms;
      repeated += std::max(0L, std::lround(dt * fps / 1000) - 1);
      sum += dt;
      sum2 += dt * dt;
    }
    const double n = seen.size() > 1 ? static_cast<double>(seen.size() - 1) : 1;
    const double span = seen.size() > 1 ? (seen.back().ms - seen.front().ms) / 1000 : 1;
    std::printf(" pictures_per_s %.2f skipped %ld repeated %ld interval_sd_ms %.2f", n / span, skipped, repeated,
                std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))));
  }
  std::printf("\n");
  xcb_disconnect(c);
  return first >= 0 ? 0 : 1;
}
