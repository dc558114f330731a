/*
 * Replaces, reads, sets aside and cleans up small files so that a path holds either its old
 * contents or its new ones. WriteFileAtomically fills and syncs a temporary file beside the
 * target, renames it over the target, then syncs the directory. The temporary name carries the
 * writer's pid, which SweepTemporaries reads back to tell a save under way from a leftover.
 * KillAtSave arms a process-wide test switch, guarded by a mutex, that a save consults just before
 * its rename.
 */
#include "platform/fs/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <ctime>
#include <random>

namespace movra::fs {
namespace {

constexpr const char* kTempMarker = ".tmp-";

}  // namespace

namespace testing {
namespace {
std::mutex g_kill_mutex;
std::string g_kill_part;
int g_kill_left = 0;
}  // namespace
}  // namespace testing

namespace {

// "a" gives ".", "/a" gives "/" and "x/y/a" gives "x/y", so the result can always be opened as a
// directory path.
std::string DirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked, so the loop goes on from what was accepted.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The new name is recorded in the directory, so syncing the file alone would not make a rename
// durable. Errors are not reported, as the rename has already happened.
void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // The temporary must sit in the target's directory, because rename cannot cross file systems.
    temp = path + kTempMarker + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name collision is worth another draw; other errors, such as a missing directory,
    // would just repeat.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // Keep the first error, since close and unlink may overwrite errno before the caller sees it.
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    std::lock_guard lock(testing::g_kill_mutex);
    if (!testing::g_kill_part.empty() && path.find(testing::g_kill_part) != std::string::npos &&
        --testing::g_kill_left == 0) {
      ::raise(SIGKILL);  // a crash with the new file written, not yet in place
    }
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  SyncDir(DirOf(path));
  return true;
}

ReadStatus ReadSmallFile(const std::string& path, std::size_t max_bytes, std::string& out) {
  out.clear();
  // O_NONBLOCK lets a FIFO open without a writer, and fstat on the descriptor then turns it away.
  // Checking the descriptor, not the path, ties the check to the file being read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kError;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadStatus::kError;
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return ReadStatus::kTooLarge;
  }
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadStatus::kError;
    }
    if (n == 0) break;
    // A later failure leaves this partial data in out, so callers may use it only on kOk.
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) {  // grew while we read
      ::close(fd);
      return ReadStatus::kTooLarge;
    }
  }
  ::close(fd);
  return ReadStatus::kOk;
}

std::optional<std::string> SetAside(const std::string& path) {
  const std::string base = path + ".corrupt-" + std::to_string(std::time(nullptr));
  for (int n = 0; n < 100; ++n) {
    const std::string target = n == 0 ? base : base + "-" + std::to_string(n);
    struct stat st {};
    // rename would silently replace an existing target, so taken names are skipped. lstat also
    // counts a dangling symlink as taken.
    if (::lstat(target.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), target.c_str()) == 0) {
      SyncDir(DirOf(path));
      return target;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void SweepTemporaries(const std::string& path) {
  const std::string dir = DirOf(path);
  const std::string prefix = BaseOf(path) + kTempMarker;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<name>.tmp-<pid>-<n>": a live writer's save is still under way.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Signal 0 only probes. Errors other than ESRCH, such as EPERM for another user's process,
    // mean it may be alive, so the file stays.
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

namespace testing {
void KillAtSave(std::string path_part, int nth) {
  std::lock_guard lock(g_kill_mutex);
  g_kill_part = std::move(path_part);
  g_kill_left = nth;
}
}  // namespace testing

bool MakeDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" creates "/a", then "/a/b".
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST above also covers a plain file of that name, so the final path is checked to be a
  // directory.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace movra::fs
