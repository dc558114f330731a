// The application object: start-up (the single-instance decision and
// hand-off, the window class, the player movie written to a temporary file),
// the modal main window, shutdown, and the one entry through which every
// file reaches the player (OpenDocumentFile). UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/afx/afxwin.h"

inline constexpr const char16_t* kRegistryKey = u"Local AppWizard-Generated Applications";
inline constexpr UINT kPlayerMovieResource = 168;
inline constexpr DWORD kMovieWriteChunk = 4096;

class CTesvoPlayerApp : public CWinApp {
 public:
  CTesvoPlayerApp();

  // Runs the whole life of the main window; always FALSE.
  BOOL InitInstance() override;
  int ExitInstance() override;
  // Stores path as the window's file, marks a file pending and reloads the
  // movie; null or empty paths are ignored. Always null.
  CDocument* OpenDocumentFile(LPCWSTR path) override;
  // Writes the movie resource to a new temporary file (m_strMovieFile);
  // false (and no file left) when it could not be written whole.
  bool ExtractPlayerMovie();
  // A start-up that cannot go on: one line on standard error, exit code 1.
  void FailStart(const std::string& why);
  void OnFileOpen();

  std::u16string m_strMovieFile;
  bool m_bFilePending = false;
  HANDLE m_hInstanceMutex = nullptr;
  int m_nStartError = 0;  // exit code of a failed start, 0 otherwise

  DECLARE_MESSAGE_MAP()
};

extern CTesvoPlayerApp theApp;

// An http or https address (any case in the scheme): played as it is, by the
// stream's download, never turned into a path.
bool IsWebAddress(std::u16string_view name);
