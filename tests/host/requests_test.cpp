// The requests the host sends the movie and the status text it reads back.
#include <gtest/gtest.h>

#include "host/bridge/requests.h"
#include "platform/com/com.h"
#include "platform/xml/dom.h"
#include "platform/runtime/external.h"
#include "tests/support/test_support.h"

namespace {

// Checks both directions of the text exchange between host and movie: the XML requests the host
// builds, and the status text it parses. Most request tests build a request and pass it to the
// runtime's own decoder, so writer and reader are held to the same format. The fixture keeps COM
// initialised around each test because the builders create an XML DOM document; the tests of the
// reader and the status parser need no COM and do without it.
class Requests : public ::testing::Test {
 protected:
  void SetUp() override { ::CoInitialize(nullptr); }
  void TearDown() override { ::CoUninitialize(); }
};

// Value-initialised, so fields not set here are zero. Inside the tests, movra::rt::Args is a
// different type, the decoded argument list.
PlaybackArgs Args(const std::u16string& path, double duration) {
  PlaybackArgs a{};
  a.path = path;
  a.duration = duration;
  return a;
}

TEST_F(Requests, PlaybackCarriesTheEscapedPathAndTheFixedPointDuration) {
  struct Case {
    std::u16string path;
    double duration;
    std::u16string xml;
  } cases[] = {
      {u"D:\\a&b\\clip.flv", 212.48,
       u"<invoke name=\"Playback\" returntype=\"xml\"><arguments><string>D:\\a&amp;b\\clip.flv</string>"
       u"<number>212.480000</number></arguments></invoke>"},
      {u"/媒体/片<1>.flv", 0,
       u"<invoke name=\"Playback\" returntype=\"xml\"><arguments><string>/媒体/片&lt;1&gt;.flv</string>"
       u"<number>0.000000</number></arguments></invoke>"},
  };
  for (const Case& c : cases) {
    // Not const, because line ends after the closing tag are stripped before the exact comparison.
    std::u16string xml = BuildPlaybackRequest(Args(c.path, c.duration));
    while (!xml.empty() && (xml.back() == u'\n' || xml.back() == u'\r')) xml.pop_back();
    EXPECT_EQ(xml, c.xml);
    // The movie's side reads back exactly what was sent.
    std::u16string name;
    movra::rt::Args args;
    ASSERT_TRUE(movra::rt::DecodeInvoke(xml, name, args));
    EXPECT_EQ(name, u"Playback");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].toString(), c.path);
    EXPECT_DOUBLE_EQ(args[1].toNumber(), c.duration);
  }
}

// The serialiser writes control characters as character references; the
// movie's reader must give back the very path.
TEST_F(Requests, PathsWithControlCharactersReachTheMovieUnchanged) {
  // A literal carriage return would be normalised to a line feed by an XML parser, and U+0001 may
  // not appear literally at all, so these paths survive only as references.
  for (const std::u16string path : {u"/v/a\rb.flv", u"/v/\u0001x\t.flv", u"/v/😀\u001f.flv"}) {
    const std::u16string xml = BuildPlaybackRequest(Args(path, 1));
    std::u16string name;
    movra::rt::Args args;
    ASSERT_TRUE(movra::rt::DecodeInvoke(xml, name, args)) << std::string(xml.begin(), xml.end());
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].toString(), path);
  }
}

TEST(RequestReader, TakesCharacterReferencesAndRefusesWhatXmlForbids) {
  // The accepted forms cover decimal, hex in either case, leading zeros, and the edges U+FFFD and
  // U+10FFFF.
  const std::pair<std::u16string, std::u16string> taken[] = {
      {u"&#13;", u"\r"},          {u"&#x1;", u"\u0001"},   {u"a&#65;&#x42;&#x6a;", u"aABj"},
      {u"&#x1F600;", u"😀"},     {u"&#0065;", u"A"},       {u"&#x10FFFF;", u"\U0010FFFF"},
      {u"&#xFFFD;&amp;", u"\uFFFD&"},
  };
  for (const auto& [text, value] : taken) {
    auto v = movra::rt::DecodeValue(u"<string>" + text + u"</string>");
    ASSERT_TRUE(v) << std::string(text.begin(), text.end());
    EXPECT_EQ(v->toString(), value);
  }
  // Refused are zero, surrogates, U+FFFE and U+FFFF, and anything past U+10FFFF, including a
  // number too big for 32 bits that must not wrap into range. The rest are malformed: no digits, a
  // hex digit in a decimal reference, a capital X, a sign, a missing semicolon, an unknown name.
  const std::u16string refused[] = {u"&#0;",     u"&#x0;",   u"&#xD800;", u"&#xDFFF;", u"&#xFFFE;",
                                    u"&#xFFFF;", u"&#x110000;", u"&#99999999999999;", u"&#;", u"&#x;",
                                    u"&#12a;",   u"&#X41;",  u"&#-1;",    u"&#65",     u"&bogus;"};
  for (const auto& text : refused) {
    EXPECT_FALSE(movra::rt::DecodeValue(u"<string>" + text + u"</string>")) << std::string(text.begin(), text.end());
  }
}

