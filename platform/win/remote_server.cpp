// Receiving side of the cross-process window transport: publishing the
// process's top-level windows and serving requests to them.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "platform/text/utf.h"
#include "platform/win/file_lock.h"
#include "platform/win/remote.h"
#include "platform/win/remote_protocol.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/window_internal.h"

namespace movra::win::detail {
namespace {

// One poll loop reads every connection, each with its own deadline, so idle
// or slow clients only ever cost themselves time. Requests read whole go to
// runners (started as needed, up to kMaxRunners), which wait for the window's
// thread. Beyond kMaxConnections unfinished connections, the oldest is dropped
// to make room for the new one.
constexpr std::size_t kMaxConnections = 512;
constexpr int kMaxRunners = 32;
constexpr std::size_t kMaxQueued = 4096;
constexpr int kBacklog = 512;

// A connection being read: the request, then its payload.
struct Incoming {
  HWND window;
  int fd;
  std::int64_t deadline;
  Request rq{};
  std::size_t got = 0;  // bytes of rq, then of data
  bool header = false;  // rq is complete
  std::shared_ptr<std::vector<unsigned char>> data;
};

struct Job {
  HWND window;
  int fd;
  Request rq;
  std::shared_ptr<std::vector<unsigned char>> data;
};

struct Published {
  int fd;
  std::string base;  // path without ".sock" / ".cls"
};

struct Server {
  std::mutex mutex;
  bool tried = false;
  bool ready = false;
  std::string dir;
  std::string prefix;
  int lock_fd = -1;
  unsigned next = 1;
  std::map<HWND, Published> windows;
  std::vector<int> to_close;  // closed by the listener, which may be polling them
  int wake[2] = {-1, -1};
  std::mutex jobs_mutex;
  std::condition_variable jobs_cv;
  std::deque<Job> jobs;  // read whole, waiting for a runner
  int runners = 0;
  int idle_runners = 0;
};

Server& S() {
  static Server* s = new Server;  // the listener thread outlives static destruction
  return *s;
}

std::string NewPrefix() {
  std::random_device rd;
  const std::uint64_t token = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d-%016llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(token));
  return buf;
}

void Wake(Server& s) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(s.wake[1], &c, 1);
}

std::function<LRESULT()> RequestCall(HWND h, const Request& rq,
                                     std::shared_ptr<std::vector<unsigned char>> data,
                                     ReplyStatus& status) {
  status = ReplyStatus::kOk;
  const auto op = static_cast<RemoteOp>(rq.op);
  if (op == RemoteOp::kShow) {
    const int cmd = static_cast<int>(rq.wparam);
    if (cmd < SW_HIDE || cmd > SW_SHOWDEFAULT) status = ReplyStatus::kRefused;
    return [h, cmd] { return static_cast<LRESULT>(ShowWindow(h, cmd)); };
  }
  if (op == RemoteOp::kForeground) return [h] { return static_cast<LRESULT>(SetForegroundWindow(h)); };
  if (op == RemoteOp::kFocus) return [h] { return reinterpret_cast<LRESULT>(SetFocus(h)); };
  if (op != RemoteOp::kSend) {
    status = ReplyStatus::kBadRequest;
    return nullptr;
  }
  const UINT m = rq.message;
  const auto w = static_cast<WPARAM>(rq.wparam);
  if (m == WM_COPYDATA) {
    const ULONG_PTR tag = rq.tag;
    return [h, w, tag, data] {
      COPYDATASTRUCT cds{tag, static_cast<DWORD>(data->size()), data->empty() ? nullptr : data->data()};
      return CallCurrentProc(h, WM_COPYDATA, w, reinterpret_cast<LPARAM>(&cds));
    };
  }
  if (m != WM_NULL && !(m >= kFirstRegisteredMessage && IsRegisteredHere(m))) {
    status = ReplyStatus::kRefused;
    return nullptr;
  }
  const auto l = static_cast<LPARAM>(rq.lparam);
  return [h, m, w, l] { return CallCurrentProc(h, m, w, l); };
}

