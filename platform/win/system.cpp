#include "platform/win/system.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/text/utf.h"

namespace {

int CopyString(const std::u16string& s, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return -1;
  if (s.size() + 1 > size) {
    std::copy_n(s.data(), size - 1, buffer);
    buffer[size - 1] = 0;
    return -1;
  }
  std::copy(s.begin(), s.end(), buffer);
  buffer[s.size()] = 0;
  return static_cast<int>(s.size());
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR) { return reinterpret_cast<HMODULE>(0x400000); }

DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  const std::u16string path = movra::text::FromFileName(std::string(exe, static_cast<std::size_t>(n)));
  const int copied = CopyString(path, buffer, size);
  if (copied < 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return static_cast<DWORD>(copied);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

std::string movra::win::UserDataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : "/";
  }
  return std::string(home) + "/.local/share";
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && env[0] == '/' ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  const std::u16string wide = movra::text::FromFileName(dir);
  if (buffer == nullptr || wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
  return static_cast<DWORD>(CopyString(wide, buffer, size));
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out) {
  if (path == nullptr || out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string dir = path;
  if (!dir.empty() && dir.back() != u'/') dir += u'/';
  const std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
  const auto name = [&](UINT n) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", n & 0xFFFF);
    return dir + pre + movra::text::ToUtf16(hex) + u".tmp";
  };
  if (unique != 0) {
    if (CopyString(name(unique), out, MAX_PATH) < 0) return 0;
    return unique & 0xFFFF;
  }
  std::random_device rd;
  const UINT start = (rd() % 0xFFFF) + 1;
  for (UINT i = 0; i < 0xFFFF; ++i) {
    const UINT n = (start + i) % 0xFFFF + 1;
    const std::u16string candidate = name(n);
    if (candidate.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_INVALID_NAME);
      return 0;
    }
    const std::string utf8 = movra::text::ToFileName(candidate);
    const int fd = ::open(utf8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      CopyString(candidate, out, MAX_PATH);
      return n;
    }
    if (errno != EEXIST) {
      SetLastError(ErrorFromErrno(errno));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
