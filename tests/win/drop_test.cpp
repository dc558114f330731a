// What a dropped text/uri-list becomes: file addresses of this machine their
// paths, everything else as written; and the HDROP's reading calls.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf.h"
#include "platform/win/drop.h"

namespace {

using movra::text::FromFileName;

TEST(UriList, FileAddressesBecomePathsOthersStayAsWritten) {
  struct Case {
    std::string list;
    std::vector<std::u16string> names;
  };
  const std::u16string bytes = FromFileName("/v/\xff.flv");  // not UTF-8: kept as the name's bytes
  for (const Case& c : std::vector<Case>{
           {"file:///v/a.flv\r\n", {u"/v/a.flv"}},
           {"file:///v/a%20b%E4%B8%AD.flv", {u"/v/a b中.flv"}},
           {"FILE://localhost/v/a.flv", {u"/v/a.flv"}},
           {"# a comment\r\n\r\n  file:///v/1.flv  \r\nfile:///v/2.flv\n", {u"/v/1.flv", u"/v/2.flv"}},
           {"file:///v/%FF.flv", {bytes}},
           {"file:///v/%0a.flv", {u"/v/\n.flv"}},             // an escaped control character is a name's
           {"file://other/v/a.flv", {u"file://other/v/a.flv"}},  // another machine
           {"file:///v/%zz.flv", {u"file:///v/%zz.flv"}},        // a bad escape
           {"file:///v/%4", {u"file:///v/%4"}},
           {"file:///v/%00.flv", {u"file:///v/%00.flv"}},        // an escaped 0
           {"file:///v/a\x01.flv", {u"file:///v/a\x01.flv"}},    // a raw control character
           {"file:///v/a.flv?x=1", {u"file:///v/a.flv?x=1"}},
           {"https://example.test/a.flv", {u"https://example.test/a.flv"}},
           {"file:", {u"file:"}},
           {"", {}},
       }) {
    EXPECT_EQ(movra::win::ParseUriList(c.list, 100), c.names) << c.list;
  }
}

TEST(UriList, ALongListIsCutAtMax) {
  std::string list;
  for (int i = 0; i < 10000; ++i) list += "file:///v/" + std::to_string(i) + ".flv\r\n";
  const auto names = movra::win::ParseUriList(list, 1000);
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_EQ(names.front(), u"/v/0.flv");
  EXPECT_EQ(names.back(), u"/v/999.flv");
}

TEST(DragQueryFile, CountLengthAndCopy) {
  HDROP drop = movra::win::MakeDrop({u"/v/first.flv", u"/v/b.flv"});
  EXPECT_EQ(::DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
  EXPECT_EQ(::DragQueryFileW(drop, 0, nullptr, 0), 12u);
  char16_t buf[6];
  EXPECT_EQ(::DragQueryFileW(drop, 0, buf, 6), 5u);  // cut, with its 0
  EXPECT_EQ(std::u16string(buf), u"/v/fi");
  EXPECT_EQ(::DragQueryFileW(drop, 2, buf, 6), 0u);
  ::DragFinish(drop);
}

}  // namespace
