/*
 * Implements file handles, read-only mappings and path queries of the Windows API on POSIX calls.
 * CreateFileW opens a descriptor, checks it against the process-wide table of open files and wraps
 * it in a FileObject, which the other calls look up by handle. A mapping holds its FileObject and
 * a view holds its mapping, so the descriptor closes only when the last of them goes. That last
 * release also takes the open out of the table and may remove a delete-on-close file. Failures are
 * reported through SetLastError.
 */
#include "platform/win/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/utf.h"

namespace movra::win {
namespace {

constexpr DWORD kDeleteAccess = 0x00010000u;  // implied by delete-on-close
constexpr DWORD kErrorMappedAlignment = 1132;
constexpr DWORD kErrorInvalidAddress = 487;
constexpr std::uint64_t kAllocationGranularity = 65536;

// Device and inode name the file itself, so opens through different paths or hard links meet in
// one table entry.
struct FileId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileId&) const = default;
};

struct OpenRecord {
  // Compared as an address to find the record again, never dereferenced.
  const void* owner;
  DWORD access;
  DWORD share;
};

// Lives in the table while at least one recorded open remains; the last one to close erases it.
struct SharedFile {
  std::vector<OpenRecord> opens;
  std::string delete_path;  // set once a delete-on-close handle opened it
  int delete_slot = -1;     // its entry for removal at a fatal signal
};

// Open files of this process by identity, for sharing checks and delete-on-close.
struct OpenFiles {
  std::mutex mutex;
  std::map<FileId, SharedFile> files;
};

OpenFiles& GetOpenFiles() {
  static OpenFiles* files = new OpenFiles;  // outlives every handle
  return *files;
}

// Delete-on-close files to remove if a signal ends the process, as the
// original system does when it closes a dead process's handles. Fixed slots,
// so the handler reads them with no lock and no allocation.
constexpr int kDeleteSlots = 16;
// A slot goes from kFree to kFilling when claimed and to kReady once its fields are written. The
// signal handler skips the first two, so it never reads a half-written path.
enum SlotState : int { kFree, kFilling, kReady };
struct DeleteSlot {
  std::atomic<int> state{kFree};
  dev_t dev = 0;
  ino_t ino = 0;
  char path[PATH_MAX] = {};
};
DeleteSlot g_delete_slots[kDeleteSlots];

