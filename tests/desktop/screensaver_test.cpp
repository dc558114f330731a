// The screen kept awake while a video plays, end to end: the real player on
// a private session bus started by the test, with a stand-in screensaver
// service recording Inhibit and UnInhibit; without the service, the X
// screensaver's suspend under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/desktop/session.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using movra::test::Bus;
using movra::test::Player;
using movra::test::WaitFor;

constexpr int kStartMs = 30000;

TEST(ScreenSaver, HeldWhilePlayingGivenBackAtTheEndAndAtExit) {
  Bus bus;
  ASSERT_FALSE(bus.address.empty());
  movra::test::TempDir dir;
  const std::string log = dir.File("saver.txt");
  const pid_t saver = movra::test::Spawn({MOVRA_FAKE_SCREENSAVER}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}}, log);
  ASSERT_TRUE(WaitFor(log, "ready"));
  const std::string clip = movra::test::Fixture("h264_aac.flv");  // 3 s
  {
    Player p(dir, bus.address, {clip});
    // A start can take seconds on a loaded machine under the sanitizers.
    ASSERT_TRUE(WaitFor(log, "inhibit MovraPlayer 正在播放视频 -> 101", 1, kStartMs))
        << movra::test::ReadFile(log) << movra::test::ReadFile(p.trace());
    ASSERT_TRUE(WaitFor(p.trace(), "screensaver inhibit 101"));
    // Played to its end: given back.
    ASSERT_TRUE(WaitFor(log, "uninhibit 101")) << movra::test::ReadFile(log);
    EXPECT_EQ(p.Close(), 0);
  }
  {
    fs::remove(dir.File("trace.txt"));
    Player p(dir, bus.address, {movra::test::Fixture("tone_10s.flv")});
    ASSERT_TRUE(WaitFor(log, "-> 102", 1, kStartMs)) << movra::test::ReadFile(log) << movra::test::ReadFile(p.trace());
    EXPECT_EQ(p.Close(), 0);  // closed while playing
    EXPECT_TRUE(WaitFor(log, "uninhibit 102", 1, 2000)) << movra::test::ReadFile(log);
  }
  {
    // Killed while playing: the bus sees the connection go; nothing is left to give back.
    fs::remove(dir.File("trace.txt"));
    Player p(dir, bus.address, {movra::test::Fixture("tone_10s.flv")});
    ASSERT_TRUE(WaitFor(log, "-> 103", 1, kStartMs)) << movra::test::ReadFile(log) << movra::test::ReadFile(p.trace());
    ::kill(p.pid_, SIGKILL);
    movra::test::WaitExit(p.pid_, 8000);
    p.pid_ = 0;
  }
  ::kill(saver, SIGTERM);
  movra::test::WaitExit(saver, 8000);
}

// No screensaver service on the bus: the X server's screensaver is
// suspended instead, and resumed at the end; the player says nothing.
TEST(ScreenSaver, WithoutTheServiceTheXScreensaverIsSuspended) {
  Bus bus;
  movra::test::XServer x;
  ASSERT_TRUE(movra::test::StartXServer(x, "1024x768x24"));
  movra::test::TempDir dir;
  {
    Player p(dir, bus.address, {movra::test::Fixture("h264_aac.flv")}, {{"DISPLAY", x.display}});
    ASSERT_TRUE(WaitFor(p.trace(), "screensaver x-suspend")) << movra::test::ReadFile(p.trace());
    ASSERT_TRUE(WaitFor(p.trace(), "screensaver x-resume")) << movra::test::ReadFile(p.trace());
    EXPECT_EQ(p.Close(), 0);
  }
  EXPECT_EQ(movra::test::ReadFile(dir.File("stderr.txt")), "");
  movra::test::StopXServer(x);
}

// No bus named at all: nothing is started, nothing is said.
TEST(ScreenSaver, NoBusNoService) {
  movra::test::TempDir dir;
  Player p(dir, "", {movra::test::Fixture("h264_aac.flv")});
  ASSERT_TRUE(WaitFor(p.trace(), "screensaver none")) << movra::test::ReadFile(p.trace());
  EXPECT_EQ(p.Close(), 0);
  EXPECT_EQ(movra::test::ReadFile(dir.File("stderr.txt")), "");
}

}  // namespace
