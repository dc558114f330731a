// Window subclassing shared by several hook objects: the first hook attached
// to a window installs SharedHookProc as its procedure; later hooks chain in
// front of it. The hook attached last sees each message first; the window's
// own procedure (from before the first hook) sees it last.
//
// UI thread only: the hooks, the map and the hooked windows belong to the
// thread that owns the windows. No locking.
#pragma once

#include "platform/afx/afxwin.h"

class CSubclassWnd : public CObject {
 public:
  CSubclassWnd();
  ~CSubclassWnd() override;  // detaches when attached

  // Attaches to wnd's window (null detaches).
  virtual BOOL AttachHook(CWnd* wnd);
  // Attaches to window; null detaches. A hook attached elsewhere is detached
  // first. Always TRUE.
  virtual BOOL AttachHook(HWND window);
  virtual BOOL IsHookAttached();
  // One message of the hooked window; the base passes it along the chain.
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  // Passes the message being handled (the framework's per-thread record) on.
  virtual LRESULT CallDefault();

  HWND m_hWnd = nullptr;
  WNDPROC m_pfnOldWndProc = nullptr;  // the same in every hook of one window
  CSubclassWnd* m_pNext = nullptr;    // attached to the same window before this one

 private:
  void Unchain(HWND window);
};

// Window handle -> the hook attached to it last (the head of its chain).
// One instance, made on first use; every hook's constructor uses it, so it is
// destroyed only after the last hook with static storage.
class CSubclassWndMap : public CMapPtrToPtr {
 public:
  CSubclassWndMap() : CMapPtrToPtr(10) {}
  static CSubclassWndMap& GetHookMap();

  CSubclassWnd* Lookup(HWND window) const;
  void Add(HWND window, CSubclassWnd* hook) { SetAt(window, hook); }
  void Remove(HWND window) { RemoveKey(window); }
};

// The one procedure of every hooked window.
LRESULT SharedHookProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
