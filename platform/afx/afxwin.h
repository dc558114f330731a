// The application framework over the window system: command targets with
// message maps, window objects, the application object and its command line.
//
// Message maps are tables built by the macros below; each entry holds a
// small function that casts the target and calls the handler, so handlers are
// ordinary member functions and no code switches over message numbers.
// A map is written in the class's .cpp:
//   BEGIN_MESSAGE_MAP(CMyWnd, CWnd)
//     ON_WM_SIZE()
//     ON_COMMAND(ID_FILE_OPEN, &CMyWnd::OnFileOpen)
//   END_MESSAGE_MAP()
// and declared with DECLARE_MESSAGE_MAP() in the class.
//
// Threads: window objects and their maps belong to the thread that created
// their windows; everything here runs on that (UI) thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/afx/afx.h"
#include "platform/win/drop.h"
#include "platform/win/system.h"
#include "platform/win/window.h"

class CCmdTarget;
class CWnd;
class CWinApp;
class CDocument;  // documents do not exist here; OpenDocumentFile returns null
struct AFX_EVENTSINKMAP;  // platform/afx/afxdisp.h
using AFX_EVENT_ARGS = std::vector<const char16_t*>;
using DISPID = LONG;

using AFX_THUNK = LRESULT (*)(CCmdTarget* target, WPARAM wparam, LPARAM lparam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  AFX_THUNK pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

inline constexpr int CN_COMMAND = 0;
inline constexpr UINT ID_FILE_OPEN = 57601;
inline constexpr UINT ID_APP_EXIT = 57665;
// The string that names the application when the program gives no name.
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

#define DECLARE_MESSAGE_MAP()                       \
 protected:                                         \
  static const AFX_MSGMAP* GetThisMessageMap();     \
  const AFX_MSGMAP* GetMessageMap() const override; \
                                                    \
 private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                            \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }       \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                       \
    using ThisClass = theClass;                                                           \
    using TheBaseClass = baseClass;                                                       \
    static_cast<void>(sizeof(ThisClass));                                                 \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                          \
  {0, 0, 0, 0, nullptr}};                                                          \
  static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, &entries[0]}; \
  return &map;                                                                     \
  }

#define MOVRA_AFX_ENTRY(msg, code, id, last, body)                                        \
  {static_cast<UINT>(msg), static_cast<UINT>(code), static_cast<UINT>(id),                \
   static_cast<UINT>(last), [](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
     auto* self = static_cast<ThisClass*>(target);                                        \
     static_cast<void>(self), static_cast<void>(wParam), static_cast<void>(lParam);       \
     body                                                                                 \
   }},

// void handler()
#define ON_COMMAND(id, memberFxn) \
  MOVRA_AFX_ENTRY(WM_COMMAND, CN_COMMAND, id, id, (self->*(memberFxn))(); return 1;)
#define ON_COMMAND_RANGE(id, last, memberFxn)                         \
  MOVRA_AFX_ENTRY(WM_COMMAND, CN_COMMAND, id, last,                   \
                  (self->*(memberFxn))(static_cast<UINT>(wParam)); return 1;)
// LRESULT handler(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn) \
  MOVRA_AFX_ENTRY(message, 0, 0, 0, return (self->*(memberFxn))(wParam, lParam);)
#define ON_WM_PAINT() MOVRA_AFX_ENTRY(WM_PAINT, 0, 0, 0, self->OnPaint(); return 0;)
#define ON_WM_CLOSE() MOVRA_AFX_ENTRY(WM_CLOSE, 0, 0, 0, self->OnClose(); return 0;)
#define ON_WM_DESTROY() MOVRA_AFX_ENTRY(WM_DESTROY, 0, 0, 0, self->OnDestroy(); return 0;)
#define ON_WM_NCDESTROY() MOVRA_AFX_ENTRY(WM_NCDESTROY, 0, 0, 0, self->OnNcDestroy(); return 0;)
#define ON_WM_SIZE()                                                                   \
  MOVRA_AFX_ENTRY(WM_SIZE, 0, 0, 0,                                                    \
                  self->OnSize(static_cast<UINT>(wParam), static_cast<short>(LOWORD(lParam)), \
                               static_cast<short>(HIWORD(lParam)));                   \
                  return 0;)
