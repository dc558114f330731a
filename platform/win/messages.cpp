// RegisterWindowMessageW: one id per name for every process of the user. The
// names live in a file of the runtime folder, one hex-encoded name per line;
// a name's id is 0xC000 plus its line number. Appends happen under the file's
// lock, so two processes registering the same new name agree.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/fs/atomic_file.h"
#include "platform/text/utf.h"
#include "platform/win/file_lock.h"
#include "platform/win/hex.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/window.h"
#include "platform/win/window_internal.h"

namespace movra::win {
namespace {

constexpr std::size_t kMaxFile = 4u << 20;
constexpr UINT kSlots = kLastRegisteredMessage - kFirstRegisteredMessage + 1;

struct Known {
  std::mutex mutex;
  std::map<std::string, UINT> by_name;
  std::set<UINT> ids;
};

Known& K() {
  static Known* k = new Known;
  return *k;
}

// Names compare without regard to ASCII case, as the original's atoms do.
std::string Key(LPCWSTR name) {
  std::string utf8 = text::ToUtf8(name);
  std::transform(utf8.begin(), utf8.end(), utf8.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return utf8;
}

// Without a usable runtime folder: an id from the name alone, still the same
// in every process (distinct names may collide).
UINT HashedId(const std::string& key) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return kFirstRegisteredMessage + h % kSlots;
}

UINT FromFile(const std::string& key) {
  const auto dir = UserRuntimeDir();
  if (!dir) return 0;
  const std::string path = *dir + "/messages";
  const int fd = OpenLockFile(path);
  if (fd < 0) return 0;
  UINT id = 0;
  if (LockFile(fd, LockMode::kExclusive, true)) {
    std::string all;
    if (fs::ReadSmallFile(path, kMaxFile, all) == fs::ReadStatus::kOk) {
      const std::string want = HexEncode(key);
      std::size_t line = 0, pos = 0;
      while (pos < all.size() && id == 0) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        if (all.compare(pos, end - pos, want) == 0) id = kFirstRegisteredMessage + line;
        ++line;
        pos = end + 1;
      }
      if (id == 0 && line < kSlots) {
        // A torn last line (a writer that died) stays a line of its own.
        std::string add = (!all.empty() && all.back() != '\n' ? "\n" : "") + want + "\n";
        if (::lseek(fd, 0, SEEK_END) >= 0 &&
            ::write(fd, add.data(), add.size()) == static_cast<ssize_t>(add.size())) {
          id = kFirstRegisteredMessage + line;
        }
      }
    }
  }
  ::close(fd);
  return id;
}

}  // namespace

namespace detail {
bool IsRegisteredHere(UINT id) {
  Known& k = K();
  std::lock_guard lock(k.mutex);
  return k.ids.count(id) != 0;
}
}  // namespace detail

}  // namespace movra::win

UINT RegisterWindowMessageW(LPCWSTR name) {
  using namespace movra::win;
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string key = Key(name);
  Known& k = K();
  std::lock_guard lock(k.mutex);
  auto it = k.by_name.find(key);
  if (it != k.by_name.end()) return it->second;
  UINT id = FromFile(key);
  if (id == 0) id = HashedId(key);
  k.by_name.emplace(key, id);
  k.ids.insert(id);
  return id;
}