ReplyStatus Execute(const Job& job, LRESULT& result) {
  ReplyStatus status;
  auto fn = RequestCall(job.window, job.rq, job.data, status);
  if (status != ReplyStatus::kOk) return status;
  auto queue = OwnerQueue(job.window);
  if (!queue) return ReplyStatus::kGone;
  const bool abort_if_hung = (job.rq.flags & SMTO_ABORTIFHUNG) != 0;
  // Showing, raising and focusing happen in turn with what was sent before,
  // but their caller is not kept waiting while the window's thread draws (a
  // new movie's first frame, after a hand-off): answered once queued, with
  // what the call would return.
  const auto op = static_cast<RemoteOp>(job.rq.op);
  if (op == RemoteOp::kShow || op == RemoteOp::kForeground || op == RemoteOp::kFocus) {
    const bool visible = (GetWindowLongPtrW(job.window, GWL_STYLE) & WS_VISIBLE) != 0;  // read under the lock
    result = op == RemoteOp::kShow ? visible : op == RemoteOp::kForeground ? TRUE : 0;
    switch (QueueOnThread(queue, std::move(fn), abort_if_hung)) {
      case CallStatus::kOk: return ReplyStatus::kOk;
      case CallStatus::kHung: return ReplyStatus::kHung;
      default: return ReplyStatus::kGone;
    }
  }
  switch (CallOnThread(queue, std::move(fn), job.rq.timeout_ms, abort_if_hung, result)) {
    case CallStatus::kOk: return ReplyStatus::kOk;
    case CallStatus::kTimeout: return ReplyStatus::kTimeout;
    case CallStatus::kHung: return ReplyStatus::kHung;
    case CallStatus::kGone: return ReplyStatus::kGone;
  }
  return ReplyStatus::kGone;
}

void Answer(int fd, ReplyStatus status, LRESULT result, std::int64_t deadline) {
  const Reply reply{kReplyMagic, static_cast<std::uint32_t>(status), static_cast<std::int64_t>(result)};
  WriteExactly(fd, &reply, sizeof reply, deadline);
  ::close(fd);
}

void Run() {
  Server& s = S();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(s.jobs_mutex);
      ++s.idle_runners;
      s.jobs_cv.wait(lock, [&] { return !s.jobs.empty(); });
      --s.idle_runners;
      job = std::move(s.jobs.front());
      s.jobs.pop_front();
    }
    LRESULT result = 0;
    const ReplyStatus status = Execute(job, result);
    Answer(job.fd, status, result, NowMs() + kReadDeadlineMs);
  }
}

void Queue(Job job) {
  Server& s = S();
  std::lock_guard lock(s.jobs_mutex);
  if (s.jobs.size() >= kMaxQueued) {
    Answer(job.fd, ReplyStatus::kHung, 0, 0);  // the reply fits the empty socket buffer
    return;
  }
  s.jobs.push_back(std::move(job));
  if (s.idle_runners < static_cast<int>(s.jobs.size()) && s.runners < kMaxRunners) {
    ++s.runners;
    try {
      std::thread(Run).detach();
    } catch (const std::exception&) {  // no thread to be had: the runners there are take it
      if (--s.runners == 0) {
        Answer(s.jobs.back().fd, ReplyStatus::kHung, 0, 0);
        s.jobs.pop_back();
        return;
      }
    }
  }
  s.jobs_cv.notify_one();
}

// Reads what has arrived; true when the connection is finished with (queued,
// or answered and closed).
bool ReadSome(Incoming& in) {
  for (;;) {
    char* into;
    std::size_t want;
    if (!in.header) {
      into = reinterpret_cast<char*>(&in.rq) + in.got;
      want = sizeof in.rq - in.got;
    } else {
      into = reinterpret_cast<char*>(in.data->data()) + in.got;
      want = in.data->size() - in.got;
    }
    if (want > 0) {
      const ssize_t n = ::recv(in.fd, into, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n <= 0) {
        ::close(in.fd);  // the client went away
        return true;
      }
      in.got += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < want) continue;
    }
    if (!in.header) {
      const Request& rq = in.rq;
      if (rq.magic != kRequestMagic || rq.payload > kMaxPayload || (rq.payload && rq.message != WM_COPYDATA)) {
        Answer(in.fd, ReplyStatus::kBadRequest, 0, 0);
        return true;
      }
      in.header = true;
      in.got = 0;
      in.data = std::make_shared<std::vector<unsigned char>>(rq.payload);
      continue;
    }
    Queue(Job{in.window, in.fd, in.rq, std::move(in.data)});
    return true;
  }
}

