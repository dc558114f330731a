// Resources embedded at build time (see this folder's CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>

#include "platform/win/resources.h"
#include "platform/win/ui.h"
#include "tests/support/test_support.h"

namespace {

// The length comes from SizeofResource because the data may hold zero bytes and needs no
// terminator.
std::string Bytes(HRSRC r) {
  HGLOBAL loaded = LoadResource(nullptr, r);
  const auto* p = static_cast<const char*>(LockResource(loaded));
  return std::string(p, SizeofResource(nullptr, r));
}

TEST(Resources, FoundByTypeAndNameWithTheirBytes) {
  HRSRC movie = FindResourceW(nullptr, MAKEINTRESOURCEW(168), u"swf");  // type names ignore case
  ASSERT_NE(movie, nullptr);
  // The embedded bytes are those of the window test's source, so they must match that file as it
  // stands when the test runs.
  EXPECT_EQ(Bytes(movie), movra::test::ReadFile(MOVRA_SOURCE_DIR "/tests/win/window_test.cpp"));

  // A resource of no length is still found, unlike a missing one.
  HRSRC empty = FindResourceW(nullptr, u"EMPTY", RT_RCDATA);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);

  // A known type without this number and an unknown type give different errors.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(169), u"SWF"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(168), u"PNG"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);

  const auto icons = movra::win::NumberedResources(RT_GROUP_ICON);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0]->name_id, 161u);
  EXPECT_EQ(icons[1]->name_id, 162u);
}

TEST(Resources, StringsOfAStringTable) {
  char16_t buf[16];
  // The count leaves out the terminator: 5 + 1 + 5 = 11, the tab being one character.
  EXPECT_EQ(LoadStringW(nullptr, 17, buf, 16), 11);
  EXPECT_EQ(std::u16string(buf), u"Hello\tWorld");
  EXPECT_EQ(LoadStringW(nullptr, 18, buf, 16), 5);
  EXPECT_EQ(std::u16string(buf), u"视频 播放");
  EXPECT_EQ(LoadStringW(nullptr, 17, buf, 6), 5);  // cut to the buffer, terminated
  EXPECT_EQ(std::u16string(buf), u"Hello");
  // String tables come in blocks of 16 ids: 16 to 31 hold 17, 18 and the absent 19, while 40 falls
  // in the next block, 32 to 47.
  EXPECT_EQ(LoadStringW(nullptr, 19, buf, 16), 0);  // not in its block
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(LoadStringW(nullptr, 40, buf, 16), 0);  // no such block
  EXPECT_EQ(LoadStringW(nullptr, 17, buf, 0), 0);
}

}  // namespace
