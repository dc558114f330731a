// Keys reaching several buttons, handlers bound where a look is entered, and
// the pointer's look the window surface applies.
#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime/runtime.h"
#include "tests/runtime/runtime_test_util.h"

namespace movra::rt {
namespace {

Services ClockOnly(Clock* c) {
  Services s;
  s.clock = c;
  return s;
}

// A click area and a play button, both taking Space, as the player has them:
// each look of either holds a button whose class binds the look's action, and
// an action moves both controls to the look that follows it.
struct TwoButtonsOnSpace : ::testing::Test {
  ManualClock clock;
  Runtime rt{ClockOnly(&clock)};
  std::vector<std::string> actions;
  void SetUp() override {
    auto both = [this](int frame) {
      rt.root()->clip(u"di")->gotoAndStop(Value(frame));
      rt.root()->path(u"bar.start_mc")->gotoAndStop(Value(frame));
    };
    rt.natives().frameScript(u"stop_here", [](MovieClip& self) { self.stop(); });
    rt.natives().symbolClass(u"PauseButton", [this, both](MovieClip& self) {
      self.onKeyPress(32, [this, both] {
        actions.push_back("pause");
        both(2);
      });
    });
    rt.natives().symbolClass(u"ResumeButton", [this, both](MovieClip& self) {
      self.onKeyPress(32, [this, both] {
        actions.push_back("resume");
        both(1);
      });
    });
    testing::Start(rt, R"(
symbol pause_btn button class=PauseButton
  frame 1
    rect 0 0 20 20 fill=#333333
end
symbol resume_btn button class=ResumeButton
  frame 1
    rect 0 0 20 20 fill=#666666
end
symbol control
  frame 1 script=stop_here
    place pause_btn btn
  frame 2
    place resume_btn btn
end
symbol bar
  frame 1
    rect 0 0 480 30 fill=#222222
    place control start_mc x=10 y=5
end
main
  frame 1
    place control di
    place bar bar y=330
end)");
  }
};

TEST_F(TwoButtonsOnSpace, BothHandlersOfThePressAskForTheSameChange) {
  rt.keyDown(32, u' ');
  rt.keyUp(32);
  // Topmost first: the bar's button, then the click area below it. The click
  // area's resume look appeared during the press and does not take it.
  EXPECT_EQ(actions, (std::vector<std::string>{"pause", "pause"}));
  EXPECT_EQ(rt.root()->clip(u"di")->currentFrame(), 2);
  actions.clear();
  rt.keyDown(32, u' ');
  EXPECT_EQ(actions, (std::vector<std::string>{"resume", "resume"}));
  EXPECT_EQ(rt.root()->path(u"bar.start_mc")->currentFrame(), 1);
}

TEST_F(TwoButtonsOnSpace, AButtonHiddenDuringThePressStillHasItsTurnThenNoMore) {
  rt.root()->path(u"bar.start_mc")->onKeyPress(32, [this] {
    actions.push_back("bar");
    rt.root()->clip(u"di")->setVisible(false);
  });
  rt.keyDown(32, u' ');
  EXPECT_EQ(actions, (std::vector<std::string>{"pause", "bar", "pause"}));
  actions.clear();
  rt.keyDown(32, u' ');
  EXPECT_EQ(actions, (std::vector<std::string>{"resume", "bar"}));
}

// A handler bound by a look's frame script: entering the look again replaces
// it, and binding nothing removes it.
TEST(KeyPressBinding, ALookEnteredAgainReplacesItsHandler) {
  ManualClock clock;
  Runtime rt{ClockOnly(&clock)};
  int fired = 0, bound = 0;
  rt.natives().frameScript(u"bind_space", [&](MovieClip& self) {
    const int mine = ++bound;
    self.stop();
    self.onKeyPress(32, [&fired, &bound, mine] {
      EXPECT_EQ(mine, bound);  // the handler of the latest entry
      ++fired;
    });
  });
  rt.natives().frameScript(u"unbind_space", [](MovieClip& self) { self.onKeyPress(32, nullptr); });
  testing::Start(rt, R"(
symbol look
  frame 1 script=bind_space
    rect 0 0 20 20 fill=#333333
  frame 2
    rect 0 0 20 20 fill=#666666
  frame 3 script=unbind_space
end
main
  frame 1
    place look start_mc
end)");
  auto clip = rt.root()->clip(u"start_mc");
  for (int i = 0; i < 4; ++i) {
    clip->gotoAndStop(Value(2));
    clip->gotoAndStop(Value(1));
  }
  EXPECT_EQ(bound, 5);
  rt.keyDown(32, u' ');
  EXPECT_EQ(fired, 1);
  clip->onKeyPress(13, [&] { fired += 10; });  // another key keeps its own handler
  clip->gotoAndStop(Value(3));
  rt.keyDown(32, u' ');
  rt.keyDown(13, u'\r');
  EXPECT_EQ(fired, 11);
}

struct CursorFixture : ::testing::Test {
  ManualClock clock;
  Runtime rt{ClockOnly(&clock)};
  void SetUp() override {
    testing::Start(rt, R"(
symbol knob button
  frame 1
    rect 0 0 20 20 fill=#333333
end
symbol plain
  frame 1
    rect 0 0 20 20 fill=#FFFFFF
end
main
  frame 1
    place plain clip x=0 y=0
    place knob btn x=40 y=0
    place knob nohand x=80 y=0
    place knob off x=120 y=0
end)");
    rt.root()->clip(u"nohand")->setUseHandCursor(false);
    rt.root()->clip(u"off")->setEnabled(false);
  }
};

TEST_F(CursorFixture, HandOnlyOverEnabledButtonsThatAskForIt) {
  using C = Cursor;
  const struct {
    double x;
    C cursor;
  } cases[] = {{10, C::kArrow}, {50, C::kHand}, {90, C::kArrow}, {130, C::kArrow}, {300, C::kArrow}};
  for (const auto& c : cases) {
    rt.pointerMove(c.x, 10);
    EXPECT_EQ(rt.cursor(), c.cursor) << c.x;
  }
}

// Under a still pointer the look follows whatever changes what is there:
// a button moved or resized onto it or away, shown or hidden, a plain clip
// given a handler or losing it, a depth swap.
TEST_F(CursorFixture, UnderAStillPointerTheLookFollowsTheDisplay) {
  auto btn = rt.root()->clip(u"btn");
  auto plain = rt.root()->clip(u"clip");
  rt.pointerMove(70, 10);
  const struct {
    const char* change;
    std::function<void()> apply;
    Cursor cursor;
  } steps[] = {
      {"nothing yet", [] {}, Cursor::kArrow},
      {"moved under", [&] { btn->setX(60); }, Cursor::kHand},
      {"hidden", [&] { btn->setVisible(false); }, Cursor::kArrow},
      {"shown", [&] { btn->setVisible(true); }, Cursor::kHand},
      {"narrowed away", [&] { btn->setWidth(5); }, Cursor::kArrow},
      {"scaled back", [&] { btn->setXscale(100); }, Cursor::kHand},
      {"moved away", [&] { btn->setX(40); }, Cursor::kArrow},
      {"a plain clip below", [&] { plain->setX(60); }, Cursor::kArrow},
      {"given a handler", [&] { plain->on(u"onRelease", [] {}); }, Cursor::kHand},
      {"the handler removed", [&] { plain->remove(u"onRelease"); }, Cursor::kArrow},
      {"the handler again", [&] { plain->set(u"onPress", MakeFunction([] {})); }, Cursor::kHand},
      {"a disabled button over it", [&] { rt.root()->clip(u"off")->setX(60); }, Cursor::kArrow},
      {"swapped beneath", [&] { rt.root()->clip(u"off")->swapDepths(*plain); }, Cursor::kHand},
  };
  for (const auto& s : steps) {
    s.apply();
    EXPECT_EQ(rt.cursor(), s.cursor) << s.change;
  }
}

TEST_F(CursorFixture, MouseHideHidesThePointerEverywhereUntilShow) {
  rt.pointerMove(50, 10);
  rt.mouse().hide();
  EXPECT_EQ(rt.cursor(), Cursor::kHidden);
  rt.pointerMove(10, 10);
  EXPECT_EQ(rt.cursor(), Cursor::kHidden);
  rt.mouse().show();
  EXPECT_EQ(rt.cursor(), Cursor::kArrow);
}

TEST_F(CursorFixture, LeavingTheWindowRollsOutAndKeepsTheLastPosition) {
  std::vector<std::string> trace;
  auto btn = rt.root()->clip(u"btn");
  btn->on(u"onRollOver", [&] { trace.push_back("over"); });
  btn->on(u"onRollOut", [&] { trace.push_back("out"); });
  btn->on(u"onPress", [&] { trace.push_back("press"); });
  rt.pointerMove(50, 10);
  EXPECT_EQ(rt.cursor(), Cursor::kHand);
  rt.pointerLeave();
  EXPECT_EQ(rt.cursor(), Cursor::kArrow);
  EXPECT_EQ(rt.root()->xmouse(), 50);
  rt.pointerMove(50, 10);  // back in at the same place
  rt.pointerDown();
  EXPECT_EQ(trace, (std::vector<std::string>{"over", "out", "over", "press"}));
}

}  // namespace
}  // namespace movra::rt
