// End to end: the player executable with its real Qt window, observed
// through its trace file (MOVRA_TRACE) and driven through its test input
// (MOVRA_TEST_INPUT) and, under Xvfb, through real X key events (xdotool).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/media/codec.h"
#include "platform/runtime/shared_object.h"
#include "tests/support/audio_level.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"
#include "tests/support/x_server.h"
#include "tests/support/xdnd_source.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One X server with a window manager for the Xvfb cases.
movra::test::XServer g_x;

using movra::test::Spawn;

using movra::test::WaitExit;

void StartX() {
  if (!g_x.display.empty()) return;
  ASSERT_TRUE(movra::test::StartXServer(g_x, "1280x800x24"));
}

class Player {
 public:
  Player(const std::string& platform, const movra::test::TempDir& dir, std::vector<std::string> args,
         std::map<std::string, std::string> extra = {})
      : dir_(dir.path()) {
    env_ = movra::test::PlayerFolders(dir_);
    if (platform == "offscreen") env_["QT_QPA_PLATFORM"] = "offscreen";
    else env_["DISPLAY"] = g_x.display;
    for (auto& [k, v] : extra) env_[k] = v;
    args.insert(args.begin(), MOVRA_PLAYER_EXE);
    pid_ = Spawn(args, env_);
  }
  ~Player() {
    if (pid_ > 0) WaitExit(pid_, 0);
  }
  // Starts a second process with the same user folders; returns its exit code.
  int Second(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), MOVRA_PLAYER_EXE);
    auto env = env_;
    env.erase("MOVRA_TRACE");
    return WaitExit(Spawn(args, env, "/dev/null", cwd), 8000);
  }
  std::string Trace() const { return movra::test::ReadFile(dir_ + "/trace.txt"); }
  // Waits until the trace holds part (after `after` occurrences); false after 10 s.
  bool WaitFor(const std::string& part, int count = 1, int ms = 10000) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (Count(part) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int Count(const std::string& part) const {
    const std::string t = Trace();
    int n = 0;
    for (std::size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
    return n;
  }
  void Input(const std::string& line) const {
    std::ofstream(dir_ + "/input.txt", std::ios::app) << line << "\n";
  }
  // Returns once the window's thread has handled everything before this
  // call: a line it does not know is traced when its turn comes.
  bool Settle() {
    const std::string mark = "mark " + std::to_string(++marks_);
    Input(mark);
    return WaitFor("input " + mark + "\n");
  }
  // Closes the window (the close box, or another input line such as File > Exit).
  int Close(const std::string& how = "close") {
    Input(how);
    const int rc = WaitExit(pid_, 8000);
    pid_ = 0;
    return rc;
  }
  bool Alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Ends the process with a signal; returns what WaitExit gives (128 + signal).
  int Signal(int sig) {
    ::kill(pid_, sig);
    const int rc = WaitExit(pid_, 8000);
    pid_ = 0;
    return rc;
  }
  std::string TempDir() const { return dir_ + "/tmp"; }

 private:
  std::string dir_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = 0;
  int marks_ = 0;
};

// x.flv in dir: 2 KB of random bytes, as a user's broken download; its path.
std::string Unplayable(const movra::test::TempDir& dir) {
  std::string noise(2048, '\0');
  std::mt19937 random(22);
  for (char& c : noise) c = static_cast<char>(random() % 256);
  noise[0] = 'x';  // not an FLV header
  movra::test::WriteFile(dir.File("x.flv"), noise);
  return dir.File("x.flv");
}

// Polls done until it holds; false after ms.
template <class F>
bool WaitUntil(F done, int ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::string X11(const std::string& command) {
  std::string out = movra::test::Run("DISPLAY=" + g_x.display + " timeout 5 " + command + " 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
// A box or dialog is transient for the window it belongs to.
bool Transient(const std::string& id) { return X11("xprop -id " + id + " WM_TRANSIENT_FOR").find("window id") != std::string::npos; }
struct XWindow {
  std::string id;
  int x = 0, y = 0, w = 0, h = 0;  // the client area on the screen
};
XWindow Geometry(const std::string& id) {
  XWindow w{id};
  const std::string info = X11("xwininfo -id " + id);
  const auto value = [&info](const std::string& key) {
    const auto at = info.find(key);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size());
  };
  w.x = value("Absolute upper-left X:");
  w.y = value("Absolute upper-left Y:");
  w.w = value("Width:");
  w.h = value("Height:");
  return w;
}
int Light(std::uint32_t p) { return ((p >> 16 & 255) * 3 + (p >> 8 & 255) * 6 + (p & 255)) / 10; }
bool Drawn(const XWindow& w) {
  int width = w.w, height = w.h;
  std::vector<std::uint32_t> pixels;
  if (w.w < 50 || w.h < 30 || !movra::test::GrabScreen(g_x.display, w.x, w.y, width, height, pixels)) return false;
  const auto light = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return Light(p) > 170; });
  const auto dark = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return Light(p) < 90; });
  return light * 2 > static_cast<long>(pixels.size()) && dark >= 20;
}
// The box or dialog that has the keyboard, as soon as its face is drawn
// (the light background of the toolkit's dialogs with dark text on it);
// nothing when none is drawn within 10 s.
std::optional<XWindow> DrawnDialog(const std::string& not_this = "") {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    const std::string id = X11("xdotool getactivewindow");
    if (!id.empty() && id != not_this && Transient(id)) {
      const XWindow w = Geometry(id);
      if (Drawn(w)) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}
// Presses a box's OK under X once the box has the keyboard and is drawn (a
// key pressed sooner goes to the window behind it), then waits until the
// closed-th box or dialog of the run has closed.
bool DismissBox(const Player& p, int closed) {
  if (!DrawnDialog()) return false;
  X11("xdotool key Return");
  return p.WaitFor("modalclosed ", closed);
}

class E2e : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "xvfb") StartX();
  }
  bool X() const { return GetParam() == "xvfb"; }
  // A real key press under X (to the player's window, or to whatever window
  // is active, such as a message box), else the test input.
  void Key(Player& p, const std::string& xkey, const std::string& input, bool to_player = true) {
    if (!X()) return p.Input("key " + input);
    const std::string x = "DISPLAY=" + g_x.display + " timeout 5 xdotool ";
    if (to_player) movra::test::Run(x + "windowactivate --sync " + PlayerWindow() + " 2>/dev/null");
    movra::test::Run(x + "key " + xkey + " 2>/dev/null");
  }
  // Presses the OK of the box up (under X once it is drawn), then waits
  // until the closed-th box or dialog of the run has closed.
  bool Dismiss(Player& p, int closed) {
    if (X()) return DismissBox(p, closed);
    Key(p, "Return", "Return", false);
    return p.WaitFor("modalclosed ", closed);
  }
  // The player's main window (not a box, whose caption is the same).
  std::string PlayerWindow() {
    std::istringstream ids(X11("xdotool search --onlyvisible --name 'MovraPlayer'"));
    for (std::string id; std::getline(ids, id);) {
      if (!Transient(id)) return id;
    }
    return "";
  }
  // The idle player as the movie lays it out: its dark control bar at the
  // foot of the stage and the light stage above (a box in the middle).
  bool IdleLook() {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      const XWindow main = Geometry(PlayerWindow());
      const auto share = [&](int top, bool light) {
        int w = main.w - 20, h = 10;
        std::vector<std::uint32_t> pixels;
        if (!movra::test::GrabScreen(g_x.display, main.x + 10, top, w, h, pixels) || pixels.empty()) return 0.0;
        const auto n = std::count_if(pixels.begin(), pixels.end(),
                                     [light](std::uint32_t p) { return light ? Light(p) > 170 : Light(p) < 90; });
        return static_cast<double>(n) / static_cast<double>(pixels.size());
      };
      const int menu = 20;
      if (share(main.y + menu + 10, true) > 0.9 && share(main.y + main.h - 30, false) > 0.6) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string WindowState() {
    return movra::test::Run("DISPLAY=" + g_x.display + " xprop -id " + PlayerWindow() + " _NET_WM_STATE 2>/dev/null");
  }
  std::string Screen() const { return X() ? "1280 800" : "800 800"; }
  movra::test::TempDir dir_;
};

TEST_P(E2e, StartsIdleAndLeavesNoMovieFileBehind) {
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  EXPECT_TRUE(p.WaitFor("shown MovraPlayer"));
  EXPECT_EQ(p.Count("callfunction"), 0);
  EXPECT_EQ(p.Count("messagebox"), 0);
  EXPECT_EQ(p.Close(), 0);
  EXPECT_TRUE(fs::is_empty(p.TempDir()));
}

TEST_P(E2e, EndedBySigtermItLeavesNoMovieFileBehind) {
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  EXPECT_FALSE(fs::is_empty(p.TempDir()));
  EXPECT_EQ(p.Signal(SIGTERM), 128 + SIGTERM);
  EXPECT_TRUE(fs::is_empty(p.TempDir()));
}

TEST_P(E2e, AFileReachesTheMovieAndTitlesTheWindow) {
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  Player p(GetParam(), dir_, {clip});
  ASSERT_TRUE(p.WaitFor("<invoke name=\"Playback\" returntype=\"xml\"><arguments><string>" + clip + "</string><number>"));
  EXPECT_TRUE(p.WaitFor("title h264_aac MovraPlayer"));
  if (X()) {
    EXPECT_NE(movra::test::Run("DISPLAY=" + g_x.display + " xdotool search --name '^h264_aac MovraPlayer$'"), "");
  }
  // The stream plays to its end in real time (3 s), then the title returns.
  EXPECT_TRUE(p.WaitFor("<number>1</number></arguments></invoke>", 1, 15000));
  const std::string trace = p.Trace();
  const auto titled = trace.rfind("title h264_aac MovraPlayer");
  const auto reset = trace.rfind("title MovraPlayer");
  EXPECT_TRUE(titled != std::string::npos && reset != std::string::npos && reset > titled);
  EXPECT_EQ(p.Close(), 0);
}

