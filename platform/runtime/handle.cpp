/*
 * Forwards calls to the display object behind a weak pointer, or answers with a neutral value once
 * that object is gone. Methods first take a strong pointer through get() or clip() and hold it
 * until they return, so the object cannot be freed halfway. Setters are const because they change
 * the object and leave the handle as it was.
 */
#include "platform/runtime/handle.h"

#include "platform/runtime/runtime.h"

#include <cmath>
#include <limits>

namespace movra::rt {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

Handle Handle::at(std::u16string_view dotted) const {
  std::shared_ptr<DisplayObject> cur = get();
  // An empty path means this object itself, and a lost object gives an empty handle, so at() calls
  // can be chained unchecked.
  if (!cur || dotted.empty()) return Handle(cur);
  return Handle(cur->runtime().resolvePath(cur, dotted));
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
// Goes through get(), not clip(), so members of text fields can be reached too.
Value Handle::member(std::u16string_view name) const {
  auto o = get();
  return o ? o->get(name) : Value();
}
void Handle::setMember(std::u16string_view name, Value v) const {
  if (auto o = get()) o->set(name, std::move(v));
}

}  // namespace movra::rt
