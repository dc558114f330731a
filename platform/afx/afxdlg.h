// Dialogs of the framework: CDialog built from a dialog template resource,
// run modally, with data exchange that binds control objects; plus the
// small wrappers the dialog's handlers use (CMenu, CPaintDC).
//
// Dialog template resource (type RT_DIALOG, UTF-8 lines):
//   style 0x...  exstyle 0x...  menu ID  class NAME  caption TEXT
//   font POINTS FACE  size X Y CX CY              (dialog units)
//   control ID CLASS X Y CX CY STYLE              (CLASS: a window class or a
//   prop NAME=VALUE                                control's "{class id}"; its
//                                                  props follow it)
// Dialog units become pixels with the base units of the 8-point shell font
// (6 x 13 pixels per 4 x 8 units).
//
// UI thread only.
#pragma once

#include <map>
#include <string>

#include "platform/afx/afxdisp.h"
#include "platform/afx/afxwin.h"
#include "platform/win/ui.h"

class CMenu : public CObject {
 public:
  HMENU m_hMenu = nullptr;
  // A temporary wrapper kept for the thread's life; null for a null handle.
  static CMenu* FromHandle(HMENU menu);
  UINT CheckMenuItem(UINT item, UINT flags) { return ::CheckMenuItem(m_hMenu, item, flags); }
  operator HMENU() const { return m_hMenu; }
};

class CPaintDC : public CObject {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
  HDC m_hDC = nullptr;
  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWnd;
};

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds control (once) to the dialog's child with id; throws CException when
// the dialog has no such child.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// void OnInitMenuPopup(CMenu* popup, UINT index, BOOL system_menu)
#define ON_WM_INITMENUPOPUP()                                                               \
  MOVRA_AFX_ENTRY(WM_INITMENUPOPUP, 0, 0, 0,                                                \
                  self->OnInitMenuPopup(CMenu::FromHandle(reinterpret_cast<HMENU>(wParam)), \
                                        LOWORD(static_cast<ULONG_PTR>(lParam)),             \
                                        HIWORD(static_cast<ULONG_PTR>(lParam)));            \
                  return 0;)

// One dialog template, parsed.
struct DialogTemplate {
  struct Control {
    int id = 0;
    std::u16string cls;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    std::map<std::u16string, std::u16string> props;
  };
  DWORD style = 0, ex_style = 0;
  UINT menu = 0;
  std::u16string cls, caption, font;
  int points = 8;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::vector<Control> controls;
};
// False when there is no such resource or it does not parse.
bool AfxLoadDialogTemplate(UINT id, DialogTemplate& out);
// Dialog units to pixels.
RECT AfxDialogUnitsToPixels(int x, int y, int cx, int cy);

// What a control window gets as its creation parameter.
struct AFX_CONTROL_CREATE {
  const std::map<std::u16string, std::u16string>* props;
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT template_id, CWnd* parent = nullptr);

  // Creates the window from the template, its controls, sends WM_INITDIALOG,
  // shows it and runs the modal loop until EndDialog or until the window is
  // gone. Returns the EndDialog result, or -1 when the window or one of its
  // controls could not be created (nothing is shown then).
  virtual INT_PTR DoModal();
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  virtual void DoDataExchange(CDataExchange*) {}
  BOOL UpdateData(BOOL save = TRUE);
  // Enter gives IDOK, Esc IDCANCEL (the dialog's keyboard handling).
  BOOL PreTranslateMessage(MSG* msg) override;

  void OnPaint() { Default(); }
  void OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }

  UINT m_nIDHelp = 0;

 protected:
  LRESULT HandleInitDialog(WPARAM, LPARAM);
  UINT m_nTemplate;
  CWnd* m_pParentWnd;

 private:
  bool CreateFromTemplate(const DialogTemplate& t);

  DECLARE_MESSAGE_MAP()
};
