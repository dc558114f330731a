// Metrics, menus, accelerators, icons, painting, message boxes, the Open
// dialog and process exit.
#include "platform/win/ui.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/text/utf.h"
#include "platform/win/handles.h"
#include "platform/win/resource_text.h"
#include "platform/win/system.h"
#include "platform/win/trace.h"
#include "platform/win/window_driver.h"

namespace movra::win {
namespace {

// Frame and icon sizes in pixels, which SetSystemMetric can replace or extend. Screen sizes are
// not kept here; GetSystemMetrics asks the window driver for them.
std::map<int, int>& Metrics() {
  static std::map<int, int> m = {{SM_CYCAPTION, 23}, {SM_CXFRAME, 4},  {SM_CYFRAME, 4},
                                 {SM_CYMENU, 24},    {SM_CXICON, 32},  {SM_CYICON, 32}};
  return m;
}

struct Menu {
  std::vector<MenuEntry> entries;
};

// A menu handle is the address of its Menu. This set holds the live ones, so AsMenu can turn down
// a stale or foreign handle without reading through it.
std::set<HMENU>& LiveMenus() {
  static auto* menus = new std::set<HMENU>;
  return *menus;
}

Menu* AsMenu(HMENU h) { return LiveMenus().count(h) ? reinterpret_cast<Menu*>(h) : nullptr; }

// The menu belongs to whoever holds the handle until DestroyMenu, either directly or through the
// menu that has it as a popup.
HMENU NewMenu() {
  auto* m = new Menu;
  auto h = reinterpret_cast<HMENU>(m);
  LiveMenus().insert(h);
  return h;
}

// Reads "popup"/"item"/"separator"/"end" lines into menu until its "end".
bool ParseMenu(const std::vector<std::string>& lines, std::size_t& at, Menu& menu) {
  // The position is shared with the recursive calls, so after a popup's "end" the outer menu goes
  // on with the line behind it. Running out of lines before an "end" is a failure.
  while (at < lines.size()) {
    const std::string& line = lines[at++];
    std::string rest;
    const std::string word = SplitWord(line, rest);
    if (word == "end") return true;
    MenuEntry e;
    if (word == "separator") {
      e.separator = true;
    } else if (word == "popup") {
      e.text = UnescapeResourceText(rest);
      e.popup = NewMenu();
      if (!ParseMenu(lines, at, *AsMenu(e.popup))) return false;
    } else if (word == "item") {
      std::string text;
      const std::string id = SplitWord(rest, text);
      // Base 0 accepts decimal and 0x numbers: "item 0x10 Open" gives id 16 and the text "Open".
      e.id = static_cast<UINT>(std::strtoul(id.c_str(), nullptr, 0));
      e.text = UnescapeResourceText(text);
    } else {
      return false;
    }
    menu.entries.push_back(std::move(e));
  }
  return false;
}

// The pointer leads into the menu's own vector and holds only until that menu is changed or
// destroyed. A position is looked up in this menu alone, while a command id is searched through
// nested popups in order and the first match wins.
MenuEntry* FindItem(HMENU h, UINT item, UINT flags) {
  Menu* m = AsMenu(h);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) return item < m->entries.size() ? &m->entries[item] : nullptr;
  for (MenuEntry& e : m->entries) {
    // Popups and separators are never matched by id, only by position.
    if (!e.popup && !e.separator && e.id == item) return &e;
    if (e.popup) {
      if (MenuEntry* inner = FindItem(e.popup, item, flags)) return inner;
    }
  }
  return nullptr;
}

struct AcceleratorTable {
  std::vector<ACCEL> entries;
};

// Each thread has its own key states, so SetKeyDown must run on the thread that later calls
// GetKeyState or TranslateAcceleratorW.
std::map<int, bool>& KeyStates() {
  thread_local std::map<int, bool> keys;
  return keys;
}

struct Icon {
  const EmbeddedResource* resource;
};

// The map owns the icons, and each handle is the address of its Icon. No code here erases an
// entry, so a handle stays valid for the process.
std::map<HICON, std::unique_ptr<Icon>>& Icons() {
  static auto* icons = new std::map<HICON, std::unique_ptr<Icon>>;
  return *icons;
}

const EmbeddedResource* FindEmbedded(LPCWSTR type, LPCWSTR name) {
  // Looked up first so that a missing resource leaves its error code. The entry itself comes from
  // the numbered list, hence a string name yields null even when the resource exists.
  HRSRC r = FindResourceW(GetModuleHandleW(nullptr), name, type);
  if (!r) return nullptr;
  for (const EmbeddedResource* e : NumberedResources(type)) {
    if (IS_INTRESOURCE(name) && e->name_id == reinterpret_cast<ULONG_PTR>(name)) return e;
  }
  return nullptr;
}

}  // namespace

