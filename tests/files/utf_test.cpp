#include <gtest/gtest.h>

#include "platform/text/utf.h"

using movra::text::ToUtf16;
using movra::text::ToUtf8;

TEST(Utf, RoundTripsWellFormedText) {
  for (const std::u16string s : {u"", u"plain.flv", u"视频 & clip.flv", u"\U0001F3AC film"}) {
    EXPECT_EQ(ToUtf16(ToUtf8(s)), s);
  }
  EXPECT_EQ(ToUtf8(u"视"), "\xE8\xA7\x86");
  EXPECT_EQ(ToUtf8(u"\U0001F3AC"), "\xF0\x9F\x8E\xAC");
}

TEST(Utf, IllFormedInputBecomesReplacementCharacters) {
  const std::u16string lone_high = {u'a', 0xD800, u'b'};
  const std::u16string lone_low = {0xDC00};
  EXPECT_EQ(ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToUtf8(lone_low), "\xEF\xBF\xBD");

  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},                       // never a lead byte
      {"\xC0\xAF", u"\uFFFD"},                   // overlong '/'
      {"\xE8\xA7", u"\uFFFD"},                   // cut sequence at the end
      {"\xE8" "a", u"\uFFFD" "a"},               // cut sequence before ASCII
      {"\xED\xA0\x80", u"\uFFFD"},               // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},           // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf16(c.in), c.out) << c.in.size();
}
