// Process, module and temporary-file services.
#pragma once

#include <string>

#include "platform/win/window.h"

// The executable's module handle (a fixed pseudo value; there is one module).
HMODULE GetModuleHandleW(LPCWSTR module_name);
// Full path of the executable. Truncates (and sets ERROR_INSUFFICIENT_BUFFER)
// when the buffer is short; returns the characters copied without the zero.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
DWORD GetCurrentProcessId();
// The process environment's value of name, as Windows gives it: the length
// copied without the zero, the size needed (with it) when the buffer is
// short, 0 (ERROR_ENVVAR_NOT_FOUND) when the variable is not set.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

namespace movra::win {
// The user's data folder: $XDG_DATA_HOME, else $HOME/.local/share (the
// password database's home when HOME is unset).
std::string UserDataHome();

// Without a session bus the bus libraries of the toolkit and of the sound
// library start one themselves (fork and exec of a launcher); in a process
// with threads, and under a sanitizer's allocator, the forked child can hang
// before its exec and stays behind. With no address given and no bus socket
// of the user's in $XDG_RUNTIME_DIR, the address is set to one that names
// no bus, so nothing is launched. Call first in main, before any thread.
void KeepTheSessionBusFromStarting();
}  // namespace movra::win

// The user's own temporary folder (UserTempDir: a private $TMPDIR, else one
// in the runtime folder; never a folder others can write) with a trailing
// '/'. Returns the length copied, or the size needed (with the zero) when the
// buffer is too small; 0 (last error set) when there is no such folder.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
// With unique 0: creates a new empty file <path><prefix, 3 chars><4 hex>.tmp
// (0600, never an existing one) and returns its number; with a non-zero
// number only builds the name. 0 on failure. out needs MAX_PATH characters.
// A created file carries a lock for the rest of the process's life; in the
// runtime folder's own temporary folder, files whose lock nobody holds (left
// by dead processes) are removed by the first creation of a process.
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out);

namespace movra::win {
// Removes the files GetTempFileNameW created in this process that are still
// there, for a start that ends before anything took them over.
void DiscardTempFiles();
}  // namespace movra::win

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
// Accepts a structure of the right size; the classes need no set-up here.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