void Accept(HWND h, int listen_fd, std::vector<Incoming>& incoming) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !incoming.empty()) {
      ::close(incoming.front().fd);  // the oldest gives way
      incoming.erase(incoming.begin());
      fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (fd < 0) {
      // Still out of descriptors: the connection waits in the backlog; do not spin.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    const auto uid = PeerUid(fd);
    if (!uid || *uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    if (incoming.size() >= kMaxConnections) {
      ::close(incoming.front().fd);
      incoming.erase(incoming.begin());
    }
    incoming.push_back(Incoming{h, fd, NowMs() + kReadDeadlineMs, {}, 0, false, nullptr});
  }
}

void Listen() {
  Server& s = S();
  std::vector<Incoming> incoming;  // oldest first
  for (;;) {
    std::vector<pollfd> fds{{s.wake[0], POLLIN, 0}};
    std::vector<HWND> owners{nullptr};
    {
      std::lock_guard lock(s.mutex);
      for (int fd : s.to_close) ::close(fd);
      s.to_close.clear();
      for (auto& [h, p] : s.windows) {
        fds.push_back({p.fd, POLLIN, 0});
        owners.push_back(h);
      }
    }
    const std::size_t listeners = fds.size();
    std::int64_t next = -1;
    for (const Incoming& in : incoming) {
      fds.push_back({in.fd, POLLIN, 0});
      if (next < 0 || in.deadline < next) next = in.deadline;
    }
    const int timeout = next < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, next - NowMs()));
    // The listener never gives up: without it no window here could be reached.
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[0].revents) {
      char buf[64];
      while (::read(s.wake[0], buf, sizeof buf) > 0) {
      }
    }
    // Connections first (the vector changes below), then the deadlines.
    std::vector<Incoming> still;
    still.reserve(incoming.size());
    const std::int64_t now = NowMs();
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      Incoming& in = incoming[i];
      if (fds[listeners + i].revents && ReadSome(in)) continue;
      if (now >= in.deadline) {
        Answer(in.fd, ReplyStatus::kBadRequest, 0, 0);
        continue;
      }
      still.push_back(std::move(in));
    }
    incoming.swap(still);
    for (std::size_t i = 1; i < listeners; ++i) {
      if (fds[i].revents & POLLIN) Accept(owners[i], fds[i].fd, incoming);
    }
  }
}

// Creates the process's lock under a temporary name and renames it into place
// once held, so nobody ever sees an unheld lock of a live process.
bool StartLocked(Server& s) {
  const auto dir = UserRuntimeDir();
  if (!dir) return false;
  s.dir = *dir;
  s.prefix = NewPrefix();
  const std::string tmp = s.dir + "/t-" + s.prefix + ".lock";
  s.lock_fd = OpenLockFile(tmp);
  if (s.lock_fd < 0) return false;
  if (!LockFile(s.lock_fd, LockMode::kExclusive, false) ||
      ::rename(tmp.c_str(), LockPath(s.dir, s.prefix).c_str()) != 0 ||
      ::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  try {
    std::thread(Listen).detach();
  } catch (const std::exception&) {  // no thread to be had: the window stays unseen by others
    ::unlink(LockPath(s.dir, s.prefix).c_str());
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    ::close(s.lock_fd);
    s.lock_fd = -1;
    return false;
  }
  // A clean exit takes its lock's name along; a crash leaves it to the next sweep.
  static char lock_path[4096];
  static pid_t owner = 0;
  const std::string path = LockPath(s.dir, s.prefix);
  if (path.size() < sizeof lock_path) {
    std::memcpy(lock_path, path.c_str(), path.size() + 1);
    owner = ::getpid();
    std::atexit([] {
      if (::getpid() == owner) ::unlink(lock_path);  // not a forked child's exit
    });
  }
  return true;
}

int BindSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  return fd;
}

}  // namespace

void PublishWindow(HWND window, const std::u16string& class_name) {
  Server& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.tried) {
    s.tried = true;
    s.ready = StartLocked(s);
  }
  if (!s.ready) return;  // the window works, only other processes cannot see it
  const std::string base = s.dir + "/w-" + s.prefix + "-" + std::to_string(s.next++);
  if (!fs::WriteFileAtomically(base + ".cls", text::ToUtf8(class_name))) return;
  const int fd = BindSocket(base + ".sock");
  if (fd < 0) {
    ::unlink((base + ".cls").c_str());
    return;
  }
  s.windows.emplace(window, Published{fd, base});
  Wake(s);
}

void UnpublishWindow(HWND window) {
  Server& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  ::unlink((it->second.base + ".sock").c_str());
  ::unlink((it->second.base + ".cls").c_str());
  s.to_close.push_back(it->second.fd);
  s.windows.erase(it);
  Wake(s);
}

// For the client side: the prefix of this process, to leave its own files out.
std::string OwnPrefix() {
  Server& s = S();
  std::lock_guard lock(s.mutex);
  return s.ready ? s.prefix : std::string();
}

}  // namespace movra::win::detail
