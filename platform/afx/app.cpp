// The application object, its command line and the program entry.
#include <cstring>

#include "platform/afx/afxwin.h"
#include "platform/text/utf.h"
#include "platform/win/ui.h"

namespace {

// Set by the CWinApp constructor and cleared by the destructor if it still points at that object.
// AfxWinMain reaches the application only through it, so the object must be constructed before the
// entry runs.
CWinApp* g_app = nullptr;
bool g_control_container = false;

// AfxWinMain refills this list without the program name; ParseCommandLine and AfxGetArgs read the
// same list.
std::vector<std::u16string>& Args() {
  static std::vector<std::u16string> args;
  return args;
}

// Lowers only the ASCII letters of a, so b must already be lower case. Both strings must end
// together: "PT" matches "pt", but "p" does not.
bool SameNoCase(LPCWSTR a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char16_t ca = (*a >= u'A' && *a <= u'Z') ? *a + 32 : *a;
    if (ca != static_cast<unsigned char>(*b)) return false;
  }
  return *a == 0 && *b == 0;
}

}  // namespace

int CWinThread::Run() {
  while (PumpMessage()) {
  }
  return ExitInstance();
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  // With no main window the stop handle is null, and the walk goes on up to the topmost parent.
  HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
  return CWnd::WalkPreTranslateTree(main, msg);
}

BOOL CWinThread::PumpMessage() {
  // GetMessageW gives zero for WM_QUIT, which ends the loop in Run and leads to ExitInstance.
  if (!::GetMessageW(&m_msgCur, nullptr, 0, 0)) return FALSE;
  if (!PreTranslateMessage(&m_msgCur)) {
    ::TranslateMessage(&m_msgCur);
    ::DispatchMessageW(&m_msgCur);
  }
  return TRUE;
}

void CCommandLineInfo::ParseParam(LPCWSTR param, BOOL flag, BOOL last) {
  if (flag) {
    if (SameNoCase(param, "p")) m_nShellCommand = FilePrint;
    else if (SameNoCase(param, "pt")) m_nShellCommand = FilePrintTo;
    else if (SameNoCase(param, "dde")) m_nShellCommand = FileDDE;
    else if (SameNoCase(param, "register") || SameNoCase(param, "regserver")) m_nShellCommand = AppRegister;
    else if (SameNoCase(param, "unregister") || SameNoCase(param, "unregserver")) m_nShellCommand = AppUnregister;
    else if (SameNoCase(param, "embedding")) m_bRunEmbedded = TRUE;
    else if (SameNoCase(param, "automation")) m_bRunAutomated = TRUE;
  } else if (m_strFileName.empty()) {
    // The first plain argument names the file; later ones are dropped because the name is no
    // longer empty.
    m_strFileName = param;
  }
  // Decided at the last argument because a switch may follow the file name: "a.txt -p" stays
  // FilePrint, while a name with the command still at FileNew becomes FileOpen.
  if (last && m_nShellCommand == FileNew && !m_strFileName.empty()) m_nShellCommand = FileOpen;
}

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
  ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR app_name) {
  // The name is copied so that m_pszAppName points into a string this object owns. When it stays
  // null, SetCurrentHandles picks a name.
  if (app_name != nullptr) {
    app_name_ = app_name;
    m_pszAppName = app_name_.c_str();
  }
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

void CWinApp::SetCurrentHandles() {
  m_hInstance = ::GetModuleHandleW(nullptr);
  char16_t path[4096];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, 4096);
  const std::u16string full(path, n);
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken as the
  // name.
  std::u16string name = full.substr(full.rfind(u'/') + 1);
  const std::size_t dot = name.rfind(u'.');
  // Cuts the last extension only, so "a.b.exe" becomes "a.b"; a name such as ".tool" keeps its
  // leading dot and stays whole.
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  exe_name_ = name;
  m_pszExeName = exe_name_.c_str();
  if (m_pszAppName == nullptr) {
    // The title string when the program has one, else the executable's name.
    char16_t title[256];
    const int n = ::LoadStringW(m_hInstance, AFX_IDS_APP_TITLE, title, 256);
    app_name_ = n > 0 ? std::u16string(title, static_cast<std::size_t>(n)) : name;
    m_pszAppName = app_name_.c_str();
  }
}

void CWinApp::SetRegistryKey(LPCWSTR key) {
  registry_key_ = key ? key : u"";
  // Copies the application name as it is now, so a name found by SetCurrentHandles is used only if
  // that ran first.
  profile_name_ = app_name_;
  m_pszRegistryKey = registry_key_.c_str();
  m_pszProfileName = profile_name_.c_str();
}

// A lone "--" ends the switches, so a file whose name starts with '-' can be
// given; '/' starts paths here, so only '-' marks a switch.
void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  const auto& args = Args();
  bool switches = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    const BOOL last = i + 1 == args.size() ? TRUE : FALSE;
    if (switches && arg == u"--") {
      switches = false;
      // The last-argument signal must still arrive, or a file given before the "--" would not turn
      // FileNew into FileOpen. The empty switch matches no known name.
      if (last) info.ParseParam(u"", TRUE, TRUE);
      continue;
    }
    // A lone "-" is too short to be a switch and is passed on as a plain argument.
    const bool flag = switches && arg.size() > 1 && arg[0] == u'-';
    info.ParseParam(flag ? arg.c_str() + 1 : arg.c_str(), flag ? TRUE : FALSE, last);
  }
}

CDocument* CWinApp::OpenDocumentFile(LPCWSTR) { return nullptr; }

void CWinApp::OnAppExit() {
  if (m_pMainWnd != nullptr) m_pMainWnd->SendMessage(WM_CLOSE);
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return ::GetModuleHandleW(nullptr); }
HINSTANCE AfxGetResourceHandle() { return ::GetModuleHandleW(nullptr); }
LPCWSTR AfxGetAppName() { return g_app ? g_app->m_pszAppName : nullptr; }

BOOL AfxRegisterClass(WNDCLASSW* wc) {
  if (wc == nullptr) return FALSE;
  WNDCLASSW existing{};
  // A class that is already registered counts as success and keeps its existing definition, so
  // repeated calls do no harm.
  if (::GetClassInfoW(wc->hInstance, wc->lpszClassName, &existing)) return TRUE;
  return ::RegisterClassW(wc) != 0 ? TRUE : FALSE;
}

void AfxEnableControlContainer(void*) { g_control_container = true; }

const std::vector<std::u16string>& AfxGetArgs() { return Args(); }

int AfxWinMain(int argc, char** argv) {
  auto& args = Args();
  args.clear();
  for (int i = 1; i < argc; ++i) args.push_back(movra::text::FromFileName(argv[i]));  // bytes, kept exactly
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  app->SetCurrentHandles();
  if (!app->InitApplication() || !app->InitInstance()) {
    // A failed start never pumps messages: a main window made so far is destroyed here, and
    // ExitInstance supplies the exit code.
    if (app->m_pMainWnd != nullptr) app->m_pMainWnd->DestroyWindow();
    return app->ExitInstance();
  }
  return app->Run();
}
