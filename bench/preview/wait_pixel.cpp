// movra_wait_pixel X Y red|blue TIMEOUT_MS COMMAND [ARGS...]
// Runs COMMAND (a pointer move), then samples the screen pixel at X, Y every
// millisecond until it shows the colour; prints the milliseconds from just
// before COMMAND started, or "timeout".
// movra_wait_pixel X Y count SECONDS
// Samples the pixel every 2 ms for SECONDS and prints how often a second it
// changed (pictures shown, for a video whose every picture differs there).
// Used by run-bench.sh; not a test.
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool Matches(std::uint32_t px, const std::string& colour) {
  const int r = (px >> 16) & 255, b = px & 255, g = (px >> 8) & 255;
  if (colour == "red") return r > 180 && g < 80 && b < 80;
  return b > 180 && r < 80 && g < 80;
}

std::uint32_t Pixel(xcb_connection_t* c, xcb_window_t root, int x, int y) {
  auto* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
      nullptr);
  std::uint32_t px = 0;
  if (img && xcb_get_image_data_length(img) >= 4) std::memcpy(&px, xcb_get_image_data(img), 4);
  std::free(img);
  return px & 0xffffffu;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc < 6 && std::string(argv[3]) != "count")) {
    std::fprintf(stderr, "usage: movra_wait_pixel X Y red|blue TIMEOUT_MS COMMAND [ARGS...]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const std::string colour = argv[3];
  const int timeout = std::atoi(argv[4]);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto start = std::chrono::steady_clock::now();
  if (colour == "count") {
    int changes = 0;
    std::uint32_t last = Pixel(c, root, x, y);
    const auto end = start + std::chrono::seconds(timeout);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::uint32_t px = Pixel(c, root, x, y);
      changes += px != last;
      last = px;
    }
    std::printf("%.2f\n", double(changes) / timeout);
    xcb_disconnect(c);
    return 0;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  for (;;) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (Matches(Pixel(c, root, x, y), colour)) {
      std::printf("%.1f\n", ms);
      break;
    }
    if (ms > timeout) {
      std::printf("timeout\n");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  xcb_disconnect(c);
  return 0;
}
