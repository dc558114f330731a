// The window's wake-up for the next tick: armed to the microsecond, fired by
// the toolkit's own event loop (whose waits count whole milliseconds), never
// before its time, replaced by the next arming, silent once disarmed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/qtwin/precise_wake.h"

namespace movra::qtwin {
namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "precise_wake_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until fired or `limit_ms` have passed.
void RunUntil(const bool& fired, int limit_ms) {
  bool out = false;
  QTimer::singleShot(limit_ms, [&out] { out = true; });
  while (!fired && !out) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A wake 12.6 ms away is set for 12.6 ms, not 12 or 13: what the descriptor
// has left, read at once, is 12.6 ms less the time the two calls took.
TEST(PreciseWake, IsArmedToTheFractionOfAMillisecond) {
  App();
  PreciseWake wake(nullptr, [] {});
  for (double ms : {12.6, 3.25, 40.0}) {
    SCOPED_TRACE(ms);
    bool checked = false;
    for (int attempt = 0; attempt < 20 && !checked; ++attempt) {  // a busy machine may stop us between the calls
      const double before = PreciseWake::NowMs();
      wake.armIn(ms);
      const double left = wake.pendingMs();
      const double took = PreciseWake::NowMs() - before;
      if (took > 0.1) continue;
      checked = true;
      EXPECT_LE(left, ms + 0.001);
      EXPECT_GE(left, ms - took - 0.001);
      EXPECT_NEAR(wake.remainingMs(), left, took + 0.01);
    }
    EXPECT_TRUE(checked);
  }
}

TEST(PreciseWake, FiresInTheEventLoopNeverBeforeItsTime) {
  App();
  bool fired = false;
  double at = 0;
  PreciseWake wake(nullptr, [&] {
    fired = true;
    at = PreciseWake::NowMs();
  });
  for (double ms : {2.4, 0.0, 7.7}) {
    SCOPED_TRACE(ms);
    fired = false;
    const double due = PreciseWake::NowMs() + ms;
    wake.armIn(ms);
    RunUntil(fired, 5000);
    ASSERT_TRUE(fired);
    EXPECT_GE(at, due);
    EXPECT_FALSE(wake.armed());
  }

  // Armed again: the new time replaces the old one.
  fired = false;
  wake.armIn(60000);
  wake.armIn(1.5);
  RunUntil(fired, 5000);
  EXPECT_TRUE(fired);

  // Disarmed, even after its time has passed unseen: nothing fires.
  fired = false;
  wake.armIn(0.5);
  const double until = PreciseWake::NowMs() + 2;
  while (PreciseWake::NowMs() < until) {
  }
  wake.disarm();
  EXPECT_FALSE(wake.armed());
  bool never = false;
  RunUntil(never, 30);
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace movra::qtwin
