#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "platform/runtime/handle.h"
#include "platform/runtime/runtime.h"
#include "tests/runtime/runtime_test_util.h"

namespace movra::rt {
namespace {

using testing::Start;

struct Fixture : ::testing::Test {
  ManualClock clock;
  Runtime rt{ClockOnly(&clock)};
  static Services ClockOnly(Clock* c) {
    Services s;
    s.clock = c;
    return s;
  }
  std::vector<std::string> trace;
  void log(std::string s) { trace.push_back(std::move(s)); }
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      clock.advance(40);
      rt.tick();
    }
  }
};

TEST_F(Fixture, FrameScriptsRunOnEntryAndLabelsAreCaseInsensitive) {
  rt.natives().frameScript(u"f1", [&](MovieClip&) { log("f1"); });
  rt.natives().frameScript(u"f3", [&](MovieClip& root) { log("f3 at " + std::to_string(root.currentFrame())); });
  Start(rt, R"(
main
  frame 1 script=f1
  frame 3 label=Three script=f3
  frame 5
end)");
  EXPECT_EQ(trace, (std::vector<std::string>{"f1"}));
  step(2);
  EXPECT_EQ(trace.back(), "f3 at 3");
  auto root = rt.root();
  root->gotoAndStop(Value(u"three"));  // the current frame: not run again
  EXPECT_EQ(trace.size(), 2u);
  root->gotoAndStop(Value(1));
  root->gotoAndStop(Value(u"THREE"));
  EXPECT_EQ(trace.size(), 4u);
  EXPECT_FALSE(root->playing());
  root->play();
  root->gotoAndStop(Value(u"nowhere"));  // unknown label: nothing at all
  EXPECT_TRUE(root->playing());
  EXPECT_EQ(root->currentFrame(), 3);
  root->gotoAndStop(Value(99));  // beyond the end: the last frame
  EXPECT_EQ(root->currentFrame(), 5);
  root->gotoAndStop(Value(u"2"));  // numeric text is a frame number
  EXPECT_EQ(root->currentFrame(), 2);
  step(4);  // playing past the end wraps to frame 1 only if playing
  EXPECT_EQ(root->currentFrame(), 2);
}

TEST_F(Fixture, ChildPlacedByParentRunsAfterItThenBeforeIt) {
  rt.natives().frameScript(u"r1", [&](MovieClip&) { log("root 1"); });
  rt.natives().frameScript(u"r2", [&](MovieClip&) { log("root 2"); });
  rt.natives().frameScript(u"r3", [&](MovieClip& r) { log("root 3"); r.stop(); });
  rt.natives().frameScript(u"c1", [&](MovieClip&) { log("child 1"); });
  rt.natives().frameScript(u"c2", [&](MovieClip& c) { log("child 2"); c.stop(); });
  Start(rt, R"(
symbol kid
  frame 1 script=c1
  frame 2 script=c2
end
main
  frame 1 script=r1
    place kid k
  frame 2 script=r2
    place kid k
  frame 3 script=r3
end)");
  step(2);
  EXPECT_EQ(trace, (std::vector<std::string>{"root 1", "child 1", "child 2", "root 2", "root 3"}));
}

