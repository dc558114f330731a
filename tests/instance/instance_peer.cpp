// A stand-in for the player in the hand-off tests. It runs the way the
// player will: the application object's InitInstance takes the instance
// mutex, tries the hand-off, and the owner shows a main window of the
// player's class with the global hook attached, run by the modal loop.
//
//   serve LOG [--no-hook] [--gate FILE]
//                                 main window; OpenDocumentFile appends to LOG;
//                                 with a gate, the window's thread is held
//                                 after each open (once the sender has its
//                                 answer) until FILE exists
//   start PATH [--serve LOG] [--hold] [--at EPOCH_MS]
//                                 the start-up decision; prints owner, handed or yield
//   find                          prints "found PID MS" or "none MS"
//   handoff PATH                  HandOff without yielding; prints 1 or 0
//   copydata TAG HEX              WM_COPYDATA with raw bytes; prints the result
//   probe-raw SOCKET              one raw probe request; prints reply or refused
//   stall SOCKET                  sends half a request, then waits for stdin to close
// A file named by $MOVRA_PEER_READY gets the pid once the window is up.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/instance/one_instance.h"
#include "platform/text/utf.h"
#include "platform/win/remote_protocol.h"
#include "platform/win/sync.h"

namespace {

using movra::text::ToUtf16;
using movra::text::ToUtf8;

std::string g_log;
std::string g_gate;
constexpr UINT kHoldMessage = WM_APP + 1;

// Opens the file anew for each line, so a test can delete or rewrite it between messages. The line
// and its newline go out in one appending write.
void Append(const std::string& line) {
  const int fd = ::open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Stdout is a pipe in the tests and therefore fully buffered. Without the flush, a peer that
  // goes on serving or holding would leave its reader waiting.
  std::fflush(stdout);
}

class CMainWnd : public CWnd {
 public:
  BOOL OnCopyData(CWnd*, COPYDATASTRUCT* cds) {
    Append("other-tag " + std::to_string(cds->dwData));
    return 5;
  }
  void OnClose() { DestroyWindow(); }
  LRESULT OnSetFocus(WPARAM, LPARAM) {
    Append(std::string("focused") + (IsIconic() ? " iconic" : "") +
           (::GetForegroundWindow() == m_hWnd ? " foreground" : ""));
    return 0;
  }
  void OnDestroy() { ::PostQuitMessage(0); }
  LRESULT OnHold(WPARAM, LPARAM) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(g_gate.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Append("held");
    return 0;
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMainWnd, CWnd)
  ON_WM_COPYDATA()
  ON_WM_CLOSE()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_SETFOCUS, &CMainWnd::OnSetFocus)
  ON_MESSAGE(kHoldMessage, &CMainWnd::OnHold)
END_MESSAGE_MAP()

class CPeerApp : public CWinApp {
 public:
  BOOL InitInstance() override;
  CDocument* OpenDocumentFile(LPCWSTR path) override {
    if (path != nullptr && path[0] != 0) Append("open " + ToUtf8(path));
    if (!g_gate.empty() && m_pMainWnd) ::PostMessageW(m_pMainWnd->m_hWnd, kHoldMessage, 0, 0);
    return nullptr;
  }

 private:
  void Serve(bool hook);
  void Start(const std::u16string& path, const std::string& serve_log, bool hold);
};

// The framework finds the application through this global object, which is constructed before main
// runs AfxWinMain.
CPeerApp theApp;

// Index 0 is the mode, not the program name. An index past the end gives an empty string.
std::string Arg(std::size_t i) {
  const auto& args = AfxGetArgs();
  return i < args.size() ? ToUtf8(args[i]) : std::string();
}

// Returns the word after the first match. The bound i + 1 means a name standing last, with no
// value, counts as not given.
std::string Option(const std::string& name) {
  const auto& args = AfxGetArgs();
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (ToUtf8(args[i]) == name) return ToUtf8(args[i + 1]);
  }
  return {};
}

bool Flag(const std::string& name) {
  for (const auto& a : AfxGetArgs()) {
    if (ToUtf8(a) == name) return true;
  }
  return false;
}

// Returns only when the window is gone. Window, hook, minimising and ready file must keep this
// order, because tests start sending once the file exists.
void CPeerApp::Serve(bool hook) {
  // Starts from the system dialog class and changes only the name, so the window gets that class's
  // behaviour under the name by which the player's window is searched.
  WNDCLASSW wc{};
  ::GetClassInfoW(AfxGetInstanceHandle(), u"#32770", &wc);
  wc.lpszClassName = kMainWindowClassName;
  AfxRegisterClass(&wc);
  CMainWnd main;
  if (!main.CreateEx(WS_EX_APPWINDOW, kMainWindowClassName, u"MovraPlayer", WS_POPUP | WS_VISIBLE, 0,
                     0, 320, 200, nullptr, nullptr)) {
    Say("no window");
    return;
  }
  m_pMainWnd = &main;
  // Without the hook the window has the right class but gives no answer to a probe, which is the
  // silent case.
  if (hook) theOneInstance.AttachHook(&main);
  main.ShowWindow(SW_MINIMIZE);
  if (const char* ready = std::getenv("MOVRA_PEER_READY")) {
    // The pid is written under a temporary name and then renamed, so whoever sees the ready file
    // sees it complete.
    const std::string tmp = std::string(ready) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string pid = std::to_string(::getpid());
    [[maybe_unused]] ssize_t n = ::write(fd, pid.data(), pid.size());
    ::close(fd);
    ::rename(tmp.c_str(), ready);
  }
  main.RunModalLoop();
}

