// Dialog templates, CDialog, data exchange, menus and paint contexts.
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "platform/afx/afxdlg.h"
#include "platform/text/utf.h"
#include "platform/win/resource_text.h"

namespace {

// Base 0 lets the text choose its radix: "0x10" is 16 and "010" is 8. Text that is no number gives
// 0, and "-5" wraps but comes back as -5 when cast to int.
DWORD Number(const std::string& s) { return static_cast<DWORD>(std::strtoul(s.c_str(), nullptr, 0)); }

bool ParseControl(const std::string& rest, DialogTemplate::Control& c) {
  std::string r = rest, word;
  std::string fields[7];
  // Takes one word off the front per pass and fails if fewer than seven are found. The remainder
  // goes through word because r is the input of the same call.
  for (auto& f : fields) {
    f = movra::win::SplitWord(r, word);
    r = word;
    if (f.empty()) return false;
  }
  c.id = static_cast<int>(Number(fields[0]));
  c.cls = movra::text::ToUtf16(fields[1]);
  c.x = static_cast<int>(Number(fields[2]));
  c.y = static_cast<int>(Number(fields[3]));
  c.cx = static_cast<int>(Number(fields[4]));
  c.cy = static_cast<int>(Number(fields[5]));
  c.style = Number(fields[6]);
  return true;
}

}  // namespace

// Reads one keyed entry per line and stops at the first unknown or malformed one. The output may
// then be half filled, so use it only after a true result.
bool AfxLoadDialogTemplate(UINT id, DialogTemplate& out) {
  std::vector<std::string> lines;
  if (!movra::win::ReadResourceLines(MAKEINTRESOURCEW(id), RT_DIALOG, lines)) return false;
  out = DialogTemplate{};
  for (const std::string& line : lines) {
    std::string rest;
    const std::string key = movra::win::SplitWord(line, rest);
    if (key == "style") out.style = Number(rest);
    else if (key == "exstyle") out.ex_style = Number(rest);
    else if (key == "menu") out.menu = Number(rest);
    else if (key == "class") out.cls = movra::text::ToUtf16(rest);
    else if (key == "caption") out.caption = movra::win::UnescapeResourceText(rest);
    else if (key == "font") {
      std::string face;
      // The point size comes first and the rest of the line is the face, which may therefore
      // contain spaces.
      out.points = static_cast<int>(Number(movra::win::SplitWord(rest, face)));
      out.font = movra::text::ToUtf16(face);
    } else if (key == "size") {
      if (std::sscanf(rest.c_str(), "%d %d %d %d", &out.x, &out.y, &out.cx, &out.cy) != 4) return false;
    } else if (key == "control") {
      DialogTemplate::Control c;
      if (!ParseControl(rest, c)) return false;
      out.controls.push_back(std::move(c));
    } else if (key == "prop") {
      // A property belongs to the control line read last before it, so one that comes before any
      // control is an error.
      if (out.controls.empty()) return false;
      const auto eq = rest.find('=');
      if (eq == std::string::npos) return false;
      // Only the first equals sign separates: "a=b=c" stores "b=c" under "a".
      out.controls.back().props[movra::text::ToUtf16(rest.substr(0, eq))] =
          movra::win::UnescapeResourceText(rest.substr(eq + 1));
    } else {
      return false;
    }
  }
  return true;
}

RECT AfxDialogUnitsToPixels(int x, int y, int cx, int cy) {
  // Horizontal units are quarters of 6 pixels and vertical ones eighths of 13, so x = 10 gives 60
  // / 4 = 15 and y = 10 gives 130 / 8 = 16. Multiplying before dividing keeps the fraction until
  // the final truncation.
  constexpr int kBaseX = 6, kBaseY = 13;
  const int left = x * kBaseX / 4, top = y * kBaseY / 8;
  return RECT{left, top, left + cx * kBaseX / 4, top + cy * kBaseY / 8};
}

CMenu* CMenu::FromHandle(HMENU menu) {
  if (menu == nullptr) return nullptr;
  // Keeps one wrapper per handle and thread, so repeated calls return the same pointer. The map
  // owns the wrapper; callers must not delete it.
  thread_local std::unordered_map<HMENU, std::unique_ptr<CMenu>> wrappers;
  auto& slot = wrappers[menu];
  if (!slot) slot = std::make_unique<CMenu>();
  slot->m_hMenu = menu;
  return slot.get();
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
  m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // The exchange runs again on each UpdateData, so a control bound earlier is left as it is.
  if (control.m_hWnd != nullptr) return;
  HWND child = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (child == nullptr || !control.SubclassWindow(child)) throw CException();
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT template_id, CWnd* parent) : m_nTemplate(template_id), m_pParentWnd(parent) {}

