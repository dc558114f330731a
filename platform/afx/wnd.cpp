// Command targets, message maps and window objects.
#include <unordered_map>

#include "platform/afx/afxdisp.h"
#include "platform/afx/afxwin.h"

namespace {

// The permanent map points at objects owned elsewhere and bound with Attach. The temporary map
// owns the wrappers that FromHandle makes for windows without such an object.
struct HandleMaps {
  std::unordered_map<HWND, CWnd*> permanent;
  std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary;
};

HandleMaps& Maps() {
  thread_local HandleMaps maps;
  return maps;
}

// Binds the object being created to its window before WM_NCCREATE.
void CreateHook(HWND window, const CREATESTRUCTW&) {
  AFX_THREAD_STATE* state = AfxGetThreadState();
  CWnd* wnd = state->m_pWndInit;
  if (wnd == nullptr) return;
  // Cleared before subclassing, so that a further window created while this one is being set up is
  // not bound to the same object.
  state->m_pWndInit = nullptr;
  wnd->SubclassWindow(window);
}

}  // namespace

AFX_THREAD_STATE* AfxGetThreadState() {
  thread_local AFX_THREAD_STATE state;
  return &state;
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // An entry with a null handler ends each table, and the null base function ends the chain that
  // FindEntry follows.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
      if (e->nMessage != message) continue;
      // Other messages match by number alone. A command must also match the code and fall within
      // the entry's id range, so an entry for 100 to 109 accepts 105.
      if (message != WM_COMMAND) return e;
      if (e->nCode == code && id >= e->nID && id <= e->nLastID) return e;
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, void*, void* handler_info) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, static_cast<UINT>(code), id);
  if (e == nullptr) return FALSE;
  // A caller that passes handler_info only learns whether a handler exists; the handler is not
  // run.
  if (handler_info == nullptr) e->pfn(this, id, 0);
  return TRUE;
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
  ON_WM_NCDESTROY()
END_MESSAGE_MAP()

CWnd::~CWnd() {
  // A temporary wrapper is not in the permanent map, so destroying one leaves its window alive.
  if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) {
    DestroyWindow();
    // Normally OnNcDestroy has detached by now. If the window survived, its map entry must still
    // go, or it would point at a dead object.
    if (m_hWnd != nullptr) Detach();
  }
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
  auto& maps = Maps();
  auto it = maps.permanent.find(window);
  return it == maps.permanent.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND window) {
  if (window == nullptr) return nullptr;
  if (CWnd* wnd = FromHandlePermanent(window)) return wnd;
  // The wrapper belongs to the map and goes away when Attach binds an object to the window, so
  // callers should not keep the pointer.
  auto& slot = Maps().temporary[window];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    slot->m_hWnd = window;
  }
  return slot.get();
}

