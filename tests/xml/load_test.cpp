// Reading requests: what the control sends, what a hostile sender might.
#include <string>

#include "tests/xml/xml_test_util.h"

namespace {

using namespace movra::xml;
using movra::xml::test::ComTest;
using movra::xml::test::ExpectComError;
using movra::xml::test::U16;
using movra::xml::test::U8;

// Gives each test its own document. Within a test the loads share it, so a load replaces what the
// one before it left.
class LoadTest : public ComTest {
 protected:
  void SetUp() override {
    // Must run before the document is created: CreateXmlDocument raises CO_E_NOTINITIALIZED on a
    // thread without COM.
    ComTest::SetUp();
    doc = CreateXmlDocument();
  }
  // Goes through UTF-8, so the broken UTF-16 cases call doc.loadXML directly instead.
  bool Load(const std::string& utf8) { return doc.loadXML(U16(utf8)); }
  std::u16string NumberText() {
    XmlNode n = doc.selectSingleNode(u"//invoke/arguments/number");
    // The null check is needed because text() on a null handle raises E_POINTER. The marker keeps
    // "no such element" apart from an empty number.
    return n ? n.text() : u"<none>";
  }
  XmlDocument doc;
};

TEST_F(LoadTest, RequestsTheMovieSends) {
  struct Case {
    std::string text;
    std::optional<std::u16string> name;
    // The path fixes the parent: in the object case the 9 sits under property, not directly under
    // arguments, so the result is 1. Text is returned untrimmed and unchecked, hence " 2 " and
    // NaN.
    std::u16string number;  // first //invoke/arguments/number
  } cases[] = {
      {R"(<invoke name="initFlashInstance" returntype="xml"><arguments></arguments></invoke>)", u"initFlashInstance",
       u"<none>"},
      {R"(<invoke name="ToggleFullScreenMode" returntype="xml"><arguments/></invoke>)", u"ToggleFullScreenMode",
       u"<none>"},
      {R"(<invoke name="ReportStatus" returntype="xml"><arguments><number>2</number></arguments></invoke>)",
       u"ReportStatus", u"2"},
      {R"(<invoke name="ReportStatus" returntype="xml"><arguments><string>x</string><number>-3</number>)"
       R"(<number>1</number></arguments></invoke>)",
       u"ReportStatus", u"-3"},
      // Nested values: the first number in document order wins, wherever it sits.
      {R"(<invoke name="ReportStatus" returntype="xml"><arguments><object><property id="a"><number>9</number>)"
       R"(</property></object><number>1</number></arguments></invoke>)",
       u"ReportStatus", u"1"},
      {R"(<invoke name="player_fullscreen" returntype="xml"><arguments><true/><null/><undefined/></arguments></invoke>)",
       u"player_fullscreen", u"<none>"},
      {R"(<invoke name="ReportStatus" returntype="xml"><arguments><number> 2 </number></arguments></invoke>)",
       u"ReportStatus", u" 2 "},
      {"<?xml version=\"1.0\" encoding=\"bogus-8\"?>\n<call name=\"ReportStatus\"><arguments><number>2</number>"
       "</arguments></call>\n",
       u"ReportStatus", u"<none>"},  // the root need not be "invoke", but the path asks for it
      {R"(<invoke returntype="xml"><arguments><number>NaN</number></arguments></invoke>)", std::nullopt, u"NaN"},
      {R"(<invoke name='Report&amp;&#x4E2D;&#25991;'><arguments><string>a&lt;b&gt;&quot;&apos;</string></arguments></invoke>)",
       U16("Report&中文"), u"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(Load(c.text));
    EXPECT_EQ(doc.documentElement().getAttribute(u"name"), c.name);
    EXPECT_EQ(U8(NumberText()), U8(c.number));
  }
  // Reads the document left by the last case of the loop, so a case added after that one would
  // break this line.
  EXPECT_EQ(U8(doc.selectSingleNode(u"/invoke/arguments/string").text()), "a<b>\"'");
}

TEST_F(LoadTest, PathForms) {
  // An outer invoke holds number 1, and x holds a nested invoke with number 2 and string s. A
  // search with "//" must go on to the nested invoke when the outer one does not match.
  ASSERT_TRUE(Load("<invoke><arguments><number>1</number></arguments>"
                   "<x><invoke><arguments><number>2</number><string>s</string></arguments></invoke></x></invoke>"));
  const struct {
    const char16_t* path;
    // Text of an element joins that of its descendants: "invoke/x" gives "2s", from number 2
    // followed by string s.
    const char* text;  // nullptr: no match
  } cases[] = {
      {u"//invoke/arguments/number", "1"},
      {u"/invoke/arguments/number", "1"},
      {u"//invoke/arguments/string", "s"},
      {u"/invoke/arguments/string", nullptr},  // only the nested invoke has one
      {u"/x/invoke", nullptr},
      {u"//x/invoke/arguments/number", "2"},
      {u"invoke/x", "2s"},
      {u"//number", "1"},
      {u"//missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.path));
    XmlNode n = doc.selectSingleNode(c.path);
    if (c.text == nullptr) {
      EXPECT_FALSE(n);
    } else {
      ASSERT_TRUE(n);
      EXPECT_EQ(U8(n.text()), c.text);
    }
  }
  // From an element, relative steps start at it; "//" still means the whole document.
  XmlElement root = doc.documentElement();
  EXPECT_EQ(U8(root.selectSingleNode(u"x/invoke/arguments/number").text()), "2");
  // A relative step looks at children only. The root is itself an invoke, but its children are
  // arguments and x, so nothing matches.
  EXPECT_FALSE(root.selectSingleNode(u"invoke"));
  XmlNode nested = root.selectSingleNode(u"x/invoke");
  // Gives 1 and not the nearer 2, because the search starts again from the document.
  EXPECT_EQ(U8(nested.selectSingleNode(u"//number").text()), "1");

  // A path outside the supported forms raises an error, so it cannot be mistaken for a path that
  // found nothing.
  for (const char16_t* unsupported : {u"", u"/", u"//", u"a//b", u"a/", u"*", u"a[1]", u"@name", u"..", u".",
                                      u"a/text()", u"ns:a", u"a | b", u"///a"}) {
    SCOPED_TRACE(U8(unsupported));
    ExpectComError(E_INVALIDARG, [&] { doc.selectSingleNode(unsupported); });
  }
}

TEST_F(LoadTest, MalformedTextIsRefused) {
  // The character references probe the edges of the range: zero, a surrogate, 0x110000 as the
  // first value past the last code point 0x10FFFF, and a number of twenty digits that would
  // overflow an integer and might wrap to a valid character. The final case shows that tag names
  // are case-sensitive.
  const char* cases[] = {
      "",
      "   ",
      "plain text",
      "<invoke>",
      "<invoke></arguments>",
      "<invoke name=\"a\" name=\"b\"/>",
      "<invoke name=unquoted/>",
      "<invoke name=\"<\"/>",
      "<a/><b/>",
      "<a/>trailing",
      "text<a/>",
      "<![CDATA[x]]><a/>",
      "<a>&unknown;</a>",
      "<a>&amp</a>",
      "<a>& b</a>",
      "<a x=\"&lol;\"/>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&#x110000;</a>",
      "<a>&#99999999999999999999;</a>",
      "<a>&#xFFFE;</a>",
      "<a>&#;</a>",
      "<a>&#x;</a>",
      "<a>&#12a;</a>",
      "<a>\x01</a>",
      "<a><!ELEMENT a ANY></a>",
      "<a></A>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Fills the document first, so that finding it empty afterwards proves the failed load cleared
    // it.
    ASSERT_TRUE(doc.loadXML(u"<previous/>"));
    EXPECT_FALSE(Load(text));
    EXPECT_FALSE(doc.documentElement());  // a failed load leaves the document empty
  }
}

TEST_F(LoadTest, InvalidUtf16IsRefused) {
  // Surrogates without their partner, in text and in an attribute, then a noncharacter and a NUL.
  // The last string needs its length, 3 + 1 + 4 = 8 units, or it would end at the NUL and test
  // only "<a>".
  const std::u16string cases[] = {
      std::u16string(u"<a>") + char16_t(0xD800) + u"</a>",
      std::u16string(u"<a>") + char16_t(0xDC00) + u"</a>",
      std::u16string(u"<a x=\"") + char16_t(0xDBFF) + u"\"/>",
      std::u16string(u"<a>") + char16_t(0xFFFF) + u"</a>",
      std::u16string(u"<a>\0</a>", 8),
  };
  for (const auto& text : cases) EXPECT_FALSE(doc.loadXML(text));
  // A proper pair is fine.
  ASSERT_TRUE(doc.loadXML(std::u16string(u"<a>") + char16_t(0xD83C) + char16_t(0xDFAC) + u"</a>"));
  // The pair D83C DFAC stands for 0x10000 + 0x3C * 0x400 + 0x3AC = 0x1F3AC, which is these four
  // bytes in UTF-8.
  EXPECT_EQ(U8(doc.documentElement().text()), "\xF0\x9F\x8E\xAC");
}

TEST_F(LoadTest, WhiteSpaceOnlyTextFollowsPreserveWhiteSpace) {
  const std::u16string text = u"<invoke>\n  <arguments> <number>2</number> </arguments>\n</invoke>";
  ASSERT_TRUE(doc.loadXML(text));
  EXPECT_EQ(U8(doc.xml()), "<invoke><arguments><number>2</number></arguments></invoke>");
  // The flag acts while loading, so the text has to be loaded again; the tree from the first load
  // has already lost its white space.
  doc.put_preserveWhiteSpace(true);
  ASSERT_TRUE(doc.loadXML(text));
  EXPECT_EQ(doc.xml(), text);
}

TEST_F(LoadTest, DeclarationsAndEntitiesAreRefused) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each entity names the one before it ten times, so lol9 would expand to 10^9 copies of "lol",
  // about three billion characters from a very short text.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    // The first level refers to plain "lol", which has no number.
    for (int j = 0; j < 10; ++j) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    laughs += "\">";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  // A DOCTYPE is enough for refusal, even one that declares nothing. The last two are long runs of
  // unclosed openings, which would be slow for a parser that rescans or nests on each one.
  const std::string cases[] = {
      laughs,
      R"(<!DOCTYPE invoke SYSTEM "file:///secret/data"><invoke>&xxe;</invoke>)",
      R"(<!DOCTYPE invoke [<!ENTITY xxe SYSTEM "file:///secret/data">]><invoke>&xxe;</invoke>)",
      R"(<!DOCTYPE invoke [<!ENTITY % p SYSTEM "http://example.invalid/x.dtd"> %p;]><invoke/>)",
      R"(<!DOCTYPE invoke><invoke/>)",
      "<!DOCTYPE a [" + std::string(100000, '<') + "]><a/>",
      "<!DOCTYPE a [" + [] { std::string s; for (int i = 0; i < 50000; ++i) s += "<!["; return s; }() + "]><a/>",
  };
  for (const std::string& text : cases) {
    // Cut short because some cases run to 100000 characters and more.
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(Load(text));
  }
  // Comments and CDATA are not declarations.
  ASSERT_TRUE(Load("<!-- c --><a><![CDATA[<&>]]><!-- d --></a>"));
  // CDATA content is taken literally, and the comment beside it adds nothing to the text.
  EXPECT_EQ(U8(doc.documentElement().text()), "<&>");
}

TEST_F(LoadTest, DepthIsBounded) {
  // Wraps "x" in depth elements, so the root counts as level one and kMaxDepth itself is still
  // accepted.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    s += "x";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  EXPECT_TRUE(Load(nested(kMaxDepth)));
  EXPECT_EQ(doc.documentElement().text(), u"x");
  EXPECT_FALSE(Load(nested(kMaxDepth + 1)));
  EXPECT_FALSE(Load(nested(200000)));  // deep enough to exhaust a recursive parser's stack
  // Here no end tag ever comes, so the parser meets the full depth with nothing to unwind it.
  std::string unclosed;
  for (int i = 0; i < 200000; ++i) unclosed += "<a>";
  EXPECT_FALSE(Load(unclosed));
}

TEST_F(LoadTest, AttributeCountAndSizeAreBounded) {
  auto withAttributes = [](std::size_t n) {
    std::string s = "<a";
    // Names are numbered to be distinct; repeated ones would be refused as duplicates and hide the
    // count limit.
    for (std::size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"\"";
    return s + "/>";
  };
  EXPECT_TRUE(Load(withAttributes(kMaxAttributes)));
  // Needs kMaxAttributes to be at least 256, as names start at a0. With a lower limit this would
  // be nullopt, not an empty value.
  EXPECT_EQ(doc.documentElement().getAttribute(u"a255"), u"");
  EXPECT_FALSE(Load(withAttributes(kMaxAttributes + 1)));

  // A million attributes is past the size limit and refused before parsing.
  EXPECT_FALSE(Load(withAttributes(1000000)));

  const std::string open = "<a>", close = "</a>";
  // The tags take 3 + 4 = 7 units and the x's fill the rest, so the text is exactly kMaxTextUnits
  // long. The next line adds one unit and must fail.
  EXPECT_TRUE(Load(open + std::string(kMaxTextUnits - open.size() - close.size(), 'x') + close));
  EXPECT_FALSE(Load(open + std::string(kMaxTextUnits - open.size() - close.size() + 1, 'x') + close));
  // Many ampersands without semicolons: refused without rescanning the text each time.
  EXPECT_FALSE(Load(open + std::string(kMaxTextUnits - 10, '&') + close));
}

}  // namespace
