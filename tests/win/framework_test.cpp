// The framework: message maps, default handling, command routing to the
// application, the per-thread current message, the modal loop, the command line.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/afx/afxwin.h"
#include "tests/support/test_support.h"

namespace {

// Shared by the window procedure, the window and the application, so one list shows the order in
// which they ran.
std::vector<std::string> g_events;

// The procedure the class is registered with. CWnd puts its own in front, so an entry here proves
// that default handling still reaches the replaced one.
LRESULT SuperProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SIZE) g_events.push_back("super size");
  return DefWindowProcW(h, m, w, l);
}

class CTestApp : public CWinApp {
 public:
  void OnFileOpen() { g_events.push_back("app open"); }
  // Returning FALSE skips the message loop, so AfxWinMain comes straight back with the parsed
  // result left in the members.
  BOOL InitInstance() override {
    CCommandLineInfo info;
    ParseCommandLine(info);
    shell_command = info.m_nShellCommand;
    file = info.m_strFileName;
    return FALSE;
  }
  int ExitInstance() override { return 7; }
  // Keeps -2 unless InitInstance has run.
  int shell_command = -2;
  std::u16string file;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
  ON_COMMAND(ID_FILE_OPEN, &CTestApp::OnFileOpen)
END_MESSAGE_MAP()

class CTestWnd : public CWnd {
 public:
  void OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);  // the default handling reaches the replaced procedure
    g_events.push_back("size " + std::to_string(cx) + "x" + std::to_string(cy));
  }
  void OnHundred() { g_events.push_back("command 100"); }
  // Returns 11 when the thread's record names WM_USER + 1 again after the nested send, and 0 when
  // it still holds the inner message.
  LRESULT OnOuter(WPARAM, LPARAM) {
    SendMessage(WM_USER + 2);
    // The nested message is over; the record is this message's again.
    return AfxGetThreadState()->m_lastSentMsg.message == WM_USER + 1 ? 11 : 0;
  }
  LRESULT OnInner(WPARAM, LPARAM) { return AfxGetThreadState()->m_lastSentMsg.message; }
  // Must run inside RunModalLoop; wParam becomes that loop's return value.
  LRESULT OnFinish(WPARAM w, LPARAM) {
    EndModalLoop(static_cast<int>(w));
    return 0;
  }
  void OnClose() { DestroyWindow(); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestWnd, CWnd)
  ON_WM_SIZE()
  ON_WM_CLOSE()
  ON_COMMAND(100, &CTestWnd::OnHundred)
  ON_MESSAGE(WM_USER + 1, &CTestWnd::OnOuter)
  ON_MESSAGE(WM_USER + 2, &CTestWnd::OnInner)
  ON_MESSAGE(WM_USER + 3, &CTestWnd::OnFinish)
END_MESSAGE_MAP()

