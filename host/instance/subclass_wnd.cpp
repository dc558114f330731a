/*
 * Keeps a linked chain of hooks for each hooked window, with the head in the map. SharedHookProc
 * records the message in the thread state and calls the head, and the base WindowProc walks
 * m_pNext until the last hook calls the window's original procedure. Map, links and installed
 * procedure must change together: the first hook installs the shared procedure and the last one to
 * leave restores the original. A window being destroyed loses its hooks before its own procedure
 * runs.
 */
#include "host/instance/subclass_wnd.h"

CSubclassWndMap& CSubclassWndMap::GetHookMap() {
  static CSubclassWndMap map;
  return map;
}

CSubclassWnd* CSubclassWndMap::Lookup(HWND window) const {
  void* hook = nullptr;
  return CMapPtrToPtr::Lookup(window, hook) ? static_cast<CSubclassWnd*>(hook) : nullptr;
}

CSubclassWnd::CSubclassWnd() { CSubclassWndMap::GetHookMap(); }

CSubclassWnd::~CSubclassWnd() {
  // The cast selects the HWND overload; a bare nullptr would fit both.
  if (m_hWnd != nullptr) AttachHook(static_cast<HWND>(nullptr));
}

BOOL CSubclassWnd::AttachHook(CWnd* wnd) { return AttachHook(wnd ? wnd->m_hWnd : nullptr); }

BOOL CSubclassWnd::AttachHook(HWND window) {
  // A hook lives in one chain only; attaching it twice would loop the chain.
  if (m_hWnd != nullptr) {
    Unchain(m_hWnd);
    m_pfnOldWndProc = nullptr;
    m_hWnd = nullptr;
  }
  if (window == nullptr) return TRUE;
  CSubclassWndMap& map = CSubclassWndMap::GetHookMap();
  // The old head must be read before Add overwrites its entry.
  m_pNext = map.Lookup(window);
  map.Add(window, this);
  if (m_pNext == nullptr) {
    m_pfnOldWndProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&SharedHookProc)));
  } else {
    // Copied into each hook, so whichever one leaves last can restore it.
    m_pfnOldWndProc = m_pNext->m_pfnOldWndProc;
  }
  m_hWnd = window;
  return TRUE;
}

void CSubclassWnd::Unchain(HWND window) {
  CSubclassWndMap& map = CSubclassWndMap::GetHookMap();
  CSubclassWnd* head = map.Lookup(window);
  if (head == this) {
    if (m_pNext != nullptr) {
      // The next hook becomes the head, and SharedHookProc stays installed for it.
      map.Add(window, m_pNext);
    } else {
      map.Remove(window);
      ::SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnOldWndProc));
    }
  } else {
    // Finds the hook in front of this one and links past it: with C, B, A chained, removing B
    // makes C point to A.
    CSubclassWnd* p = head;
    while (p != nullptr && p->m_pNext != this) p = p->m_pNext;
    if (p != nullptr) p->m_pNext = m_pNext;
  }
  m_pNext = nullptr;
}

BOOL CSubclassWnd::IsHookAttached() { return m_hWnd != nullptr ? TRUE : FALSE; }

LRESULT CSubclassWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (m_pNext != nullptr) return m_pNext->WindowProc(message, wparam, lparam);
  return ::CallWindowProcW(m_pfnOldWndProc, m_hWnd, message, wparam, lparam);
}

LRESULT CSubclassWnd::CallDefault() {
  const MSG& m = AfxGetThreadState()->m_lastSentMsg;
  // The qualified call skips a derived override, which would otherwise call itself again without
  // end. The parameters come from the record, so changes an override made to its own arguments are
  // not passed on.
  return CSubclassWnd::WindowProc(m.message, m.wParam, m.lParam);
}

LRESULT SharedHookProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  AFX_THREAD_STATE* state = AfxGetThreadState();
  // A handler may send further messages and re-enter this procedure. Restoring the record
  // afterwards lets CallDefault in the outer handler still find its own message.
  const MSG saved = state->m_lastSentMsg;
  state->m_lastSentMsg.hwnd = window;
  state->m_lastSentMsg.message = message;
  state->m_lastSentMsg.wParam = wparam;
  state->m_lastSentMsg.lParam = lparam;

  CSubclassWndMap& map = CSubclassWndMap::GetHookMap();
  CSubclassWnd* head = map.Lookup(window);
  LRESULT result = 0;
  if (message == WM_NCDESTROY) {
    // Taken before the loop, because detaching clears m_pfnOldWndProc in each hook. The loop ends
    // since each detach removes the current head from the map.
    const WNDPROC original = head ? head->m_pfnOldWndProc : nullptr;
    while (CSubclassWnd* hook = map.Lookup(window)) hook->AttachHook(static_cast<HWND>(nullptr));
    result = ::CallWindowProcW(original, window, message, wparam, lparam);
  } else if (head != nullptr) {
    result = head->WindowProc(message, wparam, lparam);
  } else {
    result = ::DefWindowProcW(window, message, wparam, lparam);
  }
  state->m_lastSentMsg = saved;
  return result;
}
