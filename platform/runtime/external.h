// The external interface between the movie and its container (the control
// that hosts the player), in the platform's XML request form:
//   <invoke name="fn" returntype="xml"><arguments>VALUES</arguments></invoke>
// with values <undefined/>, <null/>, <true/>, <false/>, <number>N</number>,
// <string>TEXT</string>, <array><property id="0">V</property>...</array>,
// <object><property id="key">V</property>...</object>.
//
// Both directions are synchronous on the script thread and nest: a callback
// run by callFunction may call() the container, which may call back in.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "platform/runtime/value.h"

namespace movra::rt {

class Runtime;

// Implemented by the control: receives the movie's requests. Returns the
// reply (one value element) the container set, or nullopt for none.
class ExternalContainer {
 public:
  virtual ~ExternalContainer() = default;
  virtual std::optional<std::u16string> flashCall(const std::u16string& request) = 0;
};

class ExternalInterface {
 public:
  explicit ExternalInterface(Runtime* rt) : rt_(rt) {}
  bool available() const;
  // method is called with `instance` as receiver (may be null). False when
  // method is not a function.
  bool addCallback(std::u16string name, ObjectPtr instance, Value method);
  // The container's reply, or null when unavailable, failed or without value.
  Value call(std::u16string_view name, Args args = {});
  // Container to movie: runs the named callback and returns its result as a
  // value element; nullopt for an unknown name or a malformed request.
  std::optional<std::u16string> callFunction(const std::u16string& request);
  void clear() { callbacks_.clear(); }

 private:
  struct Callback {
    ObjectPtr instance;
    Value method;
  };
  Runtime* rt_;
  std::unordered_map<std::u16string, Callback> callbacks_;
};

// The codec, also used by tests and by a container written in C++.
std::u16string EncodeValue(const Value& v);
std::u16string EncodeInvoke(std::u16string_view name, const Args& args);
// Decode one value element; nullopt when malformed (depth over 64 included).
std::optional<Value> DecodeValue(std::u16string_view xml);
bool DecodeInvoke(std::u16string_view xml, std::u16string& name, Args& args);
std::u16string EscapeXml(std::u16string_view s);

}  // namespace movra::rt
