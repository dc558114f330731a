// The in-memory window system: classes, creation and destruction order,
// procedure swapping, sending across threads, the queue and its loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/window.h"
#include "platform/win/window_driver.h"
#include "tests/support/test_support.h"

namespace {

// Points into the running fixture and is null between tests, so a message that arrives outside a
// test is not recorded.
std::vector<std::string>* g_log = nullptr;

// Narrows each UTF-16 unit to one char, so window names in these tests must be ASCII and at most
// 63 characters long.
std::string Name(HWND h) {
  char16_t buf[64];
  const int n = GetWindowTextW(h, buf, 64);
  return std::string(buf, buf + n);
}

// Logs the title with each step of a window's life, which needs the text to be there already at
// WM_CREATE and still at WM_NCDESTROY. Everything goes on to the default procedure.
LRESULT LoggingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_log && (m == WM_CREATE || m == WM_DESTROY || m == WM_NCDESTROY)) {
    const char* what = m == WM_CREATE ? "create " : m == WM_DESTROY ? "destroy " : "ncdestroy ";
    g_log->push_back(what + Name(h));
  }
  return DefWindowProcW(h, m, w, l);
}

// Answers WM_GETMINMAXINFO: notes the desktop's defaults and, when set,
// puts its own limits in their place.
struct Limits {
  int asked = 0;
  // Copied before the answer overwrites the structure, so it shows what the window system proposed
  // at the latest question.
  MINMAXINFO defaults{};
  std::optional<MINMAXINFO> answer;
};
Limits* g_limits = nullptr;

LRESULT LimitsProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_GETMINMAXINFO && g_limits) {
    auto* info = reinterpret_cast<MINMAXINFO*>(l);
    ++g_limits->asked;
    g_limits->defaults = *info;
    if (g_limits->answer) *info = *g_limits->answer;
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// Sets up two window classes and the targets their procedures record into. The procedures are
// plain functions without a context, hence the global pointers to the fixture's members.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    WNDCLASSW wc{};
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = u"movra.test.logging";
    // The result is not checked: classes last as long as the process, so when tests share one,
    // later registrations find the name taken.
    RegisterClassW(&wc);
    wc.lpfnWndProc = LimitsProc;
    wc.lpszClassName = u"movra.test.limits";
    RegisterClassW(&wc);
    g_log = &log_;
    g_limits = &limits_;
  }
  // The members die with the fixture, so the procedures must lose their pointers first.
  void TearDown() override {
    g_log = nullptr;
    g_limits = nullptr;
  }
  HWND MakeLimited(DWORD style = WS_POPUP) {
    return CreateWindowExW(0, u"movra.test.limits", u"l", style, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  Limits limits_;
  HWND Make(const char16_t* name, HWND parent = nullptr) {
    return CreateWindowExW(0, u"movra.test.logging", name, parent ? WS_CHILD : WS_POPUP, 0, 0, 10,
                           10, parent, nullptr, nullptr, nullptr);
  }
  movra::test::TempDir dir_;
  std::vector<std::string> log_;
};

TEST_F(Window, DialogClassCopiedUnderAnotherName) {
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"#32770", &wc));
  // The copy is only useful to a program when the real dialog procedure and its extra bytes come
  // along, so both are checked before renaming.
  EXPECT_EQ(wc.lpfnWndProc, &DefDlgProcW);
  EXPECT_GE(wc.cbWndExtra, DLGWINDOWEXTRA);
  wc.lpszClassName = u"{copy-of-dialog}";
  ASSERT_NE(RegisterClassW(&wc), 0);
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  HWND h = CreateWindowExW(0, u"{copy-of-dialog}", u"x", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  char16_t name[512];
  // The length leaves out the closing 0: 14 characters and two braces make 16.
  ASSERT_EQ(GetClassNameW(h, name, 512), 16);
  EXPECT_EQ(std::u16string(name), u"{copy-of-dialog}");
  ASSERT_EQ(GetClassNameW(h, name, 5), 4);  // truncated, zero-terminated
  EXPECT_EQ(std::u16string(name), u"{cop");
  EXPECT_EQ(GetWindowLongW(h, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&DefDlgProcW));
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(CreateWindowExW(0, u"no such class", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// WM_DESTROY travels from the parent down, WM_NCDESTROY from the deepest child up, so a parent can
// still reach its children while it handles WM_DESTROY.
TEST_F(Window, DestructionOrderEndsWithParentsNcDestroy) {
  HWND parent = Make(u"parent");
  HWND child = Make(u"child", parent);
  Make(u"grandchild", child);
  ASSERT_TRUE(DestroyWindow(parent));
  const std::vector<std::string> want = {
      "create parent",     "create child",  "create grandchild",    "destroy parent",
      "destroy child",     "destroy grandchild", "ncdestroy grandchild", "ncdestroy child",
      "ncdestroy parent"};
  EXPECT_EQ(log_, want);
  EXPECT_FALSE(IsWindow(child));
}

LRESULT Doubler(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return 2 * static_cast<LRESULT>(w);
  return DefWindowProcW(h, m, w, l);
}

// The procedure that AddOne hands on to. It is set only after the swap, so no message may reach
// the window between the two steps.
WNDPROC g_previous = nullptr;
// Subclasses in the usual way: it lets the earlier procedure answer, then changes the result. With
// Doubler behind it, 20 becomes 40 and then 41.
LRESULT AddOne(HWND h, UINT m, WPARAM w, LPARAM l) {
  const LRESULT r = CallWindowProcW(g_previous, h, m, w, l);
  return m == WM_USER ? r + 1 : r;
}

TEST_F(Window, SetWindowLongSwapsTheProcedure) {
  HWND h = Make(u"w");
  SetWindowLongW(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Doubler));
  EXPECT_EQ(SendMessageW(h, WM_USER, 20, 0), 40);
  g_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongW(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&AddOne)));
  EXPECT_EQ(g_previous, &Doubler);
  EXPECT_EQ(SendMessageW(h, WM_USER, 20, 0), 41);
  // A value that is no window's handle must give 0 and an error rather than being followed as a
  // pointer.
  EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(0x12340), WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(h);
}

