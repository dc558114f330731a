// The subclassing chain and the hand-off receiver's path copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/instance/one_instance.h"
#include "host/instance/subclass_wnd.h"
#include "tests/support/test_support.h"

namespace {

// Checks how several hooks share one window: the last attached is called first, the original
// procedure last, and attaching, detaching, destroying the window and destroying a hook each leave
// the right links. SetUp gives each window test its own window. NamedHook and OriginalProc append
// to this shared list as a message passes them, so its order is the call order, and WM_USER
// returns 10 plus one for each NamedHook passed. A separate table drives ReadHandOffPath over
// buffers of exactly the announced size.
std::vector<std::string> g_seen;

LRESULT OriginalProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER || m == WM_NCDESTROY) g_seen.push_back(m == WM_USER ? "original" : "original ncdestroy");
  if (m == WM_USER) return 10;
  return DefWindowProcW(h, m, w, l);
}

class NamedHook : public CSubclassWnd {
 public:
  explicit NamedHook(std::string name) : name_(std::move(name)) {}
  LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
    if (m == WM_USER) g_seen.push_back(name_);
    if (m == WM_NCDESTROY) g_seen.push_back(name_ + " ncdestroy");
    // CallDefault reads the per-thread record the shared procedure filled in.
    return m == WM_USER ? CallDefault() + 1 : CSubclassWnd::WindowProc(m, w, l);
  }

 private:
  std::string name_;
};

class Subclass : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window is created, so code that looks up the runtime directory from here on
    // finds this test's temporary one.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    WNDCLASSW wc{};
    wc.lpfnWndProc = OriginalProc;
    wc.lpszClassName = u"movra.test.hooked";
    // The result is ignored: each test registers the same name with the same procedure, so a
    // repeat in one process needs no handling.
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"movra.test.hooked", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              nullptr, nullptr);
    g_seen.clear();
  }
  void TearDown() override {
    // The destroy test has already destroyed the window. Hooks local to a test body are gone by
    // now, so the window outlives them in the other tests.
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  CSubclassWnd* Head() { return CSubclassWndMap::GetHookMap().Lookup(window_); }

  movra::test::TempDir dir_;
  HWND window_ = nullptr;
};

TEST_F(Subclass, LastAttachedSeesFirstAndDetachingTheFirstKeepsTheOther) {
  NamedHook first("first"), second("second");
  first.AttachHook(window_);
  second.AttachHook(window_);
  EXPECT_EQ(Head(), &second);
  EXPECT_EQ(second.m_pNext, &first);
  // Both hooks must hold the real original, not the shared procedure that was already installed
  // when second attached; calling that as the old procedure would enter the chain again.
  EXPECT_EQ(second.m_pfnOldWndProc, &OriginalProc);
  EXPECT_EQ(first.m_pfnOldWndProc, &OriginalProc);
  EXPECT_EQ(GetWindowLongW(window_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&SharedHookProc));

  // 10 from the original, plus one from first and one from second.
  EXPECT_EQ(SendMessageW(window_, WM_USER, 0, 0), 12);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"second", "first", "original"}));

  g_seen.clear();
  // Attaching to null detaches and reports success. The cast picks the HWND overload, since a bare
  // nullptr would fit the CWnd* one too.
  EXPECT_TRUE(first.AttachHook(static_cast<HWND>(nullptr)));
  EXPECT_FALSE(first.IsHookAttached());
  EXPECT_EQ(first.m_pfnOldWndProc, nullptr);
  // Removing a hook from behind the head must mend the head's link; second then goes straight to
  // the original, giving 10 + 1 = 11.
  EXPECT_EQ(second.m_pNext, nullptr);
  EXPECT_EQ(SendMessageW(window_, WM_USER, 0, 0), 11);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"second", "original"}));

  second.AttachHook(static_cast<CWnd*>(nullptr));
  EXPECT_EQ(Head(), nullptr);
  // Only when the last hook leaves does the window get its own procedure back.
  EXPECT_EQ(GetWindowLongW(window_, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&OriginalProc));
}

