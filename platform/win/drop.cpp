/*
 * Turns dropped text/uri-list entries into names and serves them through the drop calls.
 * ParseUriList makes the names, MakeDrop moves them into a heap object, DragQueryFileW reads them
 * by index, and DragFinish deletes that object, so the handle must not be used afterwards.
 */
#include "platform/win/drop.h"

#include <algorithm>

#include "platform/text/utf.h"

struct HDROP__ {
  std::vector<std::u16string> names;
};

void DragAcceptFiles(HWND window, BOOL accept) {
  // The current style is read first so that its other bits survive the change.
  const auto ex = static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE));
  ::SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG_PTR>(accept ? ex | WS_EX_ACCEPTFILES : ex & ~WS_EX_ACCEPTFILES));
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
  if (drop == nullptr) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->names.size());
  if (index >= drop->names.size()) return 0;
  const std::u16string& name = drop->names[index];
  // The length leaves out the closing 0, so a caller's buffer needs one more unit.
  if (buffer == nullptr) return static_cast<UINT>(name.size());
  if (size == 0) return 0;
  // One unit is kept for the 0: with size 4 the name "abcdef" gives "abc" and 3.
  const std::size_t n = std::min<std::size_t>(name.size(), size - 1);
  name.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

void DragFinish(HDROP drop) { delete drop; }

namespace movra::win {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a file address of this machine; false for anything else.
bool LocalPath(std::string_view uri, std::string& path) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), uri.begin(), [](char a, char b) { return a == (b | 0x20); }))
    return false;
  std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return false;
  rest = rest.substr(slash);
  // The query and the fragment are not part of a file's name.
  if (rest.find_first_of("?#") != std::string_view::npos) return false;
  path.clear();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside the text: a trailing "%4" leaves hi at -1 and the address is
    // refused.
    const int hi = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(rest[i + 2]) : -1;
    if (lo < 0 || (hi == 0 && lo == 0)) return false;
    // For "%41" this is 4 * 16 + 1 = 65, the letter A.
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

std::vector<std::u16string> ParseUriList(std::string_view list, std::size_t max) {
  std::vector<std::u16string> out;
  std::size_t at = 0;
  while (at < list.size() && out.size() < max) {
    std::size_t end = list.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(at, end - at);
    // Steps over one line-end character; the second one of a CR LF pair then makes an empty line,
    // which is skipped.
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const bool clean = std::none_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' ';
    });
    std::string path;
    if (clean && LocalPath(line, path)) out.push_back(text::FromFileName(path));
    else out.push_back(text::FromFileName(line));
  }
  return out;
}

HDROP MakeDrop(std::vector<std::u16string> names) { return new HDROP__{std::move(names)}; }

}  // namespace movra::win
