/*
 * Opens lock files and places fcntl locks on them; ScopedFileLock joins the two steps for one
 * scope and lets go by closing its descriptor.
 */
#include "platform/win/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace movra::win {

int OpenLockFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool LockFile(int fd, LockMode mode, bool wait) {
  struct flock fl {};
  fl.l_type = mode == LockMode::kShared ? F_RDLCK : mode == LockMode::kExclusive ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    // A signal only interrupts the wait, so the call is repeated.
    if (errno != EINTR) return false;
  }
}

ScopedFileLock::ScopedFileLock(const std::string& path) : fd_(OpenLockFile(path)) {
  if (fd_ >= 0 && !LockFile(fd_, LockMode::kExclusive, true)) {
    ::close(fd_);
    // Makes ok() false and stops the destructor closing again.
    fd_ = -1;
  }
}

ScopedFileLock::~ScopedFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace movra::win