class Framework : public ::testing::Test {
 protected:
  // The runtime folder is set before the window exists. Members are destroyed in reverse order, so
  // the window goes before the application and the folder goes last.
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    WNDCLASSW wc{};
    wc.lpfnWndProc = SuperProc;
    wc.lpszClassName = u"movra.test.framework";
    EXPECT_TRUE(AfxRegisterClass(&wc));
    EXPECT_TRUE(AfxRegisterClass(&wc));  // registered already: still fine
    // Cleared before the window is made, so a WM_SIZE sent during creation would show up in the
    // tests' exact lists.
    g_events.clear();
    ASSERT_TRUE(wnd_.CreateEx(0, u"movra.test.framework", u"t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  }
  movra::test::TempDir dir_;
  CTestApp app_;
  CTestWnd wnd_;
};

TEST_F(Framework, MessageMapsDefaultsAndTheCurrentMessage) {
  EXPECT_EQ(CWnd::FromHandlePermanent(wnd_.m_hWnd), &wnd_);
  EXPECT_EQ(GetWindowLongW(wnd_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&AfxWndProc));
  // The low word is the width and the high word the height. OnSize calls the base first, hence
  // "super size" before "size 320x200".
  wnd_.SendMessage(WM_SIZE, 0, MAKELPARAM(320, 200));
  EXPECT_EQ(g_events, (std::vector<std::string>{"super size", "size 320x200"}));
  EXPECT_EQ(wnd_.SendMessage(WM_USER + 1), 11);
  EXPECT_EQ(wnd_.SendMessage(WM_USER + 2), static_cast<LRESULT>(WM_USER + 2));
  EXPECT_EQ(wnd_.GetWindowText(), u"t");
}

TEST_F(Framework, CommandsTheWindowLacksGoToTheApplicationOnlyFromTheMainWindow) {
  wnd_.SendMessage(WM_COMMAND, 100);
  // Leaves no event; otherwise "app open" would stand in the list twice.
  wnd_.SendMessage(WM_COMMAND, ID_FILE_OPEN);  // not the main window yet
  app_.m_pMainWnd = &wnd_;
  // The high word is 1 here, so the map must match on the low word alone.
  wnd_.SendMessage(WM_COMMAND, MAKEWPARAM(ID_FILE_OPEN, 1));  // as from an accelerator
  EXPECT_EQ(g_events, (std::vector<std::string>{"command 100", "app open"}));
  // The framework's exit command closes the main window.
  HWND h = wnd_.m_hWnd;
  wnd_.SendMessage(WM_COMMAND, ID_APP_EXIT);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(wnd_.m_hWnd, nullptr);
  EXPECT_EQ(app_.m_pMainWnd, nullptr);
}

TEST_F(Framework, TheModalLoopRunsUntilEnded) {
  // Posted rather than sent: a send would run OnFinish at once, before there is a loop to end.
  wnd_.PostMessage(WM_USER + 3, 42);
  EXPECT_EQ(wnd_.RunModalLoop(), 42);
  // A window closed by a message sent from another thread ends the loop too.
  HWND h = wnd_.m_hWnd;
  std::thread closer([h] { SendMessageW(h, WM_CLOSE, 0, 0); });
  // This loop serves the other thread's send. Joining before it would deadlock, as that thread
  // waits for the reply.
  wnd_.RunModalLoop();
  closer.join();
  EXPECT_FALSE(IsWindow(h));

  CWnd* temp = CWnd::FromHandle(reinterpret_cast<HWND>(0x7770));
  EXPECT_EQ(temp->m_hWnd, reinterpret_cast<HWND>(0x7770));
  EXPECT_EQ(CWnd::FromHandle(reinterpret_cast<HWND>(0x7770)), temp);
}

TEST(CommandLine, FirstNonSwitchIsTheFile) {
  struct Case {
    std::vector<const char*> argv;
    int shell;
    std::u16string file;
  };
  // A switch is skipped in the search for the file, and the first file wins over later ones. After
  // "--" a leading dash is part of a name. The byte FF is not valid UTF-8 and becomes the lone
  // surrogate DCFF, that is DC00 + FF, so it can be turned back into the same byte.
  const Case cases[] = {
      {{"p"}, CCommandLineInfo::FileNew, u""},
      {{"p", "/v/a b.flv"}, CCommandLineInfo::FileOpen, u"/v/a b.flv"},
      {{"p", "-nologo", "/v/1.flv", "/v/2.flv"}, CCommandLineInfo::FileOpen, u"/v/1.flv"},
      {{"p", "-dde"}, CCommandLineInfo::FileDDE, u""},
      {{"p", "--", "-odd.flv"}, CCommandLineInfo::FileOpen, u"-odd.flv"},
      {{"p", "视频.flv"}, CCommandLineInfo::FileOpen, u"视频.flv"},
      {{"p", "bad\xFF.flv"}, CCommandLineInfo::FileOpen, u"bad\xDCFF.flv"},  // bytes kept
  };
  for (const Case& c : cases) {
    // Built before AfxWinMain, which is not handed the application and has to find the live one
    // itself. A new object for each case keeps results from carrying over.
    CTestApp app;
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(AfxWinMain(static_cast<int>(argv.size()), argv.data()), 7);  // InitInstance FALSE -> ExitInstance
    EXPECT_EQ(app.shell_command, c.shell) << c.argv.back();
    EXPECT_EQ(app.file, c.file) << c.argv.back();
    EXPECT_EQ(std::u16string(AfxGetAppName()), u"win_framework_test");
  }
}

}  // namespace
