// Sending side of the cross-process window transport: enumeration of other
// processes' windows, handles for them, and requests to them.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "platform/text/utf.h"
#include "platform/win/remote.h"
#include "platform/win/remote_protocol.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/window_internal.h"

namespace movra::win::detail {
namespace {

constexpr std::size_t kMaxClassFile = 1024;
constexpr std::int64_t kBusyWaitMs = 10000;

// What this process keeps about a foreign window: enough to rebuild the paths of its socket, class
// file and process lock. Callers work on a copy, so no lock is held while they touch the disk or
// the network.
struct Proxy {
  std::string dir;
  std::string name;    // "w-<prefix>-<n>"
  std::string prefix;  // "<pid>-<token>"
  std::u16string class_name;
  DWORD pid = 0;
};

// The two maps are inverses and change together under the mutex. Entries are never erased, so a
// handle keeps its meaning after its window closes and is never given to another one.
struct Proxies {
  std::mutex mutex;
  std::map<std::uintptr_t, Proxy> by_id;
  std::map<std::string, std::uintptr_t> by_path;
  std::uintptr_t next = 1;
};

// Allocated once and never freed, so calls made during static destruction still find it.
Proxies& P() {
  static Proxies* p = new Proxies;
  return *p;
}

// The low four bits are the mark that IsRemoteHandle tests, and the id sits above them: id 1
// becomes 0x18, id 2 becomes 0x28. FindProxy shifts the mark away again.
HWND ProxyHandle(std::uintptr_t id) { return reinterpret_cast<HWND>((id << 4) | 8); }

bool FindProxy(HWND h, Proxy& out) {
  if (!IsRemoteHandle(h)) return false;
  Proxies& p = P();
  std::lock_guard lock(p.mutex);
  auto it = p.by_id.find(reinterpret_cast<std::uintptr_t>(h) >> 4);
  if (it == p.by_id.end()) return false;
  out = it->second;
  return true;
}

// One path maps to one handle, so repeated enumerations give equal HWNDs for the same window. For
// a known path the stored entry stays as first recorded.
HWND MakeProxy(const Proxy& proxy) {
  Proxies& p = P();
  std::lock_guard lock(p.mutex);
  const std::string key = proxy.dir + "/" + proxy.name;
  auto it = p.by_path.find(key);
  if (it != p.by_path.end()) return ProxyHandle(it->second);
  const std::uintptr_t id = p.next++;
  p.by_id.emplace(id, proxy);
  p.by_path.emplace(key, id);
  return ProxyHandle(id);
}

// "w-<pid>-<token>-<n>.sock" -> prefix "<pid>-<token>" and pid.
bool ParseName(const std::string& file, std::string& name, std::string& prefix, DWORD& pid) {
  const std::string ext = ".sock";
  // The size test comes first because the subtraction in the suffix test would wrap on a shorter
  // name.
  if (file.size() < 2 + ext.size() || file.rfind("w-", 0) != 0 ||
      file.compare(file.size() - ext.size(), ext.size(), ext) != 0) {
    return false;
  }
  name = file.substr(0, file.size() - ext.size());
  // The last dash separates the window number. In "w-812-00ab-3" it is at index 10, so the prefix
  // is the 8 characters from index 2, "812-00ab", and strtoul stops at the dash and yields 812.
  const std::size_t last = name.rfind('-');
  if (last == std::string::npos || last <= 2) return false;
  prefix = name.substr(2, last - 2);
  pid = static_cast<DWORD>(std::strtoul(prefix.c_str(), nullptr, 10));
  // A prefix without an inner dash has no token, so "w-812-3.sock" is turned down.
  return prefix.find('-') != std::string::npos && pid != 0;
}

// "p-<prefix>.lock" or "t-<prefix>.lock" -> prefix.
std::string LockPrefix(const std::string& file, char kind) {
  const std::string ext = ".lock";
  // The "<=" also rejects "p-.lock", so an empty result can only mean "no match".
  if (file.size() <= 2 + ext.size() || file[0] != kind || file[1] != '-' ||
      file.compare(file.size() - ext.size(), ext.size(), ext) != 0) {
    return {};
  }
  return file.substr(2, file.size() - 2 - ext.size());
}

// Locks of processes that left no window (or died before renaming theirs
// into place) are removed once their process is gone.
void SweepLocks(const std::string& dir, const std::vector<std::string>& names, const std::string& own) {
  for (const std::string& name : names) {
    // ProcessAlive is called for its side effect: it deletes the lock and files of a dead owner,
    // and the answer itself is not needed.
    if (const std::string prefix = LockPrefix(name, 'p'); !prefix.empty() && prefix != own) {
      ProcessAlive(dir, prefix);
    } else if (const std::string early = LockPrefix(name, 't'); !early.empty() && early != own) {
      const long pid = std::strtol(early.c_str(), nullptr, 10);
      // Signal 0 only asks whether the pid exists. Just ESRCH proves it gone; EPERM means it runs
      // under another user. The test for pid > 0 matters because kill treats zero and negative
      // values as process groups.
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        ::unlink((dir + "/" + name).c_str());
      }
    }
  }
}

// Reads the whole directory before probing anything, since the probes delete files from it. An
// unreadable directory gives an empty list.
std::vector<Proxy> LiveWindows(const std::string& dir) {
  std::vector<Proxy> found;
  std::vector<std::string> locks;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    Proxy p;
    p.dir = dir;
    if (ParseName(e->d_name, p.name, p.prefix, p.pid)) found.push_back(p);
    else if (e->d_name[0] == 'p' || e->d_name[0] == 't') locks.push_back(e->d_name);
  }
  ::closedir(d);
  // Directory order is arbitrary, so this fixes one: by process, then by window number. Comparing
  // lengths before text puts "-9" ahead of "-10".
  std::sort(found.begin(), found.end(), [](const Proxy& a, const Proxy& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.name.size() != b.name.size()
                                                           ? a.name.size() < b.name.size()
                                                           : a.name < b.name;
  });
  const std::string own = OwnPrefix();
  SweepLocks(dir, locks, own);
  // Remembers the answer for each process, so one with five windows has its lock probed once.
  std::map<std::string, bool> alive;
  std::vector<Proxy> live;
  for (auto& p : found) {
    if (p.prefix == own) continue;
    auto it = alive.find(p.prefix);
    if (it == alive.end()) it = alive.emplace(p.prefix, ProcessAlive(dir, p.prefix)).first;
    if (!it->second) continue;
    // The window may have closed since the directory was read. lstat does not follow a link, so
    // only a real socket owned by this user passes.
    struct stat st {};
    const std::string sock = dir + "/" + p.name + ".sock";
    if (::lstat(sock.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) continue;
    std::string cls;
    // The publisher writes the class file before it binds the socket and removes it after the
    // socket, so a missing one usually means the window is just being withdrawn.
    if (fs::ReadSmallFile(dir + "/" + p.name + ".cls", kMaxClassFile, cls) != fs::ReadStatus::kOk) {
      continue;
    }
    p.class_name = text::ToUtf16(cls);
    live.push_back(std::move(p));
  }
  return live;
}

// Connects, waiting (until deadline; -1: up to kBusyWaitMs) while the
// receiver's backlog is full.
int Connect(const Proxy& p, std::int64_t deadline) {
  const std::string path = p.dir + "/" + p.name + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so a length equal to the array is already too
  // long.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const std::int64_t give_up = deadline >= 0 ? deadline : NowMs() + kBusyWaitMs;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // On a non-blocking Unix socket EAGAIN means the backlog is full, which passes; other errors
    // end the attempt at once.
    if (errno != EAGAIN || NowMs() >= give_up) {
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Checked before any request byte is sent, so message data goes only to a process of the same
  // user.
  const auto uid = PeerUid(fd);
  if (!uid || *uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool BuildRequest(RemoteOp op, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                  DWORD timeout_ms, Request& rq, const void*& payload) {
  rq = Request{kRequestMagic, static_cast<std::uint32_t>(op), message, flags, wparam,
               static_cast<std::uint64_t>(lparam), 0, timeout_ms, 0};
  payload = nullptr;
  // Other requests are complete in the header; their lparam travels as a plain number.
  if (op != RemoteOp::kSend || message != WM_COPYDATA) return true;
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  if (cds == nullptr || cds->cbData > kMaxPayload || (cds->cbData && cds->lpData == nullptr)) {
    return false;
  }
  // The sender's pointer means nothing in the receiver, which builds its own COPYDATASTRUCT from
  // tag and the bytes that follow. Those bytes are not copied here, so the caller's buffer must
  // last until they are written.
  rq.lparam = 0;
  rq.tag = cds->dwData;
  rq.payload = cds->cbData;
  payload = cds->lpData;
  return true;
}

// RemoteCall handles kOk beforehand; kGone and unknown values fall to the default.
DWORD ErrorOf(ReplyStatus status) {
  switch (status) {
    case ReplyStatus::kTimeout:
    case ReplyStatus::kHung: return ERROR_TIMEOUT;
    case ReplyStatus::kRefused: return ERROR_MESSAGE_REFUSED;
    case ReplyStatus::kBadRequest: return ERROR_INVALID_PARAMETER;
    default: return ERROR_INVALID_WINDOW_HANDLE;
  }
}

}  // namespace

// Looks at the bits alone, so true does not mean that the window exists or was ever enumerated.
bool IsRemoteHandle(HWND window) { return (reinterpret_cast<std::uintptr_t>(window) & 0xF) == 8; }

bool EnumRemoteWindows(const std::function<bool(HWND)>& fn) {
  const auto dir = UserRuntimeDir();
  if (!dir) return true;
  // The list is complete and the proxy mutex released before fn runs, so fn may call the other
  // functions here.
  for (const Proxy& p : LiveWindows(*dir)) {
    if (!fn(MakeProxy(p))) return false;
  }
  return true;
}

bool RemoteClassName(HWND window, std::u16string& out) {
  Proxy p;
  if (!FindProxy(window, p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  out = p.class_name;
  return true;
}

// A missing socket shows that the window closed; the process lock catches a crash that left the
// socket behind.
bool RemoteIsWindow(HWND window) {
  Proxy p;
  struct stat st {};
  return FindProxy(window, p) && ::lstat((p.dir + "/" + p.name + ".sock").c_str(), &st) == 0 &&
         ProcessAlive(p.dir, p.prefix);
}

DWORD RemoteProcessId(HWND window) {
  Proxy p;
  return FindProxy(window, p) ? p.pid : 0;
}

bool RemoteCall(HWND window, RemoteOp op, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                DWORD timeout_ms, LRESULT& result) {
  result = 0;
  Proxy p;
  if (!FindProxy(window, p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  Request rq;
  const void* payload;
  if (!BuildRequest(op, message, wparam, lparam, flags, timeout_ms, rq, payload)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // One deadline covers connecting, writing and waiting for the reply, so the stages share
  // timeout_ms instead of each getting it afresh.
  const std::int64_t deadline = timeout_ms == INFINITE ? -1 : NowMs() + timeout_ms;
  const int fd = Connect(p, deadline);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  Reply reply{};
  // Only the wait for the reply pumps. The receiver may send a message back to this thread while
  // handling the request, and without pumping the two would wait for each other.
  const bool ok = WriteExactly(fd, &rq, sizeof rq, deadline) &&
                  (rq.payload == 0 || WriteExactly(fd, payload, rq.payload, deadline)) &&
                  ReadExactly(fd, &reply, sizeof reply, deadline, true) &&
                  reply.magic == kReplyMagic;
  ::close(fd);
  if (!ok) {
    // The helpers return only false, so the clock decides whether it was a time-out.
    SetLastError(deadline >= 0 && NowMs() >= deadline ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const auto status = static_cast<ReplyStatus>(reply.status);
  if (status != ReplyStatus::kOk) {
    SetLastError(ErrorOf(status));
    return false;
  }
  result = static_cast<LRESULT>(reply.result);
  return true;
}

}  // namespace movra::win::detail