// The thread that last handled WM_USER; a default id means none did. Atomic because tests may
// touch it from more than one thread.
std::atomic<std::thread::id> g_ran_on;
// Gives each kind of message a result of its own: 7 for WM_USER, a sum for WM_COPYDATA that proves
// the structure arrived, and quit code 5 for WM_CLOSE.
LRESULT RecordThread(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) {
    g_ran_on = std::this_thread::get_id();
    return 7;
  }
  if (m == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
    return static_cast<LRESULT>(cds->dwData + cds->cbData);
  }
  if (m == WM_CLOSE) {
    PostQuitMessage(5);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

TEST_F(Window, SendFromAnotherThreadRunsOnTheOwnerInsideItsLoop) {
  HWND h = Make(u"w");
  SetWindowLongW(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordThread));
  LRESULT sent = 0, copied = 0;
  // Each send blocks until the owner's loop has run it, so the close is posted only after both
  // results are in.
  std::thread sender([&] {
    sent = SendMessageW(h, WM_USER, 0, 0);
    char data[3] = {1, 2, 3};
    COPYDATASTRUCT cds{100, 3, data};
    copied = SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    PostMessageW(h, WM_CLOSE, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  // Joining before the loop would deadlock, as the sender waits for this thread. Joining before
  // the checks makes its results visible here.
  sender.join();
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(sent, 7);
  // 100 from dwData and 3 from cbData.
  EXPECT_EQ(copied, 103);
  EXPECT_EQ(g_ran_on.load(), std::this_thread::get_id());
  DestroyWindow(h);
}

TEST_F(Window, SendTimeoutToAThreadThatDoesNotPump) {
  HWND h = Make(u"w");
  SetWindowLongW(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordThread));
  // Starts at a value that is not 0, so the check shows that a timed-out call clears it.
  DWORD_PTR result = 99;
  LRESULT ok = 1;
  DWORD error = 0;
  std::int64_t elapsed = 0;
  std::thread sender([&] {
    const auto t0 = std::chrono::steady_clock::now();
    ok = SendMessageTimeoutW(h, WM_USER, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 200, &result);
    // Read on the sending thread, since the last error belongs to the thread that made the call.
    error = GetLastError();
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0).count();
  });
  // The window's owner sits in this join and does not look at its queue, which is what lets the
  // call time out.
  sender.join();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(error, ERROR_TIMEOUT);
  // Ten milliseconds of slack for clock and timer rounding. The owner looked recently enough not
  // to count as hung, so SMTO_ABORTIFHUNG must not cut the wait short.
  EXPECT_GE(elapsed, 190);
  // The dropped call does not run later.
  g_ran_on = std::thread::id();
  MSG msg;
  // Looking at the queue is when calls from other threads get to run, so a call still pending
  // would show up here.
  PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(g_ran_on.load(), std::thread::id());
  DestroyWindow(h);
}

TEST_F(Window, AbortIfHungGivesUpAtOnceOnAThreadThatStoppedLooking) {
  std::atomic<HWND> h{nullptr};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    // Created on this thread to make it the owner. The main thread spins until the handle is set,
    // so the atomic also hands the window over.
    h = Make(u"busy");
    // Busy for longer than the hung threshold (5 s) without looking at the queue.
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    DestroyWindow(h);
  });
  while (!h) std::this_thread::yield();
  // Just past the five seconds, so the owner already counts as hung when the call is made.
  std::this_thread::sleep_for(std::chrono::milliseconds(5300));
  DWORD_PTR result = 7;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SendMessageTimeoutW(h, WM_USER, 0, 0, SMTO_ABORTIFHUNG, 3000, &result), 0);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - t0).count();
  // Far below the 3000 ms allowed: the call must end because of the hung check, not by running out
  // of time.
  EXPECT_LT(waited, 1000);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // Released only after the call, so the owner stays silent throughout and then destroys its own
  // window.
  release = true;
  owner.join();
}

