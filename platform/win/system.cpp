/*
 * Answers process, environment and temporary-file calls with POSIX means. GetTempPathW names the
 * folder, and GetTempFileNameW creates files through CreateLocked, which keeps each path and its
 * open descriptor in HeldTemps. The shared lock on that descriptor tells SweepDeadTemporaries in
 * another process that the file is still in use. DiscardTempFiles walks the same list, and
 * g_temp_mutex guards both the list and the one-time sweep.
 */
#include "platform/win/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/text/utf.h"
#include "platform/win/file_lock.h"
#include "platform/win/runtime_dir.h"

namespace {

// Returns the length without the zero, or -1 when the text does not fit. A short buffer still gets
// a terminated prefix: "abcd" with size 4 leaves "abc" and returns -1.
int CopyString(const std::u16string& s, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return -1;
  if (s.size() + 1 > size) {
    std::copy_n(s.data(), size - 1, buffer);
    buffer[size - 1] = 0;
    return -1;
  }
  std::copy(s.begin(), s.end(), buffer);
  buffer[s.size()] = 0;
  return static_cast<int>(s.size());
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR) { return reinterpret_cast<HMODULE>(0x400000); }

DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) {
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  const std::u16string path = movra::text::FromFileName(std::string(exe, static_cast<std::size_t>(n)));
  const int copied = CopyString(path, buffer, size);
  if (copied < 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return static_cast<DWORD>(copied);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(movra::text::ToUtf8(name).c_str()) : nullptr;
  if (!value) {
    SetLastError(203);  // ERROR_ENVVAR_NOT_FOUND
    return 0;
  }
  const std::u16string wide = movra::text::ToUtf16(value);
  // The size needed counts the zero and the copied length does not, so a result below size means
  // success: "abc" returns 3 for size 4, but 4 for size 3.
  if (!buffer || wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

std::string movra::win::UserDataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative path is ignored, here and for HOME below.
  if (data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : "/";
  }
  return std::string(home) + "/.local/share";
}

void movra::win::KeepTheSessionBusFromStarting() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // The path must be a socket owned by this user; a plain file or another user's socket does not
  // count as a bus.
  if (runtime && runtime[0] == '/' && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 &&
      S_ISSOCK(st.st_mode) && st.st_uid == ::getuid())
    return;  // the libraries find the user's bus there themselves
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  const auto temp = movra::win::UserTempDir();
  if (!temp) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  const std::u16string wide = movra::text::FromFileName(*temp + "/");
  if (buffer == nullptr || wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
  return static_cast<DWORD>(CopyString(wide, buffer, size));
}

namespace {

constexpr const char* kNewMarker = ".new-";  // "<dir>/.new-<pid>-<n>": not yet linked to its name

// The created temporary files with the descriptors that hold their locks until exit.
struct HeldTemp {
  std::string path;
  int fd;
};
// Allocated once and never destroyed, so the list stays usable while static objects are torn down
// at exit.
std::vector<HeldTemp>& HeldTemps() {
  static auto* held = new std::vector<HeldTemp>;
  return *held;
}
std::mutex g_temp_mutex;

// Removes the files of dir whose lock nobody holds: their process is gone.
void SweepDeadTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  // Names are collected first, so that no entry is removed while the folder is being read.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    // Dot entries, "." and ".." among them, are skipped unless they carry the marker of an
    // unfinished file.
    if (e->d_name[0] != '.' || std::string(e->d_name).rfind(kNewMarker, 0) == 0) names.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    if (name[0] == '.') {
      // Not yet linked: only once its process is gone (it locks it a moment later).
      const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(kNewMarker), nullptr, 10);
      // Signal 0 only tests whether the process exists: ".new-1234-0" asks about 1234. An error
      // other than ESRCH counts as alive, and a name without a usable number goes on to the lock
      // test.
      if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The exclusive lock is refused while any process holds the shared one, so success means the
    // owner is gone. The file is unlinked before the descriptor, and the lock with it, is given
    // up.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        movra::win::LockFile(fd, movra::win::LockMode::kExclusive, false)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// Creates path, locked, without a moment in which it exists unlocked (it is
// made under a private name, locked, then linked). 0, or an errno value.
int CreateLocked(const std::string& dir, const std::string& path) {
  static std::atomic<unsigned> counter{0};
  // The process id is what the sweep reads back; the counter keeps names apart within the process.
  const std::string fresh = dir + "/" + kNewMarker + std::to_string(::getpid()) + "-" +
                            std::to_string(counter++);
  const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = 0;
  // link fails with EEXIST when path is taken, so an existing file is never replaced. The error is
  // saved before unlink can change errno.
  if (!movra::win::LockFile(fd, movra::win::LockMode::kShared, false) ||
      ::link(fresh.c_str(), path.c_str()) != 0) {
    err = errno;
  }
  ::unlink(fresh.c_str());
  if (err != 0) {
    ::close(fd);
    return err;
  }
  // The descriptor stays open on purpose: closing it would drop the lock and let another process
  // sweep the file.
  HeldTemps().push_back({path, fd});
  return 0;
}

}  // namespace

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out) {
  if (path == nullptr || out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string dir = path;
  if (!dir.empty() && dir.back() != u'/') dir += u'/';
  const std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
  const auto name = [&](UINT n) {
    char hex[8];
    // Only the low 16 bits enter the name: 0x1A2B3 gives "A2B3", which with its zero fits the
    // buffer.
    std::snprintf(hex, sizeof hex, "%04X", n & 0xFFFF);
    return dir + pre + movra::text::ToUtf16(hex) + u".tmp";
  };
  if (unique != 0) {
    if (CopyString(name(unique), out, MAX_PATH) < 0) return 0;
    return unique & 0xFFFF;
  }
  // Trailing slashes go so that the folder can compare equal to OwnTempDir; a lone "/" stays.
  std::string dir8 = movra::text::ToFileName(dir);
  while (dir8.size() > 1 && dir8.back() == '/') dir8.pop_back();
  std::lock_guard lock(g_temp_mutex);
  static bool swept = false;
  if (!swept) {
    // Only the runtime folder's own "tmp" is swept. A creation in another folder leaves the flag
    // unset, so the sweep still happens later.
    if (const auto own = movra::win::OwnTempDir(); own && *own == dir8) {
      swept = true;
      SweepDeadTemporaries(dir8);
    }
  }
  std::random_device rd;
  const UINT start = (rd() % 0xFFFF) + 1;
  for (UINT i = 0; i < 0xFFFF; ++i) {
    // n runs through 1 to 0xFFFF once each from a random start and is never 0, which would mean
    // failure. With start 0xFFFF the first number is 1.
    const UINT n = (start + i) % 0xFFFF + 1;
    const std::u16string candidate = name(n);
    if (candidate.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_INVALID_NAME);
      return 0;
    }
    const int err = CreateLocked(dir8, movra::text::ToFileName(candidate));
    if (err == 0) {
      CopyString(candidate, out, MAX_PATH);
      return n;
    }
    // Only a taken name moves on to the next number; other errors would repeat for every
    // candidate.
    if (err != EEXIST) {
      SetLastError(ErrorFromErrno(err));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

void movra::win::DiscardTempFiles() {
  std::lock_guard lock(g_temp_mutex);
  for (const HeldTemp& t : HeldTemps()) {
    // Device and inode must match the held descriptor, so a file that has since replaced ours
    // under the same name is left alone.
    struct stat mine {}, now {};
    if (::fstat(t.fd, &mine) == 0 && ::lstat(t.path.c_str(), &now) == 0 && mine.st_dev == now.st_dev &&
        mine.st_ino == now.st_ino) {
      ::unlink(t.path.c_str());
    }
  }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
