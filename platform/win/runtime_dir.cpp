/*
 * Picks the folders through which one user's processes meet, and refuses those that fail an
 * ownership or mode check. UserRuntimeDir uses the environment's folder or else CacheFallback, and
 * both end in Prepare, which creates the last folder and checks it. UserTempDir builds on that
 * result when TMPDIR does not qualify. Failure comes back as nullopt.
 */
#include "platform/win/runtime_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/fs/atomic_file.h"

namespace movra::win {
namespace {

bool OwnedDir(const std::string& path, bool want_private) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a directory fails the S_ISDIR test.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    errno = EACCES;
    return false;
  }
  // 0750 & 077 is 050, so group access alone is enough to refuse.
  if (want_private && (st.st_mode & 077) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

std::optional<std::string> Prepare(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsPrivateDir(dir)) return std::nullopt;
  return dir;
}

std::optional<std::string> CacheFallback() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* pw = ::getpwuid(::getuid());
      if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return std::nullopt;
      home = pw->pw_dir;
    }
    base = std::string(home) + "/.cache";
  }
  // The cache folder may be readable by others, such as 0755; only the folder made inside it has
  // to be private.
  if (!fs::MakeDirectories(base, 0700) || !OwnedDir(base, false)) return std::nullopt;
  return Prepare(base + "/movra-runtime");
}

}  // namespace

bool IsPrivateDir(const std::string& path) { return OwnedDir(path, true); }

std::optional<std::string> OwnTempDir() {
  const auto runtime = UserRuntimeDir();
  if (!runtime) return std::nullopt;
  return *runtime + "/tmp";
}

std::optional<std::string> UserTempDir() {
  if (const char* env = std::getenv("TMPDIR"); env && env[0] == '/') {
    // Trailing slashes go before the check, since lstat on "link/" would follow the link.
    std::string dir = env;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st {};
    // Others who can create names there can take every name we would pick.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 022) == 0) {
      return dir;
    }
  }
  const auto own = OwnTempDir();
  if (!own) return std::nullopt;
  return Prepare(*own);
}

std::optional<std::string> UserRuntimeDir() {
  static std::mutex mutex;
  static std::string cached_env;
  static std::optional<std::string> cached;
  static bool have = false;
  const char* env = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = env ? env : "";
  std::lock_guard lock(mutex);
  // A failed lookup is not reused: while cached is empty, the next call tries again.
  if (have && base == cached_env && cached) return cached;
  if (!base.empty() && base[0] == '/' && OwnedDir(base, true)) {
    cached = Prepare(base + "/movra");
  } else {
    cached = CacheFallback();
  }
  cached_env = base;
  have = true;
  return cached;
}

}  // namespace movra::win
