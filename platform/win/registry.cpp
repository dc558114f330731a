/*
 * Registry calls work on a hive, a flat map from case-folded full path to key, that is parsed from
 * a text file and written back whole. Handles carry nothing but a path, so a call through one
 * resolves the path first and then looks the key up in the hive. Queries take a copy from Current,
 * while creating keys and setting values hand a callback to Modify, which locks, loads, applies
 * and saves. An open RegistryBatch on the thread diverts both routes to its own hive through
 * t_batch, and the lock it took stays held until Commit or destruction.
 */
#include "platform/win/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/fs/atomic_file.h"
#include "platform/text/utf.h"
#include "platform/win/file_lock.h"
#include "platform/win/hex.h"
#include "platform/win/system.h"

namespace movra::win {
namespace {

constexpr std::size_t kMaxFile = 16u << 20;
constexpr const char* kHeader = "movra-registry 1";

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};

struct Key {
  std::u16string path;  // as first written
  std::map<std::u16string, Value> values;  // by folded name
  // Rank by creation. Only the relative order survives a save, since Parse numbers the keys again
  // from 0.
  std::uint64_t order = 0;
};

using Hive = std::map<std::u16string, Key>;  // by folded path

// Holds a path rather than a pointer into a hive, because hives are copied and reloaded between
// calls. A handle can therefore outlast its key, which value calls report as ERROR_KEY_DELETED.
class KeyObject : public KernelObject {
 public:
  explicit KeyObject(std::u16string path) : path(std::move(path)) {}
  const std::u16string path;
};

std::mutex g_fault_mutex;
std::u16string g_fault;

// Maps A-Z to a-z and leaves other characters alone. The length never changes, so an offset in a
// folded path is also valid in the path as written.
std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return out;
}

// Hex keeps spaces and newlines out of the fields, so both can act as separators: a value "Ab" of
// type 4 holding the byte 1 becomes "V 4162 4 01". A key's V lines must follow its K line, because
// Parse attaches them to the latest key.
std::string Serialize(const Hive& hive) {
  std::string out = std::string(kHeader) + "\n";
  std::vector<const Key*> keys;
  for (auto& [k, key] : hive) keys.push_back(&key);
  // The map iterates by folded path, so creation order has to be restored before writing.
  std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->order < b->order; });
  for (const Key* key : keys) {
    out += "K " + HexEncode(text::ToUtf8(key->path)) + "\n";
    for (auto& [n, v] : key->values) {
      out += "V " + HexEncode(text::ToUtf8(v.name)) + " " + std::to_string(v.type) + " " + HexEncode(v.data) + "\n";
    }
  }
  return out;
}

// False when the text is not a registry file.
bool Parse(const std::string& all, Hive& hive) {
  std::size_t pos = 0;
  bool first = true;
  Key* current = nullptr;
  std::uint64_t order = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string::npos) return false;  // a saved file always ends in a newline
    const std::string_view line(all.data() + pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    std::string a, b;
    if (line.rfind("K ", 0) == 0) {
      if (!HexDecode(line.substr(2), a)) return false;
      const std::u16string path = text::ToUtf16(a);
      Key& key = hive[Fold(path)];
      key.path = path;
      key.order = order++;
      current = &key;
    } else if (line.rfind("V ", 0) == 0 && current) {
      // For "V 4162 4 01" s1 is 6 and s2 is 8, which cuts out the name "4162", the type "4" and
      // the data "01". An empty name or empty data leaves an empty field but keeps its space.
      const auto s1 = line.find(' ', 2), s2 = line.find(' ', s1 == std::string::npos ? 2 : s1 + 1);
      if (s1 == std::string::npos || s2 == std::string::npos) return false;
      const std::string type(line.substr(s1 + 1, s2 - s1 - 1));
      if (type.empty() || type.find_first_not_of("0123456789") != std::string::npos || type.size() > 9 ||
          !HexDecode(line.substr(2, s1 - 2), a) || !HexDecode(line.substr(s2 + 1), b)) {
        return false;
      }
      const std::u16string name = text::ToUtf16(a);
      current->values[Fold(name)] = Value{name, static_cast<DWORD>(std::stoul(type)), b};
    } else {
      return false;
    }
  }
  // Empty text has no header and so counts as unparseable.
  return !first;
}

Hive Load() {
  Hive hive;
  std::string all;
  const std::string path = RegistryFile();
  const fs::ReadStatus st = fs::ReadSmallFile(path, kMaxFile, all);
  if (st == fs::ReadStatus::kMissing) return hive;
  if (st != fs::ReadStatus::kOk || !Parse(all, hive)) {
    if (st != fs::ReadStatus::kError) fs::SetAside(path);
    // Parse may have added keys before it met the bad line; a partial hive must not be used.
    hive.clear();
  }
  return hive;
}

