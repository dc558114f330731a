// Files dropped on a window. A window that takes drops (DragAcceptFiles)
// gets WM_DROPFILES with wParam an HDROP naming what was dropped; it reads
// the names with DragQueryFileW and frees the HDROP with DragFinish. The
// window driver makes the HDROP from a text/uri-list (ParseUriList).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/window.h"

struct HDROP__;
using HDROP = HDROP__*;

inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010u;

// Sets or clears WS_EX_ACCEPTFILES.
void DragAcceptFiles(HWND window, BOOL accept);
// index 0xFFFFFFFF: the number of names. buffer null: the length of name
// index. Otherwise copies at most size - 1 characters and a 0 and returns
// the characters copied; 0 for an index beyond the names.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
void DragFinish(HDROP drop);

namespace movra::win {

// The entries of a text/uri-list (RFC 2483: one address a line, lines
// starting with '#' are comments), at most max of them. A file address of
// this machine ("file:///p", "file://localhost/p") becomes its path, its
// %-escapes decoded to the name's bytes; every other line, also a file
// address that names another machine, has a bad escape, an escaped 0 or a
// character an address cannot hold, stays as it was written.
std::vector<std::u16string> ParseUriList(std::string_view list, std::size_t max);
// An HDROP holding names, for WM_DROPFILES.
HDROP MakeDrop(std::vector<std::u16string> names);

}  // namespace movra::win