// The schedule: the first frame event at the start, each next one due one
// interval after the previous due time; a tick late by a whole interval or
// more runs one frame and starts the schedule again from itself.
TEST_F(Fixture, FramesFollowTheirDueTimesAndLateOnesAreNotMadeUp) {
  Start(rt, "main\n  frame 1\nend\n");
  int frames = 0;
  rt.root()->on(u"onEnterFrame", [&] { ++frames; });
  EXPECT_EQ(rt.msUntilTick(), 0);
  rt.tick();
  ASSERT_EQ(frames, 1);  // at the start, not one interval later
  struct Case {
    int64_t at;      // ms since the start
    int frames;      // frame events run by then
    int64_t untilMs; // msUntilTick() after the tick
  };
  const Case cases[] = {
      {39, 1, 1},    // 1 ms early: nothing yet
      {41, 2, 39},   // 1 ms late: the next stays due at 80
      {80, 3, 40},   // on time
      {200, 4, 40},  // 80 ms late: one frame, next due at 240, none made up
      {200, 4, 40},  // a second tick at the same time runs nothing
      {239, 4, 1},
      {240, 5, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tick at " + std::to_string(c.at));
    clock.advance(c.at - rt.getTimer());
    rt.tick();
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(rt.msUntilTick(), c.untilMs);
  }
  EXPECT_EQ(Runtime::NextFrameDue(40, 79, 40), 80);
  EXPECT_EQ(Runtime::NextFrameDue(40, 80, 40), 120);  // exactly an interval late: from now
}

// The frame event follows the tree as it is at each frame: newest clip
// first; a clip placed between frames gets the next one, a removed clip no
// more, and a clip removed by an earlier handler in the same frame none. A
// handler given or taken, a timeline stopped or started, count from the next
// frame.
TEST_F(Fixture, FrameEventsFollowClipsPlacedAndRemovedBetweenFrames) {
  Start(rt, "symbol two\n  frame 1\n  frame 2\nend\nmain\n  frame 1\n    place two t\nend\n");
  rt.tick();
  auto t = rt.root()->clip(u"t");
  t->stop();
  const int at = t->currentFrame();
  step(2);
  EXPECT_EQ(t->currentFrame(), at);
  t->on(u"onEnterFrame", [&] { log("t"); });  // stopped: the handler alone counts
  step();
  EXPECT_EQ(trace, (std::vector<std::string>{"t"}));
  t->remove(u"onEnterFrame");
  trace.clear();
  step();
  EXPECT_TRUE(trace.empty());
  t->play();
  step();
  EXPECT_NE(t->currentFrame(), at);
  t->stop();
  auto a = rt.root()->createEmptyMovieClip(u"a", 1);
  a->on(u"onEnterFrame", [&] { log("a"); });
  step();
  EXPECT_EQ(trace, (std::vector<std::string>{"a"}));
  trace.clear();
  auto b = rt.root()->createEmptyMovieClip(u"b", 2);
  auto c = b->createEmptyMovieClip(u"c", 1);
  b->on(u"onEnterFrame", [&] { log("b"); });
  c->on(u"onEnterFrame", [&] {
    log("c");
    a->removeMovieClip();  // a comes later in this frame
  });
  step();
  EXPECT_EQ(trace, (std::vector<std::string>{"c", "b"}));
  trace.clear();
  b->removeMovieClip();
  step();
  EXPECT_TRUE(trace.empty());
}

// Work posted from another thread wakes the window at once.
TEST_F(Fixture, PostedWorkAsksForATickNow) {
  Start(rt, "main\n  frame 1\nend\n");
  rt.tick();
  int wakes = 0, ran = 0;
  rt.setWake([&] { ++wakes; });
  EXPECT_EQ(rt.msUntilTick(), 40);
  std::thread([&] { rt.post([&] { ++ran; }); }).join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(rt.msUntilTick(), 0);
  rt.tick();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(rt.msUntilTick(), 40);
  rt.setWake(nullptr);
  rt.post([] {});
  EXPECT_EQ(wakes, 1);
}

TEST_F(Fixture, DepthsSwapDuplicateRemove) {
  Start(rt, R"(
symbol box
  frame 1
    rect 0 0 100 100 fill=#FF0000
end
main
  frame 1
    place box a depth=1
    place box b depth=3
end)");
  auto root = rt.root();
  auto a = root->clip(u"a"), b = root->clip(u"b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->getDepth(), 1 - 16384);
  EXPECT_LT(a->getDepth(), b->getDepth());
  a->swapDepths(*b);
  EXPECT_GT(a->getDepth(), b->getDepth());
  EXPECT_EQ(root->getNextHighestDepth(), 0);
  auto c = a->duplicateMovieClip(u"c", 1000);
  ASSERT_TRUE(c);
  EXPECT_EQ(root->getNextHighestDepth(), 1001);
  EXPECT_EQ(root->clip(u"c"), c);
  c->swapDepths(2000);
  EXPECT_EQ(c->getDepth(), 2000);
  a->removeMovieClip();  // authored depth: refused
  EXPECT_TRUE(a->onStage());
  c->removeMovieClip();
  EXPECT_FALSE(c->onStage());
  EXPECT_FALSE(root->clip(u"c"));
  // A new clip at an occupied depth replaces the occupant.
  auto d = root->createEmptyMovieClip(u"d", 5);
  auto e = root->createEmptyMovieClip(u"e", 5);
  EXPECT_FALSE(d->onStage());
  EXPECT_TRUE(e->onStage());
}

TEST_F(Fixture, WidthAndHeightScaleTheBounds) {
  Start(rt, R"(
symbol box
  frame 1
    rect 0 0 100 50 fill=#FF0000
end
main
  frame 1
    place box a
end)");
  auto a = rt.root()->clip(u"a");
  EXPECT_DOUBLE_EQ(a->width(), 100);
  a->setWidth(200);
  EXPECT_DOUBLE_EQ(a->xscale(), 200);
  EXPECT_DOUBLE_EQ(a->get(u"_width").toNumber(), 200);
  a->set(u"_height", 25);
  EXPECT_DOUBLE_EQ(a->yscale(), 50);
  a->setXscale(-50);
  a->setYscale(-50);
  a->setWidth(100);  // forces both scales positive
  EXPECT_DOUBLE_EQ(a->xscale(), 100);
  EXPECT_DOUBLE_EQ(a->yscale(), 50);
  a->set(u"_x", 10.333);  // twips
  EXPECT_DOUBLE_EQ(a->x(), 10.35);
  a->set(u"_x", Value());  // unset is ignored
  EXPECT_DOUBLE_EQ(a->x(), 10.35);
  auto empty = rt.root()->createEmptyMovieClip(u"e", 1);
  empty->setWidth(10);
  EXPECT_EQ(empty->width(), 0);
  EXPECT_EQ(empty->xscale(), 0);
  EXPECT_EQ(empty->yscale(), 0);
}

// A clip's size follows its children as they move, are placed and removed,
// and is measured in its parent's space even when the parent is scaled to 0.
TEST_F(Fixture, BoundsFollowTheChildrenAndIgnoreTheParentsScale) {
  Start(rt, R"(
symbol box
  frame 1
    rect 0 0 100 50 fill=#FF0000
end
symbol pair
  frame 1
    place box a
end
main
  frame 1
    place pair p
end)");
  auto p = rt.root()->clip(u"p");
  auto a = p->clip(u"a");
  EXPECT_DOUBLE_EQ(p->width(), 100);
  a->setX(50);
  EXPECT_DOUBLE_EQ(p->width(), 100);
  EXPECT_DOUBLE_EQ(a->boundsIn(p.get()).x0, 50);
  auto b = p->attachMovie(u"box", u"b", 10);
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(p->width(), 150);
  b->setXscale(300);
  EXPECT_DOUBLE_EQ(p->width(), 300);
  b->removeMovieClip();
  EXPECT_DOUBLE_EQ(p->width(), 100);
  p->setXscale(0);
  p->setYscale(0);
  EXPECT_DOUBLE_EQ(a->width(), 100);
  EXPECT_DOUBLE_EQ(a->height(), 50);
  EXPECT_EQ(p->width(), 0);
}

// Paths are hit by their even-odd inside: a square's hole misses, a curve
// bulges past its chord, a path that starts without a move starts at 0,0.
TEST_F(Fixture, HitTestOfPathsFollowsTheirOutline) {
  Start(rt, R"(
symbol frame
  frame 1
    path "M 0 0 L 100 0 L 100 100 L 0 100 Z M 25 25 L 75 25 L 75 75 L 25 75 Z" fill=#00FF00
end
symbol dome
  frame 1
    path "M 0 100 Q 50 0 100 100 Z" fill=#00FF00
end
symbol wedge
  frame 1
    path "L 100 0 L 100 100" fill=#00FF00
end
main
  frame 1
    place frame f
    place dome d x=200
    place wedge w x=400
end)");
  struct Case {
    double x, y;
    bool hit;
  };
  const Case cases[] = {
      {10, 10, true},    // the frame's ring
      {50, 50, false},   // its hole
      {150, 50, false},  // between the symbols
      {250, 60, true},   // inside the curve, above its chord's midpoint row
      {250, 45, false},  // above the curve's top (y 50)
      {205, 60, false},  // outside the curve near its foot
      {490, 50, true},   // the wedge, from 0,0 to its corners
      {410, 50, false},  // below its diagonal
  };
  for (const auto& c : cases) EXPECT_EQ(rt.root()->hitTest(c.x, c.y, true), c.hit) << c.x << "," << c.y;
}

TEST_F(Fixture, HitTestPointBoxAndShape) {
  Start(rt, R"(
symbol disc
  frame 1
    ellipse 0 0 100 100 fill=#00FF00
end
main
  frame 1
    place disc a x=100 y=100
    place disc b x=190 y=190
end)");
  auto a = rt.root()->clip(u"a"), b = rt.root()->clip(u"b");
  EXPECT_TRUE(a->hitTest(150, 150));
  EXPECT_TRUE(a->hitTest(102, 102));         // inside the box
  EXPECT_FALSE(a->hitTest(102, 102, true));  // outside the disc
  EXPECT_FALSE(a->hitTest(250, 150));
  EXPECT_TRUE(a->hitTest(*b));
  b->setX(300);
  EXPECT_FALSE(a->hitTest(*b));
  rt.pointerMove(125, 130);
  EXPECT_DOUBLE_EQ(a->xmouse(), 25);
  a->setXscale(50);
  EXPECT_DOUBLE_EQ(a->xmouse(), 50);
}

struct ButtonFixture : Fixture {
  ClipPtr btn;
  void SetUp() override {
    Start(rt, R"(
symbol knob button
  frame 1
    rect 0 0 20 20 fill=#333333
  frame 2
    rect 0 0 20 20 fill=#666666
  frame 3
    rect 0 0 20 20 fill=#999999
end
symbol plain
  frame 1
    rect 0 0 100 100 fill=#FFFFFF
end
main
  frame 1
    place plain under
    place knob btn x=10 y=10
    text field 200 200 100 20 input
end)");
    btn = rt.root()->clip(u"btn");
    for (auto ev : {u"onPress", u"onRelease", u"onReleaseOutside", u"onRollOver", u"onRollOut"}) {
      std::u16string name(ev);
      btn->on(name, [this, name] { log(std::string(name.begin(), name.end())); });
    }
  }
};

TEST_F(ButtonFixture, PressReleaseAndReleaseOutside) {
  rt.pointerMove(15, 15);
  rt.pointerDown();
  EXPECT_EQ(btn->currentFrame(), 3);
  rt.pointerUp();
  rt.pointerDown();
  rt.pointerMove(80, 80);
  rt.pointerUp();
  EXPECT_EQ(trace, (std::vector<std::string>{"onRollOver", "onPress", "onRelease", "onPress",
                                             "onReleaseOutside"}));
  EXPECT_EQ(btn->currentFrame(), 1);
}

TEST_F(ButtonFixture, DisabledButtonTakesNoEventsButStillBlocks) {
  int underPresses = 0;
  rt.root()->clip(u"under")->on(u"onPress", [&] { ++underPresses; });
  btn->set(u"enabled", false);
  rt.pointerMove(15, 15);
  rt.pointerDown();
  rt.pointerUp();
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(underPresses, 0);
  EXPECT_FALSE(rt.handCursor());
  rt.pointerMove(50, 50);
  rt.pointerDown();
  EXPECT_EQ(underPresses, 1);
}

// A focused field takes what is typed, Space and Backspace included; keys
// that type nothing (Enter, Escape) still reach the buttons, and once the
// field loses the focus Space is the buttons' again.
TEST_F(ButtonFixture, AFocusedFieldTakesTypedKeysTheButtonsTheRest) {
  int spaces = 0, enters = 0;
  btn->onKeyPress(32, [&] { ++spaces; });
  btn->onKeyPress(13, [&] { ++enters; });
  rt.keyDown(32, u' ');
  EXPECT_EQ(spaces, 1);
  rt.pointerMove(210, 205);
  rt.pointerDown();  // focus into the input field
  rt.pointerUp();
  auto field = rt.root()->textField(u"field");
  ASSERT_EQ(rt.focus(), field.get());
  for (char16_t c : std::u16string(u"a b  c")) rt.keyDown(c == u' ' ? 32 : c, c);
  rt.keyDown(8, 0);
  EXPECT_EQ(field->text(), u"a b  ");
  EXPECT_EQ(spaces, 1);
  EXPECT_EQ(rt.key().getCode(), 8);
  rt.keyDown(13, u'\r');
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(field->text(), u"a b  ");  // the handled Enter did not go into the field
  rt.pointerMove(300, 300);
  rt.pointerDown();  // the focus leaves the field
  rt.pointerUp();
  ASSERT_EQ(rt.focus(), nullptr);
  rt.keyDown(32, u' ');
  EXPECT_EQ(spaces, 2);
  EXPECT_EQ(field->text(), u"a b  ");
  btn->setVisible(false);  // a hidden button takes no key
  rt.keyDown(32, u' ');
  EXPECT_EQ(spaces, 2);
}

TEST_F(ButtonFixture, FocusKeyAndMouseListeners) {
  auto field = rt.root()->textField(u"field");
  auto keys = MakeObject();
  keys->on(u"onKeyDown", [&] { log("key " + std::to_string(rt.key().getCode())); });
  field->on(u"onSetFocus", [&] {
    log("focus");
    rt.key().addListener(Value(keys));
  });
  field->on(u"onKillFocus", [&] {
    log("blur");
    rt.key().removeListener(Value(keys));
  });
  rt.root()->on(u"onMouseDown", [&] { log("root down"); });
  rt.root()->clip(u"under")->on(u"onMouseDown", [&] { log("under down"); });
  auto mouse = MakeObject();
  mouse->on(u"onMouseUp", [&] { log("mouse up"); });
  rt.mouse().addListener(Value(mouse));
  trace.clear();
  rt.pointerMove(210, 205);
  rt.pointerDown();
  rt.pointerUp();
  rt.keyDown(13, u'\r');
  rt.pointerMove(300, 300);
  rt.pointerDown();
  rt.keyDown(13, u'\r');
  EXPECT_EQ(trace, (std::vector<std::string>{"under down", "root down", "focus", "mouse up", "key 13",
                                             "under down", "root down", "blur"}));
  rt.mouse().hide();
  rt.mouse().hide();
  rt.mouse().show();  // one show undoes any number of hides
  EXPECT_FALSE(rt.mouse().hidden());
  rt.pointerMove(15, 15);
  EXPECT_TRUE(rt.handCursor());
  btn->setUseHandCursor(false);
  EXPECT_FALSE(rt.handCursor());
}

TEST_F(Fixture, StageResizeReportedInNoScale) {
  Start(rt, "main\n  frame 1\nend\n");
  int resizes = 0;
  auto listener = MakeObject();
  listener->on(u"onResize", [&] { ++resizes; });
  rt.stage().addListener(Value(listener));
  rt.resize(800, 600);
  EXPECT_EQ(resizes, 0);  // showAll: the movie keeps its size
  EXPECT_EQ(rt.stage().width(), 480);
  rt.stage().set(u"scaleMode", u"noScale");
  rt.stage().set(u"align", u"TL");
  EXPECT_EQ(rt.stage().get(u"align").toString(), u"LT");
  rt.resize(640, 400);
  rt.resize(640, 400);
  rt.resize(641, 400);
  EXPECT_EQ(resizes, 2);
  EXPECT_EQ(rt.stage().width(), 641);
  EXPECT_EQ(rt.stage().get(u"height").toNumber(), 400);
}

TEST_F(Fixture, TextFieldsFollowTheirVariable) {
  Start(rt, R"(
symbol display
  frame 1
    text ttt_field 0 0 80 18 var=ttt text="00:00"
end
main
  frame 1
    place display time_mc
    text pw 0 0 100 20 input password maxchars=3 var=_root.passwordstr
end)");
  auto time = rt.root()->clip(u"time_mc");
  EXPECT_EQ(time->get(u"ttt").toString(), u"00:00");
  time->set(u"ttt", u"01:02/03:04");
  EXPECT_EQ(time->textField(u"ttt_field")->text(), u"01:02/03:04");
  auto pw = rt.root()->textField(u"pw");
  rt.setFocus(pw.get());
  for (char16_t c : std::u16string(u"abcd")) rt.keyDown(c, c);
  EXPECT_EQ(rt.root()->get(u"passwordstr").toString(), u"abc");
  EXPECT_EQ(pw->runs().at(0).text, u"***");
}

// A named instance that continues over its parent's frames follows the
// timeline's placements (an animation); a frame that does not move it keeps
// what a script set.
TEST_F(Fixture, ContinuingInstanceFollowsTheTimelinesPlacements) {
  Start(rt, R"(
symbol dot
  frame 1
    rect 0 0 10 10 fill=#FF0000
end
symbol anim
  frame 1
    place dot d x=0 alpha=0
  frame 2
    place dot d x=5 alpha=50 xscale=200
  frame 3-4
    place dot d x=10 alpha=100
end
main
  frame 1
    place anim a
end)");
  auto a = rt.root()->clip(u"a");
  ASSERT_TRUE(a);
  auto d = a->child(u"d");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->alpha(), 0);
  step();
  EXPECT_EQ(a->child(u"d"), d);  // the same instance
  EXPECT_EQ(d->x(), 5);
  EXPECT_EQ(d->alpha(), 50);
  EXPECT_EQ(d->xscale(), 200);
  step();
  EXPECT_EQ(d->x(), 10);
  EXPECT_EQ(d->xscale(), 100);
  d->setX(33);  // frame 4 places it as frame 3 did: the script's x stays
  step();
  EXPECT_EQ(a->currentFrame(), 4);
  EXPECT_EQ(d->x(), 33);
  a->gotoAndStop(Value(1));  // jumping back applies frame 1's placement
  EXPECT_EQ(d->x(), 0);
  EXPECT_EQ(d->alpha(), 0);
}

TEST_F(Fixture, HandleReachesDottedPathsAndIgnoresWhatIsMissing) {
  Start(rt, R"(
symbol knob
  frame 1
    rect 0 0 16 8 fill=#FFFFFF
end
symbol seek
  frame 1
    place knob btn
    text label 0 0 50 10
end
symbol bar
  frame 1
    place seek bar
end
main
  frame 1
    place bar bar_mc
end)");
  Handle root(rt.root());
  Handle knob = root.at(u"bar_mc.bar.btn");
  ASSERT_TRUE(knob);
  knob.setX(12);
  EXPECT_EQ(rt.root()->path(u"bar_mc.bar.btn")->x(), 12);
  knob.setX(std::numeric_limits<double>::quiet_NaN());
  knob.setX(std::numeric_limits<double>::infinity());
  knob.setWidth(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(knob.x(), 12);
  EXPECT_EQ(knob.width(), 16);
  EXPECT_TRUE(root.at(u"bar_mc.bar.label").textField());
  Handle missing = root.at(u"bar_mc.nothing.btn");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(root.at(u"bar_mc.bar.label.deeper"));
  missing.setX(3);  // nothing happens
  missing.gotoAndStop(Value(2));
  missing.setMember(u"kdown", Value(1));
  EXPECT_TRUE(std::isnan(missing.x()));
  EXPECT_FALSE(missing.visible());
  EXPECT_EQ(missing.currentFrame(), 0);
  EXPECT_TRUE(missing.member(u"kdown").isUndefined());
  // Paths follow renames, depth swaps between clips of one name, and removals.
  auto seek = rt.root()->path(u"bar_mc.bar");
  ASSERT_TRUE(seek);
  seek->setName(u"seek");
  EXPECT_FALSE(root.at(u"bar_mc.bar.btn"));
  EXPECT_EQ(root.at(u"bar_mc.seek.btn").get(), knob.get());  // the same object
  seek->set(u"_name", Value(u"bar"));
  EXPECT_EQ(root.at(u"bar_mc.bar.btn").get(), knob.get());
  auto other = rt.root()->clip(u"bar_mc")->createEmptyMovieClip(u"bar", 10);
  EXPECT_EQ(root.at(u"bar_mc.bar.btn").get(), knob.get());  // the lowest depth comes first
  seek->swapDepths(20);
  EXPECT_EQ(root.at(u"bar_mc.bar").get(), std::static_pointer_cast<DisplayObject>(other));
  other->removeMovieClip();
  EXPECT_EQ(root.at(u"bar_mc.bar.btn").get(), knob.get());
  rt.root()->clip(u"bar_mc")->swapDepths(5);  // into the script's range, then removed
  rt.root()->clip(u"bar_mc")->removeMovieClip();
  EXPECT_FALSE(root.at(u"bar_mc.bar.btn"));
}

// A child held after its clip is gone (a stream keeps its Video while the
// old movie's tree is let go) no longer reaches the clip: it has no parent
// and is not seen.
TEST_F(Fixture, AChildThatOutlivesItsClipHasNoParent) {
  std::shared_ptr<Video> kept;
  Start(rt, "symbol box\n  frame 1\n    video v 0 0 10 10\nend\nmain\n  frame 1\n    place box b\nend\n");
  kept = rt.root()->clip(u"b")->video(u"v");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->seen());
  Start(rt, "main\n  frame 1\nend\n");
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_FALSE(kept->seen());
}

}  // namespace
}  // namespace movra::rt
