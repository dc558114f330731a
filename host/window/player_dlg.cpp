/*
 * Runs the main window: routes messages and commands to their handlers, keeps the movie control
 * filling the client area, and switches between the normal placement and full screen. OnInitDialog
 * relies on the base call to bind the control before it loads the movie. ToggleWindowFullScreen
 * and OnGetMinMaxInfo share m_bFullScreen and m_rcFullScreen, which must be set before the window
 * is resized.
 */
#include "host/window/player_dlg.h"

#include "host/app/player_app.h"
#include "host/instance/one_instance.h"
#include "host/window/help.h"
#include "host/window/recent_files.h"
#include "platform/win/ui.h"

BEGIN_MESSAGE_MAP(CTesvoPlayerDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_GETMINMAXINFO()
  ON_COMMAND(ID_TOGGLE_FULLSCREEN, &CTesvoPlayerDlg::OnToggleFullScreen)
  ON_WM_SIZE()
  ON_COMMAND(ID_TOOLS_HOMEPAGE, &CTesvoPlayerDlg::OnHomePage)
  ON_COMMAND(ID_TOOLS_ASSOCIATE, &CTesvoPlayerDlg::OnAssociateFlv)
  ON_COMMAND(ID_VIEW_TOPMOST, &CTesvoPlayerDlg::OnTopMost)
  ON_WM_INITMENUPOPUP()
  ON_COMMAND(ID_VIEW_FULLSCREEN, &CTesvoPlayerDlg::OnToggleFullScreen)
  ON_COMMAND_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + kRecentFiles - 1, &CTesvoPlayerDlg::OnRecentFile)
  ON_COMMAND(ID_FILE_MRU_CLEAR, &CTesvoPlayerDlg::OnClearRecentFiles)
  ON_WM_DROPFILES()
  ON_COMMAND(ID_FILE_OPEN_ADDRESS, &CTesvoPlayerDlg::OnOpenAddress)
  ON_WM_CLOSE()
  ON_COMMAND(ID_HELP_KEYS, &CTesvoPlayerDlg::OnHelpKeys)
  ON_COMMAND(ID_APP_ABOUT, &CTesvoPlayerDlg::OnAbout)
  ON_MESSAGE(WM_PLAYFAILED, &CTesvoPlayerDlg::OnPlayFailed)
  ON_MESSAGE(WM_SAVEPOSITION, &CTesvoPlayerDlg::OnSavePosition)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CTesvoPlayerDlg, CDialog)
  ON_EVENT(CTesvoPlayerDlg, IDC_SHOCKWAVEFLASH, DISPID_FLASHCALL, OnFlashCall, VTS_BSTR)
END_EVENTSINK_MAP()

CTesvoPlayerDlg::CTesvoPlayerDlg()
    : CDialog(IDD_TESVOPLAYER_DIALOG, nullptr),
      m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_hAccel(::LoadAcceleratorsW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_ACCELERATOR))) {}

// The message posted for a kept position can no longer arrive, so it is saved here. The desktop
// side was given a raw pointer to m_media, hence the withdrawal before that member is destroyed.
// Closing the handle deletes the temporary movie file.
CTesvoPlayerDlg::~CTesvoPlayerDlg() {
  SavePendingPosition();
  if (m_media) movra::desktop::WithdrawMediaPlayer();
  if (m_hMovieFileLock != INVALID_HANDLE_VALUE) ::CloseHandle(m_hMovieFileLock);
}

void CTesvoPlayerDlg::PreSubclassWindow() {
  ModifyStyle(0, WS_CLIPCHILDREN);
  CDialog::PreSubclassWindow();
}

void CTesvoPlayerDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_SHOCKWAVEFLASH, m_flash);
}

BOOL CTesvoPlayerDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  theOneInstance.AttachHook(this);
  ::DragAcceptFiles(m_hWnd, TRUE);
  LoadPlayerMovie();
  PublishMediaPlayer();
  // A failed open leaves INVALID_HANDLE_VALUE, which the destructor skips.
  m_hMovieFileLock = ::CreateFileW(theApp.m_strMovieFile.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  return TRUE;
}

void CTesvoPlayerDlg::OnSize(UINT type, int cx, int cy) {
  CDialog::OnSize(type, cx, cy);
  // WM_SIZE can arrive before DoDataExchange has bound the control.
  if (m_flash.GetSafeHwnd() != nullptr) {
    RECT rc;
    GetClientRect(&rc);
    m_flash.MoveWindow(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, FALSE);
  }
}