#define ON_WM_GETMINMAXINFO()                                                       \
  MOVRA_AFX_ENTRY(WM_GETMINMAXINFO, 0, 0, 0,                                        \
                  self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return 0;)
#define ON_WM_QUERYDRAGICON()    \
  MOVRA_AFX_ENTRY(WM_QUERYDRAGICON, 0, 0, 0, return reinterpret_cast<LRESULT>(self->OnQueryDragIcon());)
// void OnDropFiles(HDROP)
#define ON_WM_DROPFILES() \
  MOVRA_AFX_ENTRY(WM_DROPFILES, 0, 0, 0, self->OnDropFiles(reinterpret_cast<HDROP>(wParam)); return 0;)
#define ON_WM_COPYDATA()                                                                  \
  MOVRA_AFX_ENTRY(WM_COPYDATA, 0, 0, 0,                                                   \
                  return self->OnCopyData(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), \
                                          reinterpret_cast<COPYDATASTRUCT*>(lParam));)

// The per-thread record of the framework: the message being handled (saved
// and restored around nested dispatch) and the window object being created.
struct AFX_THREAD_STATE {
  MSG m_lastSentMsg{};
  CWnd* m_pWndInit = nullptr;
};
AFX_THREAD_STATE* AfxGetThreadState();

class CCmdTarget : public CObject {
 public:
  // Runs the handler of command id (code CN_COMMAND) from this object's map
  // chain; with handler_info set only reports whether there is one.
  virtual BOOL OnCmdMsg(UINT id, int code, void* extra, void* handler_info);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // The first entry along the map chain for a message (and code and id).
  const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
};

// A window object. Attach binds an existing window; CreateEx creates one and
// subclasses it to AfxWndProc before its first message. The object is the
// window's "permanent" object until WM_NCDESTROY detaches it.
class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The permanent object of a window of this thread, or a temporary wrapper
  // kept until the window is destroyed (for windows of other threads or
  // processes: until the thread ends). Null for a null handle.
  static CWnd* FromHandle(HWND window);
  static CWnd* FromHandlePermanent(HWND window);

  BOOL Attach(HWND window);
  HWND Detach();
  BOOL SubclassWindow(HWND window);
  HWND UnsubclassWindow();

  virtual BOOL CreateEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                        int x, int y, int width, int height, HWND parent, HMENU menu_or_id,
                        LPVOID param = nullptr);
  virtual BOOL DestroyWindow();

  LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const;
  BOOL ShowWindow(int command) const { return ::ShowWindow(m_hWnd, command); }
  BOOL SetForegroundWindow() const { return ::SetForegroundWindow(m_hWnd); }
  CWnd* SetFocus() const { return FromHandle(::SetFocus(m_hWnd)); }
  void SetWindowText(LPCWSTR text) const { ::SetWindowTextW(m_hWnd, text); }
  std::u16string GetWindowText() const;
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
  void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) const {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add);

  // Called by the message loop before dispatch; TRUE when the message was used up.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Offers msg to each window from msg's own up to (and including) stop.
  static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

  // The modal loop of a window: pumps the thread's queue (sent messages of
  // other threads and processes included) until EndModalLoop or until the
  // window is gone; a WM_QUIT seen here is posted again and ends the loop.
  virtual int RunModalLoop(DWORD flags = 0);
  virtual void EndModalLoop(int result);
  virtual BOOL ContinueModal();

  // The current message (from the thread state) passed to DefWindowProc.
  LRESULT Default();

  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual void PreSubclassWindow() {}
  virtual void PostNcDestroy() {}
  // Own map first; the application's when this is its main window.
  BOOL OnCmdMsg(UINT id, int code, void* extra, void* handler_info) override;

  // Event sink map (afxdisp.h): events of child controls by control id.
  static const AFX_EVENTSINKMAP* GetThisEventSinkMap();
  virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const;
  // Runs the sink map's handler; TRUE when there was one.
  virtual BOOL OnEvent(UINT ctrl_id, DISPID dispid, const AFX_EVENT_ARGS& args);

  // Default handlers: each passes the current message on.
  void OnPaint() { Default(); }
  void OnClose() { Default(); }
  void OnDestroy() { Default(); }
  void OnSize(UINT, int, int) { Default(); }
  void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
  HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
  BOOL OnCopyData(CWnd*, COPYDATASTRUCT*) { return static_cast<BOOL>(Default()); }
  void OnNcDestroy();

 protected:
  static constexpr DWORD WF_CONTINUEMODAL = 0x0080;
  WNDPROC m_pfnSuper = nullptr;  // the procedure AfxWndProc replaced, if any
  DWORD m_nFlags = 0;
  int m_nModalResult = -1;

  DECLARE_MESSAGE_MAP()
};

