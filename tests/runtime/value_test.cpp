/*
 * Checks the runtime's value layer from the bottom up: number and text conversions first, then
 * coercion and comparison of values, then objects, arrays and the heap that ends their lives. The
 * conversion tests are plain input and output pairs, so a changed expectation there is a change in
 * what movies see. The object tests open a Heap before making anything, because objects belong to
 * a load and reference cycles among them are broken only when that heap is destroyed. Weak
 * pointers watch for this without keeping the objects alive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/runtime/value.h"
#include "tests/support/test_support.h"

namespace movra::rt {
namespace {

TEST(NumberToString, PlatformForm) {
  struct Case { double in; const char16_t* out; };
  // Results carry at most 15 significant digits, which is why 0.1 + 0.2 (0.30000000000000004 in
  // binary) reads 0.3. Fixed notation ends at 1e15 on the large side and between 0.00001 and
  // 0.000001 on the small side.
  const Case cases[] = {
      {0, u"0"}, {-0.0, u"0"}, {1, u"1"}, {-2, u"-2"}, {5.6, u"5.6"},
      {0.1 + 0.2, u"0.3"}, {1.0 / 3, u"0.333333333333333"}, {100, u"100"},
      {123456789012345, u"123456789012345"}, {-999999999999999, u"-999999999999999"},
      {1e15, u"1e+15"}, {-1e15, u"-1e+15"}, {1e21, u"1e+21"},
      {1.5e-7, u"1.5e-7"}, {0.00001, u"0.00001"}, {0.000001, u"1e-6"},
      {426.6666666666667, u"426.666666666667"}, {-0.5, u"-0.5"},
      {std::numeric_limits<double>::quiet_NaN(), u"NaN"},
      {std::numeric_limits<double>::infinity(), u"Infinity"},
      {-std::numeric_limits<double>::infinity(), u"-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberToString(c.in), c.out) << c.in;
}

TEST(StringToNumber, AcceptsThePlatformForms) {
  EXPECT_EQ(StringToNumber(u"12"), 12);
  EXPECT_EQ(StringToNumber(u"  -1.5"), -1.5);
  EXPECT_EQ(StringToNumber(u"1e3"), 1000);
  EXPECT_EQ(StringToNumber(u"0x1A"), 26);
  EXPECT_TRUE(std::isnan(StringToNumber(u"")));
  EXPECT_TRUE(std::isnan(StringToNumber(u"12abc")));
  EXPECT_TRUE(std::isnan(StringToNumber(u"inf")));
  EXPECT_TRUE(std::isnan(StringToNumber(u"1 2")));
  EXPECT_TRUE(std::isnan(StringToNumber(u"+-1")));
  EXPECT_TRUE(std::isnan(StringToNumber(u"1,5")));
  EXPECT_EQ(StringToNumber(u"+.5"), 0.5);
  // Beyond a double's range: infinity or zero, as the platform gives.
  EXPECT_EQ(StringToNumber(u"1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(StringToNumber(u"-1e400"), -std::numeric_limits<double>::infinity());
  // This is 1e-325, less than half the smallest denormal double (about 4.9e-324), so it rounds to
  // zero.
  EXPECT_EQ(StringToNumber(u"0.00001e-320"), 0);
  // The exponent has twenty digits and overflows a 64-bit integer, so it must saturate by its sign
  // instead of wrapping.
  EXPECT_EQ(StringToNumber(u"1e-99999999999999999999"), 0);
  EXPECT_EQ(StringToNumber(u"0.1e99999999999999999999"), std::numeric_limits<double>::infinity());
}

// A user's locale with a decimal comma changes neither direction.
TEST(NumberConversions, KeepThePointUnderACommaLocale) {
  movra::test::CommaLocale comma;
  MOVRA_REQUIRE_COMMA_LOCALE(comma);
  EXPECT_EQ(NumberToString(5.6), u"5.6");
  EXPECT_EQ(NumberToString(-1.5e-7), u"-1.5e-7");
  EXPECT_EQ(NumberToString(426.6666666666667), u"426.666666666667");
  EXPECT_EQ(StringToNumber(u"3.025"), 3.025);
  EXPECT_EQ(StringToNumber(u"-2.5e3"), -2500);
  EXPECT_TRUE(std::isnan(StringToNumber(u"3,025")));
  EXPECT_EQ(ParseDecimal("0.25"), 0.25);
}

TEST(Value, ConversionsAndUnsetVersusNull) {
  Value unset, null = nullptr;
  EXPECT_TRUE(unset.isUndefined());
  EXPECT_FALSE(null.isUndefined());
  EXPECT_TRUE(null.isNullish());
  EXPECT_EQ(unset.toString(), u"undefined");
  EXPECT_EQ(null.toString(), u"null");
  EXPECT_TRUE(std::isnan(unset.toNumber()));
  EXPECT_EQ(Value(u"7").toNumber(), 7);
  EXPECT_EQ(Value(true).toNumber(), 1);
  EXPECT_EQ(Value(-3.7).toInt(), -3);
  EXPECT_EQ(Value(u"abc").toInt(), 0);
  // 4294967297 is 2^32 + 1, and the conversion wraps modulo 2^32, leaving 1.
  EXPECT_EQ(Value(4294967297.0).toInt(), 1);
  EXPECT_FALSE(Value(u"").toBool());
  // Text is true when it is not empty; its numeric value plays no part.
  EXPECT_TRUE(Value(u"0").toBool());
  EXPECT_EQ(Round(2.5), 3);
  // Halves go towards positive infinity, unlike std::round, which would give -3 here.
  EXPECT_EQ(Round(-2.5), -2);
}

TEST(Value, LooseComparisonOfTextAndNumber) {
  EXPECT_TRUE(LooseEquals(Value(u"1"), Value(1)));
  EXPECT_TRUE(LooseEquals(Value(u" 2 "), Value(2)) == false);
  EXPECT_TRUE(LooseEquals(Value(1), Value(true)));
  EXPECT_TRUE(LooseEquals(Value(), Value(nullptr)));
  EXPECT_FALSE(LooseEquals(Value(), Value(0)));
  // true compares as 1, and the word "true" is not a number, so the two differ.
  EXPECT_FALSE(LooseEquals(Value(u"true"), Value(true)));
  EXPECT_FALSE(StrictEquals(Value(u"1"), Value(1)));
}

TEST(Escape, Utf8BytesUpperHex) {
  EXPECT_EQ(Escape(u"aZ09"), u"aZ09");
  EXPECT_EQ(Escape(u"a b.c/-_"), u"a%20b%2Ec%2F%2D%5F");
  EXPECT_EQ(Escape(u"密"), u"%E5%AF%86");
  // A percent sign without two hex digits after it stays as written.
  EXPECT_EQ(Unescape(u"%E5%AF%86%20x%2"), u"密 x%2");
}

TEST(Object, MembersEnumerateNewestFirstAndCallsSeeTheirReceiver) {
  Heap heap;
  auto o = MakeObject();
  o->set(u"a", 1);
  o->set(u"b", 2);
  // Hidden members are left out of keys(), so the list below has only b and a.
  o->setHidden(u"h", 3);
  EXPECT_EQ(o->keys(), (std::vector<std::u16string>{u"b", u"a"}));
  Object* seen = nullptr;
  o->set(u"f", MakeFunction([&](Object* self, const Args& a) {
    seen = self;
    return Value(a.size());
  }));
  EXPECT_EQ(o->call(u"f", {1, 2}).toNumber(), 2);
  EXPECT_EQ(seen, o.get());
  EXPECT_TRUE(o->call(u"missing").isUndefined());
  EXPECT_TRUE(o->remove(u"a"));
  EXPECT_TRUE(o->get(u"a").isUndefined());
  EXPECT_EQ(o->get(u"b").toNumber(), 2);
}

TEST(Heap, BreaksCyclesWhenTheLoadEnds) {
  std::weak_ptr<Object> probe;
  {
    Heap heap;
    auto a = MakeObject();
    a->set(u"self", a);
    // The handler captures a, a second cycle beside the self member, so the sweep must drop
    // handlers as well as members.
    a->on(u"onEnterFrame", [a] { a->set(u"x", 1); });
    probe = a;
  }
  EXPECT_TRUE(probe.expired());
}

// A video holds its stream, the stream holds the clip that holds the video:
// releasing the stream first drops the last reference to the video itself.
TEST(Heap, AnObjectThatHoldsTheLastReferenceToItselfSurvivesItsOwnSweep) {
  struct Holder : Object {
    ObjectPtr held;
    bool swept = false;
    void dropReferences() override {
      // With the locals gone, the ring alone keeps the three alive: resetting video's held
      // destroys stream, then clip, then clip's reference to video. The sweep must therefore hold
      // its own reference during this call, or the next line would write to freed memory.
      held.reset();
      swept = true;  // touches itself after the release
      Object::dropReferences();
    }
  };
  std::weak_ptr<Object> probe;
  {
    Heap heap;
    auto video = std::make_shared<Holder>();
    auto stream = std::make_shared<Holder>();
    auto clip = std::make_shared<Holder>();
    video->held = stream;  // whichever the sweep takes first releases the ring
    stream->held = clip;
    clip->held = video;
    probe = video;
  }
  EXPECT_TRUE(probe.expired());
}

TEST(Heap, LoadsMayEndInAnyOrder) {
  std::weak_ptr<Object> first, second;
  auto a = std::make_unique<Heap>();
  auto o1 = MakeObject();
  o1->set(u"me", o1);
  first = o1;
  // Leaves the self reference as the sole owner, so expiry proves that the heap broke the cycle.
  o1.reset();
  auto b = std::make_unique<Heap>();
  // The sweep has to reach o1 although b is the current heap by now, and must leave b current for
  // o2.
  a.reset();  // the older load ends first
  EXPECT_TRUE(first.expired());
  auto o2 = MakeObject();
  o2->set(u"me", o2);
  second = o2;
  o2.reset();
  EXPECT_EQ(Heap::current(), b.get());
  b.reset();
  EXPECT_TRUE(second.expired());
  EXPECT_EQ(Heap::current(), nullptr);
}

TEST(Array, LengthAndIndices) {
  Heap heap;
  auto arr = MakeArray();
  EXPECT_EQ(arr->get(u"length").toNumber(), 0);
  // Writing past the end grows the array to index + 1, here 3; the skipped slots read as undefined
  // and join as empty text.
  arr->set(u"2", u"x");
  EXPECT_EQ(arr->length(), 3u);
  EXPECT_TRUE(arr->get(u"0").isUndefined());
  EXPECT_EQ(arr->toString(), u",,x");
}

}  // namespace
}  // namespace movra::rt