// After the removals the default action is restored and the signal raised again, so the process
// still ends by that signal.
void RemovePendingDeletes(int sig) {
  for (DeleteSlot& slot : g_delete_slots) {
    if (slot.state.load() != kReady) continue;
    struct stat st {};
    // The path may have been renamed or replaced since the open; it is removed only while it names
    // the same inode. lstat looks at a link itself, as unlink does.
    if (::lstat(slot.path, &st) == 0 && st.st_dev == slot.dev && st.st_ino == slot.ino) {
      ::unlink(slot.path);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Only where the program has not chosen its own handling of these signals.
void InstallSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = &RemovePendingDeletes;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

int ClaimDeleteSlot(const std::string& path, FileId id) {
  // The closing 0 must fit as well, so the longest path taken has PATH_MAX - 1 bytes.
  if (path.size() >= PATH_MAX) return -1;
  InstallSignalCleanup();
  for (int i = 0; i < kDeleteSlots; ++i) {
    // Set anew for each slot, because a failed exchange overwrites it with the state it found.
    int expected = kFree;
    if (!g_delete_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    DeleteSlot& slot = g_delete_slots[i];
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.dev = id.dev;
    slot.ino = id.ino;
    // Stored last: a handler that sees kReady also sees the path and the identity written before
    // it.
    slot.state.store(kReady);
    return i;
  }
  return -1;  // more than kDeleteSlots at once: only closing removes the rest
}

void ReleaseDeleteSlot(int slot) {
  // A slot of -1 means none was claimed, and there is nothing to free.
  if (slot >= 0) g_delete_slots[slot].state.store(kFree);
}

// Sharing must hold both ways: each side's access has to be allowed by the other's share bits. If
// the first open shares only reading, a second that wants to write fails the first test; if the
// first one writes, a second that shares only reading fails the other.
bool Conflicts(const OpenRecord& a, DWORD access, DWORD share) {
  const auto wants = [](DWORD acc, DWORD bit) {
    switch (bit) {
      case FILE_SHARE_READ: return (acc & GENERIC_READ) != 0;
      case FILE_SHARE_WRITE: return (acc & GENERIC_WRITE) != 0;
      default: return (acc & kDeleteAccess) != 0;
    }
  };
  for (DWORD bit : {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE}) {
    if (wants(access, bit) && !(a.share & bit)) return true;
    if (wants(a.access, bit) && !(share & bit)) return true;
  }
  return false;
}

// One open file with its read-ahead block. The kernel's offset may run ahead of the position the
// handle's user sees, so whoever uses the offset must take the descriptor from SyncedFd().
class FileObject : public KernelObject {
 public:
  FileObject(int fd, FileId id, DWORD access) : fd_(fd), id_(id), access_(access) {}
  ~FileObject() override {
    ::close(fd_);
    OpenFiles& of = GetOpenFiles();
    std::string to_delete;
    {
      std::lock_guard lock(of.mutex);
      auto it = of.files.find(id_);
      if (it != of.files.end()) {
        auto& opens = it->second.opens;
        // An open that was refused for sharing never got a record, so this erases nothing for it
        // and the other opens keep the entry.
        std::erase_if(opens, [this](const OpenRecord& r) { return r.owner == this; });
        if (opens.empty()) {
          // Copied out so that the file system calls below run without the table's lock.
          to_delete = it->second.delete_path;
          ReleaseDeleteSlot(it->second.delete_slot);
          of.files.erase(it);
        }
      }
    }
    if (!to_delete.empty()) {
      // Only remove the path if it still names the file we had open.
      struct stat st {};
      if (::lstat(to_delete.c_str(), &st) == 0 && st.st_dev == id_.dev && st.st_ino == id_.ino) {
        ::unlink(to_delete.c_str());
      }
    }
  }
  DWORD access() const { return access_; }

  // The descriptor with its offset at the handle's logical position.
  int SyncedFd() {
    std::lock_guard lock(io_);
    DropReadAhead();
    return fd_;
  }
  int fd() const { return fd_; }  // for positionless calls (fstat, pread)

  // Reads like read(2) until n bytes or end of file; small reads go through a
  // read-ahead block so a header parsed field by field costs one system call.
  // Returns bytes read, or -1 with errno.
  ssize_t Read(char* out, std::size_t n) {
    // Held for the whole read, so two threads reading through one handle cannot mix up the block
    // and its counters.
    std::lock_guard lock(io_);
    std::size_t done = TakeBuffered(out, n);
    while (done < n) {
      const std::size_t want = n - done;
      // A first read of 4 bytes fetches up to 4096, and the next small reads are served from
      // memory. A request for 4096 or more goes straight into the caller's buffer.
      if (want < kReadAhead) {
        if (!buffer_) buffer_ = std::make_unique<char[]>(kReadAhead);
        const ssize_t got = ReadSome(buffer_.get(), kReadAhead);
        // Bytes already delivered win over the error; -1 is returned only when there are none.
        if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (got == 0) break;
        // The block was used up before this point, or done would have reached n, so refilling it
        // loses no bytes.
        buffered_ = static_cast<std::size_t>(got);
        taken_ = 0;
        done += TakeBuffered(out + done, want);
      } else {
        const ssize_t got = ReadSome(out + done, want);
        if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
      }
    }
    return static_cast<ssize_t>(done);
  }

 private:
  static constexpr std::size_t kReadAhead = 4096;

  ssize_t ReadSome(char* out, std::size_t n) {
    for (;;) {
      const ssize_t got = ::read(fd_, out, n);
      // A read interrupted by a signal before any byte arrived is simply tried again.
      if (got >= 0 || errno != EINTR) return got;
    }
  }
  std::size_t TakeBuffered(char* out, std::size_t n) {
    // Before the first refill both counters are 0, so take is 0 and the null buffer is not
    // touched.
    const std::size_t take = std::min(n, buffered_ - taken_);
    if (take > 0) std::memcpy(out, buffer_.get() + taken_, take);
    taken_ += take;
    return take;
  }
  void DropReadAhead() {
    // With 4096 bytes buffered and 10 taken, the kernel's offset is 4086 too far and is moved back
    // by that.
    if (taken_ < buffered_) ::lseek(fd_, -static_cast<off_t>(buffered_ - taken_), SEEK_CUR);
    buffered_ = taken_ = 0;
  }

  int fd_;
  FileId id_;
  DWORD access_;
  std::mutex io_;
  std::unique_ptr<char[]> buffer_;
  // Bytes from taken_ up to buffered_ were read from the kernel but not yet delivered; taken_
  // never exceeds buffered_.
  std::size_t buffered_ = 0;
  std::size_t taken_ = 0;
};

class MappingObject : public KernelObject {
 public:
  MappingObject(std::shared_ptr<FileObject> file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}
  const std::shared_ptr<FileObject>& file() const { return file_; }
  std::uint64_t size() const { return size_; }

 private:
  std::shared_ptr<FileObject> file_;  // the mapping keeps the file open
  std::uint64_t size_;
};

struct View {
  std::shared_ptr<MappingObject> mapping;  // a view keeps its mapping alive
};

struct Views {
  std::mutex mutex;
  // Keyed by the address handed to the caller, the only thing UnmapViewOfFile gets back.
  std::map<const void*, View> views;
};

Views& GetViews() {
  // Never destroyed, so views can still be released while static objects are being torn down.
  static Views* views = new Views;
  return *views;
}

int OpenFlags(DWORD access) {
  const bool r = access & GENERIC_READ;
  const bool w = access & GENERIC_WRITE;
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; CreateFileW turns such
  // files away afterwards.
  int flags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (r && w) return flags | O_RDWR;
  if (w) return flags | O_WRONLY;
  // Access with neither bit still yields a descriptor, enough for fstat; ReadFile checks the
  // handle's own access and refuses it.
  return flags | O_RDONLY;
}

// Opens per disposition without truncating; sets existed. Returns fd or -1 (errno).
int OpenByDisposition(const std::string& path, int flags, DWORD disposition, bool& existed) {
  constexpr mode_t kMode = 0666;
  existed = true;
  switch (disposition) {
    case CREATE_NEW: {
      existed = false;
      // O_EXCL makes the test and the creation one step, so an existing file fails with EEXIST.
      return ::open(path.c_str(), flags | O_CREAT | O_EXCL, kMode);
    }
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      return ::open(path.c_str(), flags);
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Opening and creating are separate steps so that existed is known for certain. EEXIST from
      // the second means that the name appeared in between, so the open is tried again. The limit
      // ends the loop for a dangling link, which gives ENOENT and then EEXIST every time.
      for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = ::open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kMode);
        if (fd >= 0) {
          existed = false;
          return fd;
        }
        if (errno != EEXIST) return -1;
      }
      errno = EEXIST;
      return -1;
    default:
      errno = EINVAL;
      return -1;
  }
}

std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
  auto f = LookupHandleAs<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

}  // namespace

// The handle keeps ownership of the descriptor, so the caller must not close it. Its offset is
// moved to the logical position first; the last error is not set for a bad handle.
int FileDescriptor(HANDLE file) {
  auto f = LookupHandleAs<FileObject>(file);
  return f ? f->SyncedFd() : -1;
}

}  // namespace movra::win

