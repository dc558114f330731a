// The main player window: dialog 102, whose client area is the player
// control. Menu, accelerators, the window-level full screen that the movie
// decides, always-on-top, title and icon, and (host/bridge) the exchange
// with the movie. Holds the temporary movie file open with delete-on-close
// for its whole life. UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/association/association.h"
#include "host/bridge/requests.h"
#include "host/window/resume.h"
#include "platform/desktop/media_player.h"
#include "platform/afx/afxdlg.h"
#include "platform/control/shockwaveflash.h"
#include "platform/win/files.h"

inline constexpr UINT IDD_TESVOPLAYER_DIALOG = 102;
inline constexpr UINT IDR_MAINMENU = 158;
inline constexpr UINT IDR_ACCELERATOR = 129;
inline constexpr UINT IDR_MAINFRAME = 161;
inline constexpr int IDC_SHOCKWAVEFLASH = 1001;
inline constexpr UINT ID_TOGGLE_FULLSCREEN = 32771;
inline constexpr UINT ID_VIEW_FULLSCREEN = 32784;
inline constexpr UINT ID_VIEW_TOPMOST = 32785;
inline constexpr UINT ID_FILE_OPEN_ADDRESS = 32792;
inline constexpr const char16_t* kAppTitle = u"MovraPlayer";
// Longest address the player passes on.
inline constexpr std::size_t kMaxAddress = 8192;
// Posted by PlayPendingFile when a file cannot be played: shows the box.
inline constexpr UINT WM_PLAYFAILED = WM_APP + 1;
// Posted by SavePosition(true): saves the position it kept.
inline constexpr UINT WM_SAVEPOSITION = WM_APP + 2;

class CTesvoPlayerDlg : public CDialog, public CAssociationCommands {
 public:
  CTesvoPlayerDlg();
  ~CTesvoPlayerDlg() override;

  void ToggleWindowFullScreen();
  void UpdateTitle(int status);
  // The last path component without its extension, as the title shows it.
  std::u16string TitleName() const;
  // host/bridge
  void LoadPlayerMovie();
  void PlayPendingFile();
  void PlayPendingAddress();
  // A file handed to the player did not start.
  void NothingPlays();
  void OnToggleFullScreen();
  void OnFlashCall(LPCWSTR request);
  LRESULT OnPlayFailed(WPARAM, LPARAM);

  HICON m_hIcon;
  bool m_bFullScreen = false;
  HANDLE m_hMovieFileLock = INVALID_HANDLE_VALUE;
  bool m_bTopMost = false;
  RECT m_rcFullScreen{};
  WINDOWPLACEMENT m_wpNormal{};
  HACCEL m_hAccel;
  CShockwaveflash m_flash;
  std::u16string m_strFile;

 protected:
  void PreSubclassWindow() override;
  void DoDataExchange(CDataExchange* dx) override;

 public:
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnInitDialog() override;

  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnGetMinMaxInfo(MINMAXINFO* info);
  void OnSize(UINT type, int cx, int cy);
  void OnTopMost();
  void OnInitMenuPopup(CMenu* popup, UINT index, BOOL system_menu);
  // resume.cpp: the file now played, as it was when it started.
  std::optional<PlayedFile> m_played;
  double m_duration = 0;
  bool m_bEnded = false;
  bool m_bResumeOffered = false;
  // Asks the movie where the file is and keeps that (not after its end).
  // later: saved once the message being handled is done (a hand-off's
  // answer does not wait for the disk).
  void SavePosition(bool later = false);
  // Saves the position kept for later, if one is; done before the kept
  // positions are read or written again.
  void SavePendingPosition();
  LRESULT OnSavePosition(WPARAM, LPARAM);
  struct PendingPosition {
    PlayedFile file;
    double at;
    double duration;
  };
  std::optional<PendingPosition> m_pendingPosition;
  // Once per file, when its stream starts: where it was left, if anywhere.
  void OfferResume();
  void OnClose();
  // open_address.cpp
  void OnOpenAddress();
  // drop.cpp
  void OnDropFiles(HDROP drop);
  // recent_files.cpp
  void OnRecentFile(UINT id);
  void OnClearRecentFiles();
  // media_player.cpp: the desktop's media controls, and what they show.
  std::unique_ptr<movra::desktop::MediaPlayerControl> m_media;
  movra::desktop::MediaPlayerState m_mediaState;
  void PublishMediaPlayer();
  // A new file or address is on its way.
  void MediaLoaded(const std::u16string& location, std::optional<double> length);
  void MediaStatus(int status);
  void MediaVolume(double volume);
  // help.cpp
  void OnHelpKeys();
  void OnAbout();

  DECLARE_MESSAGE_MAP()
  DECLARE_EVENTSINK_MAP()
};
