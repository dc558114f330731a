// Dynamic values and objects that the movie's code works with.
//
// Value is what a variable of the movie holds: unset (never assigned, a state
// of its own), null, boolean, number, text, or a reference to an Object
// (plain objects, arrays, functions, clips, services). Conversions follow the
// player platform: number to text in its default form, text to number,
// int(), escape(), loose equality between text and number.
//
// Threads: everything here belongs to the one script thread.
// Ownership: objects are shared; references between objects may form cycles
// (a handler that captures its own clip). A Heap collects every object made
// while it is current and breaks all such cycles when it goes away, so one
// load of the movie frees everything it made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace movra::rt {

class Object;
class Function;
class Array;
using ObjectPtr = std::shared_ptr<Object>;

class Value {
 public:
  enum class Kind { kUndefined, kNull, kBool, kNumber, kString, kObject };

  Value() = default;
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(long i) : v_(static_cast<double>(i)) {}
  Value(long long i) : v_(static_cast<double>(i)) {}
  Value(unsigned i) : v_(static_cast<double>(i)) {}
  Value(unsigned long i) : v_(static_cast<double>(i)) {}
  Value(unsigned long long i) : v_(static_cast<double>(i)) {}
  Value(const char16_t* s) : v_(std::u16string(s)) {}
  Value(std::u16string s) : v_(std::move(s)) {}
  Value(std::u16string_view s) : v_(std::u16string(s)) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Value(std::shared_ptr<T> o) {
    if (o) v_ = ObjectPtr(std::move(o)); else v_ = nullptr;
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isUndefined() const { return v_.index() == 0; }
  bool isNull() const { return v_.index() == 1; }
  // Unset or null: what "absent" means to most of the movie's checks.
  bool isNullish() const { return v_.index() <= 1; }
  bool isBool() const { return v_.index() == 2; }
  bool isNumber() const { return v_.index() == 3; }
  bool isString() const { return v_.index() == 4; }
  bool isObject() const { return v_.index() == 5; }
  bool isFunction() const;

  double toNumber() const;
  std::u16string toString() const;
  bool toBool() const;
  int32_t toInt() const;  // int(): to number, then truncated to 32 bits
  ObjectPtr object() const { return isObject() ? std::get<5>(v_) : nullptr; }
  template <class T>
  std::shared_ptr<T> as() const { return std::dynamic_pointer_cast<T>(object()); }

  // Member access through an object reference; unset on anything else.
  Value get(std::u16string_view name) const;
  void set(std::u16string_view name, Value v) const;
  // Calls a function value with no receiver (or the method `name` of an object).
  Value operator()(std::vector<Value> args = {}) const;
  Value call(std::u16string_view name, std::vector<Value> args = {}) const;

  // The platform's == (text against number compares as numbers).
  friend bool LooseEquals(const Value& a, const Value& b);
  // === : same kind and same value (objects by identity).
  friend bool StrictEquals(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, std::nullptr_t, bool, double, std::u16string, ObjectPtr> v_;
};

using Args = std::vector<Value>;

// Number to text in the platform's default form: up to 15 significant digits,
// exponent form ("1e+21", "1.5e-7") below 1e-5 and from 1e15 on.
std::u16string NumberToString(double d);
// Text to number: blanks before the number allowed, decimal with optional
// fraction and exponent or "0x" hexadecimal; empty or trailing junk gives NaN.
double StringToNumber(std::u16string_view s);
// A decimal number with optional sign, fraction and exponent, in the one form
// every file and request uses (a point, whatever the user's locale); nothing
// else may follow. Out of range gives infinity or zero, as strtod does.
std::optional<double> ParseDecimal(std::string_view s);
int32_t ToInt32(double d);
// Math.round: halves go up.
double Round(double d);
// escape(): ASCII letters and digits stay, every other character becomes
// "%XX" (upper-case hex) per byte of its UTF-8 form.
std::u16string Escape(std::u16string_view s);
// unescape(): "%XX" sequences back to bytes, read as UTF-8; "+" stays "+".
std::u16string Unescape(std::u16string_view s);

// Collects the objects of one load of the movie (see the header comment).
class Heap {
 public:
  Heap();
  ~Heap();  // breaks every cycle among the objects still alive
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  static Heap* current();
  void add(Object* o) { alive_.insert(o); }
  void remove(Object* o) { alive_.erase(o); }
  std::size_t size() const { return alive_.size(); }
  void sweep();

 private:
  std::unordered_set<Object*> alive_;
};

// Hashes names for maps looked up by view, without building a string
// (handlers and paths are looked up on every frame).
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
};

// A plain object with dynamic members. Enumeration order is the reverse of
// insertion, as the platform's for-in gives it. Subclasses add built-in
// properties by overriding get/set.
class Object : public std::enable_shared_from_this<Object> {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual Value get(std::u16string_view name) const;
  virtual void set(std::u16string_view name, Value v);
  virtual bool has(std::u16string_view name) const;
  virtual bool remove(std::u16string_view name);
  // Own enumerable member names, newest first.
  std::vector<std::u16string> keys() const;
  // Hidden members do not enumerate (the dispatcher's listener lists).
  void setHidden(std::u16string_view name, Value v);

