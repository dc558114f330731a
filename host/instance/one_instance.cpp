/*
 * Lets a second process find the running player and pass it a file path, and lets the running
 * player receive it. The sender goes from HandOff through FindRunningInstance to EnumProc; the
 * receiver's WindowProc answers the probe and unpacks the path with ReadHandOffPath. Both sides
 * must agree on the class name, the registered message and the copy-data tag.
 */
#include "host/instance/one_instance.h"

#include <cstring>

#include "platform/win/system.h"

// These four definitions must keep their order: statics in one source file are initialised from
// top to bottom, and the later ones read the earlier ones.
const std::u16string g_strProbeMessageName = kProbeMessageName;
const std::u16string g_strMainWindowClassName = kMainWindowClassName;
const UINT g_nProbeMessage = ::RegisterWindowMessageW(g_strProbeMessageName.c_str());
COneInstance theOneInstance(g_strMainWindowClassName.c_str(), g_nProbeMessage);

namespace {

UINT ProbeTimeoutMs() {
  char16_t value[16] = {};
  const DWORD n = ::GetEnvironmentVariableW(kProbeTimeoutVariable, value, 16);
  if (n == 0 || n >= 16) return kProbeTimeoutMs;
  UINT ms = 0;
  for (DWORD i = 0; i < n; ++i) {
    // The limit is tested before the multiplication, so ms cannot pass 10000009 and never
    // overflows; 2500 gives 2500, while 25s falls back to the default.
    if (value[i] < u'0' || value[i] > u'9' || ms > 1000000) return kProbeTimeoutMs;
    ms = ms * 10 + (value[i] - u'0');
  }
  return ms;
}

}  // namespace

COneInstance::COneInstance(LPCWSTR class_name, UINT probe_message)
    : m_strClassName(class_name), m_nProbeMessage(probe_message), m_nProbeTimeoutMs(ProbeTimeoutMs()) {}

BOOL COneInstance::EnumProc(HWND window, LPARAM self) {
  auto* me = reinterpret_cast<COneInstance*>(self);
  char16_t name[512];
  if (::GetClassNameW(window, name, 512) == 0 || me->m_strClassName != name) return TRUE;
  DWORD_PTR answer = 0;
  // A window that fails or times out does not end the search, so each matching window can cost up
  // to one full time-out.
  if (!::SendMessageTimeoutW(window, me->m_nProbeMessage, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG,
                             me->m_nProbeTimeoutMs, &answer) ||
      answer != 1) {
    return TRUE;
  }
  me->m_hFound = window;
  return FALSE;
}

CWnd* COneInstance::FindRunningInstance() {
  m_hFound = nullptr;
  ::EnumWindows(&COneInstance::EnumProc, reinterpret_cast<LPARAM>(this));
  return m_hFound ? CWnd::FromHandle(m_hFound) : nullptr;
}

BOOL COneInstance::HandOff(LPCWSTR path, BOOL yield, BOOL activate) {
  CWnd* running = FindRunningInstance();
  if (running != nullptr) {
    const std::u16string file = path ? path : u"";
    // The size counts the terminating zero, which ReadHandOffPath insists on: a.flv is sent as 12
    // bytes. The string only has to live until SendMessageW returns, since that call waits for the
    // receiver.
    COPYDATASTRUCT cds{m_dwCopyDataTag, static_cast<DWORD>((file.size() + 1) * sizeof(char16_t)),
                       const_cast<char16_t*>(file.c_str())};
    if (::SendMessageW(running->m_hWnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != 0) {
      if (activate) {
        ::ShowWindow(running->m_hWnd, SW_RESTORE);
        ::SetForegroundWindow(running->m_hWnd);
        ::SetFocus(running->m_hWnd);
      }
      return TRUE;
    }
  }
  return yield ? TRUE : FALSE;
}

bool ReadHandOffPath(const COPYDATASTRUCT& cds, char16_t* out) {
  // Division drops an odd last byte, so 7 bytes count as 3 characters.
  const std::size_t units = cds.lpData ? cds.cbData / sizeof(char16_t) : 0;
  const std::size_t limit = units < kHandOffPathRoom ? units : kHandOffPathRoom;
  const auto* bytes = static_cast<const unsigned char*>(cds.lpData);
  for (std::size_t i = 0; i < limit; ++i) {
    char16_t c;
    std::memcpy(&c, bytes + i * sizeof c, sizeof c);  // the data need not be aligned
    out[i] = c;
    if (c == 0) return true;
  }
  // Characters may already have been copied, so the buffer is emptied to leave no cut path behind.
  out[0] = 0;
  return false;
}

LRESULT COneInstance::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == m_nProbeMessage) return 1;
  if (message == WM_COPYDATA && lparam != 0) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (cds->dwData == m_dwCopyDataTag) {
      char16_t path[kHandOffPathRoom];
      if (ReadHandOffPath(*cds, path) && AfxGetApp() != nullptr) AfxGetApp()->OpenDocumentFile(path);
      return 1;
    }
  }
  return CSubclassWnd::WindowProc(message, wparam, lparam);
}
