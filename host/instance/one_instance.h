// Single-instance finder and hand-off hook.
//
// A starting process calls HandOff (through FindRunningInstance) to find the
// running player's main window among the user's top-level windows (class
// name, then the probe message) and to send it its file path in WM_COPYDATA.
// The running player attaches theOneInstance to its main window; the hook
// answers the probe and passes handed-off paths to the application's
// OpenDocumentFile. UI thread only.
#pragma once

#include <string>

#include "host/instance/subclass_wnd.h"

inline constexpr const char16_t* kInstanceMutexName = u"{E9923709-0A33-4ba4-AFA8-3DC5C03CD64C}";
inline constexpr const char16_t* kProbeMessageName = u"{07109CA7-A435-4f39-8F3C-26B2EA7E8ED6}";
inline constexpr const char16_t* kMainWindowClassName = u"{2C56D011-A73E-4977-82C2-8F2CAE945BF1}";
inline constexpr DWORD kHandOffTag = 100;
inline constexpr UINT kProbeTimeoutMs = 10000;
// Tests that probe a stopped player give it a shorter time-out here.
inline constexpr const char16_t* kProbeTimeoutVariable = u"MOVRA_PROBE_TIMEOUT_MS";
// Room of the receiver's path buffer, the terminating zero included: the
// system's longest path (PATH_MAX), so every path the system can open is taken.
inline constexpr std::size_t kHandOffPathRoom = 4096;

class COneInstance : public CSubclassWnd {
 public:
  COneInstance(LPCWSTR class_name, UINT probe_message);

  // The first top-level window of the main window class that answers the
  // probe with 1 within the time-out, as a (temporary) window object; null if none.
  virtual CWnd* FindRunningInstance();
  // Finds the running player and sends it path (null: empty). TRUE when the
  // receiver took it (then, with activate, restores, raises and focuses it);
  // otherwise the yield flag.
  virtual BOOL HandOff(LPCWSTR path, BOOL yield, BOOL activate);
  // Answers the probe; takes WM_COPYDATA with the hand-off tag; passes the rest on.
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  std::u16string m_strClassName;
  UINT m_nProbeMessage;
  DWORD m_dwCopyDataTag = kHandOffTag;
  // How long the probe waits for each window's answer: kProbeTimeoutMs,
  // unless the environment's kProbeTimeoutVariable gives a number of ms.
  UINT m_nProbeTimeoutMs;
  HWND m_hFound = nullptr;

 private:
  static BOOL EnumProc(HWND window, LPARAM self);
};

// Copies a hand-off path into out (kHandOffPathRoom characters). Reads no
// further than cds.cbData bytes. A path without a terminating zero inside
// cbData, or one of kHandOffPathRoom characters or more, is refused (false):
// a cut path would name another file.
bool ReadHandOffPath(const COPYDATASTRUCT& cds, char16_t* out);

// Built during static initialisation, in this order: the probe message's
// name, the class name, the probe's registration, then the hook object.
extern const std::u16string g_strProbeMessageName;
extern const std::u16string g_strMainWindowClassName;
extern const UINT g_nProbeMessage;
extern COneInstance theOneInstance;