// A toolkit loop waits on the queue's descriptor; a look at the queue from
// inside that loop (a timer's callback peeking for a pending tick) must not
// leave a message there with the descriptor quiet, or the wait never ends.
TEST_F(Window, ALookThatLeavesAMessageKeepsTheDescriptorReadable) {
  HWND h = Make(u"w");
  const int fd = movra::win::MessageQueueDescriptor();
  pollfd p{fd, POLLIN, 0};
  MSG msg;
  PostMessageW(h, WM_USER + 7, 1, 0);
  // The dangerous look: it finds the message, may quiet the descriptor on the way, and leaves the
  // message queued.
  ASSERT_TRUE(PeekMessageW(&msg, h, WM_USER + 7, WM_USER + 7, PM_NOREMOVE));
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // nothing left, nothing to wake for
  DestroyWindow(h);
}

// Counts the waits of the thread's loops; waits as the headless driver does.
struct CountingDriver : movra::win::WindowDriver {
  std::atomic<int> waits{0};
  void Wait(int fd, int timeout_ms) override {
    ++waits;
    WindowDriver::Wait(fd, timeout_ms);
  }
};

std::vector<std::string>* g_ran = nullptr;
// Lets another thread watch progress without touching the vector, which belongs to the window's
// thread.
std::atomic<int> g_ran_count{0};
// Labels by number, not by route: WM_USER is written as sent and anything above it as posted.
// Tests must therefore send only WM_USER and post only higher numbers.
LRESULT RecordMessages(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m >= WM_USER && g_ran) {
    g_ran->push_back((m == WM_USER ? "sent " : "posted ") + std::to_string(m - WM_USER));
    ++g_ran_count;
    return 7;
  }
  return DefWindowProcW(h, m, w, l);
}

