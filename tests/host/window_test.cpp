// The main window and the bridge, headless: the real dialog from template
// 102 with the player control running the bundled movie, driven by frame
// ticks; requests observed through the trace, boxes through a test driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

#include "host/app/player_app.h"
#include "host/flv/flv_duration.h"
#include "host/instance/one_instance.h"
#include "host/window/player_dlg.h"
#include "movie/entry/player_entry.h"
#include "platform/com/com.h"
#include "platform/xml/dom.h"
#include "platform/control/flash_control.h"
#include "platform/runtime/handle.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"
#include "platform/text/utf.h"
#include "platform/win/trace.h"
#include "platform/win/window_driver.h"
#include "tests/support/test_support.h"

namespace {

using movra::text::ToUtf16;
using movra::text::ToUtf8;

// The trace goes to a file of this process, named before the first line is written.
const std::string g_trace = [] {
  // The process id in the name keeps test processes that run at the same time from reading each
  // other's lines.
  const auto path = std::filesystem::temp_directory_path() / ("host_window_trace_" + std::to_string(::getpid()));
  ::setenv("MOVRA_TRACE", path.c_str(), 1);
  return path.string();
}();

// Takes the place of the desktop for the host's window calls. Shown gives a test its chance to run
// inside the dialog's modal loop, and MessageBox records the text and answers at once, so no test
// waits for a user.
class TestDriver : public movra::win::WindowDriver {
 public:
  std::function<void()> on_shown;
  std::vector<std::u16string> boxes;
  void Shown(HWND h, int command) override {
    // Hidden windows and child controls do not count as the dialog coming up, and without a
    // waiting body there is nothing to run.
    if (command == SW_HIDE || (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD) || !on_shown) return;
    // The body is taken out and the member cleared before the call: a body that shows the window
    // again, as the maximise and minimise tests do, comes back through here and must not start
    // itself a second time.
    auto body = std::move(on_shown);
    on_shown = nullptr;
    body();
  }
  std::function<void()> on_box;
  int MessageBox(HWND, const std::u16string& text, const std::u16string& caption, UINT) override {
    // The hook runs before the box is recorded, so a test sees the movie as it stands at the
    // moment the box would appear.
    if (on_box) on_box();
    boxes.push_back(text);
    last_caption = caption;
    std::fprintf(stderr, "box: %s\n", ToUtf8(text).c_str());  // seen by death tests
    return 1;
  }
  std::u16string last_caption;
};

// Each test gets a registered window class, a freshly extracted movie file and a driver of its
// own. The application object and the trace file outlive a test, so SetUp resets the pending flag
// and steps over the older trace lines.
class PlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    movra::win::SetWindowDriver(&driver_);
    theApp.SetCurrentHandles();  // the application name captions the boxes
    movra::control::SetMovieNatives(&movra::movie::InstallPlayerEntry);
    ::CoInitialize(nullptr);
    // The class is the system's dialog class under the player's own name: everything but the name
    // is copied from #32770, so dialog behaviour stays. It has to be registered before Run creates
    // a dialog.
    WNDCLASSW wc{};
    ::GetClassInfoW(nullptr, u"#32770", &wc);
    wc.lpszClassName = kMainWindowClassName;
    AfxRegisterClass(&wc);
    ASSERT_TRUE(theApp.ExtractPlayerMovie());
    theApp.m_bFilePending = false;
    NewTrace();  // only this test's lines count
  }
  void TearDown() override {
    ::CoUninitialize();
    // The driver is a member of the fixture and is destroyed after this, so the pointer to it has
    // to be withdrawn here.
    movra::win::SetWindowDriver(nullptr);
    // Removing a file that is already gone is no error, so this also suits tests whose window has
    // deleted the movie itself.
    std::filesystem::remove(ToUtf8(theApp.m_strMovieFile));
  }

  // Runs body while the dialog is up, then closes it.
  void Run(const std::function<void(CTesvoPlayerDlg&)>& body) {
    CTesvoPlayerDlg dlg;
    theApp.m_pMainWnd = &dlg;
    bool ran = false;
    // DoModal does not return until the dialog ends, so the body has to be in place beforehand and
    // is run from within it by the driver.
    driver_.on_shown = [&] {
      body(dlg);
      ran = true;
      // A failed ASSERT in the body returns from the body alone, so control still gets here and
      // the modal loop ends.
      dlg.EndDialog(IDOK);
    };
    const INT_PTR result = dlg.DoModal();
    theApp.m_pMainWnd = nullptr;
    EXPECT_EQ(result, IDOK);
    // Without this check a dialog that was never shown would pass with none of the body's
    // expectations tried.
    EXPECT_TRUE(ran);
  }

  // Trace lines written since the last call.
  std::vector<std::string> NewTrace() {
    // Lines FramesUntil has read but not yet passed come first, ahead of those newly read from the
    // file, so the order of writing is kept.
    std::vector<std::string> lines(unread_.begin(), unread_.end());
    unread_.clear();
    const std::string all = movra::test::ReadFile(g_trace);
    std::size_t at = read_;
    while (at < all.size()) {
      const std::size_t end = all.find('\n', at);
      // A last line without its newline is still being written and is left for the next call. With
      // "ab\ncd" in the file, "ab" is returned and read_ becomes 3, so "cd" is read again once it
      // is complete.
      if (end == std::string::npos) break;
      lines.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    read_ = at;
    return lines;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Runs frames (and posted messages) until the trace shows part; false after 5 s.
  bool FramesUntil(CTesvoPlayerDlg& dlg, const std::string& part) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      ::SendMessageW(dlg.m_flash.m_hWnd, WM_TIMER, 1, 0);
      MSG m;
      while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
      // NewTrace empties unread_ and hands its lines back along with the new ones, so putting them
      // all back here neither loses nor doubles a line.
      for (auto& l : NewTrace()) unread_.push_back(std::move(l));
      while (!unread_.empty()) {  // lines after the one found wait for the next call
        // Lines passed on the way to the match are kept for the whole test, so a caller can look
        // through seen_ for what came before it.
        seen_.push_back(std::move(unread_.front()));
        unread_.pop_front();
        if (seen_.back().find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::u16string Title(CTesvoPlayerDlg& dlg) { return dlg.GetWindowText(); }
  static RECT WindowRect(HWND h) {
    RECT r;
    ::GetWindowRect(h, &r);
    return r;
  }
  static bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }

  TestDriver driver_;
  // Byte offset in the trace file of the first line not yet read. It starts at 0 for each test
  // while the file goes on growing, which is why SetUp calls NewTrace once.
  std::size_t read_ = 0;
  std::vector<std::string> seen_;
  std::deque<std::string> unread_;
};

const char16_t* Invoke(const char16_t* name) {
  // The text lives in a static string, so the pointer holds only until the next call: use one
  // request before building another.
  static std::u16string s;
  s = std::u16string(u"<invoke name=\"") + name + u"\" returntype=\"xml\"><arguments></arguments></invoke>";
  return s.c_str();
}

TEST_F(PlayerWindow, TheMovieAnnouncesItselfAndGetsThePendingFileOnEveryLoad) {
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  HANDLE f = ::CreateFileW(ToUtf16(clip).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The expected text comes from the host's own probe and formatting, so it can be compared with
  // the request character by character.
  const std::string duration = ToUtf8(FormatDuration(ProbeFlvDuration(f)));
  ::CloseHandle(f);
  Run([&](CTesvoPlayerDlg& dlg) {
    NewTrace();
    // Before any file: the movie's announcement plays nothing.
    ASSERT_TRUE(FramesUntil(dlg, "initFlashInstance"));
    // FramesUntil stopped at the announcement, so NewTrace returns what was traced after it, where
    // a call to play would stand.
    EXPECT_FALSE(Has(NewTrace(), "callfunction"));
    EXPECT_EQ(Title(dlg), u"MovraPlayer");
    // A file given: the reload plays it, and each later reload plays it again.
    for (int load = 0; load < 2; ++load) {
      movra::rt::Runtime* before = movra::control::ControlRuntime(dlg.m_flash.m_hWnd);
      theApp.OpenDocumentFile(ToUtf16(clip).c_str());
      EXPECT_NE(movra::control::ControlRuntime(dlg.m_flash.m_hWnd), before);
      // Only lines not yet passed are searched, so the second round needs another Playback line
      // and cannot be met by the one already found.
      ASSERT_TRUE(FramesUntil(dlg, "name=\"Playback\""));
      EXPECT_TRUE(Has(seen_, "<string>" + clip + "</string><number>" + duration + "</number>"));
      ASSERT_TRUE(FramesUntil(dlg, "title h264_aac MovraPlayer"));
    }
    EXPECT_TRUE(driver_.boxes.empty());
    // An empty path changes nothing.
    theApp.OpenDocumentFile(u"");
    EXPECT_EQ(ToUtf8(dlg.m_strFile), clip);
  });
}

// Metadata without a duration: the host reads the length from the file's
// end, and the same number reaches Playback and the movie's time display.
TEST_F(PlayerWindow, AFileWithoutADurationEntryGetsItsLengthFromItsEnd) {
  movra::test::TempDir dir;
  const std::string clip = dir.File("noduration.flv");
  std::string bytes = movra::test::ReadFile(movra::test::Fixture("h264_aac.flv"));
  // Both words have 8 letters, so the sizes and offsets in the file stay right and only the
  // entry's name changes.
  bytes.replace(bytes.find("duration"), 8, "xuration");
  movra::test::WriteFile(clip, bytes);
  Run([&](CTesvoPlayerDlg& dlg) {
    ASSERT_TRUE(FramesUntil(dlg, "initFlashInstance"));
    theApp.OpenDocumentFile(ToUtf16(clip).c_str());
    ASSERT_TRUE(FramesUntil(dlg, "name=\"Playback\""));
    const std::string head = "<string>" + clip + "</string><number>";
    double sent = 0;
    // The last matching line wins. The conversion stops at the first character that is no part of
    // a number, so "3.02</number>" gives 3.02.
    for (const auto& l : seen_)
      if (const std::size_t at = l.find(head); at != std::string::npos) sent = std::stod(l.substr(at + head.size()));
    EXPECT_NEAR(sent, 3.0, 0.1);
    movra::rt::Runtime* rt = movra::control::ControlRuntime(dlg.m_flash.m_hWnd);
    ASSERT_TRUE(rt);
    // The cast drops the fraction: 3.04 gives "/00:03", but 2.96 would give "/00:02". That is why
    // the text is built from the number sent and not from a fixed 3. The single digit after the
    // zero suits lengths below 10 seconds.
    const std::string total = "/00:0" + std::to_string(static_cast<int>(sent));
    std::string shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The display is filled in by the movie's own frames and leaves no trace line to wait for, so
    // the text itself is polled between ticks.
    while (shown.find(total) == std::string::npos && std::chrono::steady_clock::now() < end) {
      ::SendMessageW(dlg.m_flash.m_hWnd, WM_TIMER, 1, 0);
      MSG m;
      while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
      shown = ToUtf8(movra::rt::Handle(rt->root()).at(u"bar_mc.time_mc").member(u"ttt").toString());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(shown.find(total), std::string::npos) << shown;
    EXPECT_TRUE(driver_.boxes.empty());
  });
}

TEST_F(PlayerWindow, StatusReportsSetTheTitleAndOtherRequestsAreIgnored) {
  Run([&](CTesvoPlayerDlg& dlg) {
    dlg.m_strFile = u"/video/clip.flv";
    // The cases run in order on one dialog, and a request that changes nothing leaves the title of
    // the case before. The cut-off request carries status 1, which would have shown the bare name.
    // The last one is obeyed although its root is not an invoke element: the name attribute is
    // what counts.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"<invoke name=\"ReportStatus\" returntype=\"xml\"><arguments><number>2</number></arguments></invoke>",
         u"clip MovraPlayer"},
        {u"<invoke name=\"ReportStatus\" returntype=\"xml\"><arguments><number>3</number></arguments></invoke>",
         u"clip MovraPlayer"},
        {u"<invoke name=\"ReportStatus\" returntype=\"xml\"><arguments></arguments></invoke>", u"clip MovraPlayer"},
        {Invoke(u"player_fullscreen"), u"clip MovraPlayer"},
        {Invoke(u"player_reset"), u"clip MovraPlayer"},
        {u"<invoke name=\"ReportStatus\"><arguments><number>1</number>", u"clip MovraPlayer"},
        {u"<invoke returntype=\"xml\"/>", u"clip MovraPlayer"},
        {u"<x name=\"ReportStatus\"><invoke><arguments><number>1</number></arguments></invoke></x>", u"MovraPlayer"},
    };
    for (const auto& [request, title] : cases) {
      dlg.OnFlashCall(request.c_str());
      EXPECT_EQ(Title(dlg), title) << ToUtf8(request);
      EXPECT_FALSE(dlg.m_bFullScreen);
    }
    dlg.OnFlashCall(nullptr);
    dlg.m_strFile = u"/video/noext";
    // With no dot in the name there is no extension to take off, so the whole last part of the
    // path becomes the title.
    dlg.UpdateTitle(2);
    EXPECT_EQ(Title(dlg), u"noext MovraPlayer");
  });
}

TEST_F(PlayerWindow, FullScreenCoversTheScreenAndRestoresThePlacement) {
  Run([&](CTesvoPlayerDlg& dlg) {
    const RECT normal = WindowRect(dlg.m_hWnd);
    const RECT screen = WindowRect(::GetDesktopWindow());
    dlg.OnFlashCall(Invoke(u"ToggleFullScreenMode"));
    ASSERT_TRUE(dlg.m_bFullScreen);
    RECT client, control;
    ::GetClientRect(dlg.m_hWnd, &client);
    // It is the client area that matches the screen. The frame, caption and menu lie outside it,
    // so the window itself is larger than the screen.
    EXPECT_EQ(client.right, screen.right - screen.left);
    EXPECT_EQ(client.bottom, screen.bottom - screen.top);
    // The screen rectangle is grown by the borders, caption and menu bar that the window's styles
    // call for, which gives the outer rectangle expected in full screen.
    RECT expected = screen;
    ::AdjustWindowRectEx(&expected, dlg.GetStyle(), TRUE, dlg.GetExStyle());
    EXPECT_TRUE(Same(WindowRect(dlg.m_hWnd), expected));
    ::GetWindowRect(dlg.m_flash.m_hWnd, &control);
    EXPECT_EQ(control.right - control.left, client.right);
    EXPECT_EQ(control.bottom - control.top, client.bottom);
    dlg.OnFlashCall(Invoke(u"ToggleFullScreenMode"));
    EXPECT_FALSE(dlg.m_bFullScreen);
    EXPECT_TRUE(Same(WindowRect(dlg.m_hWnd), normal));
    // From a maximised window and back.
    dlg.ShowWindow(SW_MAXIMIZE);
    dlg.ToggleWindowFullScreen();
    // Full screen takes the window out of its maximised state, so that state has to be remembered
    // for the way back.
    EXPECT_FALSE(::IsZoomed(dlg.m_hWnd));
    dlg.ToggleWindowFullScreen();
    EXPECT_TRUE(::IsZoomed(dlg.m_hWnd));
  });
}

TEST_F(PlayerWindow, KeysAskTheMovieAndNeverCloseTheWindow) {
  Run([&](CTesvoPlayerDlg& dlg) {
    // The keys are passed on to the movie, so it has to be running and to have announced itself
    // before the first one is sent.
    ASSERT_TRUE(FramesUntil(dlg, "initFlashInstance"));
    MSG enter{dlg.m_flash.m_hWnd, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    MSG esc{dlg.m_flash.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    // TRUE means the key was used up before the dialog's own handling, where Enter and Escape
    // would stand for OK and Cancel and end the modal loop.
    EXPECT_TRUE(CWnd::WalkPreTranslateTree(dlg.m_hWnd, &enter));
    EXPECT_TRUE(CWnd::WalkPreTranslateTree(dlg.m_hWnd, &esc));
    EXPECT_FALSE(dlg.m_bFullScreen);
    // Ctrl+Enter: the movie toggles and calls back, which switches the window.
    movra::win::SetKeyDown(VK_CONTROL, true);
    EXPECT_TRUE(CWnd::WalkPreTranslateTree(dlg.m_hWnd, &enter));
    // The key state is not part of the message, so Ctrl has to be let go again before Escape is
    // tried.
    movra::win::SetKeyDown(VK_CONTROL, false);
    EXPECT_TRUE(dlg.m_bFullScreen);
    EXPECT_TRUE(CWnd::WalkPreTranslateTree(dlg.m_hWnd, &esc));
    EXPECT_FALSE(dlg.m_bFullScreen);
    ::SendMessageW(dlg.m_hWnd, WM_COMMAND, ID_VIEW_FULLSCREEN, 0);
    EXPECT_TRUE(dlg.m_bFullScreen);
    // Still true only while nothing has asked the modal loop to end.
    EXPECT_TRUE(dlg.ContinueModal());
    // Without an XML DOM the command does nothing and the program goes on.
    movra::com::SetCreateFailure(CLSID_DOMDocument60, E_FAIL);
    // Both versions of the DOM class have to fail, or one could serve in place of the other.
    movra::com::SetCreateFailure(CLSID_DOMDocument30, E_FAIL);
    dlg.OnToggleFullScreen();
    dlg.OnFlashCall(Invoke(u"ToggleFullScreenMode"));
    movra::com::ClearCreateFailures();
    EXPECT_TRUE(dlg.m_bFullScreen);
    EXPECT_TRUE(driver_.boxes.empty());
  });
}

TEST_F(PlayerWindow, AlwaysOnTopCarriesItsCheckMark) {
  Run([&](CTesvoPlayerDlg& dlg) {
    HMENU view = ::GetSubMenu(::GetMenu(dlg.m_hWnd), 1);
    for (bool on : {true, false}) {
      ::SendMessageW(dlg.m_hWnd, WM_COMMAND, ID_VIEW_TOPMOST, 0);
      EXPECT_EQ((dlg.GetExStyle() & WS_EX_TOPMOST) != 0, on);
      ::SendMessageW(dlg.m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), MAKELPARAM(1, 0));
      // The check mark is brought up to date when the menu is about to open, so the state is read
      // after WM_INITMENUPOPUP and not straight after the command.
      EXPECT_EQ((::GetMenuState(view, ID_VIEW_TOPMOST, MF_BYCOMMAND) & MF_CHECKED) != 0, on);
      EXPECT_EQ(::GetMenuState(view, ID_VIEW_FULLSCREEN, MF_BYCOMMAND) & MF_CHECKED, 0u);
    }
  });
}

TEST_F(PlayerWindow, AMinimisedWindowPaintsItsIconCentred) {
  Run([&](CTesvoPlayerDlg& dlg) {
    dlg.ShowWindow(SW_MINIMIZE);
    ASSERT_TRUE(dlg.IsIconic());
    // Drops the lines written so far, so that the icon line found below comes from this paint.
    NewTrace();
    dlg.SendMessage(WM_PAINT);
    RECT client;
    dlg.GetClientRect(&client);
    // The icon is 32 pixels each way and the added 1 rounds an odd gap up: a client width of 160
    // gives 64, and 161 gives 65.
    const int x = (client.right - 32 + 1) / 2, y = (client.bottom - 32 + 1) / 2;
    EXPECT_TRUE(Has(NewTrace(), "icon " + std::to_string(x) + " " + std::to_string(y)));
    EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessage(WM_QUERYDRAGICON)), dlg.m_hIcon);
    EXPECT_NE(dlg.m_hIcon, nullptr);
  });
}

TEST_F(PlayerWindow, ResizingKeepsTheControlFillingTheClientArea) {
  Run([&](CTesvoPlayerDlg& dlg) {
    for (int w : {300, 900}) {
      ::MoveWindow(dlg.m_hWnd, 10, 10, w, w / 2, TRUE);
      RECT client, control;
      ::GetClientRect(dlg.m_hWnd, &client);
      ::GetWindowRect(dlg.m_flash.m_hWnd, &control);
      EXPECT_EQ(control.left, 0);
      EXPECT_EQ(control.right - control.left, client.right);
      EXPECT_EQ(control.bottom - control.top, client.bottom);
      // The movie's stage has to follow as well as the control's window, or the picture would keep
      // its old width.
      EXPECT_EQ(movra::control::ControlRuntime(dlg.m_flash.m_hWnd)->stage().displayWidth(), client.right);
    }
  });
}

TEST_F(PlayerWindow, FilesThatCannotBePlayedAreReportedOrIgnored) {
  movra::test::TempDir dir;
  movra::test::WriteFile(dir.File("notes.flv"), "this is not a video");
  std::string deep = dir.path();
  // Each step adds 61 characters, so a start of 20 ends at 325. Directories are made one level at
  // a time since create_directory needs its parent to exist, and 60 letters keep each name within
  // the limit for a single one.
  while (deep.size() < 300) {
    deep += "/" + std::string(60, 'd');
    std::filesystem::create_directory(deep);
  }
  movra::test::WriteFile(deep + "/clip.flv", movra::test::ReadFile(movra::test::Fixture("h264_aac.flv")));
  Run([&](CTesvoPlayerDlg& dlg) {
    ASSERT_TRUE(FramesUntil(dlg, "initFlashInstance"));
    theApp.m_bFilePending = true;
    // A path longer than 260 characters plays like any other.
    const struct {
      std::string path;
      // A running total, not a count per case: the missing file adds none, the text file adds one,
      // and the playable clip leaves it at 1.
      std::size_t boxes;
      bool plays;
    } cases[] = {{dir.File("missing.flv"), 0, false}, {dir.File("notes.flv"), 1, false}, {deep + "/clip.flv", 1, true}};
    for (const auto& [path, boxes, plays] : cases) {
      dlg.m_strFile = ToUtf16(path);
      NewTrace();
      dlg.OnFlashCall(Invoke(u"initFlashInstance"));
      // The box is raised from a posted message and not within the request, so the queue is
      // emptied before boxes are counted.
      MSG m;
      while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
      EXPECT_EQ(driver_.boxes.size(), boxes) << path;
      EXPECT_EQ(Has(NewTrace(), "callfunction"), plays) << path;
    }
    for (const auto& b : driver_.boxes) EXPECT_EQ(b, u"无法播放此flv文件");
    EXPECT_EQ(driver_.last_caption, u"MovraPlayer");  // the title string, not the test's file name
    EXPECT_TRUE(::IsWindow(dlg.m_hWnd));
  });
}

// The box for a file that cannot be played comes once the movie's request
// has returned and the movie has laid itself out for the window (its
// control bar sits at the foot of the stage), so it stands over the idle
// look.
TEST_F(PlayerWindow, TheUnplayableFileBoxComesOverALaidOutMovie) {
  movra::test::TempDir dir;
  movra::test::WriteFile(dir.File("notes.flv"), "this is not a video");
  Run([&](CTesvoPlayerDlg& dlg) {
    dlg.m_strFile = ToUtf16(dir.File("notes.flv"));
    theApp.m_bFilePending = true;
    // The two start values differ on purpose: if the hook never runs, or finds no runtime, the
    // comparison at the end fails instead of passing on equal defaults.
    double bar_at = -1, foot = -2;
    driver_.on_box = [&] {
      movra::rt::Runtime* rt = movra::control::ControlRuntime(dlg.m_flash.m_hWnd);
      const auto bar = rt ? rt->root()->child(u"bar_mc") : nullptr;
      bar_at = bar ? bar->y() : -1;
      // The bar's top belongs 40 units above the foot, so a stage 400 high puts it at 360.
      if (rt) foot = rt->stage().displayHeight() - 40;
    };
    dlg.LoadPlayerMovie();
    ASSERT_TRUE(FramesUntil(dlg, "messagebox"));
    // The hook refers to locals of this body, so it is taken away before they go out of scope.
    driver_.on_box = nullptr;
    EXPECT_EQ(bar_at, foot);
    EXPECT_EQ(driver_.boxes, std::vector<std::u16string>{u"无法播放此flv文件"});
  });
  theApp.m_bFilePending = false;
}

TEST_F(PlayerWindow, TheTemporaryMovieFileGoesWithTheWindow) {
  const std::string movie = ToUtf8(theApp.m_strMovieFile);
  Run([&](CTesvoPlayerDlg& dlg) {
    EXPECT_NE(dlg.m_hMovieFileLock, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(std::filesystem::exists(movie));
    // Later loads read the file the window holds open.
    dlg.LoadPlayerMovie();
    EXPECT_NE(movra::control::ControlRuntime(dlg.m_flash.m_hWnd), nullptr);
  });
  // Checked before TearDown, which removes the file in any case and would hide a window that left
  // it behind.
  EXPECT_FALSE(std::filesystem::exists(movie));
}

// Each load's runtime gets the backends the executable set; the desktop
// opener when none is given.
TEST_F(PlayerWindow, EachLoadGetsTheRuntimeBackends) {
  struct NoHttp : movra::rt::HttpClient {
    void get(const std::string&, std::function<void(movra::rt::HttpReply)> done) override { done({}); }
  } http;
  struct NoPictures : movra::rt::PictureDecoder {
    movra::rt::PicturePtr decode(const std::string&) override { return nullptr; }
  } pictures;
  // A runtime takes its backends when a movie is loaded, so they are set before the dialog is
  // created.
  movra::control::SetRuntimeBackends(&http, nullptr, &pictures);
  Run([&](CTesvoPlayerDlg& dlg) {
    dlg.LoadPlayerMovie();
    const movra::rt::Services& s = movra::control::ControlRuntime(dlg.m_flash.m_hWnd)->services();
    EXPECT_EQ(s.http, &http);
    EXPECT_EQ(s.pictures, &pictures);
    EXPECT_NE(dynamic_cast<movra::rt::DesktopOpener*>(s.opener), nullptr);
  });
  // The backends are locals of this test and later loads would still point to them, so they are
  // withdrawn here.
  movra::control::SetRuntimeBackends(nullptr, nullptr, nullptr);
}

TEST_F(PlayerWindow, AMovieThatCannotBeLoadedEndsTheProgramWithCode1) {
  Run([&](CTesvoPlayerDlg& dlg) {
    const std::u16string movie = theApp.m_strMovieFile;
    // The statement runs in a child process, so the exit ends that child and not the test program.
    // The expected text is looked for in the child's error output, where the driver writes each
    // box.
    EXPECT_EXIT(
        {
          theApp.m_strMovieFile = u"/nonexistent/movie.mvm";
          dlg.LoadPlayerMovie();
        },
        ::testing::ExitedWithCode(1), "box: 出现未知的错误，重新安装");
    theApp.m_strMovieFile = movie;
  });
}

}  // namespace
