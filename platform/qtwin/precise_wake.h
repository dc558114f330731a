// A one-shot wake-up at a time given to the microsecond. The toolkit's own
// timers count whole milliseconds and its event loop waits in milliseconds
// rounded up, so a picture due at 12.6 ms would come at 13 or 14; a timer
// descriptor watched by the event loop makes the loop's wait end when the
// time comes, however that wait was rounded. GUI thread only.
#pragma once

#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

namespace movra::qtwin {

class PreciseWake {
 public:
  // fired runs on the GUI thread when an armed time comes.
  PreciseWake(QObject* parent, std::function<void()> fired);
  ~PreciseWake();
  PreciseWake(const PreciseWake&) = delete;
  PreciseWake& operator=(const PreciseWake&) = delete;

  // Fires `ms` from now (0: at the next turn of the event loop), replacing
  // the time armed before.
  void armIn(double ms);
  void disarm();
  bool armed() const { return at_ >= 0; }
  // Milliseconds until the armed time (negative when it has passed).
  double remainingMs() const;
  // What the descriptor itself says is left, for tests.
  double pendingMs() const;
  static double NowMs();  // the steady clock, in milliseconds

 private:
  int fd_ = -1;
  double at_ = -1;  // steady ms armed for; -1: disarmed
  std::function<void()> fired_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace movra::qtwin