// The window procedure of every framework window.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class CCommandLineInfo : public CObject {
 public:
  enum { FileNew = 0, FileOpen = 1, FilePrint = 2, FilePrintTo = 3, FileDDE = 4, AppRegister = 5,
         AppUnregister = 6, FileNothing = -1 };

  // One argument: flag set for a switch (leading '-', given without it).
  virtual void ParseParam(LPCWSTR param, BOOL flag, BOOL last);

  int m_nShellCommand = FileNew;
  std::u16string m_strFileName;
  BOOL m_bRunEmbedded = FALSE;
  BOOL m_bRunAutomated = FALSE;
};

class CWinThread : public CCmdTarget {
 public:
  CWnd* m_pMainWnd = nullptr;

  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return 0; }
  // The main message loop until WM_QUIT; returns ExitInstance().
  virtual int Run();
  // Offers a message to the main window's pre-translation.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // One message: FALSE when it was WM_QUIT.
  BOOL PumpMessage();

 protected:
  MSG m_msgCur{};
};

// The application object; exactly one exists, built during static
// initialisation. AfxWinMain fills in the names from the executable before
// InitInstance: without an explicit name the application name is the
// executable's file name without its extension.
class CWinApp : public CWinThread {
 public:
  explicit CWinApp(LPCWSTR app_name = nullptr);
  ~CWinApp() override;

  LPCWSTR m_pszAppName = nullptr;
  LPCWSTR m_pszExeName = nullptr;
  LPCWSTR m_pszRegistryKey = nullptr;
  LPCWSTR m_pszProfileName = nullptr;
  HINSTANCE m_hInstance = nullptr;

  virtual BOOL InitApplication() { return TRUE; }
  BOOL InitInstance() override { return TRUE; }
  int ExitInstance() override { return 0; }
  void SetRegistryKey(LPCWSTR key);
  // The process's arguments, in order, through ParseParam.
  void ParseCommandLine(CCommandLineInfo& info);
  virtual CDocument* OpenDocumentFile(LPCWSTR path);
  void OnAppExit();

  // For AfxWinMain.
  void SetCurrentHandles();

 private:
  std::u16string app_name_, exe_name_, registry_key_, profile_name_;

  DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
LPCWSTR AfxGetAppName();
// Registers a class unless one of that name exists; FALSE on failure.
BOOL AfxRegisterClass(WNDCLASSW* wc);
// Control containment arrives with the dialog classes; this records the request.
void AfxEnableControlContainer(void* manager = nullptr);
// The process's arguments without the program name, as UTF-16.
const std::vector<std::u16string>& AfxGetArgs();

// The program's entry: records argv, then InitApplication, InitInstance and
// Run (or ExitInstance when InitInstance returns FALSE). Returns the exit code.
int AfxWinMain(int argc, char** argv);