TEST_F(Subclass, DetachingTheHeadHandsTheWindowToTheNext) {
  NamedHook first("first"), second("second"), third("third");
  first.AttachHook(window_);
  second.AttachHook(window_);
  third.AttachHook(window_);
  third.AttachHook(static_cast<HWND>(nullptr));
  second.AttachHook(static_cast<HWND>(nullptr));
  EXPECT_EQ(Head(), &first);
  EXPECT_EQ(SendMessageW(window_, WM_USER, 0, 0), 11);
  // Re-attaching an attached hook moves it to the head instead of looping the chain.
  first.AttachHook(window_);
  EXPECT_EQ(first.m_pNext, nullptr);
  EXPECT_EQ(SendMessageW(window_, WM_USER, 0, 0), 11);
}

TEST_F(Subclass, DestroyDetachesAllAndTheOriginalGetsNcDestroyLast) {
  // Held by pointer so that it can be destroyed inside the test, after the window has gone.
  auto first = std::make_unique<NamedHook>("first");
  NamedHook second("second");
  first->AttachHook(window_);
  second.AttachHook(window_);
  DestroyWindow(window_);
  EXPECT_FALSE(first->IsHookAttached());
  EXPECT_FALSE(second.IsHookAttached());
  EXPECT_EQ(CSubclassWndMap::GetHookMap().Lookup(window_), nullptr);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back(), "original ncdestroy");
  // Neither hook's name may appear: NamedHook logs WM_NCDESTROY, so an extra entry would mean a
  // hook was still attached when it came.
  EXPECT_EQ(g_seen, std::vector<std::string>{"original ncdestroy"});
  first.reset();  // a detached hook's destructor touches nothing
}

TEST_F(Subclass, DestructorDetaches) {
  {
    NamedHook scoped("scoped");
    scoped.AttachHook(window_);
  }
  EXPECT_EQ(Head(), nullptr);
  EXPECT_EQ(SendMessageW(window_, WM_USER, 0, 0), 10);
}

TEST(HandOffPath, NeverReadsPastCbDataNorOverflows) {
  struct Case {
    const char* what;
    std::u16string bytes;  // what lpData holds
    DWORD cb;              // cbData
    bool taken;
    std::u16string path;
  };
  // The longest path the system opens fits; one more character does not.
  const std::size_t most = kHandOffPathRoom - 1;
  const std::u16string longest(most, u'a'), too_long(most + 1, u'b');
  const DWORD longest_cb = DWORD(2 * (most + 1)), too_long_cb = DWORD(2 * (most + 2));
  const std::vector<Case> cases = {
      {"plain", std::u16string(u"/v/clip.flv\0", 12), 24, true, u"/v/clip.flv"},
      {"empty", std::u16string(1, u'\0'), 2, true, u""},
      {"no zero inside cbData", std::u16string(u"abc\0", 4), 6, false, u""},
      {"odd byte count", std::u16string(u"ab\0", 3), 5, false, u""},
      {"zero bytes", std::u16string(u"x\0", 2), 0, false, u""},
      {"longest", longest + u'\0', longest_cb, true, longest},
      {"one too long", too_long + u'\0', too_long_cb, false, u""},
      {"one too long without zero", too_long, longest_cb, false, u""},
      {"bytes after the zero", std::u16string(u"a\0zz", 4), 8, true, u"a"},
  };
  for (const Case& c : cases) {
    // Exactly cbData bytes, so a read past them is caught by the sanitizer.
    std::vector<unsigned char> data(c.cb);
    if (c.cb) std::memcpy(data.data(), c.bytes.data(), std::min<std::size_t>(c.cb, c.bytes.size() * 2));
    COPYDATASTRUCT cds{100, c.cb, c.cb ? data.data() : nullptr};
    std::vector<char16_t> out(kHandOffPathRoom, u'#');
    EXPECT_EQ(ReadHandOffPath(cds, out.data()), c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(std::u16string(out.data()), c.path) << c.what;
    }
  }
}

}  // namespace