using namespace movra::win;

// The order matters: open without truncating, check the file type, check sharing, and only then
// cut the file. A refused open therefore leaves existing contents as they were.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = movra::text::ToFileName(name);
  const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (truncate && !(access & GENERIC_WRITE) && disposition == TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD effective = access;
  // The added right counts for sharing too: CREATE_ALWAYS with only GENERIC_READ still conflicts
  // with an open that does not share writing.
  if (truncate) effective |= GENERIC_WRITE;
  const bool delete_on_close = flags & FILE_FLAG_DELETE_ON_CLOSE;
  if (delete_on_close) effective |= kDeleteAccess;

  bool existed = false;
  const int fd = OpenByDisposition(path, OpenFlags(effective), disposition, existed);
  if (fd < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  // No FileObject owns the descriptor yet, so this path closes it by hand; later failures leave
  // that to the destructor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // O_NONBLOCK stays set: it has no effect on regular files.

  const FileId id{st.st_dev, st.st_ino};
  auto obj = std::make_shared<FileObject>(fd, id, effective);
  bool conflict = false;
  {
    OpenFiles& of = GetOpenFiles();
    // Check and record happen under one lock, or two threads could both pass the check with opens
    // that exclude each other.
    std::lock_guard lock(of.mutex);
    SharedFile& sf = of.files[id];
    for (const OpenRecord& r : sf.opens) conflict = conflict || Conflicts(r, effective, share);
    if (!conflict) {
      sf.opens.push_back({obj.get(), effective, share});
      // The first delete-on-close open sets the path; later ones leave it alone, and the file goes
      // when the last handle of any kind closes.
      if (delete_on_close && sf.delete_path.empty()) {
        sf.delete_path = path;
        sf.delete_slot = ClaimDeleteSlot(path, id);
      }
    }
  }
  // Handled after the lock's scope because the destructor takes the same non-recursive mutex and
  // would deadlock inside it.
  if (conflict) {
    obj.reset();  // closes the descriptor and drops the empty entry
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (truncate && existed && ::ftruncate(fd, 0) != 0) {
    // Saved first, since closing the file in the destructor can change errno.
    const DWORD err = ErrorFromErrno(errno);
    obj.reset();
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = AddHandle(std::move(obj));
  // Set on success as well: this is how a caller learns that the file was already there.
  SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED) {
  if (read) *read = 0;
  auto f = FileFromHandle(file);
  if (!f) return FALSE;
  if (!(f->access() & GENERIC_READ)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr && to_read > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ssize_t n = f->Read(static_cast<char*>(buffer), to_read);
  if (n < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (read) *read = static_cast<DWORD>(n);  // fewer bytes at end of file is success
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  // stat follows links, so a link to a directory reports a directory.
  struct stat st {};
  if (name == nullptr || name[0] == 0 || ::stat(movra::text::ToFileName(name).c_str(), &st) != 0) {
    SetLastError(name == nullptr || name[0] == 0 ? ERROR_INVALID_PARAMETER : ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

bool movra::win::FileStamp(LPCWSTR name, unsigned long long& size, long long& mtime_ns) {
  struct stat st {};
  if (name == nullptr || name[0] == 0 || ::stat(movra::text::ToFileName(name).c_str(), &st) != 0) return false;
  size = static_cast<unsigned long long>(st.st_size);
  // 2 s and 5 ns give 2000000005. On failure neither output is touched.
  mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

BOOL DeleteFileW(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Removes the name only; descriptors already open keep working on the file.
  if (::unlink(movra::text::ToFileName(name).c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  auto f = FileFromHandle(file);
  if (!f) return FALSE;
  if (!(f->access() & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr && to_write > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* in = static_cast<const char*>(buffer);
  // Drops the read-ahead, so the data lands where the last ReadFile ended and later reads do not
  // return stale buffered bytes.
  const int fd = f->SyncedFd();
  DWORD done = 0;
  while (done < to_write) {
    // write may take fewer bytes than asked; the loop goes on from there.
    const ssize_t n = ::write(fd, in + done, to_write - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Even a failed call reports how many bytes reached the file before the error.
      if (written) *written = done;
      SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ErrorFromErrno(errno));
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
  auto f = FileFromHandle(file);
  struct stat st {};
  if (!f || ::fstat(f->fd(), &st) != 0) {
    if (f) SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of 5368709120 bytes gives 1 here and 1073741824 as the return value.
  if (size_high) *size_high = static_cast<DWORD>(size >> 32);
  // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE; the cleared error lets the caller tell it
  // from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  auto f = FileFromHandle(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  // The halves go through DWORD so the low one's sign does not spill into the high one: high -1
  // and low -10 join to -10. Without a high half the distance is sign-extended.
  std::int64_t move = distance_high
                          ? static_cast<std::int64_t>((static_cast<std::uint64_t>(
                                                           static_cast<DWORD>(*distance_high))
                                                       << 32) |
                                                      static_cast<DWORD>(distance))
                          : static_cast<std::int64_t>(distance);
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // An unknown method fell through to SEEK_END above and must be stopped before the seek.
  if (method > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // SEEK_CUR counts from the logical position: after 10 bytes read, a distance of 5 leads to 15,
  // however much was buffered.
  const off_t pos = ::lseek(f->SyncedFd(), static_cast<off_t>(move), whence);
  if (pos < 0) {
    SetLastError(errno == EINVAL ? 131 /* ERROR_NEGATIVE_SEEK */ : ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<std::uint64_t>(pos));
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD max_size_high,
                          DWORD max_size_low, LPCWSTR) {
  auto f = FileFromHandle(file);
  if (!f) return nullptr;
  if (protect != PAGE_READONLY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(f->access() & GENERIC_READ)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  // Zero asks for the whole file at its present size; an empty file cannot be mapped that way.
  std::uint64_t size = (static_cast<std::uint64_t>(max_size_high) << 32) | max_size_low;
  if (size == 0) {
    if (file_size == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    size = file_size;
  } else if (size > file_size) {
    // A read-only mapping cannot grow the file.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  // Nothing is read yet: the object only holds the file and the size that views are checked
  // against.
  return AddHandle(std::make_shared<MappingObject>(std::move(f), size));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes) {
  auto m = LookupHandleAs<MappingObject>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (access != FILE_MAP_READ) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
  // 65536 passes, 4096 does not.
  if (offset % kAllocationGranularity != 0) {
    SetLastError(kErrorMappedAlignment);
    return nullptr;
  }
  // Also keeps the subtractions below from wrapping.
  if (offset >= m->size()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t length = bytes == 0 ? m->size() - offset : bytes;
  // Compared with the remainder, as offset + length could overflow. In a mapping of 100000 bytes,
  // offset 65536 leaves 34464, so a request for 40000 is refused.
  if (length > m->size() - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A private copy of the span: later changes to the file (even cutting it)
  // cannot reach the view, and no page of the file is ever mapped.
  auto* mem = static_cast<char*>(std::malloc(length));
  if (mem == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::uint64_t done = 0;
  while (done < length) {
    // pread leaves the descriptor's offset alone, so a view does not disturb ReadFile on the same
    // handle.
    const ssize_t n = ::pread(m->file()->fd(), mem + done, length - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes means the file has shrunk since the mapping was made.
      const DWORD err = n == 0 ? ERROR_HANDLE_EOF : ErrorFromErrno(errno);
      std::free(mem);
      SetLastError(err);
      return nullptr;
    }
    done += static_cast<std::uint64_t>(n);
  }
  {
    Views& v = GetViews();
    std::lock_guard lock(v.mutex);
    v.views.emplace(mem, View{std::move(m)});
  }
  SetLastError(ERROR_SUCCESS);
  return mem;
}

BOOL UnmapViewOfFile(LPCVOID view) {
  // Declared outside the lock's scope: releasing the mapping may close the file and remove it,
  // which then happens with the lock free.
  View dropped{};
  {
    Views& v = GetViews();
    std::lock_guard lock(v.mutex);
    auto it = v.views.find(view);
    if (it == v.views.end()) {
      SetLastError(kErrorInvalidAddress);
      return FALSE;
    }
    dropped = std::move(it->second);
    // Erased before the memory is freed; otherwise another thread could get the same address from
    // malloc and find its key still taken.
    v.views.erase(it);
  }
  std::free(const_cast<void*>(view));
  return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* part) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::filesystem::path path(movra::text::ToFileName(name));
  if (path.is_relative()) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      SetLastError(ErrorFromErrno(ec.value()));
      return 0;
    }
    path = cwd / path;
  }
  // Works on the text alone: "/a/b/../c" becomes "/a/c", with no link resolved and no need for the
  // file to exist.
  path = path.lexically_normal();
  const std::u16string full = movra::text::FromFileName(path.native());
  // The size needed counts the closing 0, the result on success does not: "/a/c" gives 5 here and
  // 4 below.
  if (buffer == nullptr || full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
  full.copy(buffer, full.size());
  buffer[full.size()] = 0;
  if (part != nullptr) {
    // The file part starts after the last slash; for a path ending in one it points at the closing
    // 0.
    const std::size_t slash = full.rfind(u'/');
    *part = buffer + (slash == std::u16string::npos ? 0 : slash + 1);
  }
  return static_cast<DWORD>(full.size());
}
