/*
 * Wakes the GUI thread through a kernel timer descriptor that Qt's event loop watches. armIn sets
 * an absolute time on the steady clock, and when it comes the notifier reads the descriptor, marks
 * the wake disarmed and calls the callback.
 */
#include "platform/qtwin/precise_wake.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace movra::qtwin {

PreciseWake::PreciseWake(QObject* parent, std::function<void()> fired) : fired_(std::move(fired)) {
  // The steady clock the runtime and the streams read is CLOCK_MONOTONIC.
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  // Without a descriptor the object stays disarmed for good, and armIn does nothing.
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, parent);
  QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
    std::uint64_t expired = 0;
    if (::read(fd_, &expired, sizeof expired) != sizeof expired) return;  // disarmed meanwhile
    // Cleared before the callback, so that the callback can arm the next time itself.
    at_ = -1;
    if (fired_) fired_();
  });
}

PreciseWake::~PreciseWake() {
  // The notifier goes first, so Qt does not watch a closed descriptor.
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

double PreciseWake::NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void PreciseWake::armIn(double ms) {
  if (fd_ < 0) return;
  const double now = NowMs();
  // An absolute time: what runs between reading the clock and arming does
  // not add to the wait.
  const double at = now + std::max(0.0, ms);
  // Whole nanoseconds: 12.6 ms becomes 12600000.
  const auto ns = static_cast<std::int64_t>(std::llround(at * 1e6));
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;  // zero would disarm
  if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr) == 0) at_ = at;
}

void PreciseWake::disarm() {
  if (fd_ < 0 || at_ < 0) return;
  // An all-zero time stops the timer.
  itimerspec spec{};
  ::timerfd_settime(fd_, 0, &spec, nullptr);
  at_ = -1;
}

double PreciseWake::remainingMs() const { return at_ < 0 ? -1 : at_ - NowMs(); }

// The kernel reports the time left even for an absolute setting, and 0 once it is disarmed or has
// expired.
double PreciseWake::pendingMs() const {
  itimerspec spec{};
  if (fd_ < 0 || ::timerfd_gettime(fd_, &spec) != 0) return -1;
  return static_cast<double>(spec.it_value.tv_sec) * 1e3 + static_cast<double>(spec.it_value.tv_nsec) / 1e6;
}

}  // namespace movra::qtwin