// The registry file's lock, taken with its folder made and stale saves swept.
std::unique_ptr<ScopedFileLock> LockRegistry(LSTATUS& error) {
  const std::string path = RegistryFile();
  const std::string dir = path.substr(0, path.rfind('/'));
  error = ERROR_SUCCESS;
  if (!fs::MakeDirectories(dir, 0700)) {
    error = static_cast<LSTATUS>(ErrorFromErrno(errno));
    return nullptr;
  }
  // The lock needs a file of its own: a save renames a new file over the registry, and a lock on
  // the replaced file would no longer exclude anyone who opens the new one.
  auto lock = std::make_unique<ScopedFileLock>(path + ".lock");
  if (!lock->ok()) {
    error = static_cast<LSTATUS>(ErrorFromErrno(errno));
    return nullptr;
  }
  // Swept only under the lock, when no other writer can be in the middle of a save.
  fs::SweepTemporaries(path);
  return lock;
}

// The caller must hold the registry lock from before its Load until this returns, or another
// writer's save in between would be overwritten.
LSTATUS Save(const Hive& hive) {
  if (!fs::WriteFileAtomically(RegistryFile(), Serialize(hive))) {
    return static_cast<LSTATUS>(errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? ERROR_DISK_FULL
                                                                                   : ERROR_WRITE_FAULT);
  }
  return ERROR_SUCCESS;
}

}  // namespace

// The open batch of a thread: its lock and its hive.
struct RegistryBatch::State {
  std::unique_ptr<ScopedFileLock> lock;
  // The constructor's lock failure, kept so that each later change and the Commit can return it.
  LSTATUS error = ERROR_SUCCESS;
  Hive hive;
  bool dirty = false;
};

namespace {

// The outermost open batch of this thread, not owned. The constructor sets it; Commit or the
// destructor clears it.
thread_local RegistryBatch::State* t_batch = nullptr;

// The hive as this thread sees it: its batch's, else the file's.
Hive Current() { return t_batch ? t_batch->hive : Load(); }

// Runs change under the lock on a freshly loaded hive; saves when it returns
// ERROR_SUCCESS and reports a failed save. Inside a batch, the batch's hive
// changes and the save waits for the commit.
template <class F>
LSTATUS Modify(F&& change) {
  if (t_batch) {
    if (t_batch->error != ERROR_SUCCESS) return t_batch->error;
    bool dirty = false;
    const LSTATUS r = change(t_batch->hive, dirty);
    // A change that fails, or that finds nothing to do, leaves the flag as earlier changes set it.
    t_batch->dirty |= r == ERROR_SUCCESS && dirty;
    return r;
  }
  LSTATUS error;
  const auto lock = LockRegistry(error);
  if (!lock) return error;
  // Loaded only after the lock is held, so the change builds on the last save of any other
  // process.
  Hive hive = Load();
  bool dirty = false;
  const LSTATUS r = change(hive, dirty);
  if (r != ERROR_SUCCESS || !dirty) return r;
  return Save(hive);
}

// The full path of key + sub_key, or false for an unknown handle.
bool FullPath(HKEY key, LPCWSTR sub_key, std::u16string& out) {
  if (key == HKEY_CURRENT_USER) {
    out.clear();
  } else {
    auto k = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!k) return false;
    out = k->path;
  }
  // Outer backslashes are dropped: "\App\" under "Software" gives "Software\App". A null sub-key,
  // or one of backslashes alone, names the key itself.
  std::u16string_view sub = sub_key ? std::u16string_view(sub_key) : std::u16string_view();
  while (!sub.empty() && sub.front() == u'\\') sub.remove_prefix(1);
  while (!sub.empty() && sub.back() == u'\\') sub.remove_suffix(1);
  if (!sub.empty()) out = out.empty() ? std::u16string(sub) : out + u"\\" + std::u16string(sub);
  return true;
}

// One past the highest rank, or 0 for an empty hive: ranks 0, 1 and 4 give 5.
std::uint64_t NextOrder(const Hive& hive) {
  std::uint64_t n = 0;
  for (auto& [k, key] : hive) n = std::max(n, key.order + 1);
  return n;
}

HKEY NewHandle(const std::u16string& path) {
  return reinterpret_cast<HKEY>(AddHandle(std::make_shared<KeyObject>(path)));
}

}  // namespace

std::string RegistryFile() { return UserDataHome() + "/movra/registry/user.reg"; }

RegistryBatch::RegistryBatch() {
  if (t_batch) return;  // inside another: its changes join the outer one
  state_ = std::make_unique<State>();
  state_->lock = LockRegistry(state_->error);
  if (state_->lock) state_->hive = Load();
  // Set even when the lock failed, so that changes return that error instead of being saved one by
  // one outside the batch.
  t_batch = state_.get();
}

