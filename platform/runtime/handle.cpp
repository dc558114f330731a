/*
 * Forwards each call to a display object held weakly, taking a strong reference that lasts for
 * that one call, so the object may vanish between two calls but not during one. Path lookups go
 * through the runtime of the starting object. Lookups that fail are added, while recording is on,
 * to one process-wide list that stays until it is taken.
 */
#include "platform/runtime/handle.h"

#include "platform/runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace movra::rt {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct MissingPaths {
  std::mutex mutex;
#ifdef NDEBUG
  std::atomic<bool> on{false};
#else
  std::atomic<bool> on{true};
#endif
  std::vector<std::u16string> paths;
};

MissingPaths& Missing() {
  static MissingPaths m;
  return m;
}

// The dotted names from the root down to obj, then the rest of the path.
std::u16string PathFromRoot(const DisplayObject& obj, std::u16string_view rest) {
  std::u16string path(rest);
  // The walk ends at the object without a parent and leaves its name out: a miss of time1_mc from
  // bar_mc, directly under the root, gives "bar_mc.time1_mc".
  for (const DisplayObject* o = &obj; o && o->parent(); o = o->parent()) path = o->name() + u"." + path;
  return path;
}

void NoteMissing(const DisplayObject& from, std::u16string_view dotted) {
  MissingPaths& m = Missing();
  const std::u16string path = PathFromRoot(from, dotted);
  std::lock_guard<std::mutex> lock(m.mutex);
  // The linear search drops repeats and keeps the order of first misses, which a set would lose.
  if (std::find(m.paths.begin(), m.paths.end(), path) == m.paths.end()) m.paths.push_back(path);
}

}  // namespace

void RecordMissingPaths(bool on) { Missing().on = on; }
bool RecordingMissingPaths() { return Missing().on; }

std::vector<std::u16string> TakeMissingPaths() {
  MissingPaths& m = Missing();
  std::lock_guard<std::mutex> lock(m.mutex);
  // Leaves an empty list behind, so a path already taken is recorded again if it is missed later.
  return std::exchange(m.paths, {});
}

Handle Handle::at(std::u16string_view dotted) const {
  std::shared_ptr<DisplayObject> cur = get();
  // An empty path gives a handle on this same object. An empty handle returns here unrecorded, so
  // chained lookups after one miss add no further entries.
  if (!cur || dotted.empty()) return Handle(cur);
  std::shared_ptr<DisplayObject> found = cur->runtime().resolvePath(cur, dotted);
  // The flag is tested before the path is built or the mutex locked, so a miss costs little while
  // recording is off.
  if (!found && Missing().on) NoteMissing(*cur, dotted);
  return Handle(found);
}

double Handle::x() const { auto o = get(); return o ? o->x() : kNaN; }
double Handle::y() const { auto o = get(); return o ? o->y() : kNaN; }
double Handle::width() const { auto o = get(); return o ? o->width() : kNaN; }
double Handle::height() const { auto o = get(); return o ? o->height() : kNaN; }
bool Handle::visible() const { auto o = get(); return o && o->visible(); }

void Handle::setX(double v) const {
  if (auto o = get(); o && std::isfinite(v)) o->setX(v);
}
void Handle::setY(double v) const {
  if (auto o = get(); o && std::isfinite(v)) o->setY(v);
}
void Handle::setWidth(double v) const {
  if (auto o = get(); o && std::isfinite(v)) o->setWidth(v);
}
void Handle::setHeight(double v) const {
  if (auto o = get(); o && std::isfinite(v)) o->setHeight(v);
}
void Handle::setVisible(bool v) const {
  if (auto o = get()) o->setVisible(v);
}

int Handle::currentFrame() const { auto c = clip(); return c ? c->currentFrame() : 0; }
void Handle::gotoAndStop(const Value& frame) const {
  if (auto c = clip()) c->gotoAndStop(frame);
}
void Handle::gotoAndPlay(const Value& frame) const {
  if (auto c = clip()) c->gotoAndPlay(frame);
}
void Handle::stop() const {
  if (auto c = clip()) c->stop();
}
void Handle::setEnabled(bool e) const {
  if (auto c = clip()) c->setEnabled(e);
}
Value Handle::member(std::u16string_view name) const {
  auto o = get();
  return o ? o->get(name) : Value();
}
void Handle::setMember(std::u16string_view name, Value v) const {
  if (auto o = get()) o->set(name, std::move(v));
}

}  // namespace movra::rt
