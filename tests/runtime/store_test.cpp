#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/runtime/shared_object.h"
#include "tests/runtime/runtime_test_util.h"
#include "tests/support/test_support.h"

namespace movra::rt {
namespace {

namespace fsys = std::filesystem;

// One "start of the player": a runtime over the store folder, with the
// movie loaded from a given (temporary) path.
struct Player {
  ManualClock clock;
  Runtime rt;
  explicit Player(const std::string& dir, const std::string& moviePath = "cache/A1B2.tmp")
      : rt(Make(dir, &clock)) {
    std::string error;
    auto movie = CompileMovieSource("movie name=player\nmain\n  frame 1\nend\n", &error);
    EXPECT_TRUE(movie) << error;
    EXPECT_TRUE(rt.startMovie(movie, "file:///" + moviePath, 100, &error)) << error;
  }
  static Services Make(const std::string& dir, Clock* c) {
    Services s;
    s.clock = c;
    s.storeDir = dir;
    return s;
  }
};

TEST(SharedObject, SurvivesARestartWhateverTheMovieFileIsCalled) {
  test::TempDir dir;
  {
    Player p(dir.path(), "cache/first.tmp");
    auto so = p.rt.sharedObject(u"ridudoz");
    ASSERT_TRUE(so);
    EXPECT_TRUE(so->data()->get(u"Volume").isUndefined());  // a new store
    so->data()->set(u"Volume", 40);
    so->data()->set(u"noVolume", 1);
    so->data()->set(u"v_array", MakeArray());
    so->data()->set(u"name", u"音量");
    EXPECT_TRUE(so->flush());
    EXPECT_EQ(p.rt.sharedObject(u"ridudoz"), so);  // one object per name
  }
  Player again(dir.path(), "cache/second.tmp");
  auto so = again.rt.sharedObject(u"ridudoz");
  EXPECT_EQ(so->data()->get(u"Volume").toNumber(), 40);
  EXPECT_EQ(so->data()->get(u"noVolume").toNumber(), 1);
  EXPECT_EQ(so->data()->get(u"v_array").as<Array>()->length(), 0u);
  EXPECT_EQ(so->data()->get(u"name").toString(), u"音量");
  EXPECT_EQ(so->data()->keys().front(), u"name");  // order kept
}

TEST(SharedObject, RefusesNamesThePlatformRefuses) {
  test::TempDir dir;
  Player p(dir.path());
  for (auto bad : {u"", u"a b", u"a:b", u"x#", u"q?", u"c,d"}) EXPECT_FALSE(p.rt.sharedObject(bad));
  auto slash = p.rt.sharedObject(u"../../etc/x");
  ASSERT_TRUE(slash);  // allowed, but it stays inside the store folder
  EXPECT_EQ(slash->path().find(dir.path()), 0u);
  EXPECT_EQ(slash->path().find("/../"), std::string::npos);
}

TEST(SharedObject, ACrashBetweenFlushesKeepsTheLastFlush) {
  test::TempDir dir;
  std::string path;
  {
    Player p(dir.path());
    auto so = p.rt.sharedObject(u"ridudoz");
    so->data()->set(u"Volume", 70);
    ASSERT_TRUE(so->flush());
    so->data()->set(u"Volume", 10);  // never flushed: the process dies here
    path = so->path();
  }
  // A save cut short leaves a partial temporary file beside the store.
  test::WriteFile(path + ".tmp-999999999-1", "\x00\xBF garbage");  // a pid beyond any
  Player again(dir.path());
  EXPECT_EQ(again.rt.sharedObject(u"ridudoz")->data()->get(u"Volume").toNumber(), 70);
  EXPECT_FALSE(fsys::exists(path + ".tmp-999999999-1"));
}

TEST(SharedObject, ACorruptStoreIsSetAsideAndOpensEmpty) {
  test::TempDir dir;
  std::string path;
  {
    Player p(dir.path());
    path = p.rt.sharedObject(u"ridudoz")->path();
  }
  fsys::create_directories(fsys::path(path).parent_path());
  const std::string cases[] = {"", "garbage", std::string("\x00\xBF\x00\x00\x00\x10TCSO", 10),
                               std::string("\x00\xBF\xFF\xFF\xFF\xFF", 6)};
  for (const auto& bytes : cases) {
    test::WriteFile(path, bytes);
    Player p(dir.path());
    auto so = p.rt.sharedObject(u"ridudoz");
    EXPECT_TRUE(so->data()->keys().empty());
    EXPECT_FALSE(fsys::exists(path));  // moved aside, not rewritten in place
  }
  int aside = 0;
  for (auto& e : fsys::directory_iterator(fsys::path(path).parent_path()))
    aside += e.path().filename().string().find(".corrupt-") != std::string::npos;
  EXPECT_EQ(aside, 4);
}

TEST(SharedObject, AFailedFlushKeepsTheValuesInMemory) {
  test::TempDir dir;
  // The store folder cannot be made: its parent is a plain file.
  test::WriteFile(dir.File("blocked"), "x");
  Player p(dir.File("blocked/store"));
  auto so = p.rt.sharedObject(u"ridudoz");
  so->data()->set(u"lightnum", 128);
  EXPECT_FALSE(so->flush());
  EXPECT_EQ(so->data()->get(u"lightnum").toNumber(), 128);
  EXPECT_EQ(p.rt.sharedObject(u"ridudoz")->data()->get(u"lightnum").toNumber(), 128);
}

TEST(SharedObject, AReadOnlyFolderFailsTheFlushAndKeepsTheOldFile) {
  test::TempDir dir;
  test::ObeyFilePermissions obey;  // binds root too
  ASSERT_TRUE(obey.ok());
  Player p(dir.path());
  auto so = p.rt.sharedObject(u"ridudoz");
  so->data()->set(u"Volume", 55);
  ASSERT_TRUE(so->flush());
  std::string folder = fsys::path(so->path()).parent_path();
  ::chmod(folder.c_str(), 0500);
  so->data()->set(u"Volume", 5);
  EXPECT_FALSE(so->flush());
  EXPECT_EQ(so->data()->get(u"Volume").toNumber(), 5);
  ::chmod(folder.c_str(), 0700);
  Player again(dir.path());
  EXPECT_EQ(again.rt.sharedObject(u"ridudoz")->data()->get(u"Volume").toNumber(), 55);
}

// Only a file read whole that does not parse is corrupt. One that cannot be
// read may hold the user's settings: it stays as it is, the store opens
// empty for this run and is never written over.
TEST(SharedObject, AFileThatCannotBeReadIsKeptAndNeverWrittenOver) {
  test::TempDir dir;
  std::string path, good;
  {
    Player p(dir.path());
    path = p.rt.sharedObject(u"ridudoz")->path();
    auto data = MakeObject();
    data->set(u"Volume", 40);
    good = EncodeSol(u"ridudoz", *data);
  }
  fsys::create_directories(fsys::path(path).parent_path());
  test::WriteFile(path, good);
  const std::string folder = fsys::path(path).parent_path();
  test::ObeyFilePermissions obey;
  ASSERT_TRUE(obey.ok());
  std::vector<int> held;  // descriptors taken while "no descriptor left" is tried
  const struct {
    const char* name;
    std::function<void()> make, undo;
  } cases[] = {
      {"no permission", [&] { ::chmod(path.c_str(), 0); }, [&] { ::chmod(path.c_str(), 0600); }},
      {"no descriptor left",
       [&] {
         for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
       },
       [&] {
         for (int fd : held) ::close(fd);
         held.clear();
       }},
      {"larger than a store can be",
       [&] { test::WriteFile(path, good + std::string(2 << 20, 'x')); },
       [&] { test::WriteFile(path, good); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    std::string kept;
    {
      Player p(dir.path());
      auto so = p.rt.sharedObject(u"ridudoz");
      ASSERT_TRUE(so);
      EXPECT_TRUE(so->data()->get(u"Volume").isUndefined());  // defaults for this run
      so->data()->set(u"Volume", 100);  // what a new store gets
      EXPECT_FALSE(so->flush());
      EXPECT_EQ(so->data()->get(u"Volume").toNumber(), 100);
    }
    c.undo();
    EXPECT_EQ(test::ReadFile(path), good);
    int aside = 0;
    for (auto& e : fsys::directory_iterator(folder))
      aside += e.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_EQ(aside, 0);
    Player again(dir.path());
    EXPECT_EQ(again.rt.sharedObject(u"ridudoz")->data()->get(u"Volume").toNumber(), 40);
  }
}

// Two players on one store: each flush writes only what its player changed,
// so one player's mute does not undo the other's volume.
TEST(SharedObject, TwoPlayersOnOneStoreKeepEachOthersChanges) {
  test::TempDir dir;
  {
    Player first(dir.path());
    auto so = first.rt.sharedObject(u"ridudoz");
    for (auto [k, v] : {std::pair{u"Volume", 100}, {u"noVolume", 0}, {u"lightnum", 0}}) so->data()->set(k, v);
    so->data()->set(u"old", 1);
    ASSERT_TRUE(so->flush());
  }
  // Each player's calls run as its movie's scripts do, on its own heap.
  Player a(dir.path()), b(dir.path());
  std::shared_ptr<SharedObject> sa, sb;
  a.rt.runScript([&] { sa = a.rt.sharedObject(u"ridudoz"); });
  b.rt.runScript([&] { sb = b.rt.sharedObject(u"ridudoz"); });
  a.rt.runScript([&] {
    sa->data()->set(u"Volume", 30);
    EXPECT_TRUE(sa->flush());
  });
  b.rt.runScript([&] {
    sb->data()->set(u"noVolume", 1);
    sb->data()->remove(u"old");
    EXPECT_TRUE(sb->flush());
    EXPECT_EQ(sb->data()->get(u"Volume").toNumber(), 30);  // b now holds a's change
  });
  a.rt.runScript([&] {
    sa->data()->set(u"lightnum", 64);
    EXPECT_TRUE(sa->flush());
    EXPECT_EQ(sa->data()->get(u"noVolume").toNumber(), 1);
    EXPECT_FALSE(sa->data()->has(u"old"));
  });
  Player c(dir.path());
  auto data = c.rt.sharedObject(u"ridudoz")->data();
  EXPECT_EQ(data->get(u"Volume").toNumber(), 30);
  EXPECT_EQ(data->get(u"noVolume").toNumber(), 1);
  EXPECT_EQ(data->get(u"lightnum").toNumber(), 64);
  EXPECT_FALSE(data->has(u"old"));
}

// Without HOME the store lies under the password database's home; a user
// without one keeps the settings in memory, never in the working folder.
TEST(SharedObject, WithoutHomeTheStoreIsThePasswordHomesOrInMemory) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_dir && pw->pw_dir[0] == '/');
  const std::string pw_home = pw->pw_dir;
  test::TempDir cwd;
  const pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    int rc = 0;
    if (SharedObjectStore("").pathOf(u"ridudoz").rfind(pw_home + "/.local/share/MovraPlayer/settings/", 0) != 0)
      rc |= 1;
    // A uid the password database does not know.
    if (::getuid() == 0 && ::chdir(cwd.path().c_str()) == 0 && ::setuid(54321) == 0) {
      ManualClock clock;
      Runtime rt(Player::Make("", &clock));
      std::string error;
      auto movie = CompileMovieSource("movie name=player\nmain\n  frame 1\nend\n", &error);
      if (!movie || !rt.startMovie(movie, "file:///m.tmp", 100, &error)) rc |= 2;
      auto so = rt.sharedObject(u"ridudoz");
      if (!so || !so->path().empty()) rc |= 4;
      so->data()->set(u"Volume", 30);
      if (so->flush()) rc |= 8;
      if (rt.sharedObject(u"ridudoz")->data()->get(u"Volume").toNumber() != 30) rc |= 16;
    } else if (::getuid() != 0) {
      rc |= 64;  // not root: the second half cannot be tried
    }
    std::_Exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & ~64, 0);
  EXPECT_TRUE(fsys::is_empty(cwd.path()));
}

TEST(SharedObject, DecoderBoundsDepthAndCounts) {
  Heap heap;
  auto data = MakeObject();
  ObjectPtr at = data;
  for (int i = 0; i < 100; ++i) {  // deeper than the store keeps
    auto next = MakeObject();
    at->set(u"n", next);
    at = next;
  }
  auto bytes = EncodeSol(u"x", *data);
  auto back = DecodeSol(bytes);
  ASSERT_TRUE(back);  // written with the deep part cut to null, read back fine
  std::string huge = EncodeSol(u"x", *MakeObject());
  huge += std::string("\x00\x01" "a" "\x0A\xFF\xFF\xFF\xFF", 8);
  uint32_t len = static_cast<uint32_t>(huge.size() - 6);
  huge[2] = static_cast<char>(len >> 24); huge[3] = static_cast<char>(len >> 16);
  huge[4] = static_cast<char>(len >> 8); huge[5] = static_cast<char>(len);
  EXPECT_FALSE(DecodeSol(huge));
  // An ECMA array member "a" holding one index member: small indices are
  // read, huge ones (millions of holes) make the file corrupt.
  auto withIndex = [](const std::string& index) {
    std::string b = EncodeSol(u"x", *MakeObject());
    b += std::string("\x00\x01" "a" "\x08\x00\x00\x00\x01", 8);
    b += std::string(1, '\0') + static_cast<char>(index.size()) + index;
    b += std::string("\x05" "\x00\x00\x09" "\x00", 5);
    uint32_t n = static_cast<uint32_t>(b.size() - 6);
    b[2] = static_cast<char>(n >> 24); b[3] = static_cast<char>(n >> 16);
    b[4] = static_cast<char>(n >> 8); b[5] = static_cast<char>(n);
    return b;
  };
  auto small = DecodeSol(withIndex("5"));
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)->get(u"a").as<Array>()->length(), 6u);
  EXPECT_FALSE(DecodeSol(withIndex("9999999")));
}

}  // namespace
}  // namespace movra::rt
