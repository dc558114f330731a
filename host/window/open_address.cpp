// File > Open Address: asks for an http or https address and plays it as
// the command line would; anything else gets the box for a file that cannot
// be played.
#include "host/app/player_app.h"
#include "host/window/player_dlg.h"
#include "platform/win/ui.h"

void CTesvoPlayerDlg::OnOpenAddress() {
  std::u16string address;
  if (!movra::win::AskText(m_hWnd, AfxGetAppName(), u"请输入FLV视频的网址（http或https）：", address) || address.empty())
    return;
  if (IsWebAddress(address)) theApp.OpenDocumentFile(address.c_str());
  else ::MessageBoxW(m_hWnd, u"无法播放此flv文件", AfxGetAppName(), MB_OK);
}
