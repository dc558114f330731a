// The recent-files list in the per-user registry and its File menu items,
// headless: order, the cap of 10, values that are not a list, the menu's
// texts and mnemonics.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/window/recent_files.h"
#include "platform/text/utf.h"
#include "platform/win/registry.h"
#include "platform/win/ui.h"
#include "tests/support/test_support.h"

namespace {

using movra::text::ToUtf16;

// Checks that the recent-files list survives in the registry in the right order and shape, and
// that the File menu shows it correctly. The fixture points the per-user data folder at a
// temporary one, so a test starts with an empty list and writes nothing to the real user's
// registry. The list tests add, remove and clear through the host's functions and read back after
// each step, or first plant raw bytes to see how the loader judges them. The menu tests use no
// fixture, as their paths are passed in directly.
class RecentFiles : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1); }
  // Plants a value behind the list functions' back, with a type and length they might not write
  // themselves. The assertion inside only leaves this helper, not the calling test.
  void SetValue(DWORD type, const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRecentFilesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, kRecentFilesValue, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size()));
    ::RegCloseKey(key);
  }
  // Copies by length, so embedded NULs survive, and a terminator is present only if the caller put
  // it in the string.
  static std::string Utf16Bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
  }
  movra::test::TempDir data_;
};

std::u16string F(int i) { return u"/videos/clip" + ToUtf16(std::to_string(i)) + u".flv"; }

TEST_F(RecentFiles, NewestFirstNoTwiceAtMostTen) {
  EXPECT_TRUE(LoadRecentFiles().empty());
  // Twelve adds against a cap of ten push out the two oldest, clips 1 and 2, leaving 12 down to 3.
  for (int i = 1; i <= 12; ++i) AddRecentFile(F(i));
  auto files = LoadRecentFiles();
  ASSERT_EQ(files.size(), 10u);
  EXPECT_EQ(files.front(), F(12));
  EXPECT_EQ(files.back(), F(3));
  AddRecentFile(F(7));  // played again: first, not listed twice
  files = LoadRecentFiles();
  ASSERT_EQ(files.size(), 10u);
  EXPECT_EQ(files[0], F(7));
  EXPECT_EQ(files[1], F(12));
  // The order before this is 7, 12, 11 and so on, so removing 12 must move 11 up to index 1.
  RemoveRecentFile(F(12));
  files = LoadRecentFiles();
  ASSERT_EQ(files.size(), 9u);
  EXPECT_EQ(files[1], F(11));
  ClearRecentFiles();
  EXPECT_TRUE(LoadRecentFiles().empty());
}

// A value that is no list reads as an empty one, and the next play writes a
// good list again; the rest of the registry is untouched.
TEST_F(RecentFiles, AValueThatIsNoListReadsEmpty) {
  // A neighbouring key is written first and read back at the end, to show that repairing the list
  // leaves it alone.
  HKEY other = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\.flv", 0, nullptr, 0, KEY_WRITE, nullptr, &other,
                              nullptr),
            ERROR_SUCCESS);
  const std::u16string kept = u"MovraPlayer.flv";
  ::RegSetValueExW(other, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kept.c_str()),
                   static_cast<DWORD>((kept.size() + 1) * 2));
  ::RegCloseKey(other);
  struct Case {
    DWORD type;
    std::string bytes;
  };
  // One well-formed entry is the path followed by a NUL: 17 + 1 units, or 36 bytes. The first case
  // appends the same path without its NUL, so the size is even but the last name has no end; the
  // good first entry must not be salvaged. The last case is even-sized too and holds no NUL at
  // all.
  const std::string good = Utf16Bytes(F(1) + u'\0');
  for (const Case& c : {Case{REG_BINARY, good + good.substr(0, good.size() - 2)},  // cut short
                        Case{REG_BINARY, good + "x"},                        // odd size
                        Case{REG_BINARY, Utf16Bytes(std::u16string(1, u'\0') + F(1) + u'\0')},  // an empty name
                        Case{REG_SZ, good},                                  // not ours
                        Case{REG_BINARY, std::string(300000, '\x41')}}) {
    SetValue(c.type, c.bytes);
    EXPECT_TRUE(LoadRecentFiles().empty()) << c.bytes.size();
    // Adding on top of the bad value must give exactly one entry, so nothing of the old bytes is
    // carried over and the type becomes readable again.
    AddRecentFile(F(2));
    EXPECT_EQ(LoadRecentFiles(), std::vector<std::u16string>{F(2)});
  }
  // The same bytes refused as REG_SZ above are accepted here, so there the type alone was the
  // reason.
  SetValue(REG_BINARY, good);
  EXPECT_EQ(LoadRecentFiles(), std::vector<std::u16string>{F(1)});
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\.flv", 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t buf[64] = {};
  // The size goes in as the buffer's capacity in bytes, 128, and the stored name needs 32 with its
  // NUL.
  DWORD size = sizeof buf, type = 0;
  EXPECT_EQ(::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buf), kept);
  ::RegCloseKey(key);
}

