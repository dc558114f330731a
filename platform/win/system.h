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

namespace movra::win {
// The user's data folder: $XDG_DATA_HOME, else $HOME/.local/share (the
// password database's home when HOME is unset).
std::string UserDataHome();
}  // namespace movra::win

// $TMPDIR (or /tmp) with a trailing '/'. Returns the length copied, or the
// size needed (with the zero) when the buffer is too small.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
// With unique 0: creates a new empty file <path><prefix, 3 chars><4 hex>.tmp
// (0600, never an existing one) and returns its number; with a non-zero
// number only builds the name. 0 on failure. out needs MAX_PATH characters.
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out);

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
// Accepts a structure of the right size; the classes need no set-up here.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
