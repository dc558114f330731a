// Where files were left, in the per-user registry: kept only away from both
// ends, per path, size and modification time, the newest 100; a value that
// is no list reads as none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/window/resume.h"
#include "platform/text/utf.h"
#include "platform/win/registry.h"
#include "tests/support/test_support.h"

namespace {

using movra::text::ToUtf16;

class Resume : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1); }
  movra::test::TempDir data_;
};

PlayedFile F(int i, long long mtime = 1) { return {u"/v/" + ToUtf16(std::to_string(i)) + u".flv", 1000, mtime}; }

TEST_F(Resume, OnlyAwayFromBothEnds) {
  struct Case {
    double at, duration;
    bool kept;
  };
  for (const Case& c : {Case{45, 100, true}, Case{30, 100, false}, Case{30.5, 100, true}, Case{70, 100, false},
                        Case{69.5, 100, true}, Case{40, 50, false}, Case{-1, 100, false}}) {
    SaveResumePosition(F(1), c.at, c.duration);
    const auto got = LoadResumePosition(F(1), c.duration);
    EXPECT_EQ(got.has_value(), c.kept) << c.at << " of " << c.duration;
    if (got) EXPECT_DOUBLE_EQ(*got, c.at);
  }
  // Played to its end: forgotten.
  SaveResumePosition(F(1), 45, 100);
  SaveResumePosition(F(1), 0, 100);
  EXPECT_FALSE(LoadResumePosition(F(1), 100));
}

TEST_F(Resume, AChangedFileStartsAgainAndTheNewest100AreKept) {
  SaveResumePosition(F(1), 45, 100);
  EXPECT_FALSE(LoadResumePosition(F(1, 2), 100));  // modified since
  EXPECT_FALSE(LoadResumePosition(PlayedFile{u"/v/1.flv", 999, 1}, 100));
  for (int i = 2; i <= 101; ++i) SaveResumePosition(F(i), 40 + i % 10, 100);
  EXPECT_FALSE(LoadResumePosition(F(1), 100));  // the oldest went
  EXPECT_EQ(LoadResumePosition(F(2), 100), 42);
  EXPECT_EQ(LoadResumePosition(F(101), 100), 41);
}

// A damaged file's absurd duration lets an absurd position through: it is
// not kept, and nothing else is lost for it.
TEST_F(Resume, APositionTooLongToWriteIsLeftOut) {
  SaveResumePosition(F(1), 45, 100);
  SaveResumePosition(F(2), 1e300, 1e301);
  SaveResumePosition(F(3), 50, 100);
  EXPECT_FALSE(LoadResumePosition(F(2), 1e301));
  EXPECT_EQ(LoadResumePosition(F(1), 100), 45);
  EXPECT_EQ(LoadResumePosition(F(3), 100), 50);
}

TEST_F(Resume, AValueThatIsNoListReadsAsNone) {
  SaveResumePosition(F(1), 45, 100);
  for (const std::u16string& v : {std::u16string(u"/v/1.flv\0" u"1000 1 4x5\0", 20), std::u16string(u"/v/1.flv", 8),
                                  std::u16string(u"/v/1.flv\0" u"1000 1 inf\0", 20)}) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kResumeKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, kResumeValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(v.data()),
                     static_cast<DWORD>(v.size() * 2));
    ::RegCloseKey(key);
    EXPECT_FALSE(LoadResumePosition(F(1), 100));
    SaveResumePosition(F(2), 50, 100);  // and the next save writes a list again
    EXPECT_EQ(LoadResumePosition(F(2), 100), 50);
  }
}

}  // namespace
