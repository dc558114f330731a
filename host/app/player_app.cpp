/*
 * Takes the player from start to exit as a single instance. InitInstance first tries to hand its
 * file to a running window, and goes on only when neither a window nor the instance mutex shows
 * another player; it then writes the embedded movie to a temporary file and runs the main dialog
 * modally. Files chosen later go from OnFileOpen through OpenDocumentFile into that same dialog,
 * reached through m_pMainWnd. A failed start is kept in m_nStartError, which ExitInstance turns
 * into the exit code.
 */
#include "host/app/player_app.h"

#include <algorithm>
#include <cstdio>

#include "host/instance/one_instance.h"
#include "host/window/player_dlg.h"
#include "platform/desktop/screensaver.h"
#include "platform/com/com.h"
#include "platform/text/utf.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/sync.h"
#include "platform/win/ui.h"

CTesvoPlayerApp theApp;

BEGIN_MESSAGE_MAP(CTesvoPlayerApp, CWinApp)
  ON_COMMAND(ID_FILE_OPEN, &CTesvoPlayerApp::OnFileOpen)
END_MESSAGE_MAP()

CTesvoPlayerApp::CTesvoPlayerApp() = default;

// Returns FALSE on every path, after a normal run too: DoModal has its own message loop, so the
// framework must skip its own and go straight to ExitInstance.
BOOL CTesvoPlayerApp::InitInstance() {
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  CCommandLineInfo info;
  ParseCommandLine(info);
  // A relative name means this process's working directory, which a running
  // player handed the name does not share.
  if (!info.m_strFileName.empty() && !IsWebAddress(info.m_strFileName)) {
    // The first call returns the room needed with the terminator, the second the length without
    // it. For "/a/b.flv" that is 9, then 8, so n < full.size() proves that the path fitted;
    // otherwise the name stays as typed.
    std::u16string full(::GetFullPathNameW(info.m_strFileName.c_str(), 0, nullptr, nullptr), u'\0');
    const DWORD n = ::GetFullPathNameW(info.m_strFileName.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n > 0 && n < full.size()) info.m_strFileName = full.substr(0, n);
  }

  m_hInstanceMutex = ::CreateMutexW(nullptr, TRUE, kInstanceMutexName);
  // Read at once, before another call can overwrite it. Access denied also counts as another
  // player: the mutex exists but may not be opened from here.
  DWORD error = ::GetLastError();
  const bool another = error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
  if (CWnd* running = theOneInstance.FindRunningInstance()) {
    const std::u16string& name = info.m_strFileName;
    // The size is in bytes and includes the terminator: a name of 5 units gives 12. An empty name
    // still sends its terminator, 2 bytes.
    COPYDATASTRUCT cds{kHandOffTag, static_cast<DWORD>((name.size() + 1) * sizeof(char16_t)),
                       const_cast<char16_t*>(name.c_str())};
    // SendMessageW returns only after the receiver has handled the message, so pointing into info
    // is enough. A reply of 0 means not taken, and the mutex result below then decides.
    if (::SendMessageW(running->m_hWnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != 0) {
      running->ShowWindow(SW_RESTORE);
      running->SetForegroundWindow();
      running->SetFocus();
      return FALSE;
    }
  }
  if (another) {
    // A file that no running player took is lost: say so rather than end as if it had been.
    if (!info.m_strFileName.empty() && !IsWebAddress(info.m_strFileName)) {
      FailStart("the running player did not answer; not opened: " + movra::text::ToUtf8(info.m_strFileName));
    }
    return FALSE;
  }

  SetRegistryKey(kRegistryKey);
  // The main window uses a copy of the standard dialog class under its own name, registered before
  // the dialog is created.
  WNDCLASSW wc{};
  ::GetClassInfoW(AfxGetInstanceHandle(), u"#32770", &wc);
  wc.lpszClassName = kMainWindowClassName;
  AfxRegisterClass(&wc);
  if (!ExtractPlayerMovie()) {
    FailStart("cannot write the player movie to a temporary file (" + movra::text::ToUtf8(m_strMovieFile) + ")");
    return FALSE;
  }

  std::u16string file;
  if (info.m_nShellCommand == CCommandLineInfo::FileOpen) {
    m_bFilePending = true;
    file = info.m_strFileName;
  }
  ::CoInitialize(nullptr);
  {
    CTesvoPlayerDlg dlg;
    m_pMainWnd = &dlg;
    dlg.m_strFile = file;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }
  return FALSE;
}

bool CTesvoPlayerApp::ExtractPlayerMovie() {
  HMODULE module = AfxGetResourceHandle();
  HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(kPlayerMovieResource), u"SWF");
  if (!resource) return false;
  HGLOBAL loaded = ::LoadResource(module, resource);
  if (!loaded) return false;
  const auto* bytes = static_cast<const unsigned char*>(::LockResource(loaded));
  const DWORD size = ::SizeofResource(module, resource);

  char16_t temp_path[MAX_PATH] = {};
  char16_t name[MAX_PATH] = {};
  // GetTempFileNameW with 0 creates the file as well as naming it, so the failure paths below have
  // one to delete. When no name can be made, the folder is kept for the error message.
  if (::GetTempPathW(MAX_PATH, temp_path) == 0 || ::GetTempFileNameW(temp_path, u"TMP", 0, name) == 0) {
    m_strMovieFile = temp_path;
    return false;
  }
  m_strMovieFile = name;
  HANDLE file = ::CreateFileW(m_strMovieFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ::DeleteFileW(m_strMovieFile.c_str());
    return false;
  }
  // A short movie file would fail later as "reinstall"; a full disk is told now.
  bool complete = true;
  for (DWORD at = 0; at < size && complete;) {
    const DWORD chunk = std::min(size - at, kMovieWriteChunk);
    DWORD written = 0;
    complete = ::WriteFile(file, bytes + at, chunk, &written, nullptr) && written == chunk;
    at += chunk;
  }
  // CloseHandle stands first so that the handle is closed even after a failed write; the other way
  // round, && would skip it.
  complete = ::CloseHandle(file) && complete;
  if (!complete) ::DeleteFileW(m_strMovieFile.c_str());
  return complete;
}