bool CDialog::CreateFromTemplate(const DialogTemplate& t) {
  HMENU menu = t.menu ? ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(t.menu)) : nullptr;
  // Without an owner the dialog opens centred on the primary screen (asked
  // first: the driver settles the frame's metrics when it starts).
  RECT screen;
  ::GetWindowRect(::GetDesktopWindow(), &screen);
  // The template gives the client area, and the frame is added around it. Only the resulting width
  // and height are used, since the position is worked out below: a 400 pixel dialog on a 1920
  // pixel screen starts at 760.
  RECT r = AfxDialogUnitsToPixels(t.x, t.y, t.cx, t.cy);
  ::AdjustWindowRectEx(&r, t.style, menu ? TRUE : FALSE, t.ex_style);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int x = screen.left + ((screen.right - screen.left) - w) / 2;
  const int y = screen.top + ((screen.bottom - screen.top) - h) / 2;
  const std::u16string cls = t.cls.empty() ? u"#32770" : t.cls;
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  // WS_VISIBLE is held back so that the dialog does not appear before its controls exist and
  // WM_INITDIALOG has run; DoModal shows it afterwards.
  if (!CreateEx(t.ex_style, cls.c_str(), t.caption.c_str(), t.style & ~WS_VISIBLE, x, y, w, h, parent,
                menu)) {
    if (menu) ::DestroyMenu(menu);
    return false;
  }
  for (const auto& c : t.controls) {
    std::u16string child_class = c.cls;
    // A leading brace marks a class id, which is mapped to a registered window class. An unknown
    // id gives an empty name and fails the check below.
    if (!c.cls.empty() && c.cls[0] == u'{') child_class = AfxControlWindowClass(c.cls);
    const RECT cr = AfxDialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
    // The creation parameter points into the template, so the template must outlive this call.
    AFX_CONTROL_CREATE create{&c.props};
    if (child_class.empty() ||
        !::CreateWindowExW(0, child_class.c_str(), u"", c.style | WS_CHILD, cr.left, cr.top,
                           cr.right - cr.left, cr.bottom - cr.top, m_hWnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                           AfxGetInstanceHandle(), &create)) {
      // The dialog window still exists at this point, with the controls made so far; DoModal
      // destroys it.
      return false;
    }
  }
  return true;
}

INT_PTR CDialog::DoModal() {
  DialogTemplate t;
  if (!AfxLoadDialogTemplate(m_nTemplate, t)) return -1;
  // Stays the result if the window goes away without EndDialog being called.
  m_nModalResult = -1;
  if (!CreateFromTemplate(t)) {
    if (m_hWnd) DestroyWindow();
    return -1;
  }
  m_nFlags |= WF_CONTINUEMODAL;  // EndDialog during WM_INITDIALOG ends it at once
  try {
    SendMessage(WM_INITDIALOG, 0, 0);
  } catch (...) {
    DestroyWindow();
    throw;
  }
  // The WM_INITDIALOG handler may already have ended the dialog or destroyed its window, so both
  // are tested before showing it and again before the loop.
  if (m_hWnd && ContinueModal() && (t.style & WS_VISIBLE)) ShowWindow(SW_SHOW);
  if (m_hWnd && ContinueModal()) RunModalLoop();
  // Read before DestroyWindow, whose message handlers could still change the member.
  const int result = m_nModalResult;
  if (m_hWnd) {
    ShowWindow(SW_HIDE);
    DestroyWindow();
  }
  return result;
}

void CDialog::EndDialog(int result) { EndModalLoop(result); }

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  // Takes keys only from the dialog itself and its direct children; a window nested deeper has
  // another parent and is left alone.
  if (msg->hwnd != m_hWnd && ::GetParent(msg->hwnd) != m_hWnd) return FALSE;
  if (msg->wParam == static_cast<WPARAM>(VK_RETURN)) {
    // Enter is turned into the IDOK command and reaches OnOK through the message map. Returning
    // TRUE keeps the key from the focused control.
    SendMessage(WM_COMMAND, IDOK, 0);
    return TRUE;
  }
  if (msg->wParam == static_cast<WPARAM>(VK_ESCAPE)) {
    SendMessage(WM_COMMAND, IDCANCEL, 0);
    return TRUE;
  }
  return FALSE;
}
