// AMF0 decoding of hostile script data, and what the metadata helper keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/flv/amf0.h"
#include "tests/flv/flv_bytes.h"

namespace movra::amf0 {
namespace {

using namespace movra::flv::test;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// depth containers of one kind (o object, e ECMA array, s strict array, m mixed) around a null.
Buf Nest(std::size_t depth, char kind) {
  // An object opens with its marker and a first member name. An ECMA array has a count between the
  // two, and a strict array has just marker and count. A strict array ends by its count, so its
  // closing string is empty.
  static const Buf kOpen[3] = {U8(0x03) + Name("k"), U8(0x08) + U32(1) + Name("k"), U8(0x0A) + U32(1)};
  static const Buf kClose[3] = {End(), End(), ""};
  Buf out;
  out.reserve(depth * 8);
  // Any kind other than o, e and s cycles through the three forms: depth 4 gives object, ECMA
  // array, strict array, object.
  auto pick = [&](std::size_t i) { return kind == 'o' ? 0 : kind == 'e' ? 1 : kind == 's' ? 2 : int(i % 3); };
  for (std::size_t i = 0; i < depth; ++i) out += kOpen[pick(i)];
  out += Null();
  // Containers close innermost first, so the index runs backwards. Testing before the decrement
  // lets the unsigned counter stop after 0, and a depth of 0 skips the loop.
  for (std::size_t i = depth; i-- > 0;) out += kClose[pick(i)];
  return out;
}

// A row either names the error it expects or, with an empty error, must decode. The check function
// may be empty when decoding alone is the point.
struct Case {
  const char* name;
  Buf bytes;
  std::optional<ErrorCode> error;           // nullopt: decodes
  std::function<void(const Value&)> check;  // on success
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::size_t used = 0;
    // The number of bytes consumed is asked for as well, so that a value which decodes correctly
    // but stops early or late is still caught.
    const auto r = DecodeValue(AsBytes(c.bytes), &used);
    if (c.error) {
      // ASSERT leaves this function on the first wrong outcome, so later rows of the same table
      // are not run. The row's name in the message tells where it stopped.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().code, *c.error) << c.name;
      // The offset may equal the size, since input that ends too early can fail exactly at its
      // end.
      EXPECT_LE(r.error().offset, c.bytes.size()) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << " failed with " << int(r.error().code) << " at " << r.error().offset;
    EXPECT_EQ(used, c.bytes.size()) << c.name;
    if (c.check) c.check(r.value());
  }
}

TEST(Amf0, Scalars) {
  auto number = [](double want) {
    return [want](const Value& v) {
      ASSERT_EQ(v.type, Type::kNumber);
      // NaN differs from itself, so it needs its own test. The sign is compared separately because
      // -0.0 == 0.0 holds.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(v.number));
      } else {
        EXPECT_EQ(v.number, want);
        EXPECT_EQ(std::signbit(v.number), std::signbit(want));
      }
    };
  };
  auto text = [](Buf want) { return [want](const Value& v) { EXPECT_EQ(v.text, want); }; };
  // Strings keep their raw bytes, even with a NUL or bad UTF-8 inside; the explicit length 3 keeps
  // the literal from ending at its NUL. Cut rows stop inside a field: Num(1) is nine bytes, so the
  // first six hold the marker and five of the eight number bytes. A stated length beyond the data
  // is truncation, be it 10 or 0xFFFFFFFF.
  RunCases({
      {"number", Num(212.48), {}, number(212.48)},
      {"NaN", Num(kNaN), {}, number(kNaN)},
      {"+Inf", Num(kInf), {}, number(kInf)},
      {"-Inf", Num(-kInf), {}, number(-kInf)},
      {"-0", Num(-0.0), {}, number(-0.0)},
      {"denormal", Num(4.9e-324), {}, number(4.9e-324)},
      {"number cut", Num(1).substr(0, 6), ErrorCode::kTruncated, {}},
      {"true", Bool(true), {}, [](const Value& v) { EXPECT_TRUE(v.boolean); }},
      {"boolean 7 is true", U8(1) + U8(7), {}, [](const Value& v) { EXPECT_TRUE(v.boolean); }},
      {"boolean cut", U8(1), ErrorCode::kTruncated, {}},
      {"string", Str("stereo"), {}, text("stereo")},
      {"empty string", Str(""), {}, text("")},
      {"string with NUL", Str(Buf("a\0b", 3)), {}, text(Buf("a\0b", 3))},
      {"string bad UTF-8", Str("\xC0\xAF\xFF"), {}, text("\xC0\xAF\xFF")},
      {"string 65535", Str(Buf(65535, 'x')), {}, [](const Value& v) { EXPECT_EQ(v.text.size(), 65535u); }},
      {"string longer than data", U8(2) + U16(10) + "abc", ErrorCode::kTruncated, {}},
      {"string length cut", U8(2) + U8(0), ErrorCode::kTruncated, {}},
      {"long string", LongStr("long"), {}, [](const Value& v) { EXPECT_EQ(v.type, Type::kLongString); }},
      {"long string 0xFFFFFFFF", U8(0x0C) + U32(0xFFFFFFFF) + "abc", ErrorCode::kTruncated, {}},
      {"long string one short", U8(0x0C) + U32(4) + "abc", ErrorCode::kTruncated, {}},
      {"null", Null(), {}, [](const Value& v) { EXPECT_EQ(v.type, Type::kNull); }},
      {"undefined", Undef(), {}, [](const Value& v) { EXPECT_EQ(v.type, Type::kUndefined); }},
      {"date NaN", Date(kNaN, 0xFFC4), {}, [](const Value& v) {
         EXPECT_EQ(v.type, Type::kDate);
         EXPECT_TRUE(std::isnan(v.number));
         // The zone is a signed 16-bit value: 0xFFC4 is 65476, and 65476 - 65536 gives -60.
         EXPECT_EQ(v.timezone, -60);
       }},
      {"date cut", Date(0).substr(0, 9), ErrorCode::kTruncated, {}},
      {"empty input", "", ErrorCode::kTruncated, {}},
  });
}

TEST(Amf0, UnknownMarkersAreRejected) {
  for (unsigned m : {0x04u, 0x09u, 0x0Du, 0x0Eu, 0x0Fu, 0x10u, 0x11u, 0x12u, 0x7Fu, 0xFFu}) {
    // Eight bytes follow the marker so that a decoder which took it for a known type would have
    // something to read. 0x09 is in the list because the end marker is no value by itself.
    const Buf bytes = U8(m) + U32(0) + U32(0);
    const auto r = DecodeValue(AsBytes(bytes));
    ASSERT_FALSE(r.ok()) << m;
    EXPECT_EQ(r.error().code, ErrorCode::kUnknownMarker) << m;
  }
  // Inside a container the whole value fails.
  const auto r = DecodeValue(AsBytes(Ecma({{"duration", Num(3)}, {"xml", U8(0x0F) + U32(1) + "<"}})));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::kUnknownMarker);
}