TEST(RecentMenu, TextsAndMnemonics) {
  struct Case {
    int index;
    std::u16string path, text;
  };
  const std::u16string longName = u"/v/" + std::u16string(200, u'a') + u".flv";
  // The mnemonic is the index plus one, and the tenth item takes 0 to stay a single key. An
  // ampersand in a path is doubled, or the menu would take it as another mnemonic, and control
  // characters become U+FFFD.
  for (const Case& c : {Case{0, u"/v/a.flv", u"&1 /v/a.flv"}, Case{8, u"/v/a.flv", u"&9 /v/a.flv"},
                        Case{9, u"/v/a.flv", u"&0 /v/a.flv"}, Case{0, u"/v/Tom & Jerry.flv", u"&1 /v/Tom && Jerry.flv"},
                        Case{1, u"/v/a\nb\x1b.flv", u"&2 /v/a\uFFFDb\uFFFD.flv"}}) {
    EXPECT_EQ(RecentMenuText(c.index, c.path), c.text) << c.index;
  }
  const std::u16string shown = RecentMenuText(0, longName);
  // Three units for the "&1 " prefix and at most 80 for the path, which is 207 long here. The cut
  // falls inside, so both the folder and the extension stay visible.
  EXPECT_LE(shown.size(), 3u + 80u);
  EXPECT_NE(shown.find(u"…"), std::u16string::npos);
  EXPECT_EQ(shown.substr(0, 6), u"&1 /v/");
  EXPECT_EQ(shown.substr(shown.size() - 6), u"aa.flv");
}

// The list goes between Open and Exit, separated, with the clear item last;
// filling again replaces it, an empty list leaves the menu as it was.
TEST(RecentMenu, FillsTheFileMenuBeforeExit) {
  HMENU bar = ::LoadMenuW(nullptr, MAKEINTRESOURCEW(158));
  HMENU file = ::GetSubMenu(bar, 0);
  ASSERT_TRUE(file);
  // Flattens the menu to one string, each entry closed by a bar and a separator shown as a dash,
  // so one comparison covers order, ids and texts.
  auto shape = [&] {
    std::string out;
    for (const auto& e : movra::win::MenuEntries(file)) {
      out += e.separator ? std::string("-") : std::to_string(e.id) + " " + movra::text::ToUtf8(e.text);
      out += "|";
    }
    return out;
  };
  const std::string before = shape();
  FillRecentMenu(file, {u"/v/b.flv", u"/v/a.flv"});
  EXPECT_EQ(shape(), "57601 打开(&O)…\tCtrl+O|32792 打开网址(&U)…|-|57616 &1 /v/b.flv|57617 &2 /v/a.flv|32791 清除最近打开的文件(&C)|-|57665 退出(&X)|");
  // Going from two files to one must remove item 57617 and must not add a second pair of clear
  // item and separator.
  FillRecentMenu(file, {u"/v/c.flv"});
  EXPECT_EQ(shape(), "57601 打开(&O)…\tCtrl+O|32792 打开网址(&U)…|-|57616 &1 /v/c.flv|32791 清除最近打开的文件(&C)|-|57665 退出(&X)|");
  FillRecentMenu(file, {});
  EXPECT_EQ(shape(), before);
  ::DestroyMenu(bar);
}

}  // namespace
