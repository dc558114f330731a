// Resources embedded at build time (see this folder's CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>

#include "platform/win/resources.h"
#include "tests/support/test_support.h"

namespace {

std::string Bytes(HRSRC r) {
  HGLOBAL loaded = LoadResource(nullptr, r);
  const auto* p = static_cast<const char*>(LockResource(loaded));
  return std::string(p, SizeofResource(nullptr, r));
}

TEST(Resources, FoundByTypeAndNameWithTheirBytes) {
  HRSRC movie = FindResourceW(nullptr, MAKEINTRESOURCEW(168), u"swf");  // type names ignore case
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(Bytes(movie), movra::test::ReadFile(MOVRA_SOURCE_DIR "/tests/win/window_test.cpp"));

  HRSRC empty = FindResourceW(nullptr, u"EMPTY", RT_RCDATA);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);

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

}  // namespace