TEST_F(Requests, DurationFormatIsSixDecimals) {
  EXPECT_EQ(FormatDuration(212.48), u"212.480000");
  EXPECT_EQ(FormatDuration(0), u"0.000000");
  // 1e300 has 301 digits before the point; with the point and six decimals that makes 308, so a
  // small fixed buffer would not do.
  EXPECT_EQ(FormatDuration(1e300).size(), 308u);  // never cut short
}

// Formatting by the C locale rules would write 3,025000 here, and reading by them would stop at
// the point and give 3. The locale object lives to the end of the test, so building and decoding
// both run under it.
TEST_F(Requests, ThePlaybackNumberKeepsItsPointUnderACommaLocale) {
  movra::test::CommaLocale comma;
  MOVRA_REQUIRE_COMMA_LOCALE(comma);
  const std::u16string xml = BuildPlaybackRequest(Args(u"/v/clip.flv", 3.025));
  EXPECT_NE(xml.find(u"<number>3.025000</number>"), std::u16string::npos);
  std::u16string name;
  movra::rt::Args args;
  ASSERT_TRUE(movra::rt::DecodeInvoke(xml, name, args));
  ASSERT_EQ(args.size(), 2u);
  EXPECT_DOUBLE_EQ(args[1].toNumber(), 3.025);
}

TEST_F(Requests, ToggleRequestHasNoArgumentsAndDecodes) {
  const std::u16string xml = BuildToggleRequest();
  // Only the start is compared, ending before the tag closes, so an empty arguments element may be
  // written in its short or long form.
  EXPECT_EQ(xml.rfind(u"<invoke name=\"ToggleFullScreenMode\" returntype=\"xml\"><arguments", 0), 0u);
  std::u16string name;
  movra::rt::Args args;
  ASSERT_TRUE(movra::rt::DecodeInvoke(xml, name, args));
  EXPECT_EQ(name, u"ToggleFullScreenMode");
  EXPECT_TRUE(args.empty());
}

TEST_F(Requests, WithoutAnXmlDomTheBuildersRaiseComErrors) {
  // Both document classes must fail, or a builder could still get a DOM from the other one.
  movra::com::SetCreateFailure(CLSID_DOMDocument60, E_FAIL);
  movra::com::SetCreateFailure(CLSID_DOMDocument30, E_FAIL);
  EXPECT_THROW(BuildToggleRequest(), CComError);
  EXPECT_THROW(BuildPlaybackRequest(Args(u"a.flv", 1)), CComError);
  // The checks above do not end the test when they fail, so this is still reached and later tests
  // can create documents again.
  movra::com::ClearCreateFailures();
}

TEST(StatusText, ParsesAsTheRuntimeLibraryDoes) {
  // Leading blanks and one sign are skipped, then digits are read up to the first other character,
  // so "2.5" gives 2 and "x1" gives 0. Values out of range stop at the limits of int. The lowest
  // is written as a subtraction because 2147483648 does not fit an int before the minus is
  // applied.
  const std::pair<std::u16string, int> cases[] = {
      {u"2", 2}, {u"  1", 1}, {u"+3", 3}, {u"-2", -2}, {u"2.5", 2}, {u"x1", 0},
      {u"", 0},  {u"\t\n7z", 7}, {u"99999999999999", 2147483647}, {u"-99999999999999", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseStatus(text), value) << std::string(text.begin(), text.end());
}

}  // namespace