// The movie's own controls in the real window: Space pauses and resumes,
// the end shows the replay looks, and (under X) a click on the video replays.
TEST_P(E2e, PauseResumeEndAndReplayGoThroughTheMovie) {
  const std::string clip = movra::test::Fixture("flv1_mp3_8s_index.flv");
  const std::string status = "<invoke name=\"ReportStatus\" returntype=\"xml\"><arguments><number>";
  Player p(GetParam(), dir_, {clip});
  ASSERT_TRUE(p.WaitFor("title flv1_mp3_8s_index MovraPlayer"));
  ASSERT_TRUE(p.WaitFor("picture-shown"));  // the intro has given way to the picture
  Key(p, "space", "space");
  ASSERT_TRUE(p.WaitFor(status + "3<"));
  EXPECT_TRUE(p.WaitFor("title flv1_mp3_8s_index MovraPlayer"));
  const int playing = p.Count(status + "2<");
  Key(p, "space", "space");
  ASSERT_TRUE(p.WaitFor(status + "2<", playing + 1)) << p.Trace();
  EXPECT_EQ(p.Count(status + "1<"), 0);
  ASSERT_TRUE(p.WaitFor(status + "1<", 1, 15000)) << p.Trace();
  EXPECT_TRUE(p.WaitFor("title MovraPlayer"));
  if (X()) {
    const int titled = p.Count("title flv1_mp3_8s_index MovraPlayer");
    movra::test::Run("DISPLAY=" + g_x.display + " xdotool mousemove --window " + PlayerWindow() +
                     " 240 150 click 1 2>/dev/null");
    EXPECT_TRUE(p.WaitFor("title flv1_mp3_8s_index MovraPlayer", titled + 1));
  }
  EXPECT_EQ(p.Close(), 0);
}

// A user's locale with a decimal comma: the request still carries a point.
TEST_P(E2e, TheDurationKeepsItsPointUnderACommaLocale) {
  {
    movra::test::CommaLocale comma;
    MOVRA_REQUIRE_COMMA_LOCALE(comma);
  }
  Player p(GetParam(), dir_, {movra::test::Fixture("h264_aac.flv")}, {{"LC_ALL", movra::test::CommaLocale::kName}});
  ASSERT_TRUE(p.WaitFor("name=\"Playback\""));
  const std::string t = p.Trace();
  const auto at = t.find("<number>", t.find("name=\"Playback\""));
  ASSERT_NE(at, std::string::npos);
  const std::string number = t.substr(at + 8, t.find("</number>", at) - at - 8);
  EXPECT_TRUE(number.size() > 7 && number[number.size() - 7] == '.' &&
              number.find_first_not_of("0123456789.") == std::string::npos) << number;
  EXPECT_TRUE(p.WaitFor("title h264_aac MovraPlayer"));
  EXPECT_EQ(p.Close(), 0);
}

// A second start in another folder hands over the file it names there.
TEST_P(E2e, ARelativePathNamesTheFileOfTheStartingFolder) {
  fs::create_directories(dir_.File("elsewhere"));
  fs::copy_file(movra::test::Fixture("h264_aac.flv"), dir_.File("elsewhere/clip.flv"));
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  EXPECT_EQ(p.Second({"clip.flv"}, dir_.File("elsewhere")), 0);
  EXPECT_TRUE(p.WaitFor("<string>" + dir_.File("elsewhere/clip.flv") + "</string>"));
  EXPECT_TRUE(p.WaitFor("title clip MovraPlayer"));
  EXPECT_EQ(p.Close(), 0);
}

// Paths longer than the old fixed buffers (260, 1024) play, up to the
// system's own limit, from the command line and by hand-off.
TEST_P(E2e, PathsAsLongAsTheSystemOpensPlay) {
  auto long_path = [&](std::size_t length) {
    std::string folder = dir_.File("long" + std::to_string(length));
    while (folder.size() + 210 < length) folder += "/" + std::string(200, 'd');
    folder += "/" + std::string(length - folder.size() - 10, 'e');
    fs::create_directories(folder);
    const std::string path = folder + "/clip.flv";
    fs::copy_file(movra::test::Fixture("h264_aac.flv"), path);
    return path;
  };
  const std::string path300 = long_path(300), path4000 = long_path(4000);
  EXPECT_EQ(path4000.size(), 4000u);
  Player p(GetParam(), dir_, {path300});
  ASSERT_TRUE(p.WaitFor("<string>" + path300 + "</string>"));
  EXPECT_TRUE(p.WaitFor("title clip MovraPlayer"));
  EXPECT_EQ(p.Second({path4000}), 0);
  EXPECT_TRUE(p.WaitFor("<string>" + path4000 + "</string>"));
  EXPECT_TRUE(p.WaitFor("title clip MovraPlayer", 2));
  EXPECT_EQ(p.Count("messagebox"), 0);
  EXPECT_EQ(p.Close(), 0);
}

// A name that is not UTF-8 opens the very file, by start and by hand-off, and
// its undecodable byte shows as a replacement character in the title.
TEST_P(E2e, ANameThatIsNotUtf8PlaysAndShowsReadably) {
  const std::string bad = dir_.File("bad\xFFname.flv");
  fs::copy_file(movra::test::Fixture("h264_aac.flv"), bad);
  const std::string shown = "bad\xEF\xBF\xBDname MovraPlayer";
  Player p(GetParam(), dir_, {bad});
  ASSERT_TRUE(p.WaitFor("name=\"Playback\""));
  EXPECT_TRUE(p.WaitFor("title " + shown));
  if (X()) {
    std::string name;
    EXPECT_TRUE(WaitUntil([&] {
      name = movra::test::Run("DISPLAY=" + g_x.display + " xprop -id " + PlayerWindow() + " _NET_WM_NAME 2>/dev/null");
      return name.find(shown) != std::string::npos;
    })) << name;
  }
  EXPECT_EQ(p.Second({bad}), 0);
  EXPECT_TRUE(p.WaitFor("name=\"Playback\"", 2));
  EXPECT_TRUE(p.WaitFor("title " + shown, 2));
  EXPECT_EQ(p.Close(), 0);
}

TEST_P(E2e, AMissingFileLeavesTheMovieIdleAndANonFlvFileIsReported) {
  movra::test::WriteFile(dir_.File("notes.flv"), "not a video at all");
  {
    Player p(GetParam(), dir_, {dir_.File("missing.flv")});
    ASSERT_TRUE(p.WaitFor("initFlashInstance"));
    ASSERT_TRUE(p.Settle());
    EXPECT_EQ(p.Count("messagebox") + p.Count("callfunction"), 0);
    EXPECT_EQ(p.Close(), 0);
  }
  fs::remove(dir_.File("trace.txt"));
  Player p(GetParam(), dir_, {dir_.File("notes.flv")});
  ASSERT_TRUE(p.WaitFor("messagebox 无法播放此flv文件 | MovraPlayer"));
  EXPECT_EQ(p.Count("callfunction"), 0);
  if (X()) ASSERT_TRUE(DrawnDialog());  // up and drawn, so the key reaches it
  Key(p, "Return", "Return", false);  // the box's OK
  ASSERT_TRUE(p.WaitFor("modalclosed MovraPlayer"));
  EXPECT_TRUE(p.Alive());
  EXPECT_EQ(p.Close(), 0);
}

TEST_P(E2e, TheHelpMenuListsTheKeysAndAboutNamesTheLibraries) {
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  p.Input("menu 3 1");
  ASSERT_TRUE(p.WaitFor("messagebox MovraPlayer 0.1.0  运行库： Qt 6.")) << p.Trace();
  const std::string t = p.Trace();
  const std::string about = t.substr(t.find("messagebox MovraPlayer"));
  for (const char* library : {" FFmpeg ", " libavcodec ", " libswscale ", " SDL 2.", " pugixml 1.", " libcurl "})
    EXPECT_NE(about.find(library), std::string::npos) << library << "\n" << about;
  EXPECT_EQ(about.find("未能载入"), std::string::npos) << about;
  ASSERT_TRUE(Dismiss(p, 1)) << p.Trace();
  p.Input("menu 3 0");
  ASSERT_TRUE(p.WaitFor("messagebox 键盘： 空格：播放或暂停 ←、→：后退、前进5秒 ↑、↓：音量加、减10 M：静音或恢复声音"))
      << p.Trace();
  EXPECT_TRUE(p.WaitFor("滚轮：音量加、减5 把文件拖到窗口上：播放该文件 | MovraPlayer"));
  ASSERT_TRUE(Dismiss(p, 2)) << p.Trace();
  EXPECT_EQ(p.Close(), 0);
}

