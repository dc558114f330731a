/*
 * Moves whole records over non-blocking sockets against an absolute deadline, and finds out
 * whether the owner of a set of window files still lives. ReadExactly and WriteExactly try the
 * socket first and turn to WaitFor only when it would block, so bytes already there are taken even
 * at the deadline. ProcessAlive judges by the owner's lock and clears up after a dead one.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/win/file_lock.h"
#include "platform/win/remote_protocol.h"
#include "platform/win/window.h"
#include "platform/win/window_internal.h"

namespace movra::win::detail {
namespace {

// Gives poll's timeout: -1 waits for ever, 0 means expired. A deadline of 5000 at time 4200 leaves
// 800.
int Remaining(std::int64_t deadline) {
  if (deadline < 0) return -1;
  const std::int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for fd; false on time-out. Runs the thread's sent messages meanwhile.
bool WaitFor(int fd, short events, std::int64_t deadline, bool pump) {
  const int queue_fd = pump && CurrentQueue(false) ? MessageQueueDescriptor() : -1;
  for (;;) {
    // Worked out anew each round, so signals and pumped messages do not lengthen the wait.
    const int left = Remaining(deadline);
    if (left == 0) return false;
    pollfd p[2] = {{fd, events, 0}, {queue_fd, POLLIN, 0}};
    const int n = ::poll(p, queue_fd >= 0 ? 2 : 1, left);
    if (n < 0 && errno != EINTR) return false;
    // A hang-up or error counts as ready too; the caller's next recv or send then reports it.
    if (n > 0 && p[0].revents) return true;
    if (queue_fd >= 0 && p[1].revents) {
      std::uint64_t v;
      // Drained before pumping, so a message that arrives during the pump signals the descriptor
      // again.
      [[maybe_unused]] ssize_t r = ::read(queue_fd, &v, sizeof v);
      PumpSentMessages();
    }
  }
}

}  // namespace

// On false part of the data may have been consumed, so the connection cannot be used further.
bool ReadExactly(int fd, void* data, std::size_t n, std::int64_t deadline, bool pump) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got > 0) {
      p += got;
      n -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitFor(fd, POLLIN, deadline, pump)) return false;
  }
  return true;
}

bool WriteExactly(int fd, const void* data, std::size_t n, std::int64_t deadline) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could end
    // the process.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put > 0) {
      p += put;
      n -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitFor(fd, POLLOUT, deadline, false)) return false;
  }
  return true;
}

std::optional<unsigned> PeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

std::string LockPath(const std::string& dir, const std::string& prefix) {
  return dir + "/p-" + prefix + ".lock";
}

bool ProcessAlive(const std::string& dir, const std::string& prefix) {
  const std::string lock = LockPath(dir, prefix);
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 && !LockFile(fd, LockMode::kExclusive, false)) {
    ::close(fd);
    return true;  // held by its live owner
  }
  // Gone (or never finished starting, which cannot be: the lock file is
  // renamed into place only once locked). Remove what it left.
  const std::string windows = "w-" + prefix + "-";
  if (DIR* d = ::opendir(dir.c_str())) {
    // Names are gathered first and deleted after closedir, so the listing is not changed while it
    // is read.
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).rfind(windows, 0) == 0) doomed.push_back(dir + "/" + e->d_name);
    }
    ::closedir(d);
    for (const auto& path : doomed) ::unlink(path.c_str());
  }
  // The lock file goes last, so a cleanup cut short can be found and finished by a later sweep.
  if (fd >= 0) {
    ::unlink(lock.c_str());
    ::close(fd);
  }
  return false;
}

}  // namespace movra::win::detail