TEST(Amf0, Containers) {
  // Three members and the end marker without a header, so that the rows below can put a false
  // count in front.
  const Buf three = Name("a") + Num(1) + Name("b") + Num(2) + Name("c") + Num(3) + End();
  // The two array kinds treat their count differently. An ECMA array reads members up to the end
  // marker and merely records the count, so 0 and 0xFFFFFFFF both give three. A strict array has
  // no end marker and must find as many elements as it declares; a huge count over a few bytes is
  // truncation and must not lead to storage being set aside for it.
  RunCases({
      {"object", Obj({{"a", Num(1)}, {"b", Str("x")}}), {}, [](const Value& v) {
         ASSERT_EQ(v.members.size(), 2u);
         EXPECT_EQ(v.members[1].name, "b");
       }},
      {"empty object", Obj({}), {}, [](const Value& v) { EXPECT_TRUE(v.members.empty()); }},
      {"ECMA count 0xFFFFFFFF, 3 entries", U8(0x08) + U32(0xFFFFFFFF) + three, {}, [](const Value& v) {
         EXPECT_EQ(v.members.size(), 3u);
         EXPECT_EQ(v.declared_count, 0xFFFFFFFFu);
       }},
      {"ECMA count 0, 3 entries", U8(0x08) + U32(0) + three, {}, [](const Value& v) {
         EXPECT_EQ(v.members.size(), 3u);
       }},
      {"ECMA count cut", U8(0x08) + U16(0), ErrorCode::kTruncated, {}},
      {"strict array", Strict({Num(1), Str("two"), Null()}), {}, [](const Value& v) {
         EXPECT_EQ(v.elements.size(), 3u);
       }},
      {"strict count 0xFFFFFFFF, 2 elements", U8(0x0A) + U32(0xFFFFFFFF) + Num(1) + Num(2), ErrorCode::kTruncated, {}},
      {"strict count 0xFFFFFFFF, no bytes", U8(0x0A) + U32(0xFFFFFFFF), ErrorCode::kTruncated, {}},
      {"strict count 0", Strict({}), {}, [](const Value& v) { EXPECT_TRUE(v.elements.empty()); }},
      {"end marker missing", U8(0x03) + Name("a") + Num(1), ErrorCode::kTruncated, {}},
      {"end marker cut", U8(0x03) + Name("a") + Num(1) + U16(0), ErrorCode::kTruncated, {}},
      {"name cut", U8(0x03) + U16(40) + "abc", ErrorCode::kTruncated, {}},
      {"value missing after name", U8(0x03) + Name("a"), ErrorCode::kTruncated, {}},
      {"empty name with a value", U8(0x03) + Name("") + Num(5) + End(), {}, [](const Value& v) {
         // An empty name does not end the object by itself; the end is an empty name followed by
         // 0x09. Here a number marker follows, so it is an ordinary member.
         ASSERT_EQ(v.members.size(), 1u);
         EXPECT_EQ(v.members[0].name, "");
       }},
      {"name with NUL and bad UTF-8", Obj({{Buf("d\0u\xFF", 4), Num(1)}}), {}, [](const Value& v) {
         EXPECT_NE(v.Find(Buf("d\0u\xFF", 4)), nullptr);
       }},
      {"duplicate keys kept, last found", Ecma({{"duration", Num(1)}, {"duration", Num(2)}}), {},
       [](const Value& v) {
         ASSERT_EQ(v.members.size(), 2u);
         // Both members stay in file order, while Find returns the later one.
         EXPECT_EQ(v.members[0].value.number, 1);
         EXPECT_EQ(v.Find("duration")->number, 2);
       }},
      {"reference to an earlier object", Strict({Obj({}), Ref(1)}), {}, [](const Value& v) {
         // References are numbered by the order in which containers open, arrays included: the
         // outer array is 0 and the object inside it is 1. The index is stored and not followed,
         // so an object can refer to itself. Index 1 fails when a single object has been opened.
         EXPECT_EQ(v.elements[1].reference, 1);
       }},
      {"reference to itself", Obj({{"self", Ref(0)}}), {}, nullptr},
      {"reference to a missing index", Obj({{"r", Ref(1)}}), ErrorCode::kBadReference, {}},
      {"reference with no objects", Ref(0), ErrorCode::kBadReference, {}},
      {"reference cut", U8(0x07) + U8(0), ErrorCode::kTruncated, {}},
  });
}

