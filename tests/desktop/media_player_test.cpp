// The desktop's media controls end to end: the real player on a private
// session bus started by the test, driven and watched with gdbus as a
// desktop's panel or media keys would; without a bus it plays as before.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/desktop/session.h"

namespace {

using movra::test::Bus;
using movra::test::Player;
using movra::test::ReadFile;
using movra::test::WaitFor;

constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
// 20 s with a key frame every 2 s.
constexpr const char* kClip = "flv1_mp3_20s_g50_index.flv";

std::string Method(const Bus& bus, const std::string& method, const std::string& args = "", int* status = nullptr) {
  return bus.Gdbus("call --session --dest org.mpris.MediaPlayer2.movraplayer --object-path /org/mpris/MediaPlayer2 "
                   "--method " + method + " " + args,
                   status);
}
std::string Get(const Bus& bus, const std::string& iface, const std::string& property) {
  return Method(bus, "org.freedesktop.DBus.Properties.Get", iface + " " + property);
}
bool NameOwned(const Bus& bus) {
  return bus.Gdbus("call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner org.mpris.MediaPlayer2.movraplayer") == "(true,)\n";
}
// "(<int64 N>,)" or "(<N>,)": N; NaN for anything else.
double Number(const std::string& reply) {
  auto at = reply.find("int64 ");
  at = at == std::string::npos ? reply.find('<') + 1 : at + 6;
  if (at == 0) return std::nan("");
  char* end = nullptr;
  const double v = std::strtod(reply.c_str() + at, &end);
  return end && *end == '>' ? v : std::nan("");
}
double PositionSeconds(const Bus& bus) { return Number(Get(bus, kPlayer, "Position")) / 1e6; }
// Until the position is within 0.2 s of `at` (the player paused).
bool PositionNear(const Bus& bus, double at) {
  for (int i = 0; i < 250; ++i) {
    if (std::fabs(PositionSeconds(bus) - at) < 0.2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
// Calls until the player takes the call (a refusal moves nothing), for 5 s.
bool Accepted(const Bus& bus, const std::string& method, const std::string& args) {
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    const std::string reply = Method(bus, method, args, &status);
    if (status == 0) return reply == "()\n";
    if (reply.find("the player cannot seek now") == std::string::npos) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
std::string Status(int n) {
  return "name=\"ReportStatus\" returntype=\"xml\"><arguments><number>" + std::to_string(n) + "</number>";
}
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MediaPlayer, DrivenAndWatchedOverTheSessionBus) {
  Bus bus;
  ASSERT_FALSE(bus.address.empty());
  movra::test::TempDir dir;
  const std::string signals = dir.File("signals.txt");
  const pid_t monitor = movra::test::Spawn(
      {"sh", "-c", "exec stdbuf -oL gdbus monitor --session --dest org.mpris.MediaPlayer2.movraplayer 1>&2"},
      {{"DBUS_SESSION_BUS_ADDRESS", bus.address}}, signals);
  ASSERT_TRUE(WaitFor(signals, "Monitoring signals"));
  const std::string clip = movra::test::Fixture(kClip);
  const std::string trace = dir.File("trace.txt");
  {
    Player p(dir, bus.address, {clip});
    ASSERT_TRUE(WaitFor(p.trace(), "mpris published")) << ReadFile(dir.File("stderr.txt"));
    EXPECT_TRUE(NameOwned(bus));
    const std::string root = Method(bus, "org.freedesktop.DBus.Properties.GetAll", kRoot);
    for (const char* has : {"'Identity': <'MovraPlayer'>", "'DesktopEntry': <'movraplayer'>", "'CanQuit': <true>",
                            "'CanRaise': <true>", "'HasTrackList': <false>"})
      EXPECT_NE(root.find(has), std::string::npos) << has << "\n" << root;
    ASSERT_TRUE(WaitFor(p.trace(), Status(2))) << ReadFile(p.trace());
    ASSERT_TRUE(WaitFor(signals, "{'PlaybackStatus': <'Playing'>}")) << ReadFile(signals);
    const std::string all = Method(bus, "org.freedesktop.DBus.Properties.GetAll", kPlayer);
    for (const char* has : {"'PlaybackStatus': <'Playing'>", "'Rate': <1.0>", "'CanPlay': <true>",
                            "'CanPause': <true>", "'CanSeek': <true>", "'CanControl': <true>", "'CanGoNext': <false>",
                            "'CanGoPrevious': <false>", "'Volume': <1.0>", "'Position': <int64 "})
      EXPECT_NE(all.find(has), std::string::npos) << has << "\n" << all;
    // The file's name without its extension, its address and its length.
    const std::string meta = Get(bus, kPlayer, "Metadata");
    for (const std::string& has : {std::string("'xesam:title': <'flv1_mp3_20s_g50_index'>"),
                                  "'xesam:url': <'file://" + clip + "'>",
                                  std::string("'mpris:trackid': <objectpath '/org/movraplayer/track/1'>")})
      EXPECT_NE(meta.find(has), std::string::npos) << has << "\n" << meta;
    const auto length = meta.find("'mpris:length': <int64 ");
    ASSERT_NE(length, std::string::npos) << meta;
    EXPECT_NEAR(std::atof(meta.c_str() + length + 23) / 1e6, 20, 0.1) << meta;
    EXPECT_NE(ReadFile(signals).find("'xesam:title': <'flv1_mp3_20s_g50_index'>"), std::string::npos);

    // PlayPause pauses and plays as the play button does; Pause and Stop pause.
    struct Step {
      const char* method;
      int report;  // the ReportStatus the movie sends
      const char* status;
    };
    int sent[4] = {0, 0, 1, 0};
    for (const Step& s : {Step{"PlayPause", 3, "Paused"}, Step{"PlayPause", 2, "Playing"}, Step{"Stop", 3, "Paused"},
                          Step{"Play", 2, "Playing"}, Step{"Pause", 3, "Paused"}}) {
      const std::string signal = std::string("{'PlaybackStatus': <'") + s.status + "'>}";
      const int signalled = Count(ReadFile(signals), signal);
      EXPECT_EQ(Method(bus, std::string(kPlayer) + "." + s.method), "()\n");
      ASSERT_TRUE(WaitFor(p.trace(), Status(s.report), ++sent[s.report])) << s.method << "\n" << ReadFile(p.trace());
      EXPECT_EQ(Get(bus, kPlayer, "PlaybackStatus"), std::string("(<'") + s.status + "'>,)\n") << s.method;
      EXPECT_TRUE(WaitFor(signals, signal, signalled + 1)) << s.method << "\n" << ReadFile(signals);
    }

    // Paused: SetPosition and Seek land on the key frame in their direction.
    EXPECT_LT(PositionSeconds(bus), 6);
    struct Move {
      const char* method;
      const char* args;
      double lands;
    };
    // A seek the player cannot take yet (the file's data still awaited, the
    // last seek not settled) is refused, and nothing moves: asked again.
    for (const Move& m : {Move{"SetPosition", "/org/movraplayer/track/1 15000000", 16},
                          Move{"SetPosition", "/org/movraplayer/track/1 7000000", 6}, Move{"Seek", "3000000", 10},
                          Move{"Seek", "-- -3000000", 6}, Move{"Seek", "-- -9000000", 0}, Move{"Seek", "13000000", 14}}) {
      EXPECT_TRUE(Accepted(bus, std::string(kPlayer) + "." + m.method, m.args)) << m.method << " " << m.args;
      EXPECT_TRUE(PositionNear(bus, m.lands)) << m.method << " " << m.args << ": " << PositionSeconds(bus);
    }
    // Another track's position, or one past the end, is not this one's.
    const int seeks = Count(ReadFile(p.trace()), "name=\"SeekBy\"");
    Method(bus, std::string(kPlayer) + ".SetPosition", "/org/movraplayer/track/7 2000000");
    Method(bus, std::string(kPlayer) + ".SetPosition", "/org/movraplayer/track/1 25000000");
    EXPECT_EQ(Count(ReadFile(p.trace()), "name=\"SeekBy\""), seeks);
    EXPECT_TRUE(PositionNear(bus, 14));

    // The volume is the slider's: set, read back, signalled and kept.
    EXPECT_EQ(Method(bus, "org.freedesktop.DBus.Properties.Set", std::string(kPlayer) + " Volume '<0.3>'"), "()\n");
    EXPECT_TRUE(WaitFor(p.trace(), "name=\"ReportVolume\" returntype=\"xml\"><arguments><number>30</number>"))
        << ReadFile(p.trace());
    EXPECT_NEAR(Number(Get(bus, kPlayer, "Volume")), 0.3, 1e-9);
    EXPECT_TRUE(WaitFor(signals, "{'Volume': <0.29999")) << ReadFile(signals);  // 0.3 as gdbus prints it
    // Not a number: refused, nothing changes.
    int status = 0;
    Method(bus, "org.freedesktop.DBus.Properties.Set", std::string(kPlayer) + " Volume \"<'loud'>\"", &status);
    EXPECT_NE(status, 0);
    EXPECT_NEAR(Number(Get(bus, kPlayer, "Volume")), 0.3, 1e-9);

    EXPECT_EQ(Method(bus, std::string(kRoot) + ".Quit"), "()\n");
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_FALSE(NameOwned(bus));
  }
  {
    // The volume set over the bus was stored: the next start has it.
    std::filesystem::remove(trace);
    Player p(dir, bus.address, {});
    ASSERT_TRUE(WaitFor(p.trace(), "mpris published"));
    ASSERT_TRUE(WaitFor(p.trace(), "name=\"initFlashInstance\""));
    EXPECT_NEAR(Number(Get(bus, kPlayer, "Volume")), 0.3, 1e-9);
    EXPECT_EQ(Get(bus, kPlayer, "PlaybackStatus"), "(<'Stopped'>,)\n");
    EXPECT_EQ(p.Close(), 0);
  }
  EXPECT_EQ(ReadFile(dir.File("stderr.txt")), "");
  ::kill(monitor, SIGTERM);
  movra::test::WaitExit(monitor, 8000);
}

// OpenUri plays a file's address as File > Open would; an address it
// cannot play is refused and the playing file stays.
TEST(MediaPlayer, OpenUriPlaysALocalFile) {
  Bus bus;
  movra::test::TempDir dir;
  Player p(dir, bus.address, {movra::test::Fixture("tone_10s.flv")});
  ASSERT_TRUE(WaitFor(p.trace(), Status(2))) << ReadFile(p.trace());
  int status = 0;
  Method(bus, std::string(kPlayer) + ".OpenUri", "file:///nowhere/x.flv", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(Get(bus, kPlayer, "Metadata").find("/org/movraplayer/track/1'"), std::string::npos);
  // A space in the name, percent-encoded.
  const std::string spaced = dir.File("a clip.flv");
  movra::test::WriteFile(spaced, ReadFile(movra::test::Fixture(kClip)));
  EXPECT_EQ(Method(bus, std::string(kPlayer) + ".OpenUri", "'file://" + dir.path() + "/a%20clip.flv'"), "()\n");
  ASSERT_TRUE(WaitFor(p.trace(), Status(2), 2)) << ReadFile(p.trace());
  const std::string meta = Get(bus, kPlayer, "Metadata");
  EXPECT_NE(meta.find("'xesam:title': <'a clip'>"), std::string::npos) << meta;
  EXPECT_NE(meta.find("/org/movraplayer/track/2'"), std::string::npos) << meta;
  EXPECT_EQ(p.Close(), 0);
}

// A file opened over a playing one that cannot be played (its box) leaves
// nothing playing, and the controls say so.
TEST(MediaPlayer, AFileThatDoesNotStartLeavesThePlayerStopped) {
  Bus bus;
  movra::test::TempDir dir;
  Player p(dir, bus.address, {movra::test::Fixture("tone_10s.flv")});
  ASSERT_TRUE(WaitFor(p.trace(), Status(2))) << ReadFile(p.trace());
  EXPECT_EQ(Get(bus, kPlayer, "PlaybackStatus"), "(<'Playing'>,)\n");
  movra::test::WriteFile(dir.File("x.flv"), std::string(2048, 'x'));
  EXPECT_EQ(Method(bus, std::string(kPlayer) + ".OpenUri", "'file://" + dir.path() + "/x.flv'"), "()\n");
  ASSERT_TRUE(WaitFor(p.trace(), "messagebox")) << ReadFile(p.trace());
  std::string status;
  for (int i = 0; i < 100 && (status = Get(bus, kPlayer, "PlaybackStatus")) != "(<'Stopped'>,)\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, "(<'Stopped'>,)\n");
  std::ofstream(dir.File("input.txt"), std::ios::app) << "key Return\n";
  ASSERT_TRUE(WaitFor(p.trace(), "modalclosed")) << ReadFile(p.trace());
  EXPECT_EQ(p.Close(), 0);
}

// No bus named: nothing is published, nothing is said, the file plays.
TEST(MediaPlayer, WithoutABusThePlayerPlays) {
  movra::test::TempDir dir;
  Player p(dir, "", {movra::test::Fixture("h264_aac.flv")});
  ASSERT_TRUE(WaitFor(p.trace(), Status(2))) << ReadFile(p.trace());
  EXPECT_EQ(p.Close(), 0);
  EXPECT_EQ(ReadFile(p.trace()).find("mpris published"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("stderr.txt")), "");
}

}  // namespace