void SetSystemMetric(int index, int value) { Metrics()[index] = value; }

// Returns a copy, so later check marks do not show in it; an unknown handle gives an empty list.
std::vector<MenuEntry> MenuEntries(HMENU menu) {
  Menu* m = AsMenu(menu);
  return m ? m->entries : std::vector<MenuEntry>{};
}

void SetKeyDown(int virtual_key, bool down) { KeyStates()[virtual_key] = down; }

const EmbeddedResource* IconResource(HICON icon) {
  auto it = Icons().find(icon);
  return it == Icons().end() ? nullptr : it->second->resource;
}

}  // namespace movra::win

using namespace movra::win;

int GetSystemMetrics(int index) {
  if (index == SM_CXSCREEN || index == SM_CYSCREEN) {
    const RECT s = GetWindowDriver().ScreenRect();
    return index == SM_CXSCREEN ? s.right - s.left : s.bottom - s.top;
  }
  // A maximised window may hang its frame over both screen edges: 1920 wide with a frame of 4
  // gives 1928.
  if (index == SM_CXMAXTRACK) return GetSystemMetrics(SM_CXSCREEN) + 2 * GetSystemMetrics(SM_CXFRAME);
  if (index == SM_CYMAXTRACK) return GetSystemMetrics(SM_CYSCREEN) + 2 * GetSystemMetrics(SM_CYFRAME);
  auto it = Metrics().find(index);
  return it == Metrics().end() ? 0 : it->second;
}

// Grows a client rectangle to the window around it. With the default metrics, 0,0,100,100 with
// caption and menu becomes -4,-51,104,104, the top being 4 + 23 + 24 higher.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL has_menu, DWORD) {
  if (rect == nullptr) return FALSE;
  // Child windows get no frame or menu here, so their rectangle stays as it is.
  if (style & WS_CHILD) return TRUE;
  if (style & (WS_THICKFRAME | WS_CAPTION)) {
    const int fx = GetSystemMetrics(SM_CXFRAME), fy = GetSystemMetrics(SM_CYFRAME);
    rect->left -= fx;
    rect->right += fx;
    rect->top -= fy;
    rect->bottom += fy;
  }
  // WS_CAPTION is made of two style bits, so all of them must be set; a border alone gets the
  // frame but no title bar.
  if ((style & WS_CAPTION) == WS_CAPTION) rect->top -= GetSystemMetrics(SM_CYCAPTION);
  if (has_menu) rect->top -= GetSystemMetrics(SM_CYMENU);
  return TRUE;
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(std::uintptr_t{4}); }

HMENU LoadMenuW(HINSTANCE, LPCWSTR name) {
  std::vector<std::string> lines;
  if (!ReadResourceLines(name, RT_MENU, lines)) return nullptr;
  HMENU h = NewMenu();
  std::size_t at = 0;
  // The resource has no "end" for its top level, so one is added for ParseMenu to stop at.
  lines.push_back("end");
  // Lines left over mean that a surplus "end" closed the menu early; the whole menu is then
  // refused.
  if (!ParseMenu(lines, at, *AsMenu(h)) || at != lines.size()) {
    DestroyMenu(h);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return h;
}

BOOL DestroyMenu(HMENU menu) {
  Menu* m = AsMenu(menu);
  if (!m) return FALSE;
  // Popups go with their parent, so handles got from GetSubMenu are dead afterwards.
  for (const MenuEntry& e : m->entries) {
    if (e.popup) DestroyMenu(e.popup);
  }
  LiveMenus().erase(menu);
  delete m;
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Menu* m = AsMenu(menu);
  if (!m || position < 0 || static_cast<std::size_t>(position) >= m->entries.size()) return nullptr;
  return m->entries[static_cast<std::size_t>(position)].popup;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = AsMenu(menu);
  return m ? static_cast<int>(m->entries.size()) : -1;
}

// Returns the earlier state, or all bits set when there is no such item. Leaving out MF_CHECKED
// clears the mark.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuEntry* e = FindItem(menu, item, flags);
  if (!e) return static_cast<DWORD>(-1);
  const DWORD old = e->checked ? MF_CHECKED : MF_UNCHECKED;
  e->checked = (flags & MF_CHECKED) != 0;
  Trace("check", std::to_string(item) + (e->checked ? " on" : " off"));
  return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuEntry* e = FindItem(menu, item, flags);
  // All bits set means not found, so callers must compare with -1 before testing single flags.
  if (!e) return static_cast<UINT>(-1);
  return (e->checked ? MF_CHECKED : 0) | (e->popup ? MF_POPUP : 0) | (e->separator ? MF_SEPARATOR : 0);
}

