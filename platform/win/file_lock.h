// Whole-file locks on an open file description (fcntl OFD locks): released by
// the kernel when the last descriptor closes, so also when the process dies,
// and convertible between shared and exclusive without a gap.
#pragma once

#include <string>

namespace movra::win {

// Opens (creating, 0600, no links followed) a lock file; -1 with errno on failure.
int OpenLockFile(const std::string& path);

enum class LockMode { kShared, kExclusive, kUnlock };

// Locks fd; wait blocks until granted. False with errno (EAGAIN: held elsewhere).
bool LockFile(int fd, LockMode mode, bool wait);

// Holds an exclusive lock on a file for one scope; ok() tells if it is held.
class ScopedFileLock {
 public:
  explicit ScopedFileLock(const std::string& path);
  ~ScopedFileLock();
  ScopedFileLock(const ScopedFileLock&) = delete;
  ScopedFileLock& operator=(const ScopedFileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace movra::win