TEST(Amf0, NestingDepth) {
  for (char kind : {'o', 'e', 's', 'm'}) {
    // The limit is inclusive: kMaxDepth containers pass and one more fails. The null in the middle
    // does not count as a level.
    for (std::size_t depth : {std::size_t{10}, std::size_t{kMaxDepth}}) {
      const auto r = DecodeValue(AsBytes(Nest(depth, kind)));
      EXPECT_TRUE(r.ok()) << kind << depth;
    }
    // A million levels would exhaust the stack of a decoder that recursed without a limit. The
    // input is complete, so the depth alone is the reason for the error.
    for (std::size_t depth : {std::size_t{kMaxDepth + 1}, std::size_t{10000}, std::size_t{1000000}}) {
      const auto r = DecodeValue(AsBytes(Nest(depth, kind)));
      ASSERT_FALSE(r.ok()) << kind << depth;
      EXPECT_EQ(r.error().code, ErrorCode::kTooDeep) << kind << depth;
    }
  }
}

TEST(Amf0, ManyKeysAndElements) {
  // The count says 0 while 100000 members follow, so the decoder must grow its storage from the
  // data and not from the header.
  Buf keys = U8(0x08) + U32(0);
  for (int i = 0; i < 100000; ++i) keys += Name(std::to_string(i)) + Null();
  keys += End();
  const auto r = DecodeValue(AsBytes(keys));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().members.size(), 100000u);
  // A null is a single byte, 0x05, which gives the largest number of elements for the input's
  // size.
  Buf elements = U8(0x0A) + U32(1000000) + Buf(1000000, '\x05');
  const auto e = DecodeValue(AsBytes(elements));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.value().elements.size(), 1000000u);
}