BOOL CWnd::Attach(HWND window) {
  // An object holds one window at a time; Detach must come before another Attach.
  if (window == nullptr || m_hWnd != nullptr) return FALSE;
  auto& maps = Maps();
  maps.temporary.erase(window);
  maps.permanent[window] = this;
  m_hWnd = window;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (window != nullptr) Maps().permanent.erase(window);
  m_hWnd = nullptr;
  return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
  // Attach must come first because AfxWndProc finds the object through the permanent map.
  // PreSubclassWindow then runs with m_hWnd set but the old procedure still in place.
  if (!Attach(window)) return FALSE;
  PreSubclassWindow();
  const auto old = reinterpret_cast<WNDPROC>(
      ::SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // If the window already used AfxWndProc, keeping it as the replaced procedure would make
  // DefWindowProc call back into this object without end.
  if (old != &AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

HWND CWnd::UnsubclassWindow() {
  if (m_pfnSuper != nullptr) {
    ::SetWindowLongW(m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
  }
  return Detach();
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                    int y, int width, int height, HWND parent, HMENU menu_or_id, LPVOID param) {
  AFX_THREAD_STATE* state = AfxGetThreadState();
  // CreateHook picks the object up from here, so it is bound early enough to see the messages sent
  // during creation.
  state->m_pWndInit = this;
  movra::win::SetThreadCreateHook(&CreateHook);
  HWND window = ::CreateWindowExW(ex_style, class_name, window_name, style, x, y, width, height,
                                  parent, menu_or_id, AfxGetInstanceHandle(), param);
  movra::win::SetThreadCreateHook(nullptr);
  // If creation failed before the hook ran, the pointer would still be set and could be bound to a
  // later window.
  state->m_pWndInit = nullptr;
  // The handles agree only if the hook bound this object and it is still attached.
  return window != nullptr && window == m_hWnd ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) const {
  return ::SendMessageW(m_hWnd, message, wparam, lparam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) const {
  return ::PostMessageW(m_hWnd, message, wparam, lparam);
}

std::u16string CWnd::GetWindowText() const {
  const auto n = static_cast<int>(::SendMessageW(m_hWnd, WM_GETTEXTLENGTH, 0, 0));
  // Leaves room for the terminating null: 5 characters need a buffer of 6. The string is then cut
  // to the count actually copied.
  std::u16string text(static_cast<std::size_t>(n) + 1, u'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(m_hWnd, text.data(), n + 1)));
  return text;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
  const DWORD style = GetStyle();
  // Removal comes before adding, so a bit in both masks ends up set. Style 6 with remove 2 and add
  // 1 gives 5.
  const DWORD changed = (style & ~remove) | add;
  if (changed == style) return FALSE;
  ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
  return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
  // Goes from the target window outwards, so the innermost object gets the first chance. The stop
  // window is tested after its own turn and so still takes part.
  for (HWND h = msg->hwnd; h != nullptr; h = ::GetParent(h)) {
    CWnd* wnd = FromHandlePermanent(h);
    if (wnd != nullptr && wnd->PreTranslateMessage(msg)) return TRUE;
    if (h == stop) break;
  }
  return FALSE;
}

int CWnd::RunModalLoop(DWORD) {
  m_nFlags |= WF_CONTINUEMODAL;
  MSG msg{};
  // OnNcDestroy detaches the object, so a null handle means the window was destroyed while the
  // loop ran.
  while (ContinueModal() && m_hWnd != nullptr) {
    // WM_QUIT is posted again with its exit code, because the loop outside this one must see it
    // and end too.
    if (!::GetMessageW(&msg, nullptr, 0, 0)) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!WalkPreTranslateTree(m_hWnd, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  m_nFlags &= ~WF_CONTINUEMODAL;
  return m_nModalResult;
}

void CWnd::EndModalLoop(int result) {
  // Stored even when no modal flag is set, so the result is kept either way.
  m_nModalResult = result;
  if (m_nFlags & WF_CONTINUEMODAL) {
    m_nFlags &= ~WF_CONTINUEMODAL;
    ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the loop
  }
}

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) ? TRUE : FALSE; }

LRESULT CWnd::Default() {
  // Replays the message recorded by AfxWndProc, so a handler that changes its own copies of the
  // parameters does not affect what is passed on.
  const MSG& m = AfxGetThreadState()->m_lastSentMsg;
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wparam, lparam, &result)) result = DefWindowProc(message, wparam, lparam);
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wparam, lparam)) return FALSE;
    if (result) *result = 1;
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e = FindEntry(message, 0, 0);
  if (e == nullptr) return FALSE;
  const LRESULT r = e->pfn(this, wparam, lparam);
  if (result) *result = r;
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wparam, LPARAM) {
  return OnCmdMsg(LOWORD(wparam), CN_COMMAND, nullptr, nullptr);
}

BOOL CWnd::OnCmdMsg(UINT id, int code, void* extra, void* handler_info) {
  if (CCmdTarget::OnCmdMsg(id, code, extra, handler_info)) return TRUE;
  CWinApp* app = AfxGetApp();
  // Commands the main window does not handle go on to the application's map, which is how
  // ID_APP_EXIT reaches OnAppExit. Other windows do not forward theirs.
  return app != nullptr && app->m_pMainWnd == this && app->OnCmdMsg(id, code, extra, handler_info);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (m_pfnSuper != nullptr) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wparam, lparam);
  return ::DefWindowProcW(m_hWnd, message, wparam, lparam);
}

void CWnd::OnNcDestroy() {
  // Read before Default, so that a change of procedure made while the old one runs shows up in the
  // comparison below.
  const LONG_PTR ours = ::GetWindowLongW(m_hWnd, GWL_WNDPROC);
  Default();
  // Put the replaced procedure back unless someone subclassed after us.
  if (m_pfnSuper != nullptr && ::GetWindowLongW(m_hWnd, GWL_WNDPROC) == ours) {
    ::SetWindowLongW(m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  }
  m_pfnSuper = nullptr;
  // A modal loop waiting in GetMessageW must wake to see the window gone.
  if (m_nFlags & WF_CONTINUEMODAL) ::PostMessageW(nullptr, WM_NULL, 0, 0);
  CWinApp* app = AfxGetApp();
  if (app != nullptr && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
  // Detaching comes before PostNcDestroy because an override may delete the object; nothing here
  // may touch its members after that call.
  Detach();
  PostNcDestroy();
}

LRESULT AfxWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CWnd* wnd = CWnd::FromHandlePermanent(window);
  if (wnd == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  AFX_THREAD_STATE* state = AfxGetThreadState();
  // A handler can send further messages, which re-enter this function and overwrite the record.
  // Without putting it back, a later Default in the outer handler would replay the inner message.
  const MSG saved = state->m_lastSentMsg;
  state->m_lastSentMsg = MSG{window, message, wparam, lparam, 0, {0, 0}};
  LRESULT result = 0;
  // Exceptions do not cross the window system: a framework exception is
  // reported to the user, any other one ends this message's handling.
  try {
    result = wnd->WindowProc(message, wparam, lparam);
  } catch (const CException& e) {
    e.ReportError();
  } catch (const std::exception&) {
  }
  state->m_lastSentMsg = saved;
  // The object is detached by now, so a FromHandle call late in destruction may have made a
  // wrapper, which must not outlive the window.
  if (message == WM_NCDESTROY) Maps().temporary.erase(window);
  return result;
}
