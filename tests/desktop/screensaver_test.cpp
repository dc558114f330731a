// The screen kept awake while a video plays, end to end: the real player on
// a private session bus started by the test, with a stand-in screensaver
// service recording Inhibit and UnInhibit; without the service, the X
// screensaver's suspend under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/test_support.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A session bus of the test's own, ended with it.
struct Bus {
  Bus() {
    const std::string out = movra::test::Run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const auto nl = out.find('\n');
    address = out.substr(0, nl);
    pid = std::atoi(out.c_str() + nl + 1);
  }
  ~Bus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  std::string address;
  pid_t pid = 0;
};

bool WaitFor(const std::string& file, const std::string& part, int count = 1, int ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    const std::string t = movra::test::ReadFile(file);
    int n = 0;
    for (auto at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
    if (n >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Player {
  Player(const movra::test::TempDir& dir, const std::string& bus, std::vector<std::string> args,
         std::map<std::string, std::string> extra = {})
      : dir_(dir.path()) {
    std::map<std::string, std::string> env = movra::test::PlayerFolders(dir_);
    env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["SDL_AUDIODRIVER"] = "dummy";
    // A sanitizer build's leak checker lists its suppressions on standard error.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env["LSAN_OPTIONS"] = (lsan && *lsan ? std::string(lsan) + ":" : std::string()) + "print_suppressions=0";
    for (auto& [k, v] : extra) env[k] = v;
    if (env.count("DISPLAY")) env.erase("QT_QPA_PLATFORM");
    args.insert(args.begin(), MOVRA_PLAYER_EXE);
    pid_ = movra::test::Spawn(args, env, dir_ + "/stderr.txt");
  }
  std::string trace() const { return dir_ + "/trace.txt"; }
  int Close() {
    std::ofstream(dir_ + "/input.txt", std::ios::app) << "close\n";
    const int rc = movra::test::WaitExit(pid_, 8000);
    pid_ = 0;
    return rc;
  }
  ~Player() {
    if (pid_ > 0) movra::test::WaitExit(pid_, 0);
  }
  std::string dir_;
  pid_t pid_ = 0;
};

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
    ASSERT_TRUE(WaitFor(log, "inhibit MovraPlayer 正在播放视频 -> 101")) << movra::test::ReadFile(log);
    ASSERT_TRUE(WaitFor(p.trace(), "screensaver inhibit 101"));
    // Played to its end: given back.
    ASSERT_TRUE(WaitFor(log, "uninhibit 101")) << movra::test::ReadFile(log);
    EXPECT_EQ(p.Close(), 0);
  }
  {
    fs::remove(dir.File("trace.txt"));
    Player p(dir, bus.address, {movra::test::Fixture("tone_10s.flv")});
    ASSERT_TRUE(WaitFor(log, "-> 102")) << movra::test::ReadFile(log);
    EXPECT_EQ(p.Close(), 0);  // closed while playing
    EXPECT_TRUE(WaitFor(log, "uninhibit 102", 1, 2000)) << movra::test::ReadFile(log);
  }
  {
    // Killed while playing: the bus sees the connection go; nothing is left to give back.
    fs::remove(dir.File("trace.txt"));
    Player p(dir, bus.address, {movra::test::Fixture("tone_10s.flv")});
    ASSERT_TRUE(WaitFor(log, "-> 103")) << movra::test::ReadFile(log);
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
