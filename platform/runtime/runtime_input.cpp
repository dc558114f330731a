// Pointer, keys, focus and stage size: the events that reach scripts between frames.
#include <algorithm>

#include "platform/runtime/runtime.h"

namespace movra::rt {

namespace {

// The button key code of a key (what on(keyPress "<Space>") compares with).
int ButtonKeyCode(int vk, char16_t ch) {
  switch (vk) {
    case 37: return 1;   // Left
    case 39: return 2;   // Right
    case 36: return 3;   // Home
    case 35: return 4;   // End
    case 45: return 5;   // Insert
    case 46: return 6;   // Delete
    case 8: return 8;    // Backspace
    case 13: return 13;  // Enter
    case 38: return 14;  // Up
    case 40: return 15;  // Down
    case 33: return 16;  // PageUp
    case 34: return 17;  // PageDown
    case 9: return 18;   // Tab
    case 27: return 19;  // Escape
    case 32: return 32;  // Space
    default: return ch >= 32 ? ch : 0;
  }
}

}  // namespace

// The topmost visible button-mode clip under p; it takes the pointer for its
// whole subtree (its children never get button events).
// world: c's matrix to the stage, handed down rather than found again from
// the root for each button.
ClipPtr Runtime::pickButton(MovieClip& c, const Matrix& world, Point p) const {
  for (auto it = c.children_.rbegin(); it != c.children_.rend(); ++it) {
    auto& child = it->second;
    if (!child->visible()) continue;
    MovieClip* m = AsClip(child.get());
    if (!m) continue;
    const Matrix mw = world * m->matrix();
    if (m->isButtonMode()) {
      if (m->covers(p, mw)) return std::static_pointer_cast<MovieClip>(child);
      continue;
    }
    if (auto hit = pickButton(*m, mw, p)) return hit;
  }
  return nullptr;
}

std::shared_ptr<TextField> Runtime::pickText(MovieClip& c, Point p) const {
  for (auto it = c.children_.rbegin(); it != c.children_.rend(); ++it) {
    auto& child = it->second;
    if (!child->visible()) continue;
    if (auto t = AsText(child.get())) {
      if (t->format().input && t->coversStagePoint(p)) return std::static_pointer_cast<TextField>(child);
    } else if (auto m = AsClip(child.get())) {
      if (auto hit = pickText(*m, p)) return hit;
    }
  }
  return nullptr;
}

void Runtime::fire(const ClipPtr& c, std::u16string_view event) {
  if (c && c->enabled() && !c->detached_) c->call(event);
}

// Broadcast mouse events reach clips topmost and newest first, the parent
// last; then the listeners of Mouse.
void Runtime::broadcastMouse(std::u16string_view event) {
  std::vector<ClipPtr> order;
  std::function<void(MovieClip&)> walk = [&](MovieClip& c) {
    for (auto it = c.children_.rbegin(); it != c.children_.rend(); ++it)
      if (auto m = AsClip(it->second.get())) walk(*m);
    order.push_back(std::static_pointer_cast<MovieClip>(c.self()));
  };
  if (root_) walk(*root_);
  for (auto& c : order)
    if (!c->detached_ && c->Object::get(event).isFunction()) c->call(event);
  mouse_->listeners_.broadcast(event);
}

ClipPtr Runtime::buttonUnderPointer() const {
  return root_ && pointerInside_ ? pickButton(*root_, root_->worldMatrix(), pointer_) : nullptr;
}

void Runtime::updateHover() {
  if (!root_) return;
  ClipPtr target = buttonUnderPointer();
  ClipPtr pressed = pressed_.lock();
  if (pressed) {
    bool inside = target == pressed;
    if (inside != pressedInside_) {
      pressedInside_ = inside;
      pressed->setButtonState(inside ? 3 : 2);
      fire(pressed, inside ? u"onDragOver" : u"onDragOut");
    }
    return;
  }
  ClipPtr hovered = hovered_.lock();
  if (target == hovered) return;
  if (hovered) {
    hovered->setButtonState(1);
    fire(hovered, u"onRollOut");
  }
  rollOver(target);
}

void Runtime::rollOver(const ClipPtr& target) {
  hovered_ = target;
  if (target) {
    if (target->enabled()) target->setButtonState(2);
    fire(target, u"onRollOver");
  }
}

void Runtime::pointerMove(double x, double y) {
  ScriptScope scope(*this);
  bool moved = x != pointer_.x || y != pointer_.y;
  pointer_ = {x, y};
  pointerInside_ = true;
  if (moved) broadcastMouse(u"onMouseMove");
  updateHover();
}

void Runtime::pointerLeave() {
  ScriptScope scope(*this);
  pointerInside_ = false;
  updateHover();
}

void Runtime::pointerDown() {
  ScriptScope scope(*this);
  buttonDown_ = true;
  broadcastMouse(u"onMouseDown");
  if (!root_) return;
  auto field = pickText(*root_, pointer_);
  setFocus(field.get());
  ClipPtr target = buttonUnderPointer();
  if (target && target->enabled()) {
    pressed_ = target;
    pressedInside_ = true;
    hovered_ = target;
    target->setButtonState(3);
    fire(target, u"onPress");
  }
}

void Runtime::pointerUp() {
  ScriptScope scope(*this);
  buttonDown_ = false;
  broadcastMouse(u"onMouseUp");
  ClipPtr pressed = pressed_.lock();
  pressed_.reset();
  if (!pressed || !root_) return;
  ClipPtr target = buttonUnderPointer();
  if (target == pressed) {
    pressed->setButtonState(2);
    fire(pressed, u"onRelease");
    return;
  }
  pressed->setButtonState(1);
  fire(pressed, u"onReleaseOutside");
  rollOver(target);
}

Cursor Runtime::cursor() const {
  if (mouse_->hidden()) return Cursor::kHidden;
  ClipPtr target;
  if (root_ && pointerInside_) {
    CursorPick& k = cursorPick_;
    const Matrix stage = stage_->matrix();
    if (k.epoch != displayEpoch_ || k.at != pointer_ || k.stage != stage) {
      k = {displayEpoch_, pointer_, stage, buttonUnderPointer()};
    }
    target = k.target.lock();
  }
  return target && target->enabled() && target->useHandCursor() ? Cursor::kHand : Cursor::kArrow;
}

// Key presses bound on buttons reach every shown button on the stage,
// unless a focused text field takes the key as typing, topmost first (children above their
// parent, higher depths first); disabled ones too. The handlers are gathered
// before any runs, so a handler that changes a look does not change who gets
// this key: each one reached when the key arrived runs, even when an earlier
// handler has replaced its look.
void Runtime::collectKeyPress(MovieClip& c, int code,
                              std::vector<std::pair<ClipPtr, std::function<void()>>>& out) {
  if (!c.visible()) return;
  for (auto it = c.children_.rbegin(); it != c.children_.rend(); ++it)
    if (auto m = AsClip(it->second.get())) collectKeyPress(*m, code, out);
  for (auto& [k, fn] : c.keyHandlers_)
    if (k == code) out.emplace_back(std::static_pointer_cast<MovieClip>(c.self()), fn);
}

void Runtime::keyDown(int keyCode, char16_t ch) {
  ScriptScope scope(*this);
  key_->code_ = keyCode;
  key_->ascii_ = ch;
  if (!key_->isDown(keyCode)) key_->down_.push_back(keyCode);
  // A focused field takes what is typed into it (a space in a password is
  // part of the password, not a pause); other keys still reach the buttons.
  TextField* const typingInto = focus();
  const bool typed = typingInto && (keyCode == 8 || ch >= 32);
  bool handled = false;
  if (root_ && !typed) {
    std::vector<std::pair<ClipPtr, std::function<void()>>> handlers;
    if (int code = ButtonKeyCode(keyCode, ch)) collectKeyPress(*root_, code, handlers);
    handled = !handlers.empty();
    for (auto& [clip, fn] : handlers) fn();
  }
  key_->listeners_.broadcast(u"onKeyDown");
  // A key handled by a button does not also go into the focused field.
  if (TextField* f = focus(); f && !handled) {
    std::u16string before = f->text();
    if (keyCode == 8) f->backspace();
    else if (ch >= 32 || ch == u'\r') f->typeChar(ch);
    if (f->text() != before) f->call(u"onChanged");
  }
}

void Runtime::keyUp(int keyCode) {
  ScriptScope scope(*this);
  key_->code_ = keyCode;
  auto& d = key_->down_;
  d.erase(std::remove(d.begin(), d.end(), keyCode), d.end());
  key_->listeners_.broadcast(u"onKeyUp");
}

void Runtime::setFocus(TextField* field) {
  auto old = focus_.lock();
  if (old.get() == field) return;
  std::shared_ptr<TextField> next =
      field ? std::static_pointer_cast<TextField>(field->self()) : nullptr;
  focus_ = next;
  if (old) old->call(u"onKillFocus", {next ? Value(next) : Value(nullptr)});
  if (next) next->call(u"onSetFocus", {old ? Value(old) : Value(nullptr)});
}

// The display area changed size; in "noScale" every change is reported.
void Runtime::resize(int width, int height) {
  ScriptScope scope(*this);
  width = std::max(0, width);
  height = std::max(0, height);
  bool changed = width != stage_->w_ || height != stage_->h_;
  stage_->w_ = width;
  stage_->h_ = height;
  if (changed && stage_->scaleMode() == u"noScale") stage_->listeners_.broadcast(u"onResize");
}

}  // namespace movra::rt
