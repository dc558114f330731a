// The user-interface services of the window system beyond windows and
// messages: metrics and the non-client frame, the desktop window, menus,
// accelerator tables, icons, painting, message boxes, the Open dialog and
// the keyboard state.
//
// Menus, accelerator tables and dialog templates are resources in a small
// text form (UTF-8 lines, see host/resources): the loaders parse them once
// per call and hand out handles that stay valid until destroyed (menus) or
// for the process (accelerators, icons). UI thread only, like the windows.
#pragma once

#include <string>
#include <vector>

#include "platform/win/resources.h"
#include "platform/win/window.h"

struct HACCEL__;
using HACCEL = HACCEL__*;
struct HDC__;
using HDC = HDC__*;

// System metrics: the frame the driver draws around a top-level window and
// the sizes it uses. The driver may change them (SetSystemMetric) before the
// first window exists.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXMINTRACK = 34;
inline constexpr int SM_CYMINTRACK = 35;
inline constexpr int SM_CXMAXTRACK = 59;  // the screen and a frame on each side
inline constexpr int SM_CYMAXTRACK = 60;
int GetSystemMetrics(int index);
namespace movra::win {
void SetSystemMetric(int index, int value);
}  // namespace movra::win

// Grows the client rectangle by the caption, frame and (has_menu) menu bar
// that a window of this style has; TRUE.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL has_menu, DWORD ex_style);
// The desktop window: GetWindowRect/GetClientRect give the primary screen.
HWND GetDesktopWindow();

// Menus. Resource form: "popup TEXT" ... "end", "item ID TEXT", "separator";
// "\t" in TEXT stands for a tab.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyMenu(HMENU menu);
HMENU GetMenu(HWND window);
BOOL SetMenu(HWND window, HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// The previous check state (MF_CHECKED or MF_UNCHECKED), or -1 when there
// is no such item. By command the popups are searched too.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
inline constexpr UINT MF_STRING = 0x0000;
// Inserts an item (MF_STRING, with id and text) or a separator
// (MF_SEPARATOR) before position (MF_BYPOSITION; -1 or past the end: at the
// end) or before the item with command position. A driver shows the change
// the next time the popup opens.
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
// Removes the item at position (MF_BYPOSITION) or with that command.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);

namespace movra::win {

// One entry of a menu, for drivers that show menus.
struct MenuEntry {
  std::u16string text;
  UINT id = 0;
  HMENU popup = nullptr;
  bool checked = false;
  bool separator = false;
};
std::vector<MenuEntry> MenuEntries(HMENU menu);

}  // namespace movra::win

// Accelerators. Resource form: "KEY MODIFIERS COMMAND" per line, KEY a
// virtual key (0x0D or a letter), MODIFIERS "CONTROL", "SHIFT", "ALT"
// joined with '+', or "NONE".
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
// String id of a string table: resource RT_STRING number id / 16 + 1, whose
// lines are "id text". Copies at most max - 1 characters and a terminator;
// returns the characters copied, 0 when there is no such string.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int max);
int CopyAcceleratorTableW(HACCEL table, ACCEL* out, int count);
// For a WM_KEYDOWN (or WM_SYSKEYDOWN) that matches an entry with the
// modifier keys now down: sends WM_COMMAND (high word 1) to window and
// returns non-zero.
int TranslateAcceleratorW(HWND window, HACCEL table, MSG* msg);

// Keyboard. The driver records key state before it posts key messages.
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
// High word of wParam: the turn, 120 a notch, positive away from the user.
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr int WHEEL_DELTA = 120;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
// High bit set while the key is down.
short GetKeyState(int virtual_key);

namespace movra::win {
void SetKeyDown(int virtual_key, bool down);
}  // namespace movra::win

// Icons: group icon resources (type 14) hold a picture file (PNG or XPM).
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);

namespace movra::win {
// The picture bytes behind an icon handle, for drivers; null when unknown.
const EmbeddedResource* IconResource(HICON icon);
// The big icon a window was given with WM_SETICON (the core keeps it).
HICON WindowIcon(HWND window);
}  // namespace movra::win

// Painting: the driver draws the window; these keep the calls' contract.
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

// Message boxes, modal to the owner's thread. Returns the button pressed.
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_ICONERROR = 0x0010;
inline constexpr UINT MB_ICONWARNING = 0x0030;
inline constexpr UINT MB_ICONINFORMATION = 0x0040;
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
namespace movra::win {
// A modal box asking for one line of text; false on cancel.
bool AskText(HWND owner, const std::u16string& caption, const std::u16string& prompt, std::u16string& text);
}  // namespace movra::win

// The Open dialog.
struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of zero-terminated strings, then a zero
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
};
inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
// Size callers give for the structure (the platform's documented value).
inline constexpr DWORD kOpenFileNameSize = 88;
// TRUE with the chosen path in lpstrFile; FALSE on cancel, a bad structure
// (size neither kOpenFileNameSize nor sizeof) or a path that does not fit.
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);

// Ends the process at once with code; open files are closed first, so
// delete-on-close files go as the system would remove them.
[[noreturn]] void ExitProcess(UINT code);

// Dialog items.
HWND GetDlgItem(HWND dialog, int id);