TEST(Amf0, ScriptTag) {
  // Bytes after the value are tolerated in a script tag: "trailing" is neither decoded nor an
  // error.
  const auto ok = DecodeScriptTag(AsBytes(Str("onMetaData") + Ecma({{"duration", Num(3)}}) + "trailing"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().name, "onMetaData");
  EXPECT_EQ(ok.value().value.Find("duration")->number, 3);
  struct Bad {
    const char* name;
    Buf bytes;
    ErrorCode code;
  };
  // The number row is complete, so its error comes from the type of the name and not from its
  // length. In the last row substr applies to the array alone: 5 bytes of marker and count, then 2
  // of length and 5 of the 8 letters in "duration".
  const Bad bad[] = {
      {"empty", "", ErrorCode::kTruncated},
      {"name only", Str("onMetaData"), ErrorCode::kTruncated},
      {"name is a number", Num(1) + Null(), ErrorCode::kNameNotString},
      {"name cut", Str("onMetaData").substr(0, 5), ErrorCode::kTruncated},
      {"value cut", Str("onMetaData") + Ecma({{"duration", Num(3)}}).substr(0, 12), ErrorCode::kTruncated},
  };
  for (const Bad& b : bad) {
    const auto r = DecodeScriptTag(AsBytes(b.bytes));
    ASSERT_FALSE(r.ok()) << b.name;
    EXPECT_EQ(r.error().code, b.code) << b.name;
  }
}

// Every cut of a full onMetaData block is reported as truncated, never as a value.
TEST(Amf0, EveryPrefixOfAScriptTagIsTruncated) {
  // The reference is valid because the outer array is container 0 and the keyframes object is
  // container 1. The two strict arrays inside it take 2 and 3.
  const Buf tag = Str("onMetaData") +
                  Ecma({{"duration", Num(3.023)}, {"stereo", Bool(false)}, {"encoder", Str("Lavf")},
                        {"notes", LongStr("long text")}, {"when", Date(1.6e12)}, {"none", Null()},
                        {"keyframes", Obj({{"times", Strict({Num(0), Num(1)})},
                                           {"filepositions", Strict({Num(13), Num(900)})}})},
                        {"again", Ref(1)}, {"gone", Undef()}});
  // The whole block must decode first; otherwise the failures in the loop would prove nothing
  // about the cuts.
  ASSERT_TRUE(DecodeScriptTag(AsBytes(tag)).ok());
  // The longest prefix lacks just the final 0x09, so even a block whose members are all present is
  // unfinished without its end marker.
  for (std::size_t n = 0; n < tag.size(); ++n) {
    const auto r = DecodeScriptTag(AsBytes(tag).first(n));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().code, ErrorCode::kTruncated) << n;
  }
}

// ASSERT cannot be used in a function that returns a value. A failed decode is recorded and empty
// metadata returned, so the caller's comparisons still run.
Metadata MetaOf(const Buf& bytes) {
  const auto r = DecodeValue(AsBytes(bytes));
  EXPECT_TRUE(r.ok());
  return r.ok() ? ExtractMetadata(r.value()) : Metadata{};
}

