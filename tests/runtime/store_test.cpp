#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