// Files played by the command line and by a hand-off are listed, newest
// first, after a restart too; a listed file that is gone gives the box and
// leaves the list; the last item clears it.
TEST_P(E2e, RecentFilesAcrossARestart) {
  const std::string a = dir_.File("a.flv"), b = dir_.File("b.flv");
  fs::copy_file(movra::test::Fixture("h264_aac.flv"), a);
  fs::copy_file(movra::test::Fixture("h264_aac.flv"), b);
  {
    Player p(GetParam(), dir_, {a});
    ASSERT_TRUE(p.WaitFor("title a MovraPlayer"));
    EXPECT_EQ(p.Second({b}), 0);
    ASSERT_TRUE(p.WaitFor("title b MovraPlayer"));
    p.Input("menu 0 -1");
    ASSERT_TRUE(p.WaitFor("menuitems 0 打开(&O)…\tCtrl+O|打开网址(&U)…|-|&1 " + b + "|&2 " + a + "|清除最近打开的文件(&C)|-|退出(&X)|"))
        << p.Trace();
    EXPECT_EQ(p.Close(), 0);
  }
  fs::remove(dir_.File("trace.txt"));
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  p.Input("menu 0 4");  // &2: a
  ASSERT_TRUE(p.WaitFor("title a MovraPlayer")) << p.Trace();
  p.Input("menu 0 -1");
  ASSERT_TRUE(p.WaitFor("menuitems 0 打开(&O)…\tCtrl+O|打开网址(&U)…|-|&1 " + a + "|&2 " + b + "|")) << p.Trace();
  fs::remove(b);
  p.Input("menu 0 4");
  ASSERT_TRUE(p.WaitFor("messagebox 无法播放此flv文件 | MovraPlayer")) << p.Trace();
  ASSERT_TRUE(Dismiss(p, 1)) << p.Trace();
  p.Input("menu 0 -1");
  ASSERT_TRUE(p.WaitFor("menuitems 0 打开(&O)…\tCtrl+O|打开网址(&U)…|-|&1 " + a + "|清除最近打开的文件(&C)|-|退出(&X)|")) << p.Trace();
  p.Input("menu 0 4");  // clear
  // The command is posted: the menu opens again until it shows the change.
  bool cleared = false;
  for (int i = 0; i < 40 && !cleared; ++i) {
    p.Input("menu 0 -1");
    cleared = p.WaitFor("menuitems 0 打开(&O)…\tCtrl+O|打开网址(&U)…|退出(&X)|", 1, 250);
  }
  EXPECT_TRUE(cleared) << p.Trace();
  EXPECT_EQ(p.Count("title b MovraPlayer"), 0);
  EXPECT_EQ(p.Close(), 0);
}

// A registry that does not parse, or cannot be written at all: the player
// starts and plays, the list is empty, the movie's settings are kept.
TEST_P(E2e, ARecentFilesStoreThatIsCorruptOrUnwritable) {
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  const std::string registry = dir_.path() + "/data/movra/registry";
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(registry);
    fs::create_directories(fs::path(registry).parent_path());
    if (round == 0) {
      fs::create_directories(registry);
      movra::test::WriteFile(registry + "/user.reg", std::string("\xff\xfe garbage [[[\n\0\0", 18));
    } else {
      movra::test::WriteFile(registry, "a file where the folder should be");
    }
    fs::remove(dir_.File("trace.txt"));
    Player p(GetParam(), dir_, {clip});
    ASSERT_TRUE(p.WaitFor("title h264_aac MovraPlayer")) << round;
    p.Input("menu 0 -1");
    ASSERT_TRUE(p.WaitFor("menuitems 0 ")) << round;
    const std::string t = p.Trace();
    const std::string items = t.substr(t.find("menuitems 0 "));
    if (round == 0) EXPECT_NE(items.find("&1 " + clip), std::string::npos) << items;  // a new registry
    else EXPECT_EQ(items.find("&1"), std::string::npos) << items;
    EXPECT_EQ(p.Close(), 0);
  }
}

// An address on the command line plays through the stream's download, and a
// second start hands its address over as it is; one that no request can
// carry gets the box.
TEST_P(E2e, WebAddressesPlayAndAreHandedOverAsTheyAre) {
  const std::string body = movra::test::ReadFile(movra::test::Fixture("h264_aac.flv"));
  movra::test::LoopbackHttpServer server([&](const std::string& target) {
    return target == "/clip.flv" ? movra::test::HttpAnswer{200, body} : movra::test::HttpAnswer{404, "no"};
  });
  const std::string clip = server.url("/clip.flv"), other = server.url("/other.flv");
  Player p(GetParam(), dir_, {clip});
  ASSERT_TRUE(p.WaitFor("<invoke name=\"Playback\" returntype=\"xml\"><arguments><string>" + clip +
                        "</string></arguments></invoke>"))
      << p.Trace();
  ASSERT_TRUE(p.WaitFor("title clip MovraPlayer")) << p.Trace();
  EXPECT_EQ(p.Second({other}), 0);
  ASSERT_TRUE(p.WaitFor("<string>" + other + "</string></arguments>")) << p.Trace();
  for (int i = 0; i < 250 && server.targets().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/clip.flv", "/other.flv"}));
  EXPECT_EQ(p.Second({server.url("/a\x01\x1b[2Jb.flv")}), 0);
  ASSERT_TRUE(p.WaitFor("messagebox 无法播放此flv文件 | MovraPlayer")) << p.Trace();
  ASSERT_TRUE(Dismiss(p, 1)) << p.Trace();
  EXPECT_EQ(server.targets().size(), 2u);
  EXPECT_EQ(p.Close(), 0);
}

// File > Open Address asks for an address and plays it; what is not an
// http or https address gets the box.
TEST_P(E2e, TheFileMenuAsksForAnAddress) {
  const std::string body = movra::test::ReadFile(movra::test::Fixture("h264_aac.flv"));
  movra::test::LoopbackHttpServer server([&](const std::string&) { return movra::test::HttpAnswer{200, body}; });
  const std::string clip = server.url("/asked.flv");
  {
    Player p(GetParam(), dir_, {}, {{"MOVRA_TEST_ASK_TEXT", clip}});
    ASSERT_TRUE(p.WaitFor("initFlashInstance"));
    p.Input("menu 0 1");
    ASSERT_TRUE(p.WaitFor("asktext 请输入FLV视频的网址（http或https）： | MovraPlayer")) << p.Trace();
    ASSERT_TRUE(p.WaitFor("<string>" + clip + "</string></arguments>")) << p.Trace();
    EXPECT_TRUE(p.WaitFor("title asked MovraPlayer"));
    EXPECT_EQ(p.Close(), 0);
  }
  fs::remove(dir_.File("trace.txt"));
  Player p(GetParam(), dir_, {}, {{"MOVRA_TEST_ASK_TEXT", "ftp://example.test/a.flv"}});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  p.Input("menu 0 1");
  ASSERT_TRUE(p.WaitFor("messagebox 无法播放此flv文件 | MovraPlayer")) << p.Trace();
  ASSERT_TRUE(Dismiss(p, 1)) << p.Trace();
  EXPECT_EQ(p.Count("name=\"Playback\""), 0);
  EXPECT_EQ(p.Close(), 0);
}

TEST_P(E2e, FileOpenFromTheMenuAndFromCtrlO) {
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  Player p(GetParam(), dir_, {}, {{"MOVRA_TEST_OPEN_FILE", clip}});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  p.Input("menu 0 0");
  ASSERT_TRUE(p.WaitFor("name=\"Playback\""));
  EXPECT_TRUE(p.WaitFor("filter Flash 视频(*.flv)"));
  EXPECT_TRUE(p.WaitFor("opendialog 打开Flash 视频..."));
  // The X server may take the first key before the window manager has moved
  // the focus back from the reload; a lost press is pressed again.
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    Key(p, "ctrl+o", "O ctrl");
    opened = p.WaitFor("name=\"Playback\"", 2, 3000);
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(p.Count("loadmovie"), 3);
  EXPECT_EQ(p.Close(), 0);
}

// The Open dialog starts in the folder of the file playing, else in the one
// a file was last opened from (kept between runs), else in the videos
// folder the desktop names, else at home; never in the working folder.
TEST(E2eOpenDialog, StartsWhereTheUserLastWas) {
  movra::test::TempDir dir;
  const std::string home = dir.path() + "/home", config = dir.path() + "/config", films = dir.path() + "/films";
  for (const auto& d : {home, config, films}) fs::create_directories(d);
  fs::copy_file(movra::test::Fixture("h264_aac.flv"), films + "/clip.flv");
  const std::map<std::string, std::string> env = {
      {"HOME", home}, {"XDG_CONFIG_HOME", config}, {"MOVRA_TEST_OPEN_FILE", films + "/clip.flv"}};
  // The runs share one trace: `before` dialogs were shown by earlier runs.
  int before = 0;
  auto open = [&before](Player& p, int n) {
    p.Input("menu 0 0");
    return p.WaitFor("opendialog-folder ", before + n) && p.WaitFor("name=\"Playback\"", before + n);
  };
  auto folders = [&before](const Player& p) {
    std::vector<std::string> out;
    const std::string t = p.Trace(), key = "opendialog-folder ";
    for (auto at = t.find(key); at != std::string::npos; at = t.find(key, at + 1))
      out.push_back(t.substr(at + key.size(), t.find('\n', at) - at - key.size()));
    out.erase(out.begin(), out.begin() + std::min<std::ptrdiff_t>(before, static_cast<std::ptrdiff_t>(out.size())));
    return out;
  };
  {
    Player p("offscreen", dir, {}, env);
    ASSERT_TRUE(p.WaitFor("initFlashInstance"));
    ASSERT_TRUE(open(p, 1));  // nothing played yet, no videos folder: home
    ASSERT_TRUE(open(p, 2));  // the folder of the file playing
    EXPECT_EQ(folders(p), (std::vector<std::string>{home, films}));
    EXPECT_EQ(p.Close(), 0);
    before = 2;
  }
  fs::create_directories(home + "/视频");
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_VIDEOS_DIR=\"$HOME/视频\"\n";
  {
    Player p("offscreen", dir, {}, env);  // a new run: the folder a file was last opened from
    ASSERT_TRUE(p.WaitFor("initFlashInstance"));
    ASSERT_TRUE(open(p, 1));
    EXPECT_EQ(folders(p), (std::vector<std::string>{films}));
    EXPECT_EQ(p.Close(), 0);
    before = 3;
  }
  fs::rename(films, dir.path() + "/moved");
  {
    Player p("offscreen", dir, {}, env);  // that folder is gone: the videos folder
    ASSERT_TRUE(p.WaitFor("initFlashInstance"));
    p.Input("menu 0 0");
    ASSERT_TRUE(p.WaitFor("opendialog-folder ", before + 1));
    EXPECT_EQ(folders(p), (std::vector<std::string>{home + "/视频"}));
    EXPECT_EQ(p.Close(), 0);
  }
}

// Qt's own texts (a box's buttons, the Open dialog's) are Chinese like the
// player's, whatever the system's language.
TEST(E2eLanguage, QtsOwnTextsAreChineseInEverySystemLanguage) {
  for (const char* lang : {"C.UTF-8", "de_DE.UTF-8", "zh_CN.UTF-8"}) {
    movra::test::TempDir dir;
    Player p("offscreen", dir, {}, {{"LANG", lang}, {"LC_ALL", lang}, {"LANGUAGE", ""}});
    EXPECT_TRUE(p.WaitFor("qtlanguage 确定 取消 打开(&O)")) << lang << "\n" << p.Trace();
    EXPECT_EQ(p.Close(), 0);
  }
}

TEST_P(E2e, FullScreenIsTheMoviesDecisionAndEnterOrEscNeverClose) {
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  Key(p, "Return", "Return");
  Key(p, "Escape", "Escape");
  ASSERT_TRUE(p.Settle());
  EXPECT_TRUE(p.Alive());
  EXPECT_EQ(p.Count("ToggleFullScreenMode"), 0);
  Key(p, "ctrl+Return", "Return ctrl");
  ASSERT_TRUE(p.WaitFor("flashcall <invoke name=\"ToggleFullScreenMode\""));
  EXPECT_TRUE(p.WaitFor("qtgeom 0 0 " + Screen() + " full"));
  EXPECT_TRUE(p.WaitFor("qtcontrol 0 0 " + Screen()));
  if (X()) {
    EXPECT_NE(WindowState().find("_NET_WM_STATE_FULLSCREEN"), std::string::npos);
  }
  Key(p, "Escape", "Escape");
  ASSERT_TRUE(p.WaitFor("flashcall <invoke name=\"ToggleFullScreenMode\"", 2));
  std::string last;
  EXPECT_TRUE(WaitUntil([&] {
    const std::string t = p.Trace();
    last = t.substr(t.rfind("qtgeom"));
    last = last.substr(0, last.find('\n'));
    return last.find(" full") == std::string::npos;
  })) << last;
  if (X()) {
    EXPECT_EQ(WindowState().find("_NET_WM_STATE_FULLSCREEN"), std::string::npos);
  }
  p.Input("menu 1 0");
  EXPECT_TRUE(p.WaitFor("flashcall <invoke name=\"ToggleFullScreenMode\"", 3));
  EXPECT_TRUE(p.Alive());
  EXPECT_EQ(p.Close(), 0);
}

// Full screen entered from a maximised window gives the maximised window back,
// as the window manager shows it, every time.
TEST_P(E2e, FullScreenFromAMaximisedWindowReturnsToIt) {
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  const auto last_geometry = [&] {
    const std::string t = p.Trace();
    const auto at = t.rfind("qtgeom");
    return at == std::string::npos ? std::string() : t.substr(at, t.find('\n', at) - at);
  };
  // Waits until the last geometry (and under X the window manager's state) settles as wanted.
  const auto settles = [&](bool full) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      const std::string g = last_geometry();
      bool ok = (g.find(" full") != std::string::npos) == full && (full || g.find(" max") != std::string::npos);
      if (ok && X()) {
        const std::string state = WindowState();
        ok = (state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) == full &&
             (full || state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos);
      }
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << last_geometry() << (X() ? " | " + WindowState() : "");
    return false;
  };
  if (X()) {
    // A request that reaches the window manager before it manages the window
    // is dropped; it is asked again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_TRUE(movra::test::RequestWmState(g_x.display, std::stoul(PlayerWindow()), true,
                                              "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"));
      const auto end = Clock::now() + std::chrono::seconds(1);
      while (Clock::now() < end && WindowState().find("_NET_WM_STATE_MAXIMIZED_VERT") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (WindowState().find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos) break;
    }
  } else {
    p.Input("maximize");
  }
  ASSERT_TRUE(settles(false));
  // The X server may hand a key to the window manager while it still moves
  // the focus after a state change; a lost press is pressed again.
  const auto toggle = [&](const std::string& xkey, const std::string& input, int count) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Key(p, xkey, input);
      if (p.WaitFor("flashcall <invoke name=\"ToggleFullScreenMode\"", count, 3000)) return true;
    }
    return false;
  };
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(toggle("ctrl+Return", "Return ctrl", 2 * round - 1));
    EXPECT_TRUE(settles(true)) << round;
    EXPECT_TRUE(p.WaitFor("qtcontrol 0 0 " + Screen()));
    // Esc the first time, Ctrl+Enter the second.
    if (round == 1) ASSERT_TRUE(toggle("Escape", "Escape", 2 * round));
    else ASSERT_TRUE(toggle("ctrl+Return", "Return ctrl", 2 * round));
    EXPECT_TRUE(settles(false)) << round;
  }
  EXPECT_EQ(p.Close(), 0);
}

