/*
 * Composes the texts of the keys box and the About box and shows each as a modal box owned by the
 * player window. The version data lives in one record that SetAboutInfo replaces as a whole and
 * AboutText reads on each call, so it has to be set before the box opens.
 */
#include "host/window/help.h"

#include "host/window/player_dlg.h"
#include "platform/text/utf.h"
#include "platform/win/ui.h"

namespace {

struct AboutInfo {
  std::string version;
  LibraryVersions versions;
};

AboutInfo& About() {
  static AboutInfo info;
  return info;
}

}  // namespace

void SetAboutInfo(std::string version, LibraryVersions versions) { About() = {std::move(version), std::move(versions)}; }

std::u16string AboutText() {
  std::u16string text = std::u16string(kAppTitle) + u" " + movra::text::ToUtf16(About().version) + u"\n\n运行库：";
  // An unset function tests false; calling it would throw, so the heading then stands alone.
  if (About().versions)
    for (const auto& [name, version] : About().versions())
      text += u"\n" + movra::text::ToUtf16(name) + u" " +
              (version.empty() ? std::u16string(u"（未能载入）") : movra::text::ToUtf16(version));
  return text;
}

std::u16string KeysText() {
  return u"键盘：\n"
         u"空格：播放或暂停\n"
         u"←、→：后退、前进5秒\n"
         u"↑、↓：音量加、减10\n"
         u"M：静音或恢复声音\n"
         u"Ctrl+Enter：全屏或退出全屏\n"
         u"Esc：退出全屏\n"
         u"Ctrl+O：打开文件\n"
         u"\n鼠标：\n"
         u"单击画面：播放或暂停\n"
         u"双击画面：全屏或退出全屏\n"
         u"滚轮：音量加、减5\n"
         u"把文件拖到窗口上：播放该文件";
}

void CTesvoPlayerDlg::OnHelpKeys() { ::MessageBoxW(m_hWnd, KeysText().c_str(), AfxGetAppName(), MB_OK); }

void CTesvoPlayerDlg::OnAbout() { ::MessageBoxW(m_hWnd, AboutText().c_str(), AfxGetAppName(), MB_OK); }
