/*
 * Maps opaque handle values to shared kernel objects in one process-wide table, and keeps the
 * per-thread last error that calls report through. AddHandle stores an object under a rising key,
 * LookupHandle hands out a further reference, and RemoveHandle takes the entry out, so an object
 * in use by one thread survives another thread closing its handle. The table's own references are
 * dropped only after its mutex is released.
 */
#include "platform/win/handles.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<movra::win::KernelObject>> objects;
  // Counts up and is not reset, even by CloseAllHandles, so a closed handle does not come to name
  // a newer object. The first key, 1, gives handle value 4.
  std::uintptr_t next = 1;
};

Table& GetTable() {
  static Table* table = new Table;  // never destroyed: handles may close during exit
  return *table;
}

// Handle values are multiples of 4 like the original's, so they never equal
// INVALID_HANDLE_VALUE or nullptr.
std::uintptr_t Key(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h) >> 2; }

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EIO: return ERROR_READ_FAULT;
    // An errno without a case still gives an error, so a failure is not reported as success.
    default: return ERROR_ACCESS_DENIED;
  }
}

namespace movra::win {

HANDLE AddHandle(std::shared_ptr<KernelObject> obj) {
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  const std::uintptr_t key = t.next++;
  t.objects.emplace(key, std::move(obj));
  return reinterpret_cast<HANDLE>(key << 2);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(Key(h));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  // Declared before the lock and so destroyed after it: a destructor that closes another handle
  // would otherwise lock the same non-recursive mutex again.
  std::shared_ptr<KernelObject> dropped;  // destroyed outside the lock
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(Key(h));
  if (it == t.objects.end()) return false;
  dropped = std::move(it->second);
  t.objects.erase(it);
  return true;
}

}  // namespace movra::win

BOOL CloseHandle(HANDLE h) {
  if (!movra::win::RemoveHandle(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace movra::win {

void CloseAllHandles() {
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  {
    Table& t = GetTable();
    std::lock_guard lock(t.mutex);
    // Handles added while the old objects are being destroyed go into the now empty table and stay
    // open.
    objects.swap(t.objects);
  }
  objects.clear();  // the objects' destructors run outside the lock
}

}  // namespace movra::win