HACCEL LoadAcceleratorsW(HINSTANCE, LPCWSTR name) {
  // One table per resource, kept for the process (tables are never destroyed).
  static auto* loaded = new std::map<std::u16string, std::unique_ptr<AcceleratorTable>>;
  // Numeric names get a "#", so 5 is stored as "#5". Loading the same name again returns the same
  // handle.
  const std::u16string key = IS_INTRESOURCE(name) ? u"#" + movra::text::ToUtf16(std::to_string(reinterpret_cast<ULONG_PTR>(name)))
                                                  : std::u16string(name);
  if (auto it = loaded->find(key); it != loaded->end()) return reinterpret_cast<HACCEL>(it->second.get());
  std::vector<std::string> lines;
  if (!ReadResourceLines(name, RT_ACCELERATOR, lines)) return nullptr;
  auto table = std::make_unique<AcceleratorTable>();
  for (const std::string& line : lines) {
    std::string rest, cmd;
    const std::string key = SplitWord(line, rest);
    const std::string mods = SplitWord(rest, cmd);
    ACCEL a{static_cast<BYTE>(FVIRTKEY | FNOINVERT), 0, 0};
    // A single character stands for its own code, so "5" is the key 0x35 and not number 5. Letters
    // must be capitals to equal the virtual key codes in WM_KEYDOWN.
    a.key = key.size() == 1 ? static_cast<WORD>(key[0]) : static_cast<WORD>(std::strtoul(key.c_str(), nullptr, 0));
    // The modifiers form one word without blanks and are found as parts of it, so "CONTROL+SHIFT"
    // sets both flags.
    if (mods.find("CONTROL") != std::string::npos) a.fVirt |= FCONTROL;
    if (mods.find("SHIFT") != std::string::npos) a.fVirt |= FSHIFT;
    if (mods.find("ALT") != std::string::npos) a.fVirt |= FALT;
    a.cmd = static_cast<WORD>(std::strtoul(cmd.c_str(), nullptr, 0));
    // One bad line rejects the whole table. Nothing has been stored yet, so a later call reads the
    // resource again.
    if (a.key == 0 || a.cmd == 0) return nullptr;
    table->entries.push_back(a);
  }
  // Taken before the move: the table's address does not change when the map takes ownership.
  auto h = reinterpret_cast<HACCEL>(table.get());
  loaded->emplace(key, std::move(table));
  return h;
}

int LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int max) {
  if (buffer == nullptr || max <= 0) return 0;
  // The buffer holds an empty string if the id is not found.
  buffer[0] = 0;
  std::vector<std::string> lines;
  // Strings are stored in blocks of 16 ids, numbered from 1: id 35 is in block 35 / 16 + 1 = 3,
  // which covers 32 to 47.
  if (!ReadResourceLines(MAKEINTRESOURCEW(id / 16 + 1), RT_STRING, lines)) return 0;
  for (const std::string& line : lines) {
    std::string rest;
    const std::string number = SplitWord(line, rest);
    if (std::strtoul(number.c_str(), nullptr, 0) != id) continue;
    const std::u16string text = UnescapeResourceText(rest);
    // Longer text is cut to leave room for the zero; the result is the length actually copied.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(max - 1));
    text.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<int>(n);
  }
  return 0;
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* out, int count) {
  if (!table) return 0;
  const auto& e = reinterpret_cast<AcceleratorTable*>(table)->entries;
  // A null out only asks for the number of entries, so that the caller can size its array.
  if (!out) return static_cast<int>(e.size());
  const int n = std::min(count, static_cast<int>(e.size()));
  for (int i = 0; i < n; ++i) out[i] = e[static_cast<std::size_t>(i)];
  return n;
}