// Takes the mutex first, then tries the hand-off, and only if that fails lets the mutex decide. Of
// two simultaneous starts with no window yet, one finds the mutex existing and yields, the other
// becomes owner.
void CPeerApp::Start(const std::u16string& path, const std::string& serve_log, bool hold) {
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, kInstanceMutexName);
  // Must directly follow CreateMutexW, since a later call may overwrite the error code. That code
  // is the only sign that the mutex already existed, as a handle is returned in that case too.
  const DWORD error = ::GetLastError();
  const bool exists = error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
  if (theOneInstance.HandOff(path.c_str(), FALSE, TRUE)) {
    Say("handed");
  } else if (exists) {
    Say("yield");
  } else {
    // Printed before the window exists; whoever needs the window must wait for the ready file as
    // well.
    Say("owner");
    if (!serve_log.empty()) {
      g_log = serve_log;
      Serve(true);
    } else if (hold) {
      char c;
      // Blocks until the test closes the pipe. The mutex handle stays open for that time and is
      // closed only afterwards.
      while (::read(0, &c, 1) > 0) {
      }
    }
  }
  ::CloseHandle(mutex);
}

// Times the search alone, so process start-up does not count towards the milliseconds printed.
void Find() {
  const auto t0 = std::chrono::steady_clock::now();
  CWnd* found = theOneInstance.FindRunningInstance();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0).count();
  DWORD pid = 0;
  if (found) ::GetWindowThreadProcessId(found->m_hWnd, &pid);
  Say((found ? "found " + std::to_string(pid) + " " : std::string("none ")) + std::to_string(ms));
}

void CopyData(DWORD tag, const std::string& hex) {
  std::string bytes;
  // Takes two digits per byte: "6100" becomes the bytes 61 and 00. A single digit left at the end
  // is ignored, and an empty string gives an empty payload.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  CWnd* found = theOneInstance.FindRunningInstance();
  if (!found) {
    Say("none");
    return;
  }
  // The size is passed exactly as given, even when odd or zero, so malformed payloads reach the
  // receiver unchanged.
  COPYDATASTRUCT cds{tag, static_cast<DWORD>(bytes.size()), bytes.data()};
  Say("result " + std::to_string(::SendMessageW(found->m_hWnd, WM_COPYDATA, 0,
                                                reinterpret_cast<LPARAM>(&cds))));
}

void ProbeRaw(const std::string& path) {
  using namespace movra::win::detail;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Say("refused connect");
    return;
  }
  const Request rq{kRequestMagic, 1, g_nProbeMessage, 0, 0, 0, 0, 2000, 0};
  Reply reply{};
  // MSG_NOSIGNAL turns a closed connection into an error instead of a fatal SIGPIPE, so "refused"
  // can still be printed. MSG_WAITALL asks for the whole reply; a connection closed early comes up
  // short and counts as refused.
  const bool ok = ::send(fd, &rq, sizeof rq, MSG_NOSIGNAL) == sizeof rq &&
                  ::recv(fd, &reply, sizeof reply, MSG_WAITALL) == sizeof reply;
  Say(ok ? "reply " + std::to_string(reply.result) : std::string("refused"));
  ::close(fd);
}

void Stall(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const char half[10] = {};
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::send(fd, half, sizeof half, MSG_NOSIGNAL) == sizeof half;
  Say(ok ? "stalling" : "failed");
  char c;
  // Keeps the connection open and idle until stdin closes, so it is the receiver that has to give
  // up first.
  while (::read(0, &c, 1) > 0) {
  }
  ::close(fd);
}

BOOL CPeerApp::InitInstance() {
  const std::string mode = Arg(0);
  if (mode == "serve") {
    g_log = Arg(1);
    g_gate = Option("--gate");
    Serve(!Flag("--no-hook"));
  } else if (mode == "start") {
    const std::string at = Option("--at");
    if (!at.empty()) {
      const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(at)));
      std::this_thread::sleep_until(when);
    }
    Start(ToUtf16(Arg(1)), Option("--serve"), Flag("--hold"));
  } else if (mode == "find") {
    Find();
  } else if (mode == "handoff") {
    Say(theOneInstance.HandOff(ToUtf16(Arg(1)).c_str(), FALSE, TRUE) ? "1" : "0");
  } else if (mode == "copydata") {
    CopyData(static_cast<DWORD>(std::stoul(Arg(1))), Arg(2));
  } else if (mode == "probe-raw") {
    ProbeRaw(Arg(1));
  } else if (mode == "stall") {
    Stall(Arg(1));
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
