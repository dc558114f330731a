// What the controller and the layout share: the movie root they work on
// (held weakly), its variables and display instances by name, the runtime,
// and being an event source of the component framework. Script thread only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/runtime/handle.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"

namespace movra::movie {

class RootBound : public rt::Object {
 public:
  explicit RootBound(rt::Runtime& rt) : rt_(&rt) {}

  // A new T that is an event source (the constructor's part).
  template <class T>
  static std::shared_ptr<T> MakeEventSource(rt::Runtime& rt) {
    auto obj = std::make_shared<T>(rt);
    rt::EventDispatcher::initialize(obj);
    return obj;
  }

  rt::Runtime& runtime() const { return *rt_; }
  rt::Handle R(std::u16string_view path) const { return rt::Handle(_root2.lock()).at(path); }
  rt::Value rootVar(std::u16string_view name) const {
    auto root = _root2.lock();
    return root ? root->get(name) : rt::Value();
  }
  void setRootVar(std::u16string_view name, rt::Value v) const {
    if (auto root = _root2.lock()) root->set(name, std::move(v));
  }

  std::weak_ptr<rt::MovieClip> _root2;

 protected:
  // Dispatches {type, target: this[, field: v]}.
  void dispatch(std::u16string_view type, const char16_t* field = nullptr, rt::Value v = {}) {
    auto evt = rt::EventDispatcher::event(type);
    evt->set(u"target", rt::Value(self()));
    if (field) evt->set(field, std::move(v));
    rt::EventDispatcher::dispatchEvent(*this, evt);
  }
  rt::Runtime* rt_;
};

}  // namespace movra::movie
