// The main window's half of the exchange with the movie: loading it, the
// requests to it and the handling of its requests.
#include "host/app/player_app.h"
#include "host/flv/flv_duration.h"
#include "host/window/player_dlg.h"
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
  HANDLE file = ::CreateFileW(m_strFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  try {
    PlaybackArgs args{};
    args.path = m_strFile;
    args.duration = ProbeFlvDuration(file);
    m_flash.CallFunction(BuildPlaybackRequest(args));
  } catch (...) {
    // The box waits until the movie's request has returned: the movie lays
    // itself out after it, and the box stands over the player's idle look
    // rather than over a movie half set up.
    PostMessage(WM_PLAYFAILED, 0, 0);
  }
  ::CloseHandle(file);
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
    } else if (*name == u"ReportStatus") {
      movra::xml::XmlNode number = doc.selectSingleNode(u"//invoke/arguments/number");
      if (!number) return;
      UpdateTitle(ParseStatus(number.text()));
    }
  } catch (const CComError&) {
  }
}
