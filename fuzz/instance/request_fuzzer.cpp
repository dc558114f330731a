// One raw request per input to a live main window with the hand-off hook, as
// a process of the same user could send it: the receiver answers or refuses,
// and never reads past what arrived, crashes or hangs.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host/instance/one_instance.h"

namespace {

std::string g_socket;

void RunWindow() {
  WNDCLASSW wc{};
  GetClassInfoW(nullptr, u"#32770", &wc);
  wc.lpszClassName = kMainWindowClassName;
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, kMainWindowClassName, u"MovraPlayer", WS_POPUP, 0, 0, 320, 200,
                           nullptr, nullptr, nullptr, nullptr);
  theOneInstance.AttachHook(h);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
}

void Start() {
  std::string templ = (std::filesystem::temp_directory_path() / "movra-fuzz-XXXXXX").string();
  const std::string dir = mkdtemp(templ.data());
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  std::thread(RunWindow).detach();
  for (int i = 0; i < 500 && g_socket.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/movra", ec)) {
      if (e.path().extension() == ".sock") g_socket = e.path();
    }
  }
  if (g_socket.empty()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const bool started = (Start(), true);
  (void)started;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, g_socket.c_str(), sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    perror("connect to the window");
    abort();
  }
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // The receiver must answer within its read deadline plus the call itself
  // (generous: the machine may be busy).
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&p, 1, 30000)) < 0 && errno == EINTR) {
  }
  if (ready != 1) abort();
  char reply[64];
  while (read(fd, reply, sizeof reply) > 0) {
  }
  close(fd);
  return 0;
}
