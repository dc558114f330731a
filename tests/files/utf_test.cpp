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

// File names are bytes: every byte comes back, well-formed names convert as
// text does, and the undecodable bytes show as replacement characters.
TEST(Utf, FileNamesKeepEveryByte) {
  using movra::text::DisplayName;
  using movra::text::FromFileName;
  using movra::text::ToFileName;
  struct Case {
    std::string bytes;
    std::u16string name;
  };
  const Case cases[] = {
      {"bad\xFFname.flv", u"bad\xDCFFname.flv"},
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                  // overlong: each byte kept
      {"\xE8\xA7", u"\xDCE8\xDCA7"},                  // cut at the end
      {"\xE8" "a\x80", u"\xDCE8" "a\xDC80"},          // cut before ASCII, a stray continuation
      {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},        // an encoded escape is not one
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"视频 \xF0\x9F\x8E\xAC.flv", u"视频 \U0001F3AC.flv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromFileName(c.bytes), c.name) << c.bytes;
    EXPECT_EQ(ToFileName(c.name), c.bytes) << c.bytes;
  }
  EXPECT_EQ(DisplayName(FromFileName("bad\xFFname")), u"bad\uFFFDname");
  // Other lone surrogates are no escaped bytes: as text, U+FFFD.
  EXPECT_EQ(ToFileName(std::u16string{u'a', 0xDC7F, 0xD800}), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(FromFileName("bad\xFFname")), "bad\xEF\xBF\xBDname");
}
