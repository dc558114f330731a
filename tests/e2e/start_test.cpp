// Start-up of the real executable under hostile conditions: window system
// platforms it cannot use, held connections and an unreachable player at the
// hand-off, temporary folders that are shared, full or read-only, and what
// dead players leave behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
using movra::test::ReadFile;
using movra::test::WaitExit;

// One X server serves the whole run: the first test that needs it starts it, an empty display
// means it is not started yet, and XCleanup stops it after the last test.
movra::test::XServer g_x;

// Gives the entry names in sorted order. A folder that cannot be opened gives an empty list, since
// the error goes into ec instead of being thrown.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// One line "movraplayer: ..." and nothing else.
void ExpectOneLine(const std::string& err) {
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(err.rfind("movraplayer: ", 0), 0u) << err;
}

// A private mount namespace for this thread, so tests can mount small or
// read-only folders (as root only).
bool OwnMounts() {
  // Worked out once and remembered, since unshare changes the calling thread for good. The checks
  // run in order: root first, then a new namespace, then marking every mount private, without
  // which later mounts could spread back to the system's own namespace. Processes started
  // afterwards from this thread see the same mounts.
  static const bool ok = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

class Start : public ::testing::Test {
 protected:
  Start() {
    fs::create_directories(Run());
    fs::permissions(Run(), fs::perms::owner_all);
    fs::create_directories(dir_.File("tmp"));
    env_ = {{"MOVRA_TRACE", dir_.File("trace.txt")}, {"MOVRA_TEST_INPUT", dir_.File("input.txt")},
            {"XDG_RUNTIME_DIR", Run()},              {"XDG_DATA_HOME", dir_.File("data")},
            {"TMPDIR", dir_.File("tmp") + "/"},      {"QT_QPA_PLATFORM", "offscreen"}};
  }
  ~Start() override {
    for (const pid_t pid : launched_) {  // a failed test leaves none running
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) WaitExit(pid, 0);
    }
    for (const std::string& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
  }
  std::string Run() const { return dir_.File("run"); }
  std::string Windows() const { return Run() + "/movra"; }
  std::string OwnTemp() const { return Windows() + "/tmp"; }
  // Starts the player with the test's environment changed by extra.
  pid_t Launch(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {},
               const std::string& err = "/dev/null") {
    std::ofstream(dir_.File("input.txt"), std::ios::trunc).close();
    auto env = env_;
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv{MOVRA_PLAYER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    launched_.push_back(movra::test::Spawn(argv, env, err));
    return launched_.back();
  }
  // A second start with a file: exit code; its standard error in err_.
  int Second(const std::string& file, int ms = 25000, std::map<std::string, std::string> extra = {}) {
    auto env = env_;
    for (auto& [k, v] : extra) env[k] = v;
    env.erase("MOVRA_TRACE");
    const pid_t pid = movra::test::Spawn({MOVRA_PLAYER_EXE, file}, env, dir_.File("second.err"));
    return WaitExit(pid, ms);
  }
  std::string SecondErr() const { return ReadFile(dir_.File("second.err")); }
  // Waits until the trace holds part after its first `from` bytes.
  bool WaitTrace(const std::string& part, int ms = 15000, std::size_t from = 0) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (ReadFile(dir_.File("trace.txt")).find(part, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int Close(pid_t pid) {
    std::ofstream(dir_.File("input.txt"), std::ios::app) << "close\n";
    return WaitExit(pid, 10000);
  }
  void Mount(const std::string& at, const std::string& options) {
    fs::create_directories(at);
    ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", options.find("ro") == 0 ? MS_RDONLY : 0,
                      options.substr(options.find(',') + 1).c_str()),
              0)
        << std::strerror(errno);
    mounts_.push_back(at);
  }

  movra::test::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> mounts_;
  std::vector<pid_t> launched_;
};

TEST_F(Start, PlatformsThePlayerCannotUseEndWithOneLineAndLeaveNoFile) {
  if (g_x.display.empty()) {
    ASSERT_TRUE(movra::test::StartXServer(g_x, "800x600x24"));
  }
  // A display is there each time; the named platforms are not X.
  const std::vector<std::map<std::string, std::string>> cases = {
      {{"QT_QPA_PLATFORM", "linuxfb"}},
      {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
      {{"QT_QPA_PLATFORM", "eglfs"}},
      {{"QT_QPA_PLATFORM", "vnc;linuxfb"}},
  };
  // Taken by value, because DISPLAY is added to each case and the table is const.
  for (auto extra : cases) {
    extra["DISPLAY"] = g_x.display;
    const pid_t pid = Launch({}, extra, dir_.File("err.txt"));
    EXPECT_EQ(WaitExit(pid, 10000), 2) << extra["QT_QPA_PLATFORM"];
    ExpectOneLine(ReadFile(dir_.File("err.txt")));
    EXPECT_TRUE(fs::is_empty(dir_.File("tmp"))) << Joined(Names(dir_.File("tmp")));
  }
  // A list the toolkit would fall back along reaches X.
  const pid_t pid = Launch({}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", g_x.display}});
  EXPECT_TRUE(WaitTrace("initFlashInstance"));
  EXPECT_EQ(Close(pid), 0);
}

// Started with no file, the player on X has loaded no image-format plugin and
// no SVG library (the menu bar's icon and the window's are read by the
// toolkit's own readers): they are resident memory it does not use.
TEST_F(Start, TheWindowWithNoFileLoadsNoImagePlugin) {
  if (g_x.display.empty()) {
    ASSERT_TRUE(movra::test::StartXServer(g_x, "800x600x24"));
  }
  const pid_t pid = Launch({}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", g_x.display}});
  ASSERT_TRUE(WaitTrace("shown MovraPlayer"));
  ASSERT_TRUE(WaitTrace("frame-events 3 "));  // drawn, its icon set
  const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
  ASSERT_NE(maps.find("libQt6Widgets"), std::string::npos);
  for (const char* library : {"/imageformats/", "/iconengines/", "libQt6Svg"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  EXPECT_EQ(Close(pid), 0);
}

// With its own FFmpeg linked in, the player started with no file maps none of
// the system's FFmpeg libraries nor the image, font and codec libraries its
// codec library links: the loader touches each of them at every start.
TEST_F(Start, TheWindowWithNoFileMapsNoCodecLibrary) {
#if !MOVRA_OWN_FFMPEG
  GTEST_SKIP() << "built with the system's FFmpeg (tools/build-ffmpeg.sh builds the player's own)";
#endif
  if (g_x.display.empty()) {
    ASSERT_TRUE(movra::test::StartXServer(g_x, "800x600x24"));
  }
  const pid_t pid = Launch({}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", g_x.display}});
  ASSERT_TRUE(WaitTrace("shown MovraPlayer"));
  ASSERT_TRUE(WaitTrace("frame-events 3 "));
  const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
  ASSERT_NE(maps.find("libQt6Widgets"), std::string::npos);
  for (const char* library : {"/libavcodec.so", "/libavutil.so", "/libswscale.so", "/libswresample.so",
                              "/librsvg-", "/libcairo.so", "/libpango-", "/libx264.so", "/libx265.so",
                              "/libvpx.so", "/libdav1d.so", "/libaom.so"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  EXPECT_EQ(Close(pid), 0);
}

// Limits the player cannot run under (too few descriptors: the toolkit's
// main-loop library traps; too little address space: its threads and the
// streams' cannot be made and nothing paints) end the start with one line and
// exit code 2, leaving no file. A soft descriptor limit with room above it is raised.
TEST_F(Start, LimitsThePlayerCannotRunUnderEndWithOneLine) {
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  std::vector<std::string> limits = {"--nofile=20", "--nofile=40"};
#if !defined(MOVRA_ASAN)  // the sanitizer itself needs far more address space
  // Room for the executable and its libraries, not for 32 threads' stacks too.
  limits.push_back("--as=280000000");
#endif
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit);
    const pid_t pid = movra::test::Spawn({"prlimit", limit, "--", MOVRA_PLAYER_EXE, clip}, env_, dir_.File("err.txt"));
    EXPECT_EQ(WaitExit(pid, 15000), 2);
    ExpectOneLine(ReadFile(dir_.File("err.txt")));
    EXPECT_TRUE(fs::is_empty(dir_.File("tmp"))) << Joined(Names(dir_.File("tmp")));
  }
  const pid_t pid = movra::test::Spawn({"prlimit", "--nofile=20:4096", "--", MOVRA_PLAYER_EXE, clip}, env_);
  EXPECT_TRUE(WaitTrace("<invoke name=\"Playback\""));
  EXPECT_EQ(Close(pid), 0);
}

// Connections that send nothing, or half a request, and stay open.
class HeldConnections {
 public:
  HeldConnections(const std::string& dir, int n) {
    std::string sock;
    for (const auto& name : Names(dir)) {
      // The size check keeps size() - 5 from wrapping round on short names. If several names fit,
      // the last in sorted order is used.
      if (name.rfind("w-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".sock") sock = dir + "/" + name;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and one byte is held back, so the path always ends in a null.
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    for (int i = 0; i < n; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // A refused connection is dropped and not retried, so size() can be less than n; the test
        // compares the two.
        continue;
      }
      const char half[10] = {};
      // Odd turns send ten zero bytes and even turns send nothing, so 80 connections split into 40
      // of each. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would
      // end the test program.
      if (i % 2) {
        [[maybe_unused]] ssize_t sent = ::send(fd, half, sizeof half, MSG_NOSIGNAL);
      }
      fds_.push_back(fd);
    }
  }
  ~HeldConnections() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

TEST_F(Start, HeldConnectionsDoNotStopTheHandOff) {
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  const pid_t player = Launch({});
  ASSERT_TRUE(WaitTrace("initFlashInstance"));
  for (const int n : {80, 300}) {
    // Closed at the end of each pass, so the 300 connections do not come on top of the 80.
    HeldConnections held(Windows(), n);
    EXPECT_EQ(held.size(), static_cast<std::size_t>(n));
    // Both passes hand over the same clip; without this offset the second would be satisfied by
    // the line from the first.
    const std::size_t before = ReadFile(dir_.File("trace.txt")).size();
    EXPECT_EQ(Second(clip), 0) << n << ": " << SecondErr();
    EXPECT_TRUE(WaitTrace("<string>" + clip + "</string>", 15000, before)) << n;
  }
  EXPECT_EQ(Close(player), 0);
}

TEST_F(Start, ASecondStartThatCannotHandOverToAStoppedPlayerSaysSo) {
  const pid_t player = Launch({});
  ASSERT_TRUE(WaitTrace("initFlashInstance"));
  ::kill(player, SIGSTOP);
  // The stopped player answers nothing: the probe's time-out, made short.
  EXPECT_EQ(Second("/videos/lost.flv", 25000, {{"MOVRA_PROBE_TIMEOUT_MS", "1000"}}), 1);
  ExpectOneLine(SecondErr());
  EXPECT_NE(SecondErr().find("/videos/lost.flv"), std::string::npos) << SecondErr();
  ::kill(player, SIGCONT);
  EXPECT_EQ(Close(player), 0);
}

TEST_F(Start, ASecondStartThatCannotHandOverInAFullRuntimeFolderSaysSo) {
  if (!OwnMounts()) GTEST_SKIP() << "needs root to mount a small folder";
  Mount(Run(), "rw,size=64k,mode=0700");
  {  // filled up before the player starts: its window cannot be published
    std::ofstream fill(Run() + "/fill", std::ios::binary);
    const std::string block(4096, 'x');
    // 64 blocks of 4096 bytes make 256 KiB, four times the size of the mount, so the stream fails
    // and ends the loop before the count does.
    for (int i = 0; i < 64 && fill; ++i) fill << block;
  }
  const pid_t player = Launch({});
  ASSERT_TRUE(WaitTrace("initFlashInstance"));
  EXPECT_EQ(Second("/videos/lost.flv"), 1);
  ExpectOneLine(SecondErr());
  EXPECT_EQ(Close(player), 0);
}

TEST_F(Start, ASharedTempFolderFilledByOthersIsNotUsed) {
  // The shared folder's names all taken, as another user could.
  const std::string shared = dir_.File("shared");
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  // Takes TMP0001.tmp to TMPFFFF.tmp, 65535 names in four upper-case hex digits; 255, for example,
  // becomes TMP00FF.tmp.
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "/TMP%04X.tmp", n);
    std::ofstream(shared + name).close();
  }
  const pid_t player = Launch({}, {{"TMPDIR", shared}});
  ASSERT_TRUE(WaitTrace("initFlashInstance"));
  // One entry here shows that the player put its file in its own folder instead of the shared one.
  EXPECT_EQ(Names(OwnTemp()).size(), 1u) << Joined(Names(OwnTemp()));
  EXPECT_EQ(Close(player), 0);
  EXPECT_TRUE(fs::is_empty(OwnTemp()));
}

TEST_F(Start, ATempFolderThatCannotBeWrittenIsReported) {
  fs::create_directories(OwnTemp());
  fs::permissions(Windows(), fs::perms::owner_all);
  const bool mounted = OwnMounts();
  if (mounted) {
    Mount(OwnTemp(), "ro,mode=0700");  // even root cannot write there
  } else {
    // Without root there is no mount, so the write permission is taken away instead, and given
    // back at the end of the test.
    fs::permissions(OwnTemp(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  const pid_t player = Launch({}, {{"TMPDIR", ""}}, dir_.File("err.txt"));
  EXPECT_EQ(WaitExit(player, 10000), 1);
  ExpectOneLine(ReadFile(dir_.File("err.txt")));
  if (!mounted) fs::permissions(OwnTemp(), fs::perms::owner_all);
}

TEST_F(Start, WhatDeadPlayersLeftIsSweptAndACleanExitLeavesNothing) {
  const pid_t killed = Launch({}, {{"TMPDIR", ""}});
  ASSERT_TRUE(WaitTrace("initFlashInstance"));
  ASSERT_EQ(Names(OwnTemp()).size(), 1u);
  ::kill(killed, SIGKILL);
  WaitExit(killed, 5000);
  // The dash ends the number, so pid 123 does not match a name that goes on as 1234.
  const std::string dead = std::to_string(killed) + "-";
  // Its movie file, its process lock and its window files stay for now.
  EXPECT_EQ(Names(OwnTemp()).size(), 1u);
  EXPECT_NE(Joined(Names(Windows())).find("p-" + dead), std::string::npos) << Joined(Names(Windows()));

  // The killed player's trace already holds the line awaited below, which would end that wait
  // before the next player is up.
  fs::remove(dir_.File("trace.txt"));
  const pid_t next = Launch({}, {{"TMPDIR", ""}});
  ASSERT_TRUE(WaitTrace("initFlashInstance"));
  // Still one and not two: the dead player's file is gone and the new player has added its own.
  EXPECT_EQ(Names(OwnTemp()).size(), 1u) << Joined(Names(OwnTemp()));
  EXPECT_EQ(Joined(Names(Windows())).find(dead), std::string::npos) << Joined(Names(Windows()));
  EXPECT_EQ(Close(next), 0);
  // Left: the instance mutex's lock file (one fixed name), the registered
  // messages and the empty temporary folder.
  for (const auto& name : Names(Windows())) {
    EXPECT_TRUE(name == "tmp" || name == "messages" || name.rfind("m-", 0) == 0) << name;
  }
  EXPECT_TRUE(fs::is_empty(OwnTemp()));
}

// Nothing a player starts may outlive it (a bus launcher hung in its fork,
// say): orphans come to this process, and none may be left at the end.
class XCleanup : public ::testing::Environment {
 public:
  void SetUp() override { movra::test::AdoptOrphans(); }
  void TearDown() override {
    movra::test::StopXServer(g_x);
    for (const auto& left : movra::test::EndLeftChildren()) ADD_FAILURE() << "left behind: " << left;
  }
};
// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the object and deletes it.
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new XCleanup);

}  // namespace
