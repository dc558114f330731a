// The in-memory window table: classes, windows, procedures, sending, state.
#include "platform/win/window.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/text/utf.h"
#include "platform/win/remote.h"
#include "platform/win/trace.h"
#include "platform/win/ui.h"
#include "platform/win/window_driver.h"
#include "platform/win/window_internal.h"

namespace movra::win {
namespace {

using detail::ThreadQueue;

// Windows hold their class by shared_ptr, so UnregisterClassW only takes the name away: windows
// that exist keep a valid class record. RegisterClassW and UnregisterClassW pass over entries
// marked system.
struct WindowClass {
  std::u16string name;
  WNDCLASSW wc{};
  ATOM atom = 0;
  bool system = false;
};

// Looked up as a shared_ptr, so a caller that found the record can go on using it after Forget has
// taken it out of the table, for example while WM_NCDESTROY unwinds.
struct Window {
  std::uintptr_t id = 0;
  std::shared_ptr<WindowClass> cls;
  // Starts as the class's procedure and is read afresh for each message, so a change through
  // GWL_WNDPROC takes effect with the next one.
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::u16string text;
  HWND parent = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  LONG_PTR control_id = 0;
  // Sized once from cbWndExtra at creation and not resized after that. LongSlot hands out pointers
  // into it.
  std::vector<unsigned char> extra;
  RECT rect{0, 0, 0, 0};
  RECT normal{0, 0, 0, 0};  // the rectangle of the restored state
  // The queue of the thread that created the window. It decides where the procedure runs: Send
  // calls directly on that thread and passes the call over from others.
  std::shared_ptr<ThreadQueue> queue;
  std::vector<HWND> children;
  HMENU menu = nullptr;  // top-level windows
  HICON icon = nullptr;
  bool destroying = false;
  bool size_reported = false;  // a WM_SIZE has told the window its size
};

// One mutex guards the lists and the state in the windows. It is not recursive, so code that holds
// it must not call Find, send a message or enter the driver; hence the short locked blocks that
// copy values out before a call.
struct Table {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> top_level;  // creation order
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::uintptr_t next_id = 1;
  // Class atoms count up from here and stay distinct from the dialog class's 32770 (0x8002).
  // Unregistering a class does not give its atom back.
  ATOM next_atom = 0xC000;
  HWND foreground = nullptr;