RegistryBatch::~RegistryBatch() {
  if (state_ && t_batch == state_.get()) t_batch = nullptr;
}

LSTATUS RegistryBatch::Commit() {
  if (!state_) return ERROR_SUCCESS;
  if (t_batch != state_.get()) return ERROR_INVALID_HANDLE;  // committed already
  // Cleared before the save, so whatever its outcome, later calls on this thread go to the file
  // again and a second Commit is refused.
  t_batch = nullptr;
  if (state_->error != ERROR_SUCCESS) return state_->error;
  const LSTATUS r = state_->dirty ? Save(state_->hive) : ERROR_SUCCESS;
  // Released only after the save, and without waiting for the destructor, so other writers can go
  // on.
  state_->lock.reset();
  return r;
}

std::vector<std::u16string> RegistrySubkeys(HKEY key, std::u16string_view sub_key) {
  std::u16string path;
  const std::u16string sub(sub_key);
  if (!FullPath(key, sub.c_str(), path)) return {};
  const std::u16string prefix = Fold(path) + u"\\";
  std::vector<std::pair<std::uint64_t, std::u16string>> found;
  for (auto& [folded, k] : Current()) {
    // Keeps direct children: with the prefix "software\", "software\a" passes, while
    // "software\a\b" has a further backslash and is skipped.
    if (folded.rfind(prefix, 0) != 0 || folded.find(u'\\', prefix.size()) != std::u16string::npos) continue;
    found.emplace_back(k.order, k.path.substr(prefix.size()));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::u16string> names;
  for (auto& f : found) names.push_back(f.second);
  return names;
}

namespace testing {
void FailKeyCreation(std::u16string path) {
  std::lock_guard lock(g_fault_mutex);
  g_fault = Fold(path);
}
}  // namespace testing

}  // namespace movra::win

using namespace movra::win;

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  std::u16string path;
  if (result == nullptr || !FullPath(key, sub_key, path)) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard lock(g_fault_mutex);
    if (!g_fault.empty() && g_fault == Fold(path)) return ERROR_ACCESS_DENIED;
  }
  bool created = false;
  const LSTATUS r = Modify([&](Hive& hive, bool& dirty) {
    std::u16string part;
    std::u16string_view rest = path;
    // Creates each missing ancestor on the way down: with "A" present, "A\B\C" adds "A\B" and then
    // "A\B\C". Keys already there keep their spelling and rank. An empty path adds nothing and
    // just opens the root.
    while (!rest.empty()) {
      const auto slash = rest.find(u'\\');
      part += (part.empty() ? u"" : u"\\") + std::u16string(rest.substr(0, slash));
      rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
      if (hive.count(Fold(part))) continue;
      Key k;
      k.path = part;
      k.order = NextOrder(hive);
      hive.emplace(Fold(part), std::move(k));
      created = dirty = true;
    }
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
  if (r != ERROR_SUCCESS) return r;
  *result = NewHandle(path);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM, PHKEY result) {
  std::u16string path;
  if (result == nullptr || !FullPath(key, sub_key, path)) return ERROR_INVALID_HANDLE;
  // The root is exempt because creating keys stores no entry for it.
  if (!path.empty() && !Current().count(Fold(path))) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(path);
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  std::u16string path;
  if (!FullPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  // Null data with size 0 is allowed and stores an empty value.
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  const std::u16string value_name = name ? name : u"";
  return Modify([&](Hive& hive, bool& dirty) {
    auto it = hive.find(Fold(path));
    if (it == hive.end()) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    Value& v = it->second.values[Fold(value_name)];
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Writing what is there already saves nothing (a save waits for the disk).
    if (v.name == value_name && v.type == type && v.data == bytes) return static_cast<LSTATUS>(ERROR_SUCCESS);
    // The new spelling of the name replaces the old one, unlike a key's path, which keeps its
    // first spelling.
    v = Value{value_name, type, std::move(bytes)};
    dirty = true;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::u16string path;
  if (!FullPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  const Hive hive = Current();
  auto k = hive.find(Fold(path));
  if (k == hive.end()) return ERROR_KEY_DELETED;
  auto v = k->second.values.find(Fold(name ? name : u""));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  // Set before the size check, so a caller whose buffer is too small still learns the type.
  if (type) *type = v->second.type;
  const auto needed = static_cast<DWORD>(v->second.data.size());
  // Nothing is copied in part: a 12-byte value with a size of 8 sets the size to 12 and returns
  // ERROR_MORE_DATA. Null data skips this test and just reports the size. Sizes are in bytes, and
  // no terminator is added.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr) std::memcpy(data, v->second.data.data(), needed);
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  // The root is a fixed constant and not an entry in the handle table, so there is nothing to
  // remove.
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  return RemoveHandle(reinterpret_cast<HANDLE>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
