// Files and file mappings over POSIX, with the semantics host code relies on:
// - only regular files open (a FIFO, device or directory is refused without
//   blocking: opened non-blocking, then checked with fstat);
// - sharing modes are enforced between the handles of this process;
// - a FILE_FLAG_DELETE_ON_CLOSE file is removed when its last handle closes;
// - ReadFile succeeds with fewer bytes at end of file; small reads are served
//   from a per-handle read-ahead block (writes and seeks drop it);
// - a mapping view is a private copy of the span read when it is mapped (never
//   an mmap of the file, which a shrinking file would turn into SIGBUS); a view
//   larger than the mapping, or a file cut before the span is read, fails
//   cleanly. Writing to a view is not supported.
// Paths are UTF-16 and converted to UTF-8 here.
#pragma once

#include "platform/win/handles.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD FILE_MAP_READ = 0x0004;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written,
               LPOVERLAPPED overlapped);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
// Removes the name; handles open on the file keep working.
BOOL DeleteFileW(LPCWSTR name);
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for anything
// else that exists (links followed), INVALID_FILE_ATTRIBUTES otherwise.
DWORD GetFileAttributesW(LPCWSTR name);
namespace movra::win {
// Size and modification time (ns since 1970) of a file (links followed);
// false when it cannot be asked.
bool FileStamp(LPCWSTR name, unsigned long long& size, long long& mtime_ns);
}  // namespace movra::win
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
// The absolute form of name: a relative name is taken against the working
// directory, and "." and ".." components are resolved by name. Returns the
// length copied (without the terminator), or the size needed (with it) when
// the buffer is too small, or 0 on failure. part, when given, points at the
// last component in the buffer.
DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* part);

// Returns nullptr (not INVALID_HANDLE_VALUE) on failure, as the original does.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                          DWORD max_size_high, DWORD max_size_low, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

namespace movra::win {

// The POSIX descriptor behind a file handle, or -1; for the platform's own use.
int FileDescriptor(HANDLE file);

}  // namespace movra::win
