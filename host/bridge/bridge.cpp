// The main window's half of the exchange with the movie: loading it, the
// requests to it and the handling of its requests.
#include <algorithm>

#include "host/app/player_app.h"
#include "host/flv/flv_duration.h"
#include "host/window/player_dlg.h"
#include "host/window/recent_files.h"
#include "platform/desktop/screensaver.h"
#include "platform/win/ui.h"
#include "platform/xml/dom.h"

namespace {

void ShowError(CWnd* owner, LPCWSTR text) {
  ::MessageBoxW(owner ? owner->m_hWnd : nullptr, text, AfxGetAppName(), MB_OK);
}

}  // namespace

void CTesvoPlayerDlg::LoadPlayerMovie() {
  try {
    m_flash.Stop();
    m_flash.LoadMovie(0, theApp.m_strMovieFile);
    m_flash.put_AllowScriptAccess(u"always");
    m_flash.Play();
  } catch (const CException&) {
    ShowError(this, u"出现未知的错误，重新安装");
    ::ExitProcess(1);
  } catch (...) {
  }
}

void CTesvoPlayerDlg::PlayPendingFile() {
  if (IsWebAddress(m_strFile)) {
    PlayPendingAddress();
    return;
  }
  HANDLE file = ::CreateFileW(m_strFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    NothingPlays();
    return;
  }
  try {
    PlaybackArgs args{};
    args.path = m_strFile;
    args.duration = ProbeFlvDuration(file);
    m_played = StampOf(m_strFile);
    m_duration = args.duration;
    m_bEnded = false;
    m_bResumeOffered = false;
    m_flash.CallFunction(BuildPlaybackRequest(args));
    MediaLoaded(m_strFile, args.duration > 0 ? std::optional<double>(args.duration) : std::nullopt);
    AddRecentFile(m_strFile);
  } catch (...) {
    NothingPlays();
    // The box waits until the movie's request has returned: the movie lays
    // itself out after it, and the box stands over the player's idle look
    // rather than over a movie half set up.
    PostMessage(WM_PLAYFAILED, 0, 0);
  }
  ::CloseHandle(file);
}

// The stream downloads it; its failures are the movie's notices. An address
// no request could carry (control characters, spaces) is refused here.
void CTesvoPlayerDlg::PlayPendingAddress() {
  m_played.reset();
  const bool sendable = m_strFile.size() < kMaxAddress &&
                        std::none_of(m_strFile.begin(), m_strFile.end(), [](char16_t c) { return c <= u' ' || c == 0x7F; });
  try {
    if (!sendable) throw CTesvoPlayerException();
    m_flash.CallFunction(BuildAddressPlaybackRequest(m_strFile));
    MediaLoaded(m_strFile, std::nullopt);
    AddRecentFile(m_strFile);
  } catch (...) {
    NothingPlays();
    PostMessage(WM_PLAYFAILED, 0, 0);
  }
}

// The new movie that took over from the one playing reports nothing for a
// file it was never given, so the host says itself that nothing plays: the
// title and the media controls no longer name the file played before.
void CTesvoPlayerDlg::NothingPlays() {
  UpdateTitle(1);
  MediaStatus(1);
}

LRESULT CTesvoPlayerDlg::OnPlayFailed(WPARAM, LPARAM) {
  ShowError(this, u"无法播放此flv文件");
  return 0;
}

void CTesvoPlayerDlg::OnToggleFullScreen() {
  std::u16string request;
  try {
    request = BuildToggleRequest();
  } catch (const CComError&) {
    return;  // without an XML DOM the movie cannot be asked; the window stays as it is
  }
  m_flash.CallFunction(request);
}

void CTesvoPlayerDlg::OnFlashCall(LPCWSTR request) {
  if (request == nullptr) return;
  try {
    movra::xml::XmlDocument doc = movra::xml::CreateXmlDocument();
    if (!doc.loadXML(request)) return;
    movra::xml::XmlElement root = doc.documentElement();
    if (!root) return;
    const std::optional<std::u16string> name = root.getAttribute(u"name");
    if (!name) return;
    if (*name == u"initFlashInstance") {
      if (theApp.m_bFilePending) PlayPendingFile();
    } else if (*name == u"ToggleFullScreenMode") {
      ToggleWindowFullScreen();
    } else if (*name == u"ReportVolume") {
      movra::xml::XmlNode number = doc.selectSingleNode(u"//invoke/arguments/number");
      if (!number) return;
      if (const auto volume = ParseNumberText(number.text())) MediaVolume(*volume);
    } else if (*name == u"ReportStatus") {
      movra::xml::XmlNode number = doc.selectSingleNode(u"//invoke/arguments/number");
      if (!number) return;
      const int status = ParseStatus(number.text());
      UpdateTitle(status);
      if (status == 1 || status == 2 || status == 3) MediaStatus(status);
      // The screen stays awake while the video plays.
      if (status == 1 || status == 2 || status == 3) movra::desktop::KeepScreenAwake(status == 2);
      if (status == 2) {
        m_bEnded = false;  // a replay after the end counts again
        OfferResume();
      }
      if (status == 3) SavePosition();
      if (status == 1 && m_played) {
        m_bEnded = true;
        SavePendingPosition();
        SaveResumePosition(*m_played, 0, m_duration);  // played to its end: from the beginning next time
      }
    }
  } catch (const CComError&) {
  }
}