// A box's or dialog's loop runs every message of the thread, posted ones
// from this and other threads and calls sent from them, in order, until it
// is done; between them it rests in the driver's wait (a loop that woke for
// a message it left queued, or for a descriptor it left readable, would
// spin). A quit ends it and stays for the loop further out.
TEST_F(Window, AModalLoopRunsEveryMessageAndRestsWhileTheQueueIsEmpty) {
  CountingDriver driver;
  // The driver is a local object, so it has to be taken out again before the test returns.
  movra::win::SetWindowDriver(&driver);
  std::vector<std::string> ran;
  g_ran = &ran;
  HWND h = Make(u"w");
  SetWindowLongW(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordMessages));
  PostMessageW(h, WM_USER + 1, 0, 0);
  LRESULT sent = 0;
  // Cleared before the thread starts, as that thread takes the first count as proof that the loop
  // is running.
  g_ran_count = 0;
  std::thread other([&] {
    // A call sent before the loop first looks at the queue runs before what
    // was posted, as it should; sent once the loop runs, it comes in turn.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Holds the send back until "posted 1" has run, which makes the expected order certain. After
    // five seconds it goes on anyway, so the thread can still be joined.
    while (g_ran_count.load() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sent = SendMessageW(h, WM_USER, 0, 0);
    PostMessageW(h, WM_USER + 2, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loop has nothing to do meanwhile
    PostMessageW(h, WM_USER + 3, 0, 0);
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  EXPECT_TRUE(movra::win::RunModalLoop(
      [&] { return ran.size() == 4 || std::chrono::steady_clock::now() > give_up; }));
  other.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted 1", "sent 0", "posted 2", "posted 3"}));
  EXPECT_EQ(sent, 7);
  // Four messages need only a few waits, and two are spare. A loop that did not rest would pass
  // this number many times over in the 300 ms pause.
  EXPECT_LE(driver.waits.load(), 6);
  const int fd = movra::win::MessageQueueDescriptor();
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);

  PostQuitMessage(3);
  PostMessageW(h, WM_USER + 4, 0, 0);  // after the quit: runs before it, as in the message loop
  // The condition is never true, so only the quit can end this loop, and false is how the caller
  // learns of it.
  EXPECT_FALSE(movra::win::RunModalLoop([] { return false; }));
  EXPECT_EQ(ran.back(), "posted 4");
  MSG msg;
  // The quit and its code 3 must still be in the queue, or an outer message loop would keep
  // running.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  g_ran = nullptr;
  movra::win::SetWindowDriver(nullptr);
  DestroyWindow(h);
}

TEST_F(Window, PeekAndPostedOrder) {
  HWND h = Make(u"w");
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  PostMessageW(h, WM_USER + 1, 1, 0);
  PostMessageW(h, WM_USER + 2, 2, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  // The filter reaches past the older message and takes the newer one; the older keeps its place
  // and comes out next.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.hwnd, h);
  DestroyWindow(h);
}

TEST_F(Window, ShowFocusForeground) {
  HWND a = Make(u"a");
  HWND b = Make(u"b");
  // The result tells whether the window was visible before the call, not whether showing it
  // worked.
  EXPECT_FALSE(ShowWindow(a, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(a));
  ShowWindow(a, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(a));
  ShowWindow(a, SW_RESTORE);
  EXPECT_FALSE(IsIconic(a));
  EXPECT_TRUE(SetForegroundWindow(b));
  EXPECT_EQ(GetForegroundWindow(), b);
  SetFocus(a);
  // Returns the window that had the focus before, so this also proves that the call above took
  // effect.
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  DestroyWindow(b);
  // Destroying the window that is both focused and in front must clear both, or stale handles
  // would be returned.
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  DestroyWindow(a);
}

std::vector<std::string>* g_sizes = nullptr;
// Both messages pack two 16-bit halves into l: width and height, or x and y. They are read here as
// unsigned, so the test keeps to positions that are not negative.
LRESULT SizeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_sizes && (m == WM_SIZE || m == WM_MOVE)) {
    g_sizes->push_back((m == WM_SIZE ? "size " : "move ") + std::to_string(LOWORD(l)) + " " +
                       std::to_string(HIWORD(l)));
  }
  return DefWindowProcW(h, m, w, l);
}

// A window learns its size at its first show (a dialog's children exist by
// then and its WM_SIZE handler fits them), once; later only when it changes.
TEST_F(Window, TheFirstShowReportsTheSizeOnce) {
  std::vector<std::string> sizes;
  g_sizes = &sizes;
  WNDCLASSW wc{};
  wc.lpfnWndProc = SizeProc;
  wc.lpszClassName = u"movra.test.sizes";
  RegisterClassW(&wc);
  HWND a = CreateWindowExW(0, u"movra.test.sizes", u"a", WS_POPUP, 5, 6, 30, 20, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(sizes.empty());
  ShowWindow(a, SW_SHOW);
  // The size comes before the position, and neither was sent at creation.
  EXPECT_EQ(sizes, (std::vector<std::string>{"size 30 20", "move 5 6"}));
  ShowWindow(a, SW_HIDE);
  ShowWindow(a, SW_SHOW);
  MoveWindow(a, 5, 6, 30, 20, TRUE);
  // Hiding, showing again and moving to the same rectangle add nothing to the first two entries.
  EXPECT_EQ(sizes.size(), 2u);
  MoveWindow(a, 5, 6, 40, 20, TRUE);
  EXPECT_EQ(sizes.back(), "size 40 20");
  // Sized before its first show: nothing more to tell.
  sizes.clear();
  HWND b = CreateWindowExW(0, u"movra.test.sizes", u"b", WS_POPUP, 0, 0, 30, 20, nullptr, nullptr, nullptr, nullptr);
  MoveWindow(b, 0, 0, 50, 20, TRUE);
  ShowWindow(b, SW_SHOW);
  // The resize of the hidden window is reported at once, so the show that follows has no news. No
  // move appears, as the position never changed.
  EXPECT_EQ(sizes, (std::vector<std::string>{"size 50 20"}));
  g_sizes = nullptr;
  DestroyWindow(b);
  DestroyWindow(a);
}

// The headless screen is 1920 x 1080 and the frame 4 pixels wide.
TEST_F(Window, SizingAsksTheWindowForItsLimits) {
  HWND h = MakeLimited();
  // Creating the window may have asked already, so counting starts here.
  limits_.asked = 0;
  MoveWindow(h, 0, 0, 5000, 50, TRUE);  // the desktop's own limit: the screen and its frame
  EXPECT_EQ(limits_.asked, 1);
  // 1920 plus a frame of 4 on both sides is 1928, and likewise 1080 + 8 = 1088. The position of -4
  // puts that frame just outside the screen.
  EXPECT_EQ(limits_.defaults.ptMaxTrackSize.x, 1928);
  EXPECT_EQ(limits_.defaults.ptMaxTrackSize.y, 1088);
  EXPECT_EQ(limits_.defaults.ptMaxSize.x, 1928);
  EXPECT_EQ(limits_.defaults.ptMaxPosition.y, -4);
  RECT r{};
  GetWindowRect(h, &r);
  EXPECT_EQ(r.right - r.left, 1928);
  EXPECT_EQ(r.bottom - r.top, 50);

  MINMAXINFO answer = limits_.defaults;
  answer.ptMinTrackSize = POINT{100, 80};
  answer.ptMaxTrackSize = POINT{3000, 2000};
  // Differs from the tracking limit on purpose, so that the maximised size can be told from the
  // largest size a resize may reach.
  answer.ptMaxSize = POINT{900, 700};
  answer.ptMaxPosition = POINT{10, 20};
  limits_.answer = answer;
  struct Case {
    int width, height, want_width, want_height;
  } cases[] = {{2500, 1500, 2500, 1500}, {4000, 2500, 3000, 2000}, {50, 40, 100, 80}};
  for (const Case& c : cases) {
    SetWindowPos(h, nullptr, 5, 5, c.width, c.height, SWP_NOZORDER);
    GetWindowRect(h, &r);
    EXPECT_EQ(r.right - r.left, c.want_width) << c.width;
    EXPECT_EQ(r.bottom - r.top, c.want_height) << c.width;
  }
  const int asked = limits_.asked;
  SetWindowPos(h, nullptr, 50, 60, 0, 0, SWP_NOZORDER | SWP_NOSIZE);  // a move alone asks nothing
  EXPECT_EQ(limits_.asked, asked);

  // Maximised: at the answer's position and size, on the screen.
  ShowWindow(h, SW_MAXIMIZE);
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  // Left 10 plus width 900; the bottom is likewise 20 + 700 = 720.
  EXPECT_EQ(r.right, 910);
  EXPECT_EQ(r.bottom, 720);
  MINMAXINFO seen{};
  ASSERT_TRUE(movra::win::WindowMinMaxInfo(h, &seen));
  EXPECT_EQ(seen.ptMaxTrackSize.x, 3000);
  ShowWindow(h, SW_RESTORE);
  GetWindowRect(h, &r);
  // The restored rectangle combines the last move, to 50, with the last size, which had been
  // raised to a width of 100.
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.right - r.left, 100);

  // Children have no limits of their own.
  HWND child = CreateWindowExW(0, u"movra.test.limits", u"c", WS_CHILD, 0, 0, 10, 10, h, nullptr, nullptr, nullptr);
  limits_.asked = 0;
  MoveWindow(child, 0, 0, 5000, 5000, TRUE);
  EXPECT_EQ(limits_.asked, 0);
  GetWindowRect(child, &r);
  EXPECT_EQ(r.right, 5000);
  EXPECT_FALSE(movra::win::WindowMinMaxInfo(child, &seen));
  DestroyWindow(h);
}

TEST_F(Window, PlacementKeepsTheRestoredRectangle) {
  HWND h = MakeLimited();
  MINMAXINFO answer{};
  answer.ptMaxSize = POINT{1928, 1088};
  answer.ptMaxPosition = POINT{-4, -4};
  // Exactly the size of the rectangle placed below: 1928 + 8 wide and 1088 + 50 high. Anything
  // less would have it cut.
  answer.ptMaxTrackSize = POINT{1936, 1138};  // room for a placement larger than the screen
  limits_.answer = answer;
  MoveWindow(h, 10, 20, 300, 200, TRUE);
  ShowWindow(h, SW_MAXIMIZE);
  WINDOWPLACEMENT maximized{};
  ASSERT_TRUE(GetWindowPlacement(h, &maximized));
  EXPECT_EQ(maximized.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  // Still the rectangle from before maximising: 10 + 300 = 310.
  EXPECT_EQ(maximized.rcNormalPosition.right, 310);

  WINDOWPLACEMENT full = maximized;
  full.showCmd = SW_SHOWNORMAL;
  // Starts left of and above the screen, as a program does to push its frame and menu out of
  // sight; the position must be taken as given.
  full.rcNormalPosition = RECT{-8, -50, 1928, 1088};
  ASSERT_TRUE(SetWindowPlacement(h, &full));
  RECT r{};
  GetWindowRect(h, &r);
  EXPECT_FALSE(IsZoomed(h));
  EXPECT_EQ(r.left, -8);
  EXPECT_EQ(r.bottom, 1088);

  // Restores from the saved structure, so the large rectangle used in between must not survive as
  // the normal one.
  ASSERT_TRUE(SetWindowPlacement(h, &maximized));  // back to maximised, same restored rectangle
  EXPECT_TRUE(IsZoomed(h));
  ShowWindow(h, SW_RESTORE);
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 310);

  // The two flags make the zeros for position and size meaningless; only the topmost style may
  // change.
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  GetWindowRect(h, &r);
  EXPECT_EQ(r.right, 310);
  SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  DestroyWindow(h);
}

TEST_F(Window, RegisteredMessagesAgreeAcrossProcesses) {
  const UINT a = RegisterWindowMessageW(u"movra.test.first");
  ASSERT_GE(a, kFirstRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessageW(u"MOVRA.test.FIRST"), a);  // names ignore case
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Registers the new name first, the reverse of the parent's order. Numbers counted separately
    // in each process would then disagree, while shared ones match.
    const UINT ids[2] = {RegisterWindowMessageW(u"movra.test.second"),
                         RegisterWindowMessageW(u"movra.test.first")};
    _exit(write(pipefd[1], ids, sizeof ids) == sizeof ids ? 0 : 1);
  }
  UINT ids[2] = {0, 0};
  // Blocks until the child has written both numbers, so its registrations are done before the
  // parent asks for the second name.
  ASSERT_EQ(read(pipefd[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
  waitpid(child, nullptr, 0);
  EXPECT_EQ(ids[1], a);
  EXPECT_NE(ids[0], a);
  EXPECT_EQ(RegisterWindowMessageW(u"movra.test.second"), ids[0]);
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST_F(Window, EnumWindowsListsTopLevelOnly) {
  HWND top = Make(u"top");
  Make(u"kid", top);
  std::vector<HWND> seen;
  // The lambda has no captures, so that it converts to a plain function pointer; the vector
  // travels through p. Returning TRUE keeps the listing going.
  EnumWindows([](HWND h, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&seen));
  // Compares the whole list, so a top-level window that another test left behind in the same
  // process would fail here.
  EXPECT_EQ(seen, std::vector<HWND>{top});
  DestroyWindow(top);
}

}  // namespace
