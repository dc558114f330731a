/*
 * Keeps the list of recent files in one registry value and turns it into File menu items. Changes
 * go through Change, which reads the stored list, lets a callback edit it, trims it and writes it
 * back in one batch. The menu is rebuilt from a fresh read, and a chosen item comes back as a
 * command id whose offset from ID_FILE_MRU_FILE1 is the index in the list.
 */
#include "host/window/recent_files.h"

#include <algorithm>

#include "host/app/player_app.h"
#include "host/window/player_dlg.h"
#include "host/window/user_value.h"
#include "platform/text/utf.h"
#include "platform/win/registry.h"
#include "platform/win/ui.h"

namespace {

// Longest name the list keeps; a longer one is no path of this system.
constexpr std::size_t kMaxPath = 32767;
// Counted in UTF-16 units after '&' is doubled, without the "&1 " prefix.
constexpr std::size_t kShownChars = 80;

// The value: each name in UTF-16 followed by a 0.
std::vector<std::u16string> Decode(const std::u16string& bytes) {
  std::vector<std::u16string> files;
  std::size_t at = 0;
  // With "/a", 0, "/b", 0 the zeros are at 2 and 5, so the names start at 0 and 3. Reading stops
  // at ten names and ignores what follows.
  while (at < bytes.size() && static_cast<int>(files.size()) < kRecentFiles) {
    const std::size_t end = bytes.find(u'\0', at);
    if (end == std::u16string::npos) return {};  // cut short: not a list
    std::u16string name = bytes.substr(at, end - at);
    at = end + 1;
    // One bad name voids the whole list, so AddRecentFile must refuse such names.
    if (name.empty() || name.size() > kMaxPath) return {};
    if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(std::move(name));
  }
  return files;
}

std::vector<std::u16string> Read() {
  // The length of a full list of the longest names, each with its 0: 10 * 32768 = 327680 units.
  const auto v = ReadUserValue(kRecentFilesKey, kRecentFilesValue, kRecentFiles * (kMaxPath + 1));
  return v ? Decode(*v) : std::vector<std::u16string>{};
}

void Write(const std::vector<std::u16string>& files) {
  std::u16string v;
  for (const auto& f : files) v += f + u'\0';
  WriteUserValue(kRecentFilesKey, kRecentFilesValue, v);
}

// Read, change and save under the registry's lock, so two players' changes
// do not undo each other.
template <class F>
void Change(F change) {
  movra::win::RegistryBatch batch;
  std::vector<std::u16string> files = Read();
  change(files);
  // An added name can make eleven; the cut drops the oldest, at the end.
  if (static_cast<int>(files.size()) > kRecentFiles) files.resize(kRecentFiles);
  Write(files);
  batch.Commit();
}

}  // namespace

std::vector<std::u16string> LoadRecentFiles() { return Read(); }

void AddRecentFile(const std::u16string& path) {
  // A 0 inside the path would read back as two names, and an empty or overlong one would make
  // Decode discard everything.
  if (path.empty() || path.size() > kMaxPath || path.find(u'\0') != std::u16string::npos) return;
  Change([&](std::vector<std::u16string>& files) {
    // Removing first makes this a move for a listed path: adding c to a, b, c gives c, a, b.
    files.erase(std::remove(files.begin(), files.end(), path), files.end());
    files.insert(files.begin(), path);
  });
}

void RemoveRecentFile(const std::u16string& path) {
  Change([&](std::vector<std::u16string>& files) { files.erase(std::remove(files.begin(), files.end(), path), files.end()); });
}

void ClearRecentFiles() {
  Change([](std::vector<std::u16string>& files) { files.clear(); });
}

std::u16string RecentMenuText(int index, const std::u16string& path) {
  std::u16string name;
  for (char16_t c : movra::text::DisplayName(path)) {
    if (c < 0x20 || c == 0x7F) name += u'\uFFFD';
    else if (c == u'&') name += u"&&";
    else name += c;
  }
  if (name.size() > kShownChars) {
    // Half is (80 - 1) / 2 = 39. A name of 100 units keeps units 0 to 38 and 61 to 99, which with
    // the ellipsis makes 79; moving the cuts off pairs only shortens it.
    const std::size_t half = (kShownChars - 1) / 2;
    std::size_t tail = name.size() - half;
    // Neither half ends inside a pair of surrogates or an "&&".
    std::size_t head = half;
    while (head > 0 && (name[head - 1] == u'&' || (name[head] >= 0xDC00 && name[head] <= 0xDFFF))) --head;
    while (tail < name.size() && (name[tail] == u'&' || (name[tail] >= 0xDC00 && name[tail] <= 0xDFFF))) ++tail;
    name = name.substr(0, head) + u"…" + name.substr(tail);
  }
  // Index 0 gives '1', 8 gives '9' and 9 gives 10 % 10 = '0'; the '&' before it makes the digit
  // the item's access key.
  const char16_t digit = static_cast<char16_t>(u'0' + (index + 1) % 10);
  return std::u16string(u"&") + digit + u" " + name;
}

void FillRecentMenu(HMENU file_menu, const std::vector<std::u16string>& files) {
  // Out with the old list and its separators.
  for (int k = ::GetMenuItemCount(file_menu) - 1; k >= 0; --k) {
    // Going from the last position down keeps the positions still to visit valid after a deletion.
    const movra::win::MenuEntry e = movra::win::MenuEntries(file_menu)[static_cast<std::size_t>(k)];
    // Every separator in this menu counts as part of the list, so one added for another purpose
    // would go too.
    const bool ours = e.separator || e.id == ID_FILE_MRU_CLEAR ||
                      (e.id >= ID_FILE_MRU_FILE1 && e.id < ID_FILE_MRU_FILE1 + kRecentFiles);
    if (ours) ::DeleteMenu(file_menu, static_cast<UINT>(k), MF_BYPOSITION);
  }
  if (files.empty()) return;
  ::InsertMenuW(file_menu, ID_APP_EXIT, MF_SEPARATOR, 0, nullptr);
  // Each item is inserted directly before Exit, so inserting in list order keeps the newest on
  // top.
  for (std::size_t i = 0; i < files.size() && static_cast<int>(i) < kRecentFiles; ++i)
    ::InsertMenuW(file_menu, ID_APP_EXIT, MF_STRING, ID_FILE_MRU_FILE1 + i,
                  RecentMenuText(static_cast<int>(i), files[i]).c_str());
  ::InsertMenuW(file_menu, ID_APP_EXIT, MF_STRING, ID_FILE_MRU_CLEAR, u"清除最近打开的文件(&C)");
  ::InsertMenuW(file_menu, ID_APP_EXIT, MF_SEPARATOR, 0, nullptr);
}

void CTesvoPlayerDlg::OnRecentFile(UINT id) {
  const std::vector<std::u16string> files = LoadRecentFiles();
  const std::size_t i = id - ID_FILE_MRU_FILE1;
  // Another player may have shortened the list since the menu opened.
  if (i >= files.size()) return;
  const std::u16string path = files[i];
  if (IsWebAddress(path)) {
    theApp.OpenDocumentFile(path.c_str());
    return;
  }
  // Opened only to learn whether the file can still be read; if not, its entry is dropped. Web
  // addresses have returned above.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    RemoveRecentFile(path);
    ::MessageBoxW(m_hWnd, u"无法播放此flv文件", AfxGetAppName(), MB_OK);
    return;
  }
  ::CloseHandle(file);
  theApp.OpenDocumentFile(path.c_str());
}

void CTesvoPlayerDlg::OnClearRecentFiles() { ClearRecentFiles(); }