int TranslateAcceleratorW(HWND window, HACCEL table, MSG* msg) {
  if (!table || !msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0,
             alt = GetKeyState(VK_MENU) < 0;
  for (const ACCEL& a : reinterpret_cast<AcceleratorTable*>(table)->entries) {
    if (a.key != msg->wParam) continue;
    // Modifiers must match exactly in both directions: Ctrl+Shift+O does not trigger an entry for
    // Ctrl+O.
    if (((a.fVirt & FCONTROL) != 0) != ctrl || ((a.fVirt & FSHIFT) != 0) != shift ||
        ((a.fVirt & FALT) != 0) != alt) {
      continue;
    }
    // The 1 in the high word marks the command as coming from an accelerator. The window handles
    // it before this returns, and the result 1 tells the caller not to process the key message
    // further.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}

short GetKeyState(int virtual_key) {
  auto it = KeyStates().find(virtual_key);
  // 0x8000 makes the short negative, which is what the "< 0" tests in TranslateAcceleratorW rely
  // on.
  return it != KeyStates().end() && it->second ? static_cast<short>(0x8000) : 0;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  const EmbeddedResource* r = FindEmbedded(RT_GROUP_ICON, name);
  if (!r) return nullptr;
  // An icon already loaded from the same resource is shared instead of getting a second handle.
  for (auto& [h, icon] : Icons()) {
    if (icon->resource == r) return h;
  }
  auto icon = std::make_unique<Icon>(Icon{r});
  auto h = reinterpret_cast<HICON>(icon.get());
  Icons().emplace(h, std::move(icon));
  return h;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!paint || !IsWindow(window)) return nullptr;
  *paint = PAINTSTRUCT{reinterpret_cast<HDC>(window), FALSE, {}};
  // The area to paint is always the whole client area, and the window handle itself serves as the
  // device context.
  GetClientRect(window, &paint->rcPaint);
  return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  // Draws no pixels: a known icon only leaves its position in the trace, and an unknown one fails.
  if (!dc || !IconResource(icon)) return FALSE;
  Trace("icon", std::to_string(x) + " " + std::to_string(y));
  return TRUE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::u16string t = text ? text : u"";
  const std::u16string c = caption ? caption : u"Error";
  Trace("messagebox", movra::text::ToUtf8(t) + " | " + movra::text::ToUtf8(c));
  return GetWindowDriver().MessageBox(owner, t, c, type);
}

namespace {

bool IsFolder(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's videos folder as the desktop names it (user-dirs.dirs, in the
// user's language), else ~/Videos; empty when neither exists.
std::string VideosFolder(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string dirs = (config && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  if (std::FILE* f = std::fopen(dirs.c_str(), "r")) {
    char line[1024];
    std::string named;
    while (std::fgets(line, sizeof line, f)) {
      std::string l(line);
      const std::string key = "XDG_VIDEOS_DIR=\"";
      // The key must start the line, so commented-out entries are passed over. If several lines
      // match, the last one counts.
      if (l.rfind(key, 0) != 0) continue;
      const auto end = l.find('"', key.size());
      if (end == std::string::npos) continue;
      named = l.substr(key.size(), end - key.size());
      // "$HOME/Films" with home "/home/me" becomes "/home/me/Films"; 5 is the length of "$HOME".
      if (named.rfind("$HOME", 0) == 0) named = home + named.substr(5);
    }
    std::fclose(f);
    // An entry that points at the home folder itself counts as not set, and ~/Videos is tried
    // instead.
    if (named != home && named != home + "/" && IsFolder(named)) return named;
  }
  return IsFolder(home + "/Videos") ? home + "/Videos" : std::string();
}

}  // namespace

// Without a usable initial folder the dialog starts in the user's videos
// folder, else at home (never in the process's working folder).
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
  // Two structure sizes are accepted; the result buffer must exist and have room.
  if (!ofn || (ofn->lStructSize != kOpenFileNameSize && ofn->lStructSize != sizeof(OPENFILENAMEW)) ||
      !ofn->lpstrFile || ofn->nMaxFile == 0) {
    return FALSE;
  }
  Trace("opendialog", movra::text::ToUtf8(ofn->lpstrTitle ? ofn->lpstrTitle : u""));
  std::string folder = ofn->lpstrInitialDir ? movra::text::ToUtf8(ofn->lpstrInitialDir) : std::string();
  if (!IsFolder(folder)) {
    const char* home = std::getenv("HOME");
    const std::string h = home && home[0] == '/' ? home : "/";
    folder = VideosFolder(h);
    if (folder.empty()) folder = h;
  }
  Trace("opendialog-folder", folder);
  const std::u16string start = movra::text::ToUtf16(folder);
  // The driver gets a copy because start lives only until this function returns; the caller's
  // structure must not keep a pointer to it.
  OPENFILENAMEW asked = *ofn;
  asked.lpstrInitialDir = start.c_str();
  return GetWindowDriver().OpenFileName(asked);
}

void ExitProcess(UINT code) {
  // _Exit runs no destructors or exit handlers and need not flush streams, so output is flushed
  // and handles are closed first.
  std::fflush(nullptr);
  CloseAllHandles();
  std::_Exit(static_cast<int>(code));
}

namespace movra::win {

// The base driver shows nothing and answers OK at once, so a caller of MessageBoxW is not held up.
int WindowDriver::MessageBox(HWND, const std::u16string&, const std::u16string&, UINT) {
  return 1;  // IDOK
}
// Reported as if the user had chosen no file; GetOpenFileNameW passes the FALSE on.
BOOL WindowDriver::OpenFileName(OPENFILENAMEW&) { return FALSE; }
RECT WindowDriver::ScreenRect() { return RECT{0, 0, 1920, 1080}; }

}  // namespace movra::win
