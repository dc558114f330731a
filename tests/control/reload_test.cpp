// Reloading the player control's movie: every load starts a new runtime, and
// one from the same bytes gets the movie already read, while a file whose
// bytes changed (even one of the same size) is read anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/afx/afxdisp.h"
#include "platform/control/flash_control.h"
#include "platform/control/shockwaveflash.h"
#include "platform/runtime/movie_file.h"
#include "platform/runtime/movie_source.h"
#include "platform/runtime/runtime.h"
#include "platform/text/utf.h"
#include "platform/win/window.h"
#include "tests/support/test_support.h"

namespace {

std::string Movie(const char* name) {
  std::string error;
  auto movie = movra::rt::CompileMovieSource(std::string("movie name=\"") + name +
                                                 "\" width=480 height=360 rate=25\nmain\n  frame 1\nend",
                                             &error);
  EXPECT_TRUE(movie) << error;
  return movie ? movra::rt::WriteMovie(*movie) : std::string();
}

TEST(ControlReload, TheSameBytesGiveTheMovieAlreadyReadAndOthersAreReadAnew) {
  movra::test::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  movra::control::RegisterControlClass();
  HWND control = ::CreateWindowExW(0, movra::control::ControlWindowClass(), u"", WS_POPUP, 0, 0, 480, 360, nullptr,
                                   nullptr, nullptr, nullptr);
  ASSERT_NE(control, nullptr);
  const std::string file = dir.File("player.mvm");
  const auto load = [&] {
    AfxInvokeControl(control, DISPID_LOADMOVIE, DISPATCH_METHOD, {LONG{0}, movra::text::ToUtf16(file)});
    movra::rt::Runtime* rt = movra::control::ControlRuntime(control);
    EXPECT_NE(rt, nullptr);
    return std::make_pair(rt, rt ? rt->movie() : nullptr);
  };
  const std::string one = Movie("one"), two = Movie("two");
  ASSERT_EQ(one.size(), two.size());
  movra::test::WriteFile(file, one);
  const auto [first_rt, first] = load();
  const auto [second_rt, second] = load();
  EXPECT_EQ(second, first);
  EXPECT_NE(second_rt->root(), nullptr);
  movra::test::WriteFile(file, two);
  const auto [third_rt, third] = load();
  ASSERT_NE(third, first);
  EXPECT_EQ(third->name, u"two");
  movra::test::WriteFile(file, one);
  EXPECT_EQ(load().second->name, u"one");
  // A damaged file is refused, as when it is read the first time.
  std::string damaged = one;
  damaged[damaged.size() - 1] ^= 0x40;
  movra::test::WriteFile(file, damaged);
  EXPECT_THROW(load(), COleDispatchException);
  ::DestroyWindow(control);
}

}  // namespace