  // Enters the dialog class, which needs DLGWINDOWEXTRA bytes because DefDlgProcW keeps the dialog
  // procedure and message result in the window's extra bytes. This runs while T() is still
  // initialising its static, so it must not call T() itself.
  Table() {
    auto dialog = std::make_shared<WindowClass>();
    dialog->name = u"#32770";
    dialog->system = true;
    dialog->wc.style = 0x0808;  // CS_SAVEBITS | CS_DBLCLKS
    dialog->wc.lpfnWndProc = DefDlgProcW;
    dialog->wc.cbWndExtra = DLGWINDOWEXTRA;
    dialog->atom = 32770;
    classes.push_back(dialog);
  }
};

Table& T() {
  static Table* table = new Table;  // windows may be touched during exit
  return *table;
}

// Each thread has its own focus window. SetFocus runs ApplyFocus on the window's thread, so it is
// that thread's value that changes, while GetFocus reads the caller's.
thread_local HWND t_focus = nullptr;
thread_local CreateHook t_create_hook = nullptr;

// Handles are multiples of 16: id 1 becomes 0x10 and id 18 becomes 0x120. Ids start at 1, so no
// window gets the null handle, and Find can reject a value with any of the low four bits set.
HWND HandleOf(std::uintptr_t id) { return reinterpret_cast<HWND>(id << 4); }

// Takes the table lock itself, so it must not be called with the lock held. It leaves the last
// error alone; FindOrFail is the variant that sets it.
std::shared_ptr<Window> Find(HWND h) {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  if (h == nullptr || (v & 0xF) != 0) return nullptr;
  Table& t = T();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(v >> 4);
  return it == t.windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> FindOrFail(HWND h) {
  auto w = Find(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// The name may be a string or an atom passed as a pointer. A value below 0x10000 is compared as a
// number and must not be read as a string: 0x8002 finds the dialog class. An application class
// returns at once, while a system match is only remembered until the whole list has been searched.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
  const auto v = reinterpret_cast<std::uintptr_t>(name);
  Table& t = T();
  std::lock_guard lock(t.mutex);
  // Classes of the application come before system classes of the same name.
  std::shared_ptr<WindowClass> system;
  for (auto& c : t.classes) {
    const bool hit = (v != 0 && v < 0x10000) ? v == c->atom : name && c->name == name;
    if (!hit) continue;
    if (!c->system) return c;
    system = c;
  }
  return system;
}

// Judged by style alone. A window with a parent but without WS_CHILD counts as top-level here,
// though CreateWindowExW lists it among its parent's children and not in top_level.
bool IsTopLevel(const Window& w) { return (w.style & WS_CHILD) == 0; }

// Cuts the text to fit and writes the terminator within max_count: "window" with max_count 5
// copies "wind" and returns 4. A null buffer or a count of zero or less writes nothing and returns
// 0.
int CopyOut(const std::u16string& s, LPWSTR buffer, int max_count) {
  if (buffer == nullptr || max_count <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(max_count - 1));
  std::copy_n(s.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

// SendMessageW and SendMessageTimeoutW in one; false when nothing ran.
bool Send(HWND h, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, DWORD timeout,
          LRESULT& result) {
  // Set first so that a call that fails before anything ran leaves 0, which SendMessageW then
  // returns.
  result = 0;
  if (detail::IsRemoteHandle(h)) {
    return detail::RemoteCall(h, detail::RemoteOp::kSend, message, wparam, lparam, flags, timeout,
                              result);
  }
  auto w = FindOrFail(h);
  if (!w) return false;
  // On the window's own thread the procedure runs directly, as waiting for a queued call here
  // would block the thread that has to serve it. The timeout and flags play no part in this case.
  if (detail::IsCurrentThread(*w->queue)) {
    result = detail::CallCurrentProc(h, message, wparam, lparam);
    return true;
  }
  std::function<LRESULT()> fn;
  if (message == WM_COPYDATA && lparam != 0) {
    // The data travels as a copy, so a sender that times out leaves nothing dangling.
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // Held by shared_ptr because the call object and the sender may outlive each other. With a
    // null lpData the range is empty whatever cbData says.
    auto bytes = std::make_shared<std::vector<unsigned char>>(
        static_cast<const unsigned char*>(cds->lpData),
        static_cast<const unsigned char*>(cds->lpData) + (cds->lpData ? cds->cbData : 0));
    const ULONG_PTR tag = cds->dwData;
    // The structure is rebuilt on the receiving thread's stack, so it and its data pointer are
    // good only while the procedure runs. A receiver that wants the bytes later must copy them.
    fn = [h, wparam, bytes, tag] {
      COPYDATASTRUCT copy{tag, static_cast<DWORD>(bytes->size()), bytes->data()};
      return detail::CallCurrentProc(h, WM_COPYDATA, wparam, reinterpret_cast<LPARAM>(&copy));
    };
  } else {
    // The parameters travel as they are. A pointer in lparam must therefore stay valid until the
    // procedure has run, as only WM_COPYDATA is copied.
    fn = [h, message, wparam, lparam] { return detail::CallCurrentProc(h, message, wparam, lparam); };
  }
  // A hung thread and an expired wait both report ERROR_TIMEOUT; a queue that is gone reports the
  // same error as an unknown window.
  switch (detail::CallOnThread(w->queue, std::move(fn), timeout, (flags & SMTO_ABORTIFHUNG) != 0,
                               result)) {
    case detail::CallStatus::kOk: return true;
    case detail::CallStatus::kTimeout: SetLastError(ERROR_TIMEOUT); return false;
    case detail::CallStatus::kHung: SetLastError(ERROR_TIMEOUT); return false;
    case detail::CallStatus::kGone: SetLastError(ERROR_INVALID_WINDOW_HANDLE); return false;
  }
  return false;
}

// Waits without limit and drops the success flag, so a 0 may be the procedure's answer or mean
// that nothing ran. It may run foreign code, so the table lock must be free.
LRESULT SendLocal(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT r = 0;
  Send(h, message, wparam, lparam, 0, INFINITE, r);
  return r;
}

// Goes from the parent down: a parent hears WM_DESTROY while its children still exist. The child
// list is copied after the message, so it reflects what the handler did, and each child is looked
// up again as a handler may have destroyed it.
void SendDestroy(HWND h) {
  auto w = Find(h);
  if (!w) return;
  SendLocal(h, WM_DESTROY, 0, 0);
  std::vector<HWND> kids;
  {
    std::lock_guard lock(T().mutex);
    kids = w->children;
  }
  for (HWND k : kids) SendDestroy(k);
}

// Last step of a window's life; from here Find returns null for the handle. Erasing from both
// top_level and the parent's children is harmless where the window is not listed, and the parent
// may already be gone.
void Forget(HWND h, const std::shared_ptr<Window>& w) {
  Table& t = T();
  std::lock_guard lock(t.mutex);
  t.windows.erase(w->id);
  std::erase(t.top_level, h);
  if (t.foreground == h) t.foreground = nullptr;
  if (w->parent) {
    auto it = t.windows.find(reinterpret_cast<std::uintptr_t>(w->parent) >> 4);
    if (it != t.windows.end()) std::erase(it->second->children, h);
  }
}

// Goes from the children up, the reverse of SendDestroy. For parent P with child C the order is
// WM_DESTROY to P, then C, then WM_NCDESTROY to C, then P. Forget comes last so that the handle
// still works in the WM_NCDESTROY handler and in the driver's Destroyed.
void SendNcDestroy(HWND h) {
  auto w = Find(h);
  if (!w) return;
  std::vector<HWND> kids;
  {
    std::lock_guard lock(T().mutex);
    kids = w->children;
  }
  for (HWND k : kids) SendNcDestroy(k);
  SendLocal(h, WM_NCDESTROY, 0, 0);
  if (t_focus == h) t_focus = nullptr;
  GetWindowDriver().Destroyed(h);
  Forget(h, w);
}

// Runs a state change on the window's own thread; false if it could not.
bool OnOwnerThread(const std::shared_ptr<Window>& w, std::function<LRESULT()> fn, LRESULT& r) {
  // Waits at most 5000 ms and gives up on a hung thread, so a stuck window cannot block ShowWindow
  // or SetFocus for good as a plain send could.
  return detail::CallOnThread(w->queue, std::move(fn), 5000, true, r) == detail::CallStatus::kOk;
}

// The desktop's limits, then the window's own answer; top-level windows only.
MINMAXINFO MinMaxOf(HWND h) {
  // With a 1920x1080 screen and a frame of 8, the maximised size starts as 1936x1096 at (-8, -8).
  const RECT s = GetWindowDriver().ScreenRect();
  const int fx = GetSystemMetrics(SM_CXFRAME), fy = GetSystemMetrics(SM_CYFRAME);
  MINMAXINFO info{};
  // Maximised, the frame lies just outside the screen.
  info.ptMaxSize = POINT{s.right - s.left + 2 * fx, s.bottom - s.top + 2 * fy};
  info.ptMaxPosition = POINT{-fx, -fy};
  info.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  info.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  // The window edits the structure in place; DefWindowProcW returns 0 and leaves these defaults
  // standing. If the window is on another thread, this waits for it.
  SendLocal(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  return info;
}

// Where a maximised window goes: its maximised position and size on the screen.
RECT MaximisedRect(HWND h) {
  // The maximised position counts from the screen's corner, so it is added to the screen's origin.
  // A 1920x1080 screen at (0, 0) with a frame of 8 gives (-8, -8) to (1928, 1088) unless the
  // window answers otherwise.
  const RECT s = GetWindowDriver().ScreenRect();
  const MINMAXINFO info = MinMaxOf(h);
  const LONG x = s.left + info.ptMaxPosition.x, y = s.top + info.ptMaxPosition.y;
  return RECT{x, y, x + info.ptMaxSize.x, y + info.ptMaxSize.y};
}

// Moves and sizes a window, telling it and the driver when anything changed.
// A restored top-level window whose size changes stays within its track sizes.
void Place(HWND h, const RECT& wanted) {
  auto w = Find(h);
  if (!w) return;
  RECT r = wanted;
  bool limit;
  {
    std::lock_guard lock(T().mutex);
    // Only a change of size is limited. A pure move skips the WM_GETMINMAXINFO round trip and
    // keeps the size, even one outside the limits.
    limit = IsTopLevel(*w) && !(w->style & (WS_MINIMIZE | WS_MAXIMIZE)) &&
            (w->rect.right - w->rect.left != r.right - r.left || w->rect.bottom - w->rect.top != r.bottom - r.top);
  }
  if (limit) {
    const MINMAXINFO info = MinMaxOf(h);
    // std::clamp is undefined when the low bound exceeds the high one, so the maximum is raised to
    // the minimum first and the minimum wins: with minimum 400 and maximum 300, a wish for 350
    // gives 400. The left and top edges stay; only right and bottom move.
    const LONG width = std::clamp<LONG>(r.right - r.left, info.ptMinTrackSize.x,
                                        std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
    const LONG height = std::clamp<LONG>(r.bottom - r.top, info.ptMinTrackSize.y,
                                         std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
    r.right = r.left + width;
    r.bottom = r.top + height;
  }
  RECT old;
  WPARAM kind;
  {
    // The new rectangle is stored before the driver or the window hears of it, so a handler that
    // calls GetWindowRect sees the new values. The old one is kept to decide which messages are
    // due.
    std::lock_guard lock(T().mutex);
    old = w->rect;
    w->rect = r;
    kind = (w->style & WS_MINIMIZE) ? 1 : (w->style & WS_MAXIMIZE) ? 2 : 0;  // SIZE_*
    // Left alone while minimised or maximised, so that a later restore finds the rectangle from
    // before.
    if (kind == 0) w->normal = r;
  }
  if (TraceEnabled()) {
    Trace(IsTopLevel(*w) ? "place" : "child", std::to_string(r.left) + " " + std::to_string(r.top) +
                                                  " " + std::to_string(r.right) + " " +
                                                  std::to_string(r.bottom));
  }
  // The driver is told on every call, even with an unchanged rectangle; WM_MOVE and WM_SIZE below
  // depend on a difference.
  GetWindowDriver().Placed(h, r);
  // Coordinates are cut to 16 bits: a left edge of -8 travels as 0xFFF8, so a receiver must
  // sign-extend it.
  if (old.left != r.left || old.top != r.top) {
    SendLocal(h, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
  }
  if (old.right - old.left != r.right - r.left || old.bottom - old.top != r.bottom - r.top) {
    {
      // Set before the send, so a show from inside the WM_SIZE handler does not report the size a
      // second time.
      std::lock_guard lock(T().mutex);
      w->size_reported = true;
    }
    SendLocal(h, WM_SIZE, kind,
              MAKELPARAM(static_cast<WORD>(r.right - r.left), static_cast<WORD>(r.bottom - r.top)));
  }
}

// Runs on the window's own thread, by way of ShowWindow's OnOwnerThread or from DestroyWindow. Its
// result is the visibility before the call, not success.
LRESULT ApplyShow(HWND h, int command) {
  auto w = Find(h);
  if (!w) return FALSE;
  const bool was_visible = (w->style & WS_VISIBLE) != 0;
  const bool visible = command != SW_HIDE;
  DWORD style = w->style & ~(WS_MINIMIZE | WS_MAXIMIZE | WS_VISIBLE);
  if (visible) style |= WS_VISIBLE;
  if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE) {
    style |= WS_MINIMIZE;
  } else if (command == SW_MAXIMIZE) {
    style |= WS_MAXIMIZE;
  } else if (command != SW_RESTORE && command != SW_SHOWNORMAL) {
    // Commands that name no state, such as SW_SHOW and SW_HIDE, keep the present one: a maximised
    // window that is hidden and shown again is still maximised.
    style |= w->style & (WS_MINIMIZE | WS_MAXIMIZE);
  }
  // Sent before the new style is stored, so IsWindowVisible still gives the old state inside the
  // handler.
  if (visible != was_visible) SendLocal(h, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  bool restored;
  RECT normal;
  {
    std::lock_guard lock(T().mutex);
    // True only when the window leaves the minimised or maximised state for neither. Going from
    // minimised to maximised is not a restore and takes the maximise branch below. It must be
    // worked out before the style is overwritten, and Place below relies on the new style already
    // being stored.
    restored = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) && !(style & (WS_MINIMIZE | WS_MAXIMIZE));
    w->style = style;
    normal = w->normal;
  }
  // The new rectangle before the driver hears of the new state, so that it
  // goes there at once (from maximised straight to full screen, say) rather
  // than through the restored window.
  if (restored) Place(h, normal);
  else if (command == SW_MAXIMIZE && IsTopLevel(*w)) Place(h, MaximisedRect(h));
  // A window's first show tells it its size and place, as creation did not:
  // a dialog's children exist by now, so its WM_SIZE handler can fit them.
  bool report = false;
  RECT r;
  WPARAM kind;
  {
    std::lock_guard lock(T().mutex);
    // If Place above has already sent a WM_SIZE, the flag is set and the report is skipped. Hiding
    // a window that has not been shown leaves the flag clear for the real first show.
    report = visible && !w->size_reported;
    w->size_reported = w->size_reported || visible;
    r = w->rect;
    kind = (w->style & WS_MINIMIZE) ? 1 : (w->style & WS_MAXIMIZE) ? 2 : 0;
  }
  if (report) {
    SendLocal(h, WM_SIZE, kind,
              MAKELPARAM(static_cast<WORD>(r.right - r.left), static_cast<WORD>(r.bottom - r.top)));
    SendLocal(h, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
  }
  GetWindowDriver().Shown(h, command);
  return was_visible ? TRUE : FALSE;
}

LRESULT ApplyForeground(HWND h) {
  {
    std::lock_guard lock(T().mutex);
    T().foreground = h;
  }
  GetWindowDriver().Activated(h);
  return TRUE;
}

// Setting focus to the window that has it sends nothing. Otherwise t_focus changes before the
// messages go out, so GetFocus in either handler gives the new window. The previous window may
// have been destroyed meanwhile, hence the IsWindow check.
LRESULT ApplyFocus(HWND h) {
  HWND previous = t_focus;
  if (previous == h) return reinterpret_cast<LRESULT>(previous);
  t_focus = h;
  if (previous && IsWindow(previous)) SendLocal(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  SendLocal(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  GetWindowDriver().Focused(h);
  return reinterpret_cast<LRESULT>(previous);
}

// Both callers hold the table lock while they use the pointer. Indexes from 0 up are byte offsets
// into the extra bytes, and the whole value must fit: with 32 extra bytes and an 8-byte LONG_PTR,
// offset 24 is accepted and 25 is not.
LONG_PTR* LongSlot(Window& w, int index) {
  switch (index) {
    case GWL_USERDATA: return &w.user_data;
    case GWL_ID: return &w.control_id;
    default: break;
  }
  if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= w.extra.size()) {
    return reinterpret_cast<LONG_PTR*>(w.extra.data() + index);
  }
  return nullptr;
}

}  // namespace

// Applies to windows created by the calling thread only, and stays in force until replaced; null
// switches it off.
void SetThreadCreateHook(CreateHook hook) { t_create_hook = hook; }

namespace detail {

std::shared_ptr<ThreadQueue> OwnerQueue(HWND window) {
  auto w = Find(window);
  return w ? w->queue : nullptr;
}

// Must run on the window's own thread; Send sees to that. The procedure is read under the lock but
// called without it, as it may come back into any function here. The local shared_ptr keeps the
// record alive even if the procedure destroys the window. A window that went away before a
// passed-over call ran gives 0.
LRESULT CallCurrentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = Find(window);
  if (!w) return 0;
  WNDPROC proc;
  {
    std::lock_guard lock(T().mutex);
    proc = w->proc;
  }
  return proc ? proc(window, message, wparam, lparam) : 0;
}

}  // namespace detail
}  // namespace movra::win

using namespace movra::win;

// An application may register a name that a system class uses, and FindClass then prefers it; a
// second application class of the same name is refused. The name is read as a string here, so an
// atom is not accepted.
ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpszClassName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = T();
  std::lock_guard lock(t.mutex);
  for (auto& c : t.classes) {
    if (!c->system && c->name == wc->lpszClassName) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->wc = *wc;
  // The caller's strings need not outlive this call. The name lives on in the class's own string;
  // the menu name is dropped, so GetClassInfoW reports none.
  c->wc.lpszClassName = nullptr;
  c->wc.lpszMenuName = nullptr;
  c->atom = t.next_atom++;
  t.classes.push_back(c);
  return c->atom;
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  Table& t = T();
  std::lock_guard lock(t.mutex);
  const auto v = reinterpret_cast<std::uintptr_t>(name);
  const auto n = std::erase_if(t.classes, [&](auto& c) {
    return !c->system && ((v != 0 && v < 0x10000) ? v == c->atom : name && c->name == name);
  });
  if (n == 0) SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return n ? TRUE : FALSE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR name, WNDCLASSW* out) {
  auto c = FindClass(name);
  if (!c || out == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = c->wc;
  // Points at the name the caller passed in, so it is valid only as long as that is, and it is an
  // atom if an atom was passed.
  out->lpszClassName = name;
  return TRUE;
}

int GetClassNameW(HWND window, LPWSTR buffer, int max_count) {
  if (detail::IsRemoteHandle(window)) {
    std::u16string name;
    if (!detail::RemoteClassName(window, name)) return 0;
    return CopyOut(name, buffer, max_count);
  }
  auto w = FindOrFail(window);
  if (!w) return 0;
  return CopyOut(w->cls->name, buffer, max_count);  // asked for every message: no copy
}

// The record enters the table before the first message, so the procedure can use its handle from
// WM_NCCREATE on. The driver's Created and the publishing follow only once the window has accepted
// its creation, and showing comes last.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  auto cls = FindClass(class_name);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (parent && !Find(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->proc = cls->wc.lpfnWndProc;
  // The window starts hidden whatever was asked. ShowWindow at the end turns the flag on, so that
  // the first show is a real change and sends WM_SHOWWINDOW.
  w->style = style & ~WS_VISIBLE;
  w->ex_style = ex_style;
  w->parent = parent;
  w->instance = instance;
  // A negative count would turn into a huge size in the conversion, so it is raised to 0 first.
  w->extra.assign(static_cast<std::size_t>(std::max(0, cls->wc.cbWndExtra)), 0);
  w->queue = detail::CurrentQueue(true);
  // The menu argument has two meanings: for a child window it is the control id that GetDlgItem
  // looks for, for others a real menu handle.
  if (style & WS_CHILD) w->control_id = reinterpret_cast<LONG_PTR>(menu);
  else w->menu = menu;
  // A default position or size becomes 0, so a window created with CW_USEDEFAULT for its size is
  // empty until something places it. The creation structure below still carries the caller's raw
  // values.
  const auto coord = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
  w->rect = RECT{coord(x), coord(y), coord(x) + coord(width), coord(y) + coord(height)};
  w->normal = w->rect;
  HWND h;
  {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    w->id = t.next_id++;
    h = HandleOf(w->id);
    t.windows.emplace(w->id, w);
  }
  if (parent) {
    auto p = Find(parent);
    std::lock_guard lock(T().mutex);
    p->children.push_back(h);
  } else if (!(style & WS_CHILD)) {
    std::lock_guard lock(T().mutex);
    T().top_level.push_back(h);
  }
  // Gives the creation structure a real string even when the caller passed an atom. It must live
  // until the creation messages have returned.
  const std::u16string cls_name = cls->name;
  CREATESTRUCTW cs{param,       instance, menu,         parent,           height, width, y, x,
                   static_cast<LONG>(style), window_name, cls_name.c_str(), ex_style};
  if (t_create_hook) t_create_hook(h, cs);
  // WM_NCCREATE refuses with 0, and WM_CREATE is then not sent; WM_CREATE refuses with -1. Either
  // way the driver gets Destroyed for a window whose Created it has not had, so it must cope with
  // an unknown handle. The error is set after DestroyWindow so that the clean-up cannot overwrite
  // it.
  if (SendLocal(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0 ||
      SendLocal(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GetWindowDriver().Created(h);
  if (IsTopLevel(*w)) detail::PublishWindow(h, cls_name);
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

// Only the creating thread may destroy a window; others get ERROR_ACCESS_DENIED.
BOOL DestroyWindow(HWND window) {
  auto w = FindOrFail(window);
  if (!w) return FALSE;
  if (!detail::IsCurrentThread(*w->queue)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard lock(T().mutex);
    // A handler that calls DestroyWindow again during the teardown gets TRUE at once, and the
    // messages are not sent twice.
    if (w->destroying) return TRUE;
    w->destroying = true;
  }
  if (IsTopLevel(*w)) detail::UnpublishWindow(window);
  if (w->style & WS_VISIBLE) ApplyShow(window, SW_HIDE);
  SendDestroy(window);
  // Read after WM_DESTROY, so a handler can keep its menu by calling SetMenu with null. The menu
  // is destroyed only when the window is gone and can no longer refer to it.
  HMENU menu = IsTopLevel(*w) ? w->menu : nullptr;
  SendNcDestroy(window);
  if (menu) DestroyMenu(menu);  // a window's menu goes with it
  return TRUE;
}

BOOL IsWindow(HWND window) {
  if (detail::IsRemoteHandle(window)) return detail::RemoteIsWindow(window) ? TRUE : FALSE;
  return Find(window) ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
  auto w = Find(window);
  return w ? w->parent : nullptr;
}

// A result of 0 is either the stored value or a failure. The last error is set on failure but not
// cleared on success, so a caller that must tell them apart clears it first.
LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  auto w = FindOrFail(window);
  if (!w) return 0;
  std::lock_guard lock(T().mutex);
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->ex_style);
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    default: break;
  }
  LONG_PTR* slot = LongSlot(*w, index);
  if (!slot) SetLastError(ERROR_INVALID_PARAMETER);
  return slot ? *slot : 0;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  auto w = FindOrFail(window);
  if (!w) return 0;
  std::lock_guard lock(T().mutex);
  LONG_PTR old = 0;
  switch (index) {
    case GWL_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    // Only the stored bits change: neither the window nor the driver is told, and the visible
    // state is not applied as ShowWindow would.
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->ex_style);
      w->ex_style = static_cast<DWORD>(value);
      return old;
    default: break;
  }
  LONG_PTR* slot = LongSlot(*w, index);
  if (!slot) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  old = *slot;
  *slot = value;
  return old;
}

LONG_PTR GetWindowLongW(HWND window, int index) { return GetWindowLongPtrW(window, index); }
LONG_PTR SetWindowLongW(HWND window, int index, LONG_PTR value) {
  return SetWindowLongPtrW(window, index, value);
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int max_count) {
  // A remote window is refused because the buffer's address means nothing in another process.
  if (buffer == nullptr || max_count <= 0 || detail::IsRemoteHandle(window)) return 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(max_count),
                                       reinterpret_cast<LPARAM>(buffer)));
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  if (detail::IsRemoteHandle(window)) {
    if (process_id) *process_id = detail::RemoteProcessId(window);
    // A fixed non-zero value that says the window was found; it does not identify the remote
    // thread.
    return 1;
  }
  auto w = FindOrFail(window);
  if (!w) return 0;
  if (process_id) *process_id = static_cast<DWORD>(::getpid());
  return detail::QueueThreadId(*w->queue);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(window, message, wparam, lparam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = Find(window);
  if (!w) return 0;
  switch (message) {
    // The initial text is stored here, so a procedure that answers WM_NCCREATE without passing it
    // on leaves the window's text empty. TRUE lets creation go on, as does the 0 that the default
    // case gives for WM_CREATE.
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      if (cs && cs->lpszName) {
        std::lock_guard lock(T().mutex);
        w->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SETTEXT: {
      const auto* s = reinterpret_cast<LPCWSTR>(lparam);
      {
        std::lock_guard lock(T().mutex);
        w->text = s ? std::u16string(s) : std::u16string();
      }
      if (IsTopLevel(*w)) Trace("title", movra::text::ToUtf8(s ? s : u""));
      GetWindowDriver().TextChanged(window);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard lock(T().mutex);
      return CopyOut(w->text, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    }
    case WM_SETICON: {
      HICON old;
      {
        std::lock_guard lock(T().mutex);
        old = w->icon;
        // There is room for one icon. A big one replaces whatever is there, while a small one is
        // taken only if there is none: after small then big, the big one stays and a later small
        // one is ignored. The result is the icon held before, of either size.
        if (wparam == ICON_BIG || !w->icon) w->icon = reinterpret_cast<HICON>(lparam);
      }
      GetWindowDriver().IconChanged(window);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(T().mutex);
      return static_cast<LRESULT>(w->text.size());
    }
    default: return 0;
  }
}

LRESULT DefDlgProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  using DlgProc = LONG_PTR (*)(HWND, UINT, WPARAM, LPARAM);
  auto proc = reinterpret_cast<DlgProc>(GetWindowLongPtrW(window, DWLP_DLGPROC));
  // Non-zero from the dialog procedure means it handled the message. The actual answer is then
  // whatever it stored in DWLP_MSGRESULT, except for the two messages answered with TRUE here.
  // Until a procedure is stored, the slot is zero and messages go to the default handling.
  if (proc && proc(window, message, wparam, lparam)) {
    return message == WM_INITDIALOG || message == WM_QUERYDRAGICON
               ? TRUE
               : GetWindowLongPtrW(window, DWLP_MSGRESULT);
  }
  // An unhandled close turns into a press of Cancel and does not reach DefWindowProcW, so the
  // dialog stays open unless its procedure acts on the command.
  if (message == WM_CLOSE) {
    constexpr WPARAM kCancel = 2;  // IDCANCEL
    SendMessageW(window, WM_COMMAND, kCancel, 0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT r = 0;
  Send(window, message, wparam, lparam, 0, INFINITE, r);
  return r;
}

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                            UINT timeout_ms, PDWORD_PTR result) {
  LRESULT r = 0;
  const bool ok = Send(window, message, wparam, lparam, flags, timeout_ms, r);
  if (result) *result = ok ? static_cast<DWORD_PTR>(r) : 0;
  return ok ? TRUE : FALSE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const MSG msg{window, message, wparam, lparam, static_cast<DWORD>(detail::NowMs()), {0, 0}};
  // Without a window the message goes to the calling thread's own queue.
  if (window == nullptr) {
    detail::PostToQueue(*detail::CurrentQueue(true), msg);
    return TRUE;
  }
  if (detail::IsRemoteHandle(window)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto w = FindOrFail(window);
  if (!w) return FALSE;
  detail::PostToQueue(*w->queue, msg);
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lparam) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> local;
  {
    std::lock_guard lock(T().mutex);
    // Newest first. The list is a copy, so the callback may create or destroy windows; those
    // destroyed in the meantime are skipped by Find below, and those created are not visited.
    local.assign(T().top_level.rbegin(), T().top_level.rend());
  }
  for (HWND h : local) {
    if (Find(h) && !callback(h, lparam)) return FALSE;
  }
  return detail::EnumRemoteWindows([&](HWND h) { return callback(h, lparam) != FALSE; }) ? TRUE
                                                                                          : FALSE;
}

BOOL ShowWindow(HWND window, int command) {
  LRESULT r = 0;
  if (detail::IsRemoteHandle(window)) {
    detail::RemoteCall(window, detail::RemoteOp::kShow, 0, static_cast<WPARAM>(command), 0,
                       SMTO_ABORTIFHUNG, 5000, r);
    return static_cast<BOOL>(r);
  }
  auto w = FindOrFail(window);
  if (!w) return FALSE;
  // The result is the earlier visibility, so FALSE does not mean failure.
  OnOwnerThread(w, [window, command] { return ApplyShow(window, command); }, r);
  return static_cast<BOOL>(r);
}

BOOL IsWindowVisible(HWND window) {
  auto w = Find(window);
  // Looks at the window's own flag only: a visible child of a hidden parent counts as visible.
  return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}
BOOL IsIconic(HWND window) {
  auto w = Find(window);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}
BOOL IsZoomed(HWND window) {
  auto w = Find(window);
  return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND window) {
  LRESULT r = 0;
  if (detail::IsRemoteHandle(window)) {
    return detail::RemoteCall(window, detail::RemoteOp::kForeground, 0, 0, 0, SMTO_ABORTIFHUNG,
                              5000, r) && r;
  }
  auto w = FindOrFail(window);
  if (!w) return FALSE;
  return OnOwnerThread(w, [window] { return ApplyForeground(window); }, r) && r ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
  std::lock_guard lock(T().mutex);
  return T().foreground;
}

HWND SetFocus(HWND window) {
  LRESULT r = 0;
  // Clears only the calling thread's focus, and sends no WM_KILLFOCUS.
  if (window == nullptr) {
    HWND previous = t_focus;
    t_focus = nullptr;
    return previous;
  }
  if (detail::IsRemoteHandle(window)) {
    detail::RemoteCall(window, detail::RemoteOp::kFocus, 0, 0, 0, SMTO_ABORTIFHUNG, 5000, r);
    return nullptr;
  }
  auto w = FindOrFail(window);
  if (!w) return nullptr;
  OnOwnerThread(w, [window] { return ApplyFocus(window); }, r);
  return reinterpret_cast<HWND>(r);
}

HWND GetFocus() { return t_focus; }

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (window == GetDesktopWindow() && rect) {
    *rect = GetWindowDriver().ScreenRect();
    return TRUE;
  }
  auto w = FindOrFail(window);
  if (!w || !rect) return FALSE;
  std::lock_guard lock(T().mutex);
  *rect = w->rect;
  return TRUE;
}

// The client area is the window rectangle less the frame, caption and menu
// bar its style gives it (AdjustWindowRectEx's insets).
BOOL GetClientRect(HWND window, RECT* rect) {
  if (window == GetDesktopWindow() && rect) {
    const RECT s = GetWindowDriver().ScreenRect();
    *rect = RECT{0, 0, s.right - s.left, s.bottom - s.top};
    return TRUE;
  }
  auto w = FindOrFail(window);
  if (!w || !rect) return FALSE;
  RECT outer, inner{0, 0, 0, 0};
  DWORD style, ex_style;
  bool menu;
  {
    std::lock_guard lock(T().mutex);
    outer = w->rect;
    style = w->style;
    ex_style = w->ex_style;
    menu = w->menu != nullptr;
  }
  // Growing an empty rectangle yields the insets themselves. If it becomes (-8, -31, 8, 8), an
  // 800x600 window has a client area of 784x561. A child window skips this and its client area is
  // the full rectangle.
  if (!(style & WS_CHILD)) AdjustWindowRectEx(&inner, style, menu ? TRUE : FALSE, ex_style);
  const LONG width = (outer.right - outer.left) - (inner.right - inner.left);
  const LONG height = (outer.bottom - outer.top) - (inner.bottom - inner.top);
  *rect = RECT{0, 0, std::max<LONG>(0, width), std::max<LONG>(0, height)};
  return TRUE;
}

HMENU GetMenu(HWND window) {
  auto w = Find(window);
  if (!w) return nullptr;
  std::lock_guard lock(T().mutex);
  return w->menu;
}

// The earlier menu is not destroyed and is the caller's to free; the one set when the window is
// destroyed goes with it.
BOOL SetMenu(HWND window, HMENU menu) {
  auto w = FindOrFail(window);
  if (!w || (w->style & WS_CHILD)) return FALSE;
  {
    std::lock_guard lock(T().mutex);
    w->menu = menu;
  }
  GetWindowDriver().MenuChanged(window);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  auto w = FindOrFail(dialog);
  if (!w) return nullptr;
  std::lock_guard lock(T().mutex);
  for (HWND k : w->children) {
    // Searches the map directly because Find would lock the mutex held here. Only direct children
    // are considered, and the first in creation order wins if ids repeat.
    auto it = T().windows.find(reinterpret_cast<std::uintptr_t>(k) >> 4);
    if (it != T().windows.end() && it->second->control_id == id) return k;
  }
  SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
  return nullptr;
}

bool movra::win::WindowMinMaxInfo(HWND window, MINMAXINFO* info) {
  auto w = Find(window);
  if (!w || !info || !IsTopLevel(*w)) return false;
  *info = MinMaxOf(window);
  return true;
}

HICON movra::win::WindowIcon(HWND window) {
  auto w = Find(window);
  if (!w) return nullptr;
  std::lock_guard lock(T().mutex);
  return w->icon;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  if (!FindOrFail(window)) return FALSE;
  // Place runs on the calling thread; its messages cross to the window's thread through Send if
  // that is another one.
  Place(window, RECT{x, y, x + width, y + height});
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags) {
  auto w = FindOrFail(window);
  if (!w) return FALSE;
  // Of the stacking orders, only the two topmost values have an effect; other values of after are
  // ignored.
  if (!(flags & SWP_NOZORDER) && (after == HWND_TOPMOST || after == HWND_NOTOPMOST)) {
    {
      std::lock_guard lock(T().mutex);
      if (after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
      else w->ex_style &= ~WS_EX_TOPMOST;
    }
    Trace("topmost", after == HWND_TOPMOST ? "on" : "off");
    GetWindowDriver().Restacked(window);
  }
  RECT r;
  GetWindowRect(window, &r);
  // Position first with the old size, then size from the resulting corner: (10, 10, 110, 60) moved
  // to 50, 20 is (50, 20, 150, 70), and sized to 200x100 is (50, 20, 250, 120). Place is called
  // once with the result, and showing follows so that the window appears where it belongs.
  if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
  if (!(flags & SWP_NOSIZE)) r = RECT{r.left, r.top, r.left + width, r.top + height};
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) Place(window, r);
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  return TRUE;
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
  auto w = FindOrFail(window);
  if (!w || !placement) return FALSE;
  std::lock_guard lock(T().mutex);
  *placement = WINDOWPLACEMENT{};
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->showCmd = (w->style & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                       : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                  : SW_SHOWNORMAL;
  // The restored rectangle, which differs from GetWindowRect while the window is minimised or
  // maximised.
  placement->rcNormalPosition = w->normal;
  return TRUE;
}

BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
  auto w = FindOrFail(window);
  if (!w || !placement) return FALSE;
  {
    std::lock_guard lock(T().mutex);
    // Must come before ShowWindow, since a restoring command places the window at this rectangle.
    w->normal = placement->rcNormalPosition;
  }
  const int command = static_cast<int>(placement->showCmd);
  ShowWindow(window, command);
  // A window that was already restored is not moved by ShowWindow, so it is placed here. A
  // minimised or maximised one keeps its place and uses the stored rectangle at its next restore.
  if (!IsIconic(window) && !IsZoomed(window)) Place(window, placement->rcNormalPosition);
  return TRUE;
}
