// Whether the process may make the descriptors and threads the player needs
// at once. The toolkit's own threads and event loops give up on either
// without a word the player could pass on (a trap in the toolkit's main-loop
// library, a window that never paints), so they are tried before it starts.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qtwin/qt_driver.h"

namespace movra::qtwin {
namespace {

// Playing a file with sound, the player holds about 24 descriptors and runs
// 28 threads (its own, the toolkit's, the sound library's, the decoders');
// a hand-off takes a few more of each for a moment.
constexpr int kDescriptorsNeeded = 64;
constexpr int kThreadsNeeded = 32;
constexpr rlim_t kUsualDescriptors = 1024;

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};

void* Wait(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  std::unique_lock lock(gate->m);
  gate->cv.wait(lock, [&] { return gate->open; });
  return nullptr;
}

std::string Shortfall(int had, int needed, const char* what, int error) {
  return "cannot start: only " + std::to_string(had) + " of the " + std::to_string(needed) + " " + what +
         " the player needs could be had (" + std::strerror(error) + ")";
}

}  // namespace

bool ResourcesAvailable(std::string* why) {
  // A low soft descriptor limit is raised as far as the hard one allows, up
  // to the usual 1024 (beyond it, code that still uses select() would break).
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kUsualDescriptors) {
    files.rlim_cur = std::min(files.rlim_max, kUsualDescriptors);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::vector<int> fds;
  int error = 0;
  while (int(fds.size()) < kDescriptorsNeeded) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      break;
    }
    fds.push_back(fd);
  }
  const int had_fds = int(fds.size());
  for (int fd : fds) ::close(fd);
  if (had_fds < kDescriptorsNeeded) {
    *why = Shortfall(had_fds, kDescriptorsNeeded, "file descriptors", error);
    return false;
  }
  // Threads with the default attributes, as the toolkit and the libraries make them.
  Gate gate;
  std::vector<pthread_t> threads;
  while (int(threads.size()) < kThreadsNeeded) {
    pthread_t t;
    error = ::pthread_create(&t, nullptr, &Wait, &gate);
    if (error != 0) break;
    threads.push_back(t);
  }
  {
    std::lock_guard lock(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  for (pthread_t t : threads) ::pthread_join(t, nullptr);
  if (int(threads.size()) < kThreadsNeeded) {
    *why = Shortfall(int(threads.size()), kThreadsNeeded, "threads", error);
    return false;
  }
  return true;
}

}  // namespace movra::qtwin
