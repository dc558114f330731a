// Files dropped on the window open as File > Open opens them, web addresses
// as they would from the command line; of several the first. Anything else
// (a folder, a file that is not there, an address of another machine or
// scheme) gets the box for a file that cannot be played.
#include "host/app/player_app.h"
#include "host/window/player_dlg.h"
#include "platform/win/ui.h"

void CTesvoPlayerDlg::OnDropFiles(HDROP drop) {
  std::u16string first;
  if (::DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0) > 0) {
    first.resize(::DragQueryFileW(drop, 0, nullptr, 0) + 1);
    first.resize(::DragQueryFileW(drop, 0, first.data(), static_cast<UINT>(first.size())));
  }
  ::DragFinish(drop);
  if (first.empty()) return;
  if (IsWebAddress(first) || (first[0] == u'/' && ::GetFileAttributesW(first.c_str()) == FILE_ATTRIBUTE_NORMAL)) {
    theApp.OpenDocumentFile(first.c_str());
    return;
  }
  ::MessageBoxW(m_hWnd, u"无法播放此flv文件", AfxGetAppName(), MB_OK);
}
