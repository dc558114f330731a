// The player control's window, headless: pointer messages reach the movie at
// the control's client pixels, and each change of the pointer's look the
// movie asks for goes to the cursor sink (the window driver shows it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/afx/afxdisp.h"
#include "platform/control/flash_control.h"
#include "platform/control/shockwaveflash.h"
#include "platform/runtime/movie_file.h"
#include "platform/runtime/movie_source.h"
#include "platform/runtime/runtime.h"
#include "platform/text/utf.h"
#include "platform/win/ui.h"
#include "platform/win/window.h"
#include "tests/runtime/pointer_movie.h"
#include "tests/support/test_support.h"

namespace {

using movra::rt::Cursor;

LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

class ControlPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    std::string error;
    auto movie = movra::rt::CompileMovieSource(movra::test::kPointerMovie, &error);
    ASSERT_TRUE(movie) << error;
    movra::test::WriteFile(dir_.File("pointer.mvm"), movra::rt::WriteMovie(*movie));
    movra::control::RegisterControlClass();
    movra::control::SetCursorSink([this](HWND h, Cursor c) { shown_.emplace_back(h, c); });
    control_ = ::CreateWindowExW(0, movra::control::ControlWindowClass(), u"", WS_POPUP, 0, 0, 480, 360, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(control_, nullptr);
    AfxInvokeControl(control_, DISPID_LOADMOVIE, DISPATCH_METHOD,
                     {LONG{0}, movra::text::ToUtf16(dir_.File("pointer.mvm"))});
    rt_ = movra::control::ControlRuntime(control_);
    ASSERT_NE(rt_, nullptr);
    rt_->stage().setScaleMode(u"noScale");
    rt_->stage().setAlign(u"TL");
    auto btn = rt_->root()->clip(u"btn");
    for (auto ev : {u"onPress", u"onRelease", u"onRollOut"}) {
      std::u16string name(ev);
      btn->on(name, [this, name] { events_.emplace_back(name.begin() + 2, name.end()); });
    }
  }
  void TearDown() override {
    movra::control::SetCursorSink(nullptr);
    if (control_) ::DestroyWindow(control_);
  }
  // The looks sent to the sink since the last call.
  std::vector<Cursor> Shown() {
    std::vector<Cursor> out;
    for (auto& [h, c] : shown_) {
      EXPECT_EQ(h, control_);
      out.push_back(c);
    }
    shown_.clear();
    return out;
  }

  movra::test::TempDir dir_;
  HWND control_ = nullptr;
  movra::rt::Runtime* rt_ = nullptr;
  std::vector<std::pair<HWND, Cursor>> shown_;
  std::vector<std::string> events_;
};

TEST_F(ControlPointer, ClicksReachTheButtonUnderThePointer) {
  ::SendMessageW(control_, WM_MOUSEMOVE, 0, At(25, 30));
  EXPECT_EQ(rt_->root()->xmouse(), 25);
  // A double click arrives as a second press and release.
  for (int i = 0; i < 2; ++i) {
    ::SendMessageW(control_, WM_LBUTTONDOWN, 1, At(25, 30));
    ::SendMessageW(control_, WM_LBUTTONUP, 0, At(25, 30));
  }
  ::SendMessageW(control_, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"Press", "Release", "Press", "Release", "RollOut"}));
  // Dragged off the control's top left: the coordinates stay signed.
  ::SendMessageW(control_, WM_LBUTTONDOWN, 1, At(25, 30));
  ::SendMessageW(control_, WM_MOUSEMOVE, 1, At(-20, -4));
  EXPECT_EQ(rt_->root()->xmouse(), -20);
  EXPECT_EQ(rt_->root()->ymouse(), -4);
}

TEST_F(ControlPointer, TheSinkGetsEachChangeOfLook) {
  ::SendMessageW(control_, WM_MOUSEMOVE, 0, At(25, 30));  // the button
  ::SendMessageW(control_, WM_MOUSEMOVE, 0, At(30, 30));
  ::SendMessageW(control_, WM_MOUSEMOVE, 0, At(120, 30));  // the plain clip
  EXPECT_EQ(Shown(), (std::vector<Cursor>{Cursor::kHand, Cursor::kArrow}));
  ::SendMessageW(control_, WM_MOUSEMOVE, 0, At(25, 30));
  ::SendMessageW(control_, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(Shown(), (std::vector<Cursor>{Cursor::kHand, Cursor::kArrow}));
  // Mouse.hide from the movie's code is shown after the next frame.
  rt_->mouse().hide();
  ::SendMessageW(control_, WM_TIMER, 1, 0);
  EXPECT_EQ(Shown(), (std::vector<Cursor>{Cursor::kHidden}));
  rt_->mouse().show();
  ::SendMessageW(control_, WM_MOUSEMOVE, 0, At(25, 30));
  EXPECT_EQ(Shown(), (std::vector<Cursor>{Cursor::kHand}));
}

}  // namespace