// The window's size limits bound what the user makes of it.
TEST_P(E2e, TheWindowCannotBeSizedBeyondItsLimits) {
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  p.Input("resize 3000 2500");
  ASSERT_TRUE(p.WaitFor("input resize"));
  ASSERT_TRUE(p.Settle());  // the resize and the geometry it gives are traced by now
  const std::string t = p.Trace();
  const auto at = t.rfind("qtgeom");
  ASSERT_NE(at, std::string::npos);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(t.c_str() + at, "qtgeom %d %d %d %d", &x, &y, &w, &h), 4);
  const int screen_w = X() ? 1280 : 800, screen_h = 800;
  EXPECT_LE(w, screen_w);
  EXPECT_LT(h, screen_h);  // the caption above it stays on the screen
  EXPECT_EQ(p.Close(), 0);
}

TEST_P(E2e, AlwaysOnTopWithItsCheckMark) {
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  if (X()) {  // the menu bar's mnemonics: Alt+V opens the View menu
    Key(p, "alt+v", "");
    EXPECT_TRUE(p.WaitFor("menushown 1"));
    Key(p, "Escape", "", false);
  }
  int opened = p.Count("menushown 1");
  for (const bool on : {true, false}) {
    p.Input("menu 1 1");
    ASSERT_TRUE(p.WaitFor(on ? "topmost on" : "topmost off"));
    p.Input("menu 1 -1");
    opened += 2;
    ASSERT_TRUE(p.WaitFor("menushown 1", opened));
    // The View menu as it opened last: the mark shows while always-on-top is on.
    const std::string t = p.Trace();
    const std::string before = t.substr(0, t.rfind("menushown 1"));
    const std::string last_open = before.substr(before.rfind("input menu 1 -1"));
    EXPECT_EQ(last_open.find("menucheck 32785") != std::string::npos, on) << last_open;
    if (X()) {
      EXPECT_TRUE(WaitUntil([&] { return (WindowState().find("_NET_WM_STATE_ABOVE") != std::string::npos) == on; }));
    }
  }
  EXPECT_EQ(p.Close(), 0);
}

// From the first show on, and after a resize, the control fills the client
// area below the menu: no strip of the window's background at the right or
// the bottom.
TEST_P(E2e, TheControlFillsTheClientAreaFromTheFirstShowAndAfterResizing) {
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  ASSERT_TRUE(p.WaitFor("shown MovraPlayer"));
  // The latest window geometry and control placement of the trace.
  auto last = [&](const char* what, int (&v)[4]) {
    const std::string t = p.Trace();
    const auto at = t.rfind(std::string(what) + " ");
    return at != std::string::npos &&
           std::sscanf(t.c_str() + at + std::strlen(what), " %d %d %d %d", &v[0], &v[1], &v[2], &v[3]) == 4;
  };
  auto fills = [&](int want_w, int want_h) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    int g[4] = {}, c[4] = {};
    while (Clock::now() < end) {
      if (last("qtgeom", g) && last("qtcontrol", c) && (want_w == 0 || (g[2] == want_w && g[3] == want_h)) &&
          c[0] == 0 && c[1] > 0 && c[2] == g[2] && c[1] + c[3] == g[3])
        return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing::AssertionFailure() << "window " << g[2] << " x " << g[3] << ", control at " << c[0] << " "
                                       << c[1] << " size " << c[2] << " x " << c[3];
  };
  EXPECT_TRUE(fills(0, 0));
  p.Input("resize 700 500");
  EXPECT_TRUE(fills(700, 500));
  EXPECT_EQ(p.Close(), 0);
}