  // Calls member `name` with this object as receiver; unset when it is not a function.
  Value call(std::u16string_view name, Args args = {});
  // Sugar for handlers: on(u"onRelease", [=]{ ... }).
  void on(std::u16string_view name, std::function<void()> fn);

  virtual std::u16string toString() const { return u"[object Object]"; }
  virtual std::u16string typeOf() const { return u"object"; }
  // Drops every reference this object holds (the Heap uses it to break cycles).
  virtual void dropReferences();

  ObjectPtr self() { return shared_from_this(); }

 protected:
  friend class Heap;
  Value getOwn(std::u16string_view name) const;
  void setOwn(std::u16string_view name, Value v, bool hidden = false);

 private:
  struct Member {
    std::u16string name;
    Value value;
    bool hidden;
  };
  std::vector<Member> members_;
  std::unordered_map<std::u16string, std::size_t, NameHash, std::equal_to<>> index_;
  Heap* heap_;
};

// Something a Value can call. `self` is the receiver (`this`), may be null.
class Function : public Object {
 public:
  using Fn = std::function<Value(Object* self, const Args& args)>;
  explicit Function(Fn fn) : fn_(std::move(fn)) {}
  Value invoke(Object* self, const Args& args) const;
  std::u16string toString() const override { return u"[type Function]"; }
  std::u16string typeOf() const override { return u"function"; }
  void dropReferences() override;

 private:
  Fn fn_;
};

ObjectPtr MakeFunctionRaw(Function::Fn fn);

// A function value from any callable taking (Object* self, const Args&),
// (const Args&) or nothing, returning a Value or nothing.
template <class F>
ObjectPtr MakeFunction(F f) {
  if constexpr (std::is_invocable_v<F, Object*, const Args&>) {
    using R = std::invoke_result_t<F, Object*, const Args&>;
    return MakeFunctionRaw([f = std::move(f)](Object* s, const Args& a) -> Value {
      if constexpr (std::is_void_v<R>) { f(s, a); return Value(); } else { return Value(f(s, a)); }
    });
  } else if constexpr (std::is_invocable_v<F, const Args&>) {
    using R = std::invoke_result_t<F, const Args&>;
    return MakeFunctionRaw([f = std::move(f)](Object*, const Args& a) -> Value {
      if constexpr (std::is_void_v<R>) { f(a); return Value(); } else { return Value(f(a)); }
    });
  } else {
    using R = std::invoke_result_t<F>;
    return MakeFunctionRaw([f = std::move(f)](Object*, const Args&) -> Value {
      if constexpr (std::is_void_v<R>) { f(); return Value(); } else { return Value(f()); }
    });
  }
}
ObjectPtr MakeObject();

// The platform's Array: elements 0..length-1 plus ordinary members.
class Array : public Object {
 public:
  Array() = default;
  explicit Array(std::vector<Value> items) : items_(std::move(items)) {}
  Value get(std::u16string_view name) const override;
  void set(std::u16string_view name, Value v) override;
  std::size_t length() const { return items_.size(); }
  Value at(std::size_t i) const { return i < items_.size() ? items_[i] : Value(); }
  void setAt(std::size_t i, Value v);
  void push(Value v) { items_.push_back(std::move(v)); }
  std::vector<Value>& items() { return items_; }
  const std::vector<Value>& items() const { return items_; }
  std::u16string toString() const override;
  void dropReferences() override;

 private:
  std::vector<Value> items_;
};

std::shared_ptr<Array> MakeArray(std::vector<Value> items = {});

}  // namespace movra::rt
