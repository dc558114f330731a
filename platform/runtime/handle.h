// A null-safe handle on a display object reached by instance names, for
// native movie code that reads like the movie's scripts:
//   Handle knob = Handle(root).at(u"bar_mc.bar.btn");
//   knob.setX(0); knob.gotoAndStop(u"kkk"); double w = knob.width();
// A missing object anywhere on the path gives an empty handle: setters and
// timeline calls do nothing, getters give NaN (numbers), false or unset, as
// the platform does for an undefined target. Position and size setters
// ignore NaN (as the platform does) and infinities. The handle holds the object weakly, so a
// removed clip is not kept alive. Script thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/display.h"

namespace movra::rt {

class Handle {
 public:
  Handle() = default;
  explicit Handle(const std::shared_ptr<DisplayObject>& obj) : obj_(obj) {}

  // Dotted instance names below this object ("bar_mc.bar.btn").
  Handle at(std::u16string_view dotted) const;

  std::shared_ptr<DisplayObject> get() const { return obj_.lock(); }
  ClipPtr clip() const { return std::dynamic_pointer_cast<MovieClip>(get()); }
  std::shared_ptr<TextField> textField() const { return std::dynamic_pointer_cast<TextField>(get()); }
  explicit operator bool() const { return get() != nullptr; }

  double x() const;
  double y() const;
  double width() const;
  double height() const;
  bool visible() const;
  void setX(double v) const;
  void setY(double v) const;
  void setWidth(double v) const;
  void setHeight(double v) const;
  void setVisible(bool v) const;

  // Clip members (nothing on other objects).
  int currentFrame() const;  // 0 when empty
  void gotoAndStop(const Value& frame) const;
  void gotoAndPlay(const Value& frame) const;
  void stop() const;
  void setEnabled(bool e) const;
  Value member(std::u16string_view name) const;
  void setMember(std::u16string_view name, Value v) const;

 private:
  std::weak_ptr<DisplayObject> obj_;
};

// Paths that resolved to no object, written down for tests and debug builds:
// a missing instance makes a step do nothing by design, so a misspelt name
// would otherwise pass unnoticed. Each entry is the dotted path from the
// root ("bar_mc.time1_mc"), once. On by default in debug builds; a test turns
// it on in any build. Recording changes nothing the movie sees.
void RecordMissingPaths(bool on);
bool RecordingMissingPaths();
// The paths recorded since the last call, in the order first missed.
std::vector<std::u16string> TakeMissingPaths();

}  // namespace movra::rt