void CTesvoPlayerApp::FailStart(const std::string& why) {
  std::fprintf(stderr, "movraplayer: %s\n", why.c_str());
  m_nStartError = 1;
}

bool IsWebAddress(std::u16string_view name) {
  for (std::u16string_view scheme : {std::u16string_view(u"http://"), std::u16string_view(u"https://")}) {
    if (name.size() <= scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      const char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? name[i] + 32 : name[i];
      same = c == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

// Needs the dialog in m_pMainWnd. The position is saved while m_strFile still names the old file,
// and the new name is set before the movie loads again.
CDocument* CTesvoPlayerApp::OpenDocumentFile(LPCWSTR path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  m_bFilePending = true;
  auto* dlg = static_cast<CTesvoPlayerDlg*>(m_pMainWnd);
  dlg->SavePosition(true);
  dlg->m_played.reset();
  movra::desktop::KeepScreenAwake(false);  // the new load plays again, or not
  dlg->m_strFile = path;
  dlg->LoadPlayerMovie();
  return nullptr;
}

namespace {

// Where the Open dialog starts: the folder of the file playing, else the one
// a file was last opened from, kept for the user; the system falls back to
// the videos folder or home.
constexpr const char16_t* kOpenFolderKey = u"Software\\MovraPlayer\\Open";

// "/a/b.flv" gives "/a", "/b.flv" gives "/", and a name without a slash gives an empty string.
std::u16string FolderOf(const std::u16string& path) {
  const auto slash = path.rfind(u'/');
  if (slash == std::u16string::npos) return u"";
  return slash == 0 ? u"/" : path.substr(0, slash);
}

std::u16string LastOpenFolder() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kOpenFolderKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  char16_t folder[MAX_PATH] = {};
  // One unit is held back, so the zeroed last element ends the string even if the stored value has
  // no terminator. A longer value fails the read and counts as no folder.
  DWORD type = 0, size = sizeof folder - sizeof(char16_t);
  const bool read = ::RegQueryValueExW(key, u"Folder", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) ==
                        ERROR_SUCCESS && type == REG_SZ;
  ::RegCloseKey(key);
  return read ? std::u16string(folder) : u"";
}

void KeepOpenFolder(const std::u16string& folder) {
  HKEY key = nullptr;
  if (folder.empty() || ::RegCreateKeyExW(HKEY_CURRENT_USER, kOpenFolderKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  ::RegSetValueExW(key, u"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
  ::RegCloseKey(key);
}

}  // namespace

void CTesvoPlayerApp::OnFileOpen() {
  // Must start zeroed, since the dialog takes the buffer's content as the initial file name.
  char16_t file[kHandOffPathRoom] = {};  // as long a path as a hand-off takes
  auto* dlg = static_cast<CTesvoPlayerDlg*>(m_pMainWnd);
  std::u16string start = dlg ? FolderOf(dlg->m_strFile) : u"";
  if (start.empty()) start = LastOpenFolder();
  OPENFILENAMEW ofn{};
  ofn.lStructSize = kOpenFileNameSize;
  ofn.hwndOwner = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
  // The filter list ends with two zeros: the one written here and the literal's own.
  ofn.lpstrFilter = u"Flash 视频(*.flv)\0*.flv\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kHandOffPathRoom;
  ofn.lpstrTitle = u"打开Flash 视频...";
  ofn.Flags = OFN_READONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  ofn.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
  if (::GetOpenFileNameW(&ofn)) {
    KeepOpenFolder(FolderOf(file));
    OpenDocumentFile(file);
  }
}

int CTesvoPlayerApp::ExitInstance() {
  ::CoUninitialize();
  ::CloseHandle(m_hInstanceMutex);
  const int code = CWinApp::ExitInstance();
  return m_nStartError != 0 ? m_nStartError : code;
}