TEST_P(E2e, ASecondStartHandsItsFileOver) {
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  EXPECT_EQ(p.Second({clip}), 0);
  EXPECT_TRUE(p.WaitFor("<string>" + clip + "</string>"));
  EXPECT_EQ(p.Count("loadmovie"), 2);
  EXPECT_EQ(p.Second({}), 0);  // no file: the running player is only raised
  EXPECT_EQ(p.Count("loadmovie"), 2);
  EXPECT_EQ(p.Close("menu 0 last"), 0);  // File > Exit, after the list of files
  EXPECT_TRUE(fs::is_empty(p.TempDir()));
}

TEST_P(E2e, AScreenshotOfTheWindowWithItsMenu) {
  const std::string shot = std::string(MOVRA_BINARY_DIR) + "/e2e-window-" + GetParam() + ".png";
  fs::remove(shot);
  Player p(GetParam(), dir_, {movra::test::Fixture("h264_aac.flv")}, {{"MOVRA_TEST_SCREENSHOT", shot}});
  ASSERT_TRUE(p.WaitFor("screenshot " + shot));
  EXPECT_GT(fs::file_size(shot), 1000u);
  EXPECT_EQ(p.Close(), 0);
}

// While File > Open is up the movie goes on behind it: frames, new pictures
// on the screen beside the dialog (a large window with a large picture),
// and the dialog itself is drawn; the file chosen in it plays.
TEST_P(E2e, TheMoviePlaysBehindTheOpenDialogAndTheChosenFilePlays) {
  const std::string clip = movra::test::Fixture("h264_720p.flv"), next = movra::test::Fixture("h264_aac.flv");
  Player p(GetParam(), dir_, {clip});
  ASSERT_TRUE(p.WaitFor("title h264_720p MovraPlayer"));
  if (X()) X11("xdotool windowmove " + PlayerWindow() + " 0 0");
  p.Input("resize 1000 700");
  ASSERT_TRUE(p.WaitFor(" 1000 700\n"));
  ASSERT_TRUE(p.WaitFor("picture-shown"));
  p.Input("menu 0 0");
  ASSERT_TRUE(p.WaitFor("opendialog"));
  std::optional<XWindow> dialog;
  if (X()) ASSERT_TRUE(dialog = DrawnDialog());
  const int frames = p.Count("frame-events"), pictures = p.Count("picture-shown");
  EXPECT_TRUE(p.WaitFor("frame-events", frames + 25)) << p.Trace();
  EXPECT_TRUE(p.WaitFor("picture-shown", pictures + 10));
  if (X()) {
    // What the window shows outside the dialog (and its frame) changes.
    const XWindow main = Geometry(PlayerWindow());
    const auto beside = [&] {
      int w = main.w, h = main.h;
      std::vector<std::uint32_t> pixels, out;
      if (!movra::test::GrabScreen(g_x.display, main.x, main.y, w, h, pixels)) return out;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int sx = main.x + x, sy = main.y + y;
          const bool under = sx > dialog->x - 30 && sx < dialog->x + dialog->w + 30 && sy > dialog->y - 40 &&
                             sy < dialog->y + dialog->h + 30;
          if (!under) out.push_back(pixels[static_cast<std::size_t>(y * w + x)]);
        }
      }
      return out;
    };
    const std::vector<std::uint32_t> first = beside();
    ASSERT_GT(first.size(), 10000u);
    bool changed = false;
    for (const auto end = Clock::now() + std::chrono::seconds(5); !changed && Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      changed = beside() != first;
    }
    EXPECT_TRUE(changed);
    EXPECT_TRUE(Drawn(*dialog));
  }
  p.Input("type " + next);
  p.Input("key Return");
  EXPECT_TRUE(p.WaitFor("modalclosed 打开Flash 视频..."));
  EXPECT_TRUE(p.WaitFor("<string>" + next + "</string>"));
  EXPECT_TRUE(p.WaitFor("title h264_aac MovraPlayer"));
  EXPECT_EQ(p.Close(), 0);
}

// A hand-off while the unplayable-file box is up plays its file behind the
// box; a broken file handed over then opens a second box over the first.
// Each box is drawn, each closes with its OK, the inner one first, and the
// player goes on.
TEST_P(E2e, AHandOffDuringTheUnplayableFileBoxPlaysAndBoxesNest) {
  const std::string broken = Unplayable(dir_), clip = movra::test::Fixture("h264_aac.flv");
  const std::string box = "messagebox 无法播放此flv文件 | MovraPlayer";
  Player p(GetParam(), dir_, {broken});
  ASSERT_TRUE(p.WaitFor(box));
  std::optional<XWindow> outer;
  if (X()) {
    ASSERT_TRUE(outer = DrawnDialog());
    EXPECT_TRUE(IdleLook()) << "the movie behind the box is not laid out";
  }
  EXPECT_EQ(p.Second({clip}), 0);
  EXPECT_TRUE(p.WaitFor("<string>" + clip + "</string>"));
  EXPECT_TRUE(p.WaitFor("title h264_aac MovraPlayer"));
  const int pictures = p.Count("picture-shown");
  EXPECT_TRUE(p.WaitFor("picture-shown", pictures + 10));
  EXPECT_EQ(p.Second({broken}), 0);
  ASSERT_TRUE(p.WaitFor(box, 2));
  if (X()) EXPECT_TRUE(DrawnDialog(outer->id));
  EXPECT_EQ(p.Count("modalclosed"), 0);
  p.Input("key Return");
  ASSERT_TRUE(p.WaitFor("modalclosed MovraPlayer"));
  if (X()) {
    const std::optional<XWindow> back = DrawnDialog();
    EXPECT_TRUE(back && back->id == outer->id);
  }
  EXPECT_EQ(p.Count("modalclosed"), 1);
  p.Input("key Return");
  ASSERT_TRUE(p.WaitFor("modalclosed MovraPlayer", 2));
  EXPECT_EQ(p.Second({clip}), 0);
  EXPECT_TRUE(p.WaitFor("<string>" + clip + "</string>", 2));
  EXPECT_EQ(p.Count(box), 2);
  EXPECT_EQ(p.Close(), 0);
}

// Every box and dialog is drawn as soon as it shows, at every size of the
// window: the Open dialog while a large video plays on behind it, and the
// box for a file that cannot be played. Timed from when the viewer first
// sees it to its face drawn; the toolkit's own nested loop once left such a
// face undrawn.
constexpr double kDrawnWithinMs = 2000;

TEST_P(E2e, BoxesAndDialogsAreDrawnAtOnceAtEveryWindowSize) {
  if (!X()) GTEST_SKIP() << "only a screen shows what is drawn";
  const std::string broken = Unplayable(dir_), clip = movra::test::Fixture("h264_720p.flv");
  Player p(GetParam(), dir_, {clip});
  ASSERT_TRUE(p.WaitFor("title h264_720p MovraPlayer"));
  X11("xdotool windowmove " + PlayerWindow() + " 0 0");
  const auto drawn = [](movra::test::DialogWatch& watch, const std::string& what) {
    const movra::test::DialogWatch::Paint paint = watch.Wait(5000);
    EXPECT_NE(paint.window, 0u) << what << " never showed";
    EXPECT_GE(paint.ms, 0) << what << " showed (" << paint.w << "x" << paint.h << ") and was never drawn";
    // The fault is a face left undrawn for seconds; how soon a face draws is
    // a benchmark's figure on a machine this busy, printed below.
    EXPECT_LT(paint.ms, kDrawnWithinMs) << what;
    std::printf("%s drawn %.1f ms after it showed\n", what.c_str(), paint.ms);
  };
  int round = 0;
  for (const auto& [w, h] : {std::pair{480, 345}, std::pair{1000, 700}, std::pair{1270, 740}}) {
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    SCOPED_TRACE(size);
    ++round;
    p.Input("resize " + size);
    ASSERT_TRUE(p.WaitFor(" " + size + "\n"));
    const int pictures = p.Count("picture-shown");
    ASSERT_TRUE(p.WaitFor("picture-shown", pictures + 5));
    {
      movra::test::DialogWatch watch(g_x.display);
      p.Input("menu 0 0");
      drawn(watch, "the Open dialog over " + size);
    }
    const int behind = p.Count("picture-shown");
    EXPECT_TRUE(p.WaitFor("picture-shown", behind + 5)) << "the video stopped behind the dialog";
    p.Input("key Escape");
    ASSERT_TRUE(p.WaitFor("modalclosed 打开Flash 视频...", round));
    {
      movra::test::DialogWatch watch(g_x.display);
      EXPECT_EQ(p.Second({broken}), 0);
      drawn(watch, "the box over " + size);
    }
    p.Input("key Return");
    ASSERT_TRUE(p.WaitFor("modalclosed MovraPlayer", round));
    EXPECT_EQ(p.Second({clip}), 0);
    ASSERT_TRUE(p.WaitFor("title h264_720p MovraPlayer", round + 1));
  }
  EXPECT_EQ(p.Close(), 0);
}

