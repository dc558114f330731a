// Shell services: opening an address with the desktop's opener, and telling
// the desktop that file associations changed.
#pragma once

#include <string>
#include <vector>

#include "platform/win/window.h"

inline constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
inline constexpr UINT SHCNF_IDLIST = 0x0000;

// "open" (or a null verb) starts the desktop's opener (xdg-open) with file as
// its one argument, directly, never through a shell, and does not wait.
// Returns a value above 32 when the opener started; 2 (not found) for an
// empty file or one starting with '-', which the opener would read as an
// option; 31 (no association) when the opener cannot be started or the verb
// is not "open". parameters and directory are not used.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int show);

// SHCNE_ASSOCCHANGED turns the per-user registry's file types (HKCU
// Software\Classes, for the extensions this platform knows: .flv) into the
// desktop's own association: a desktop entry in the user's applications
// folder whose command is the stored verb command, the user's default
// application for the type's MIME type, and the stored icon. Runs on the
// caller's thread and waits (bounded) for xdg-mime. Other events are ignored.
void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);

namespace movra::win {

// Splits a command line by the original platform's rules (quotes group,
// backslashes escape quotes only).
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// The Exec value of a desktop entry for these arguments: %1 (or %L) becomes
// the file field code, other arguments are quoted and escaped by the
// desktop-entry rules (reserved characters, then '%', then the string escapes).
std::string DesktopExec(const std::vector<std::u16string>& args);

// s with the desktop-entry string escapes (backslash, newline, tab, return).
std::string DesktopValue(const std::string& s);

// Starts argv (argv[0] looked up in PATH) without a shell. With wait_ms >= 0
// waits that long and returns the exit status (-1 on time-out or failure;
// a child still running then is killed); otherwise returns 0 once started.
int RunProgram(const std::vector<std::string>& argv, int wait_ms);

}  // namespace movra::win
