// The per-user registry (HKEY_CURRENT_USER), kept in one file of the user's
// data folder: $XDG_DATA_HOME/movra/registry/user.reg (or ~/.local/share/...).
// Every change is read-modify-write under a lock file beside it and saved
// atomically (temporary file, fsync, rename), so a crash or a full disk
// leaves the previous file; a file that does not parse is set aside and the
// registry starts empty. Key paths compare without regard to ASCII case.
// Thread- and process-safe; keys are handles in the handle table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/files.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using LPBYTE = BYTE*;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// Results are error codes (ERROR_SUCCESS on success); GetLastError is not used.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result);
// A null or empty name is the key's default value.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size);
LSTATUS RegCloseKey(HKEY key);

namespace movra::win {

// The names of a key's direct subkeys, in the order they were created.
std::vector<std::u16string> RegistrySubkeys(HKEY key, std::u16string_view sub_key);

// The file that holds the registry (for tests and diagnostics).
std::string RegistryFile();

// Gathers the calling thread's registry changes into one save. While the
// object lives, the thread's registry calls work on a copy held under the
// registry's lock (other threads and processes wait for it); Commit saves the
// copy in one atomic replacement, so a crash before it leaves the old file
// whole and one after it the new one. Without Commit the changes are dropped.
// A batch opened inside another on the same thread joins the outer one.
// Owned and used by one thread.
class RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  // Saves the changes; ERROR_SUCCESS, or the error of the lock or the save.
  LSTATUS Commit();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

namespace testing {
// Makes RegCreateKeyExW of exactly this full path (from HKCU) fail with
// ERROR_ACCESS_DENIED; an empty path ends that.
void FailKeyCreation(std::u16string path);
}  // namespace testing

}  // namespace movra::win