// Windows normally limits a window to about the screen size. The full-screen rectangle is larger
// by the frame and menu, so both limits are raised to it.
void CTesvoPlayerDlg::OnGetMinMaxInfo(MINMAXINFO* info) {
  if (m_bFullScreen) {
    const POINT size{m_rcFullScreen.right - m_rcFullScreen.left, m_rcFullScreen.bottom - m_rcFullScreen.top};
    info->ptMaxSize = size;
    info->ptMaxTrackSize = size;
  }
  CDialog::OnGetMinMaxInfo(info);
}

void CTesvoPlayerDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int cx_icon = ::GetSystemMetrics(SM_CXICON);
  const int cy_icon = ::GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(&rect);
  // The + 1 rounds an odd remainder up: a 32 pixel icon in a width of 37 starts at (37 - 32 + 1) /
  // 2 = 3.
  const int x = (rect.right - rect.left - cx_icon + 1) / 2;
  const int y = (rect.bottom - rect.top - cy_icon + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CTesvoPlayerDlg::OnQueryDragIcon() { return m_hIcon; }

void CTesvoPlayerDlg::ToggleWindowFullScreen() {
  if (!m_bFullScreen) {
    ::GetWindowPlacement(m_hWnd, &m_wpNormal);
    // Grown by the frame and one menu row, so that the client area, not the window, covers the
    // desktop: with 8 pixel borders a desktop from 0 to 1920 gives -8 to 1928.
    RECT rc;
    ::GetWindowRect(::GetDesktopWindow(), &rc);
    ::AdjustWindowRectEx(&rc, GetStyle(), TRUE, GetExStyle());
    m_rcFullScreen = rc;
    WINDOWPLACEMENT wp = m_wpNormal;
    // A maximized window would ignore rcNormalPosition. m_wpNormal keeps the original state, so
    // leaving full screen maximizes it again.
    wp.showCmd = SW_SHOWNORMAL;
    wp.rcNormalPosition = rc;
    // Set before the placement changes, because that sends WM_GETMINMAXINFO at once and
    // OnGetMinMaxInfo must already allow the size.
    m_bFullScreen = true;
    ::SetWindowPlacement(m_hWnd, &wp);
  } else {
    m_bFullScreen = false;
    ::SetWindowPlacement(m_hWnd, &m_wpNormal);
  }
}

// Accelerators go first. Enter and Escape that none of them took are swallowed, as the dialog
// would otherwise treat them as OK and Cancel and close.
BOOL CTesvoPlayerDlg::PreTranslateMessage(MSG* msg) {
  if (m_hAccel != nullptr) {
    if (::TranslateAcceleratorW(m_hWnd, m_hAccel, msg)) return TRUE;
    if (msg->message == WM_KEYDOWN && msg->wParam == static_cast<WPARAM>(VK_RETURN)) return TRUE;
    if (msg->message == WM_KEYDOWN && msg->wParam == static_cast<WPARAM>(VK_ESCAPE)) {
      if (m_bFullScreen) OnToggleFullScreen();
      return TRUE;
    }
  }
  return CDialog::PreTranslateMessage(msg);
}

void CTesvoPlayerDlg::OnTopMost() {
  m_bTopMost = !m_bTopMost;
  ::SetWindowPos(m_hWnd, m_bTopMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CTesvoPlayerDlg::OnInitMenuPopup(CMenu* popup, UINT index, BOOL system_menu) {
  CDialog::OnInitMenuPopup(popup, index, system_menu);
  // The list other players of the user may have changed.
  if (!system_menu && index == 0 && popup != nullptr) FillRecentMenu(popup->m_hMenu, LoadRecentFiles());
  if (!system_menu && index == 1 && popup != nullptr) {
    popup->CheckMenuItem(ID_VIEW_TOPMOST, MF_BYCOMMAND | (m_bTopMost ? MF_CHECKED : MF_UNCHECKED));
  }
}

// 1 shows the bare player name, 2 puts the file's name before it; other values leave the title
// alone.
void CTesvoPlayerDlg::UpdateTitle(int status) {
  if (status == 1) {
    SetWindowText(kAppTitle);
  } else if (status == 2) {
    SetWindowText((TitleName() + u" " + kAppTitle).c_str());
  }
}

std::u16string CTesvoPlayerDlg::TitleName() const {
  // Without a separator npos + 1 wraps to 0 and the whole string stays. "/v/a.b.flv" gives
  // "a.b.flv", then "a.b", as only the last extension goes.
  std::u16string name = m_strFile.substr(std::min(m_strFile.size(), m_strFile.find_last_of(u"\\/") + 1));
  const auto dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
  return name;
}