TEST(Amf0Metadata, Numbers) {
  struct Case {
    const char* name;
    Buf value;
    std::optional<double> want;
  };
  // NaN, the infinities and values of another type give no value, and the string "12" is not
  // converted. Negative and huge finite numbers pass unchanged, so whoever uses them has to check
  // the range.
  const Case cases[] = {
      {"plain", Num(212.48), 212.48}, {"zero", Num(0), 0.0},         {"negative", Num(-1), -1.0},
      {"huge", Num(1e300), 1e300},    {"NaN", Num(kNaN), {}},        {"+Inf", Num(kInf), {}},
      {"-Inf", Num(-kInf), {}},       {"string", Str("12"), {}},     {"boolean", Bool(true), {}},
      {"null", Null(), {}},
  };
  for (const Case& c : cases) {
    for (const char* key : {"duration", "width", "height"}) {
      const Metadata m = MetaOf(Ecma({{key, c.value}}));
      // The first letter of the key selects the field: d for duration, w for width, anything else
      // for height.
      const std::optional<double>& got =
          key[0] == 'd' ? m.duration : key[0] == 'w' ? m.width : m.height;
      EXPECT_EQ(got, c.want) << c.name << " " << key;
    }
  }
  // A plain object is read like an ECMA array, and of the two durations the later one, 3, wins.
  const Metadata both = MetaOf(Obj({{"width", Num(320)}, {"height", Num(240)}, {"duration", Num(2)},
                                     {"duration", Num(3)}}));
  EXPECT_EQ(both.width, 320.0);
  EXPECT_EQ(both.height, 240.0);
  EXPECT_EQ(both.duration, 3.0);
  // A top-level value that is not a container gives empty metadata and not an error, just as an
  // empty array does.
  EXPECT_FALSE(MetaOf(Num(4)).duration);
  EXPECT_FALSE(MetaOf(Ecma({})).duration);
}

TEST(Amf0Metadata, KeyFrames) {
  using flv::KeyFrame;
  using Table = std::optional<std::vector<KeyFrame>>;
  auto kf = [](const Buf& times, const Buf& positions) {
    return Ecma({{"keyframes", Obj({{"times", times}, {"filepositions", positions}})}});
  };
  struct Case {
    const char* name;
    Buf bytes;
    Table want;
  };
  // Times and positions are paired by index, and a bad half drops the pair. In the third row (0,
  // 13) survives; the others fail on a NaN or negative time, or on a position that is negative,
  // infinite or, like 1e300, too large for a 64-bit offset. A wrong type is treated more strictly:
  // one string among the times discards the whole table.
  const Case cases[] = {
      {"pairs", kf(Strict({Num(0), Num(1)}), Strict({Num(13), Num(900)})),
       std::vector<KeyFrame>{{0, 13}, {1, 900}}},
      {"unequal lengths: the shorter", kf(Strict({Num(0), Num(1), Num(2)}), Strict({Num(13), Num(900)})),
       std::vector<KeyFrame>{{0, 13}, {1, 900}}},
      {"bad entries dropped",
       kf(Strict({Num(0), Num(kNaN), Num(-1), Num(3), Num(4), Num(5)}),
          Strict({Num(13), Num(20), Num(30), Num(-5), Num(kInf), Num(1e300)})),
       std::vector<KeyFrame>{{0, 13}}},
      {"empty arrays", kf(Strict({}), Strict({})), std::vector<KeyFrame>{}},
      {"a string among the times", kf(Strict({Num(0), Str("1")}), Strict({Num(13), Num(900)})), std::nullopt},
      {"times not an array", kf(Num(0), Strict({Num(13)})), std::nullopt},
      {"ECMA array, not strict", kf(Ecma({{"0", Num(0)}}), Strict({Num(13)})), std::nullopt},
      {"positions missing", Ecma({{"keyframes", Obj({{"times", Strict({Num(0)})}})}}), std::nullopt},
      {"keyframes a number", Ecma({{"keyframes", Num(1)}}), std::nullopt},
      {"no keyframes", Ecma({{"duration", Num(1)}}), std::nullopt},
      {"keyframes as ECMA array",
       Ecma({{"keyframes", Ecma({{"times", Strict({Num(2)})}, {"filepositions", Strict({Num(77)})}})}}),
       std::vector<KeyFrame>{{2, 77}}},
  };
  // An empty table and no table are different results: two empty arrays give the first, an
  // unusable or absent index the second.
  for (const Case& c : cases) EXPECT_EQ(MetaOf(c.bytes).keyframes, c.want) << c.name;
}

}  // namespace
}  // namespace movra::amf0
