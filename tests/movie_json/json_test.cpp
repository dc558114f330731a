// The movie's JSON reader and writer: one table of readings (the value, or
// the error's message and position) and one of writings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "movie/json/json.h"
#include "platform/text/utf.h"

namespace movra::movie {
namespace {

using rt::Value;

// One row of the table. An empty result can stand for an error because the writer gives some text
// for every value, even "null" for an undefined one.
struct Reading {
  std::u16string text;
  std::u16string result;   // the value, as the writer writes it; empty: an error
  std::u16string message;  // the error
  std::size_t at = 0;
};

Reading Ok(std::u16string text, std::u16string result) { return {std::move(text), std::move(result), {}, 0}; }
// The position counts UTF-16 units from 0 and may equal the length of the text when the reader ran
// out of input.
Reading Err(std::u16string text, std::u16string message, std::size_t at) {
  return {std::move(text), {}, std::move(message), at};
}

std::u16string Repeat(std::u16string_view s, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(JsonParse, Readings) {
  // The deepest nesting still accepted. One bracket more is refused at its own index: for "[" that
  // is kMaxDepth, and for "{\"k\":", five characters a level, it is 5 * kMaxDepth.
  const std::u16string deepest = Repeat(u"[", JSON::kMaxDepth) + Repeat(u"]", JSON::kMaxDepth);
  // The reader stops after the first complete value and ignores the rest, so "1e3" alone reads as
  // 1. Inside an array the leftover "e" is neither a comma nor a bracket, which makes "[1e3]" a
  // bad array at 2. White space is skipped before a position is taken: "[true false]" fails at 6,
  // the "f", not at the space.
  const Reading cases[] = {
      // The end of the text, and what follows the first value.
      Err(u"", u"Syntax error", 0),
      Err(u"   ", u"Syntax error", 3),
      Ok(u"{} [", u"{}"),
      Ok(u"[]]", u"[]"),
      Ok(u"true false", u"true"),
      Ok(u"truex", u"true"),
      // White space: every control character, and comments.
      Err(u"\x01\x1f\x7f", u"Syntax error", 2),
      Ok(u"\x01\x1f\t\r\n 5", u"5"),
      Ok(u"// note\n5", u"5"),
      Ok(u"// note\r\n[ /* a */ 1 /* b **/ , 2 ]", u"[1,2]"),
      Err(u"/* never closed", u"Unterminated comment", 15),
      Err(u"/* *", u"Unterminated comment", 4),
      Err(u"/x 1", u"Syntax error", 1),
      Err(u"[1 /x]", u"Syntax error", 4),
      // Words.
      Err(u"tru", u"Syntax error", 3),
      Err(u"nulL", u"Syntax error", 3),
      Err(u"x", u"Syntax error", 0),
      Err(u"[true false]", u"Bad array", 6),
      Ok(u"[false,null]", u"[false,null]"),
      // Numbers: no exponent, leading zeros, a bare point.
      Ok(u"1e3", u"1"),
      Err(u"[1e3]", u"Bad array", 2),
      Err(u"-", u"Bad number", 1),
      Err(u"-x", u"Bad number", 1),
      Ok(u"-.5", u"-0.5"),
      Ok(u"007.", u"7"),
      Ok(u"12.50}", u"12.5"),
      Err(u"1" + Repeat(u"0", 400), u"Bad number", 401),
      // Texts.
      Ok(u"\"\\q\"", u"\"q\""),
      Ok(u"\"\\u0041\\u00e9\"", u"\"A\u00e9\""),
      Ok(u"\"\\u00zA\"", u"\"A\""),
      Ok(u"\"\\u12\"x\"", u"\"x\""),  // the broken escape swallows the quote
      Err(u"\"\\u12\"", u"Bad string", 6),
      Ok(u"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", u"\"\\\"\\\\/\\b\\f\\n\\r\\t\""),
      Ok(u"\"raw\ttab\nand line\"", u"\"raw\\ttab\\nand line\""),
      Err(u"\"open", u"Bad string", 5),
      Err(u"\"\\", u"Bad string", 3),  // past the end: the text ended
      Err(u"'single'", u"Syntax error", 0),
      // Arrays and objects.
      Err(u"[1,]", u"Syntax error", 3),
      Err(u"[1", u"Bad array", 2),
      Err(u"[1 2]", u"Bad array", 3),
      Err(u"[", u"Bad array", 1),
      Err(u"{\"a\":1,}", u"Bad string", 7),
      Err(u"{'a':1}", u"Bad string", 1),
      Err(u"{\"a\" 1}", u"Bad object", 5),
      Err(u"{\"a\":1 \"b\":2}", u"Bad object", 7),
      Err(u"{\"a\":1", u"Bad object", 6),
      Ok(u"{\"a\":1,\"b\":[true,{}],\"a\":2}", u"{\"b\":[true,{}],\"a\":2}"),
      // Nesting is bounded: the bracket that goes too deep is refused.
      Ok(deepest, deepest),
      Err(Repeat(u"[", 100000), u"Bad array", JSON::kMaxDepth),
      Err(Repeat(u"{\"k\":", JSON::kMaxDepth + 1), u"Bad object", 5 * JSON::kMaxDepth),
  };
  for (const Reading& c : cases) {
    // One row holds 100000 brackets, so the label is cut to 40 characters to keep failure messages
    // readable.
    const std::string label = text::ToUtf8(c.text.substr(0, 40));
    try {
      const Value v = JSON::parse(c.text);
      // Reached only when the text was read: an empty result means that an error was due. The
      // catch below holds the opposite check.
      EXPECT_FALSE(c.result.empty()) << label << " gave " << text::ToUtf8(JSON::stringify(v));
      EXPECT_EQ(text::ToUtf8(JSON::stringify(v)), text::ToUtf8(c.result)) << label;
    } catch (const JSONError& e) {
      EXPECT_TRUE(c.result.empty()) << label << " raised " << e.what() << " at " << e.at();
      EXPECT_EQ(text::ToUtf8(e.message()), text::ToUtf8(c.message)) << label;
      EXPECT_EQ(e.at(), c.at) << label;
    }
  }
}

TEST(JsonParse, TheErrorRecordCarriesTheWholeText) {
  const std::u16string text = u"{\"a\":[1,}";
  try {
    JSON::parse(text);
    // Reached only if the parse raised nothing.
    FAIL();
  } catch (const JSONError& e) {
    const Value r(e.record());
    EXPECT_EQ(r.get(u"name").toString(), u"JSONError");
    EXPECT_EQ(r.get(u"message").toString(), u"Syntax error");
    // Index 8 is the closing brace, where a value was due after the comma. The error arises inside
    // the inner array, yet position and text refer to the whole input.
    EXPECT_EQ(r.get(u"at").toNumber(), 8);
    EXPECT_EQ(r.get(u"text").toString(), text);
  }
}

TEST(JsonParse, ValuesAreTheRuntimes) {
  // Types are asked of the values themselves, since the writer's text cannot tell an undefined
  // value from a null: both are written as null.
  const Value v = JSON::parse(u"{\"list\":[1.5,\"x\",null],\"ok\":true}");
  auto list = v.get(u"list").as<rt::Array>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->length(), 3u);
  EXPECT_EQ(list->at(0).toNumber(), 1.5);
  EXPECT_TRUE(list->at(2).isNull());
  EXPECT_TRUE(v.get(u"ok").isBool());
}

// A clip as the writer sees it: an object of its own type.
class FakeClip : public rt::Object {
 public:
  // The type name is what sets this apart from an empty plain object, which is written as {} where
  // a clip gives null.
  std::u16string typeOf() const override { return u"movieclip"; }
};

TEST(JsonStringify, Writings) {
  rt::Heap heap;  // frees the cycles below
  const double inf = std::numeric_limits<double>::infinity();
  auto fn = rt::MakeFunction([] {});
  // Properties are written newest first, so the expected text runs s, clip, n. The undefined u and
  // the function f are left out altogether.
  auto obj = rt::MakeObject();
  obj->set(u"u", Value());
  obj->set(u"f", Value(fn));
  obj->set(u"n", Value(nullptr));
  obj->set(u"clip", Value(std::make_shared<FakeClip>()));
  obj->set(u"s", Value(u"t"));
  // In an array the undefined value and the function become null instead of vanishing, so the
  // later elements keep their index.
  auto arr = rt::MakeArray({Value(1), Value(), Value(fn), Value(u"a"), Value(nullptr), Value(obj)});
  arr->set(u"extra", Value(2));  // not an element: not written
  auto cyclic = rt::MakeObject();
  // The inner reference to an object still being written comes out as null, which ends the
  // recursion. It was set before n and therefore follows it.
  cyclic->set(u"me", Value(cyclic));
  cyclic->set(u"n", Value(1));
  auto twice = rt::MakeArray({Value(rt::MakeArray()), Value()});
  // Both places must give []. A writer that remembered every object it had seen, not just the
  // enclosing ones, would write null for the second.
  twice->setAt(1, twice->at(0));  // the same object twice, not a cycle
  Value deep = Value(rt::MakeArray());
  // Builds kMaxDepth + 5 nested arrays, counting the one above. The writer raises no error for
  // this, unlike the reader: it opens kMaxDepth of them and puts null for the next.
  for (int i = 1; i < JSON::kMaxDepth + 5; ++i) deep = Value(rt::MakeArray({deep}));
  // NaN and the infinities have no JSON form and become null. Control characters below 0x20 are
  // escaped, by a short form where there is one, while the slash, 0x7f and characters beyond ASCII
  // are written as they are.
  const struct {
    Value in;
    std::u16string out;
  } cases[] = {
      {Value(), u"null"},
      {Value(nullptr), u"null"},
      {Value(true), u"true"},
      {Value(false), u"false"},
      {Value(1.5), u"1.5"},
      {Value(-0.25), u"-0.25"},
      {Value(1e21), u"1e+21"},
      {Value(std::nan("")), u"null"},
      {Value(inf), u"null"},
      {Value(-inf), u"null"},
      {Value(u"\x01"), u"\"\\u0001\""},
      {Value(u"a\"b\\c/d\u00e9\u4e2d"), u"\"a\\\"b\\\\c/d\u00e9\u4e2d\""},
      {Value(u"\b\f\n\r\t\x1f\x7f"), u"\"\\b\\f\\n\\r\\t\\u001f\x7f\""},
      {Value(fn), u"null"},
      {Value(std::make_shared<FakeClip>()), u"null"},
      {Value(obj), u"{\"s\":\"t\",\"clip\":null,\"n\":null}"},
      {Value(arr), u"[1,null,null,\"a\",null,{\"s\":\"t\",\"clip\":null,\"n\":null}]"},
      {Value(cyclic), u"{\"n\":1,\"me\":null}"},
      {Value(twice), u"[[],[]]"},
      {deep, Repeat(u"[", JSON::kMaxDepth) + u"null" + Repeat(u"]", JSON::kMaxDepth)},
  };
  for (const auto& c : cases) EXPECT_EQ(text::ToUtf8(JSON::stringify(c.in)), text::ToUtf8(c.out));
}

TEST(JsonStringify, EveryControlCharacterReadsBackUnchanged) {
  std::u16string all;
  // Appending one character at a time keeps the leading zero character, which would end the text
  // early in a conversion from a plain literal. The range also takes in the quote and the
  // backslash.
  for (char16_t c = 0; c < 128; ++c) all += c;
  all += u"\u00e9\uffff";
  EXPECT_EQ(JSON::parse(JSON::stringify(Value(all))).toString(), all);
}

}  // namespace
}  // namespace movra::movie