// A file handed over that does not start (broken: its box; gone: nothing)
// leaves nothing playing, so the title no longer names the file played
// before, in the trace and as the window manager shows it; the next file
// that plays names itself again.
TEST_P(E2e, AFileThatDoesNotStartTakesTheOneBeforeOffTheTitle) {
  const std::string broken = Unplayable(dir_), gone = dir_.File("gone.flv");
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  Player p(GetParam(), dir_, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  const auto title = [&p] {
    const std::string t = p.Trace();
    const auto at = t.rfind("\ntitle ");
    return at == std::string::npos ? std::string() : t.substr(at + 7, t.find('\n', at + 1) - at - 7);
  };
  const auto titled = [&](const std::string& want) {
    return WaitUntil([&] {
      return title() == want &&
             (!X() || X11("xprop -id " + PlayerWindow() + " _NET_WM_NAME").find("\"" + want + "\"") != std::string::npos);
    });
  };
  int boxes = 0;
  for (const auto& [file, box] : {std::pair{broken, true}, std::pair{gone, false}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(p.Second({clip}), 0);
    ASSERT_TRUE(titled("h264_aac MovraPlayer")) << title();
    EXPECT_EQ(p.Second({file}), 0);
    if (box) {
      ASSERT_TRUE(p.WaitFor("messagebox 无法播放此flv文件 | MovraPlayer", ++boxes));
    }
    EXPECT_TRUE(titled("MovraPlayer")) << title();
    if (box) {
      p.Input("key Return");
      ASSERT_TRUE(p.WaitFor("modalclosed MovraPlayer", boxes));
    }
  }
  EXPECT_EQ(p.Count("messagebox"), 1);
  EXPECT_EQ(p.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Platforms, E2e, ::testing::Values("offscreen", "xvfb"));

TEST(E2eNoDisplay, EndsWithOneLineAndAnErrorCode) {
  movra::test::TempDir dir;
  fs::create_directories(dir.File("run"));
  fs::permissions(dir.File("run"), fs::perms::owner_all);
  // No display named, and one named that nothing serves.
  for (const std::string display : {"", ":987"}) {
    std::map<std::string, std::string> env = {{"TMPDIR", dir.path() + "/"}, {"XDG_RUNTIME_DIR", dir.File("run")}};
    if (!display.empty()) env["DISPLAY"] = display;
    const pid_t pid = Spawn({MOVRA_PLAYER_EXE}, env, dir.File("err.txt"));
    EXPECT_EQ(WaitExit(pid, 5000), 2);
    const std::string err = movra::test::ReadFile(dir.File("err.txt"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("movraplayer: ", 0), 0u) << err;
  }
}

// A window manager slow to take new windows (a busy machine) maps the
// player's window and the unplayable-file box together, so the box first
// shows over a window not yet drawn, black where it stands until it draws
// itself. It is drawn at once all the same, and closes with its OK.
TEST(E2eSlowWindowManager, TheBoxOverAWindowNotYetDrawnIsDrawnAtOnce) {
  StartX();
  movra::test::TempDir dir;
  const std::string broken = Unplayable(dir);
  movra::test::DialogWatch watch(g_x.display);
  ASSERT_EQ(::kill(g_x.wm, SIGSTOP), 0);
  Player p("xvfb", dir, {broken});
  const bool asked = p.WaitFor("messagebox 无法播放此flv文件 | MovraPlayer");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the manager is still busy
  ::kill(g_x.wm, SIGCONT);
  ASSERT_TRUE(asked) << p.Trace();
  const movra::test::DialogWatch::Paint paint = watch.Wait(5000);
  ASSERT_NE(paint.window, 0u) << "no box showed";
  EXPECT_GE(paint.ms, 0) << "the box showed and was never drawn";
  EXPECT_LT(paint.ms, kDrawnWithinMs);
  p.Input("key Return");
  EXPECT_TRUE(p.WaitFor("modalclosed MovraPlayer"));
  EXPECT_EQ(p.Close(), 0);
}

// Real X pointer events on the player's control reach the movie's runtime at
// the same point of the stage: a click, a double click (two presses and
// releases), and leaving the window.
TEST(E2ePointer, RealClicksReachTheMovieInStageCoordinates) {
  StartX();
  movra::test::TempDir dir;
  Player p("xvfb", dir, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  ASSERT_TRUE(p.WaitFor("shown MovraPlayer"));
  const std::string x = "DISPLAY=" + g_x.display + " timeout 5 xdotool ";
  std::string window = movra::test::Run(x + "search --onlyvisible --name 'MovraPlayer' 2>/dev/null | head -1");
  while (!window.empty() && window.back() == '\n') window.pop_back();
  ASSERT_FALSE(window.empty());
  const std::string t = p.Trace();
  int cx = 0, cy = 0, cw = 0, ch = 0;
  const auto at = t.rfind("qtcontrol ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(t.c_str() + at, "qtcontrol %d %d %d %d", &cx, &cy, &cw, &ch), 4);
  ASSERT_GT(cw, 200);
  ASSERT_GT(ch, 150);
  const int sx = cw / 2 + 7, sy = ch / 2 - 3;  // a point of the stage
  const std::string point = std::to_string(sx) + " " + std::to_string(sy) + " ";
  movra::test::Run(x + "windowactivate --sync " + window + " mousemove --window " + window + " " +
                   std::to_string(cx + sx) + " " + std::to_string(cy + sy) + " sleep 0.2 click 1");
  ASSERT_TRUE(p.WaitFor("pointer up " + point)) << p.Trace();
  EXPECT_EQ(p.Count("pointer down " + point), 1);
  movra::test::Run(x + "click --repeat 2 --delay 80 1");
  EXPECT_TRUE(p.WaitFor("pointer up " + point, 3));
  EXPECT_EQ(p.Count("pointer down " + point), 3);
  // Out of the window: to the screen's far corner, or its origin when the
  // window reaches that corner.
  const std::string geometry = movra::test::Run(x + "getwindowgeometry --shell " + window);
  int wx = 0, wy = 0;
  std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d", &wx);
  std::sscanf(geometry.c_str() + geometry.find("Y="), "Y=%d", &wy);
  const bool corner = wx + cx + cw < 1270 || wy + cy + ch < 790;
  movra::test::Run(x + "mousemove " + (corner ? "1279 799" : "0 0"));
  EXPECT_TRUE(p.WaitFor("pointer leave " + point));
  EXPECT_EQ(p.Close(), 0);
}

// The player's stage under Xvfb, for real pointer events at stage points.
class Stage {
 public:
  explicit Stage(const Player& p) : x_("DISPLAY=" + g_x.display + " timeout 5 xdotool ") {
    window_ = movra::test::Run(x_ + "search --onlyvisible --name 'MovraPlayer' 2>/dev/null | head -1");
    while (!window_.empty() && window_.back() == '\n') window_.pop_back();
    const std::string t = p.Trace();
    const auto at = t.rfind("qtcontrol ");
    if (at != std::string::npos) std::sscanf(t.c_str() + at, "qtcontrol %d %d %d %d", &cx_, &cy_, &w, &h);
  }
  bool ok() const { return !window_.empty() && w > 400 && h > 300; }
  void moveTo(double sx, double sy) const {
    movra::test::Run(x_ + "windowactivate --sync " + window_ + " mousemove --window " + window_ + " " +
                     std::to_string(cx_ + static_cast<int>(sx)) + " " + std::to_string(cy_ + static_cast<int>(sy)));
  }
  // Held as a hand holds it: the sliders follow the pointer on frame events.
  void click(double sx, double sy) const {
    moveTo(sx, sy);
    movra::test::Run(x_ + "mousedown 1 sleep 0.15 mouseup 1");
  }
  void run(const std::string& args) const { movra::test::Run(x_ + args); }
  // Where a stage point is on the screen.
  bool screenPoint(double sx, double sy, int& x, int& y) const {
    const std::string g = movra::test::Run(x_ + "getwindowgeometry --shell " + window_);
    const auto at_x = g.find("X="), at_y = g.find("Y=");
    if (at_x == std::string::npos || at_y == std::string::npos) return false;
    x = std::atoi(g.c_str() + at_x + 2) + cx_ + static_cast<int>(sx);
    y = std::atoi(g.c_str() + at_y + 2) + cy_ + static_cast<int>(sy);
    return true;
  }
  // The colour on screen at a point of the stage.
  std::uint32_t Pixel(double sx, double sy) const {
    int x = 0, y = 0;
    return screenPoint(sx, sy, x, y) ? movra::test::ScreenPixel(g_x.display, x, y).value_or(0) : 0;
  }
  // The full bar's controls with the logo (the stage wider than 379).
  double muteX() const { return w - 194 + 11; }
  double sliderX(double volume) const { return w - 169 + volume / 100 * 42 + 3; }
  double buttonRowY() const { return h - 16; }
  int w = 0, h = 0;

 private:
  std::string x_, window_;
  int cx_ = 0, cy_ = 0;
};

const std::string kStatus = "flashcall <invoke name=\"ReportStatus\" returntype=\"xml\"><arguments><number>";
// The picture is on screen and the controls are live: playback has really
// begun (the title already follows the stream's start, a little earlier).
const std::string kPlaying = "picture-shown 5 ";

// A click on the video pauses only after the click delay; a double click
// toggles full screen and pauses nothing.
TEST(E2eControls, ClickAndDoubleClickOnTheVideo) {
  StartX();
  movra::test::TempDir dir;
  Player p("xvfb", dir, {movra::test::Fixture("flv1_mp3_8s_index.flv")});
  ASSERT_TRUE(p.WaitFor("title flv1_mp3_8s_index MovraPlayer"));
  ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
  Stage s(p);
  ASSERT_TRUE(s.ok()) << p.Trace();
  s.moveTo(s.w / 2, s.h / 3);
  const auto clicked = Clock::now();
  s.run("click 1");
  ASSERT_TRUE(p.WaitFor(kStatus + "3<")) << p.Trace();
  EXPECT_GE(Clock::now() - clicked, std::chrono::milliseconds(290));
  s.run("click 1");  // resume, after the delay
  ASSERT_TRUE(p.WaitFor(kStatus + "2<", 2)) << p.Trace();
  s.run("click --repeat 2 --delay 100 1");
  ASSERT_TRUE(p.WaitFor("flashcall <invoke name=\"ToggleFullScreenMode\"")) << p.Trace();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(p.Count(kStatus + "3<"), 1);
  EXPECT_EQ(p.Close(), 0);
}

// Dragging the seek knob to near the end of an 8-second video ends it
// seconds early.
TEST(E2eControls, ADragOfTheSeekKnobSeeks) {
  StartX();
  movra::test::TempDir dir;
  Player p("xvfb", dir, {movra::test::Fixture("flv1_mp3_8s_index.flv")});
  ASSERT_TRUE(p.WaitFor("title flv1_mp3_8s_index MovraPlayer"));
  ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
  Stage s(p);
  ASSERT_TRUE(s.ok()) << p.Trace();
  const double span = (s.w - 31 - 80) - 16, y = s.h - 40 + 4.95 + 4;
  s.moveTo(16.5 + 4, y);  // the knob, still near the start
  s.run("mousedown 1");
  for (double f : {0.3, 0.6, 0.9}) s.moveTo(16.5 + 8 + f * span, y);
  const auto released = Clock::now();
  s.run("mouseup 1");
  ASSERT_TRUE(p.WaitFor(kStatus + "1<", 1, 12000)) << p.Trace();
  EXPECT_LT(Clock::now() - released, std::chrono::milliseconds(4000)) << p.Trace();
  EXPECT_EQ(p.Close(), 0);
}

// Every picture of a 30 fps file reaches the screen, where the movie's frame
// event runs 25 times a second: a point of the video, read from outside the
// process, shows each picture's number in its colour (two bits a channel).
TEST(E2ePictures, A30FpsFileShowsEveryPictureOnTheScreen) {
  StartX();
  movra::test::TempDir dir;
  Player p("xvfb", dir, {movra::test::Fixture("cycle30.flv")}, {{"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
  Stage s(p);
  ASSERT_TRUE(s.ok()) << p.Trace();
  int sx = 0, sy = 0;
  ASSERT_TRUE(s.screenPoint(s.w / 2, s.h / 3, sx, sy));
  movra::test::ScreenPoint point(g_x.display, sx, sy);
  const auto number = [](std::uint32_t rgb) {
    const auto level = [](std::uint32_t c) { return static_cast<int>(std::min<std::uint32_t>(3, (c + 42) / 85)); };
    return level(rgb >> 16 & 255) + 4 * level(rgb >> 8 & 255) + 16 * level(rgb & 255);
  };
  // A picture counts once two reads in a row agree on it. One the reads
  // stepped over was never shown only when they came close together around
  // it (a picture up for 33 ms is read twice); a test held up by a busy
  // machine steps over pictures the player did show.
  int passed = 0, watched = 0, missed = 0;
  int shown = -1, last = -1;
  bool late = false;
  std::string steps;
  const auto start = Clock::now();
  auto read_at = start;
  // Watched for 3 s, or longer (to the clip's last second) while the reads
  // were too often late to tell.
  while (Clock::now() - start < std::chrono::seconds(6) && (watched < 90 || Clock::now() - start < std::chrono::seconds(3))) {
    const auto pixel = point.Read();
    ASSERT_TRUE(pixel);
    const auto now = Clock::now();
    late = late || now - read_at > std::chrono::milliseconds(15);
    read_at = now;
    const int n = number(*pixel);
    if (n == last && n != shown) {
      if (shown >= 0) {
        const int step = (n - shown + 64) % 64;
        passed += step;
        if (!late) {
          ++watched;
          missed += step - 1;
        }
        if (step != 1) steps += " " + std::to_string(shown) + ">" + std::to_string(n) + (late ? "(late)" : "");
      }
      shown = n;
      late = false;
    }
    last = n;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // None watched closely was left out, and they go by at the file's pace
  // (on the sound device's clock, which a busy machine may hold back a little).
  EXPECT_GE(passed / seconds, 27.0) << passed << " in " << seconds << " s";
  EXPECT_GE(watched, 30) << steps;
  EXPECT_EQ(missed, 0) << watched << " steps watched; skips:" << steps;
  EXPECT_EQ(p.Close(), 0);
}

// The seek bar's preview as a viewer sees it: the pointer resting at 80 % of
// the track of a file that is red for its first half and blue for its second
// brings up a blue picture above the track while the video plays on in red.
TEST(E2eControls, TheSeekBarPreviewShowsThePointedMomentAbovePlayback) {
  StartX();
  movra::test::TempDir dir;
  Player p("xvfb", dir, {movra::test::Fixture("red_blue_20s_index.flv")});
  ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
  Stage s(p);
  ASSERT_TRUE(s.ok()) << p.Trace();
  const double span = (s.w - 31 - 80) - 16, track = s.h - 40 + 4.95 + 4;
  const double px = 16.5 + 8 + 0.8 * span;
  s.moveTo(px, track);
  // The picture (160 x 90 for this 16:9 file) stands 4 above the track with
  // its 16-pixel time under it.
  const double py = s.h - 40 + 4.95 - 4 - (90 + 20) + 2 + 45;
  const auto blue = [](std::uint32_t c) { return (c & 0xff) > 180 && (c >> 16 & 0xff) < 80; };
  const auto red = [](std::uint32_t c) { return (c >> 16 & 0xff) > 180 && (c & 0xff) < 80; };
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    shown = blue(s.Pixel(px, py));
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(shown) << std::hex << s.Pixel(px, py);
  EXPECT_TRUE(red(s.Pixel(s.w / 2, (s.h - 40) / 2))) << std::hex << s.Pixel(s.w / 2, (s.h - 40) / 2);
  s.moveTo(px, track - 60);  // off the track, over the video
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = red(s.Pixel(px, py));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << std::hex << s.Pixel(px, py);
  EXPECT_EQ(p.Close(), 0);
}

// What the player sends to SDL's disk device while the mute button and the
// volume slider are used, and after a restart that keeps both settings.
TEST(E2eControls, MuteAndVolumeReachTheSoundDeviceAndSurviveARestart) {
  StartX();
  movra::test::TempDir dir, audio;
  const std::string device = audio.File("device.raw");
  const std::map<std::string, std::string> env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", device}};
  const double second = movra::media::kOutputRate * movra::media::kOutputChannels * 2.0;
  auto now = [&] { return movra::test::ReadFile(device).size() / second; };
  auto level = [&](double from, double to) {
    return movra::test::MeasureAudio(movra::test::ReadFile(device), movra::media::kOutputRate, movra::media::kOutputChannels,
                                     from, to).rms;
  };
  auto wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  const std::string tone = movra::test::Fixture("tone_10s.flv");
  double full = 0, half = 0;
  {
    Player p("xvfb", dir, {tone}, env);
    ASSERT_TRUE(p.WaitFor(kStatus + "2<"));
    ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
    wait(300);
    Stage s(p);
    ASSERT_TRUE(s.ok()) << p.Trace();
    double t0 = now();
    wait(500);
    full = level(t0, now());
    s.click(s.muteX(), s.buttonRowY());
    wait(400);
    t0 = now();
    wait(400);
    EXPECT_LT(level(t0, now()), full * 0.05) << "muted";
    s.click(s.sliderX(50), s.buttonRowY() - 0.6);  // a press on the track restores sound at half
    wait(400);
    t0 = now();
    wait(400);
    half = level(t0, now());
    EXPECT_GT(half, full * 0.35);
    EXPECT_LT(half, full * 0.65);
    s.click(s.muteX(), s.buttonRowY());  // muted, the half volume kept
    wait(300);
    EXPECT_EQ(p.Close(), 0);
  }
  ASSERT_GT(full, 1000);
  ::unlink(device.c_str());
  fs::remove(dir.File("trace.txt"));  // the trace is appended to: the first run's lines would answer the waits
  Player p("xvfb", dir, {tone}, env);
  ASSERT_TRUE(p.WaitFor(kStatus + "2<"));
  ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
  wait(300);
  Stage s(p);
  ASSERT_TRUE(s.ok()) << p.Trace();
  double t0 = now();
  wait(400);
  EXPECT_LT(level(t0, now()), full * 0.05) << "starts muted";
  s.click(s.muteX(), s.buttonRowY());
  wait(400);
  t0 = now();
  wait(400);
  const double restored = level(t0, now());
  EXPECT_GT(restored, half * 0.8);
  EXPECT_LT(restored, half * 1.2);
  EXPECT_EQ(p.Close(), 0);
}

// The one settings store the player wrote under the user's data folder.
movra::rt::ObjectPtr StoredSettings(const std::string& data) {
  if (!fs::is_directory(data + "/MovraPlayer/settings")) return nullptr;
  for (const auto& e : fs::recursive_directory_iterator(data + "/MovraPlayer/settings"))
    if (e.path().extension() == ".sol")
      if (auto o = movra::rt::DecodeSol(movra::test::ReadFile(e.path().string()))) return *o;
  return nullptr;
}

// Real X keys and a real wheel: Right steps the 20-second clip to its end
// in three presses, Down twice and the wheel a notch towards the user take
// the volume to 75, M mutes; the store holds what the controls would.
TEST(E2eControls, ArrowKeysMAndTheWheel) {
  StartX();
  movra::test::TempDir dir;
  Player p("xvfb", dir, {movra::test::Fixture("flv1_mp3_20s_g50_index.flv")});
  ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
  Stage s(p);
  ASSERT_TRUE(s.ok()) << p.Trace();
  s.moveTo(s.w / 2, s.h / 3);
  const auto first = Clock::now();
  for (int i = 0; i < 3; ++i) {
    s.run("key Right");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  ASSERT_TRUE(p.WaitFor(kStatus + "1<", 1, 15000)) << p.Trace();
  EXPECT_LT(Clock::now() - first, std::chrono::seconds(10));  // 19 s to go without the keys
  s.run("key Down sleep 0.2 key Down");
  s.run("click 5");  // the wheel, a notch towards the user
  ASSERT_TRUE(p.WaitFor("pointer wheel -120")) << p.Trace();
  s.run("key m");
  // The movie writes its store as it takes the key; the close comes after.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto o = StoredSettings(dir.path() + "/data");
        return o && o->get(u"noVolume").toNumber() == 1;
      },
      10000))
      << p.Trace();
  EXPECT_EQ(p.Close(), 0);
  auto stored = StoredSettings(dir.path() + "/data");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->get(u"Volume").toNumber(), 75);
  EXPECT_EQ(stored->get(u"noVolume").toNumber(), 1);
}

// Drops from an XDND source as a file manager's: a file (its address with
// escapes) plays, the first of several; a folder, another scheme, a list of
// 10,000 and an address with control characters in it are handled as
// File > Open would have handled them.
TEST(E2eDrop, AFileDroppedPlaysWhatFileOpenCouldNotGiveGetsTheBox) {
  StartX();
  movra::test::TempDir dir;
  const std::string clip = dir.File("a b中.flv");
  fs::copy_file(movra::test::Fixture("h264_aac.flv"), clip);
  Player p("xvfb", dir, {});
  ASSERT_TRUE(p.WaitFor("initFlashInstance"));
  const std::string x = "DISPLAY=" + g_x.display + " timeout 5 xdotool ";
  std::string window = movra::test::Run(x + "search --onlyvisible --name 'MovraPlayer' 2>/dev/null | head -1");
  ASSERT_FALSE(window.empty());
  const unsigned long id = std::stoul(window);
  auto escaped = [](const std::string& path) {
    std::string out = "file://";
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
      else out += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    }
    return out;
  };
  auto drop = [&](const std::string& list) {
    std::string why;
    EXPECT_TRUE(movra::test::XdndDrop(g_x.display, id, list, &why)) << why;
  };
  auto dismiss = [&](int boxes) {
    ASSERT_TRUE(p.WaitFor("messagebox 无法播放此flv文件 | MovraPlayer", boxes)) << p.Trace();
    ASSERT_TRUE(DismissBox(p, boxes)) << p.Trace();
  };
  drop("# from a file manager\r\n" + escaped(clip) + "\r\nfile:///elsewhere.flv\r\n");
  ASSERT_TRUE(p.WaitFor("<string>" + clip + "</string>")) << p.Trace();
  ASSERT_TRUE(p.WaitFor("drop 2 " + clip));
  drop(escaped(dir.path()) + "\r\n");  // a folder
  dismiss(1);
  drop("ftp://example.test/x.flv\r\n");
  dismiss(2);
  drop("file:///v/a\x01\x1b[2J.flv\r\n");
  dismiss(3);
  std::string many = escaped(clip) + "\r\n";
  for (int i = 0; i < 9999; ++i) many += "file:///v/" + std::to_string(i) + ".flv\r\n";
  drop(many);
  ASSERT_TRUE(p.WaitFor("drop 1000 " + clip)) << p.Trace();
  ASSERT_TRUE(p.WaitFor("<string>" + clip + "</string>", 2)) << p.Trace();
  EXPECT_EQ(p.Count("messagebox"), 3);
  EXPECT_EQ(p.Close(), 0);
}

// Plays the 70 s clip past 30 s, short of 40 (30 s from the end).
void SeekPastHalfAMinute(Player& p) {
  ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
  Stage s(p);
  ASSERT_TRUE(s.ok()) << p.Trace();
  s.moveTo(s.w / 2, s.h / 3);
  for (int i = 0; i < 6; ++i) {
    s.run("key Right");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

// A file left in its middle goes on there at the next start, with the
// notice; the position is the registry's, so it outlives the process.
TEST(E2eControls, AFileLeftInItsMiddleResumesThere) {
  StartX();
  movra::test::TempDir dir;
  const std::string clip = movra::test::Fixture("video_70s_index.flv");
  {
    Player p("xvfb", dir, {clip});
    ASSERT_NO_FATAL_FAILURE(SeekPastHalfAMinute(p));
    EXPECT_EQ(p.Close(), 0);
    EXPECT_EQ(p.Count("name=\"ResumeAt\""), 0);  // nothing to go on from at first
  }
  fs::remove(dir.File("trace.txt"));
  Player p("xvfb", dir, {clip});
  ASSERT_TRUE(p.WaitFor("name=\"ResumeAt\" returntype=\"xml\"><arguments><number>")) << p.Trace();
  const std::string t = p.Trace();
  const double at = std::atof(t.c_str() + t.find("<number>", t.find("name=\"ResumeAt\"")) + 8);
  EXPECT_GT(at, 30);
  EXPECT_LT(at, 40);
  // Closed right away: the resumed place is kept again.
  ASSERT_TRUE(p.WaitFor(kPlaying)) << p.Trace();
  EXPECT_EQ(p.Close(), 0);
}

// A file handed over while one plays in its middle: that one's place is
// kept (after the hand-off's answer), and it goes on there when handed back.
TEST(E2eControls, AFileLeftInItsMiddleByAHandOffResumesThereWhenHandedBack) {
  StartX();
  movra::test::TempDir dir;
  const std::string clip = movra::test::Fixture("video_70s_index.flv"), other = movra::test::Fixture("h264_aac.flv");
  Player p("xvfb", dir, {clip});
  ASSERT_NO_FATAL_FAILURE(SeekPastHalfAMinute(p));
  EXPECT_EQ(p.Second({other}), 0);
  ASSERT_TRUE(p.WaitFor("<string>" + other + "</string>")) << p.Trace();
  EXPECT_EQ(p.Count("name=\"ResumeAt\""), 0);
  EXPECT_EQ(p.Second({clip}), 0);
  ASSERT_TRUE(p.WaitFor("name=\"ResumeAt\" returntype=\"xml\"><arguments><number>")) << p.Trace();
  const std::string t = p.Trace();
  const double at = std::atof(t.c_str() + t.find("<number>", t.find("name=\"ResumeAt\"")) + 8);
  EXPECT_GT(at, 30);
  EXPECT_LT(at, 40);
  EXPECT_EQ(p.Close(), 0);
}

// The session bus: without one, nothing launches one (a launcher on PATH
// would record its start and leave a process behind, as a hung fork does);
// with one, the player's toolkit and sound library connect to it.
class SessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    StartX();
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = a;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    if (!saved_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
  }
  // Plays a clip with sound until the sound device has taken some of it.
  void PlayWithSound(Player& p) {
    ASSERT_TRUE(p.WaitFor("title clip MovraPlayer"));
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && movra::test::ReadFile(device_).size() < 32000)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(movra::test::ReadFile(device_).size(), 32000u);
  }
  std::map<std::string, std::string> Env() const {
    return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", device_}};
  }
  movra::test::TempDir dir_;
  const std::string device_ = dir_.File("device.raw");
  const std::string clip_ = dir_.File("clip.flv");
  std::string saved_;
};

TEST_F(SessionBus, WithoutABusNoneIsLaunchedAndNothingIsLeftBehind) {
  fs::create_directories(dir_.File("bin"));
  const std::string launcher = dir_.File("bin/dbus-launch");
  movra::test::WriteFile(launcher, "#!/bin/sh\necho \"$*\" >> " + movra::test::ShellQuote(dir_.File("launched")) +
                                       "\nexec >/dev/null 2>&1\nsleep 60 &\nexit 1\n");
  fs::permissions(launcher, fs::perms::owner_all);
  fs::copy_file(movra::test::Fixture("h264_aac.flv"), clip_);
  auto env = Env();
  env["PATH"] = dir_.File("bin") + ":" + std::getenv("PATH");
  {
    Player p("xvfb", dir_, {clip_}, env);
    PlayWithSound(p);
    EXPECT_EQ(p.Close(), 0);
  }
  EXPECT_FALSE(fs::exists(dir_.File("launched"))) << movra::test::ReadFile(dir_.File("launched"));
  for (const auto& left : movra::test::EndLeftChildren({g_x.xvfb, g_x.wm})) ADD_FAILURE() << "left behind: " << left;
}

TEST_F(SessionBus, WithABusThePlayerConnectsToIt) {
  const std::string started = movra::test::Run(
      "dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:path=" +
      movra::test::ShellQuote(dir_.File("bus")));
  std::istringstream lines(started);
  std::string address;
  pid_t daemon = 0;
  lines >> address >> daemon;
  ASSERT_GT(daemon, 0) << started;
  fs::copy_file(movra::test::Fixture("h264_aac.flv"), clip_);
  auto env = Env();
  env["DBUS_SESSION_BUS_ADDRESS"] = address;
  {
    Player p("xvfb", dir_, {clip_}, env);
    PlayWithSound(p);
    // Unique names of connections: dbus-send's own and the player's.
    const std::string names = movra::test::Run(
        "DBUS_SESSION_BUS_ADDRESS=" + movra::test::ShellQuote(address) +
        " timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.ListNames");
    int unique = 0;
    for (auto at = names.find("\":"); at != std::string::npos; at = names.find("\":", at + 1)) ++unique;
    EXPECT_GE(unique, 2) << names;
    EXPECT_EQ(p.Close(), 0);
  }
  ::kill(daemon, SIGTERM);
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
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new XCleanup);

}  // namespace
