/*
 * Implements named mutexes through lock files and unnamed ones as a flag in the object. Processes
 * share a mutex's existence: each named object keeps a shared lock on its file, and a caller that
 * first gets the exclusive lock without waiting counts as the creator. Ownership is the object's
 * own flag, set at creation and cleared once by ReleaseMutex.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/text/utf.h"
#include "platform/win/file_lock.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/sync.h"

namespace movra::win {
namespace {

class MutexObject : public KernelObject {
 public:
  MutexObject(int fd, bool owner) : fd_(fd), owner_(owner) {}
  ~MutexObject() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Release() {
    std::lock_guard lock(mutex_);
    if (!owner_) return false;
    owner_ = false;
    return true;
  }

 private:
  int fd_;
  std::mutex mutex_;
  bool owner_;
};

// Letters, digits and a few marks stay; every other byte becomes %XX.
std::string FileNameOf(LPCWSTR name) {
  // The percent sign and the slash are escaped too, so distinct names stay distinct and the result
  // is one path component: "a/b" becomes "m-a%2Fb.lock".
  std::string out = "m-";
  for (unsigned char c : text::ToUtf8(name)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '{' || c == '}' || c == '-' || c == '_' || c == '.';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out + ".lock";
}

}  // namespace
}  // namespace movra::win

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  using namespace movra::win;
  const auto dir = (name && name[0]) ? UserRuntimeDir() : std::nullopt;
  if (!dir) {
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::make_shared<MutexObject>(-1, initial_owner != FALSE));
  }
  const std::string file = FileNameOf(name);
  // 255 bytes is the usual limit for one file name. Prefix and suffix take 7, leaving 248 for the
  // name, where an escaped byte counts as three.
  if (file.size() > 255) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const int fd = OpenLockFile(*dir + "/" + file);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  bool created = false;
  if (LockFile(fd, LockMode::kExclusive, false)) {
    created = LockFile(fd, LockMode::kShared, false);  // converts in place
  } else if (errno != EAGAIN || !LockFile(fd, LockMode::kShared, true)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE h = AddHandle(std::make_shared<MutexObject>(fd, created && initial_owner));
  // Set last, so the calls before it cannot overwrite it. The handle is valid either way; this
  // error tells the caller whether the mutex existed.
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto m = movra::win::LookupHandleAs<movra::win::MutexObject>(mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!m->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
