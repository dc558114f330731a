/*
 * Implements the script's dynamic values: conversions and comparisons, objects with ordered
 * members, functions, arrays, and the heap that ends their lives. Value operations switch on the
 * kind and hand object work to virtual methods, so arrays can answer for length and indexes before
 * ordinary members. Objects are reference counted and may form cycles; each registers with the
 * newest heap of its thread when built, and that heap breaks the cycles by making its objects drop
 * their references. Number parsing and printing avoid the user's locale.
 */
#include "platform/runtime/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/text/utf.h"

namespace movra::rt {

namespace {

// Heaps alive on this thread, newest last; objects join the newest. Heaps may
// end in any order (a new load of the movie before the old one is gone).
thread_local std::vector<Heap*> g_heaps;

bool IsBlank(char16_t c) { return c == u' ' || (c >= 9 && c <= 13); }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// ---- Value ----------------------------------------------------------------

bool Value::isFunction() const { return as<Function>() != nullptr; }

// The numbers in std::get are the positions of the alternatives in v_. An object is converted
// through its text, so an array holding only 5 gives 5.
double Value::toNumber() const {
  switch (kind()) {
    case Kind::kUndefined:
    case Kind::kNull:
      return std::numeric_limits<double>::quiet_NaN();
    case Kind::kBool:
      return std::get<2>(v_) ? 1 : 0;
    case Kind::kNumber:
      return std::get<3>(v_);
    case Kind::kString:
      return StringToNumber(std::get<4>(v_));
    case Kind::kObject:
      return StringToNumber(object()->toString());
  }
  return 0;
}

std::u16string Value::toString() const {
  switch (kind()) {
    case Kind::kUndefined: return u"undefined";
    case Kind::kNull: return u"null";
    case Kind::kBool: return std::get<2>(v_) ? u"true" : u"false";
    case Kind::kNumber: return NumberToString(std::get<3>(v_));
    case Kind::kString: return std::get<4>(v_);
    case Kind::kObject: return object()->toString();
  }
  return {};
}

// Text is true whenever it is not empty, so "0" and "false" both count as true.
bool Value::toBool() const {
  switch (kind()) {
    case Kind::kUndefined:
    case Kind::kNull: return false;
    case Kind::kBool: return std::get<2>(v_);
    case Kind::kNumber: {
      double d = std::get<3>(v_);
      return d != 0 && !std::isnan(d);
    }
    case Kind::kString: return !std::get<4>(v_).empty();
    case Kind::kObject: return true;
  }
  return false;
}

int32_t Value::toInt() const { return ToInt32(toNumber()); }

// A value that is not an object answers with an unset value instead of failing, so chains of
// lookups need no checks; set, call and the call operator are equally quiet.
Value Value::get(std::u16string_view name) const {
  auto o = object();
  return o ? o->get(name) : Value();
}

void Value::set(std::u16string_view name, Value v) const {
  if (auto o = object()) o->set(name, std::move(v));
}

Value Value::operator()(std::vector<Value> args) const {
  auto f = as<Function>();
  // A bare call has no receiver, so the function gets a null self.
  return f ? f->invoke(nullptr, args) : Value();
}

Value Value::call(std::u16string_view name, std::vector<Value> args) const {
  auto o = object();
  return o ? o->call(name, std::move(args)) : Value();
}

// Objects are equal only when they are the same object. NaN differs from itself, as doubles
// compare.
bool StrictEquals(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kUndefined:
    case Value::Kind::kNull: return true;
    case Value::Kind::kBool: return std::get<2>(a.v_) == std::get<2>(b.v_);
    case Value::Kind::kNumber: return std::get<3>(a.v_) == std::get<3>(b.v_);
    case Value::Kind::kString: return std::get<4>(a.v_) == std::get<4>(b.v_);
    case Value::Kind::kObject: return a.object() == b.object();
  }
  return false;
}

// Unset and null equal each other but nothing else, not even 0. An object is replaced by its text
// and compared again, so an array of 1 and 2 equals "1,2"; true equals "1" because both become 1.
bool LooseEquals(const Value& a, const Value& b) {
  if (a.kind() == b.kind()) return StrictEquals(a, b);
  if (a.isNullish() && b.isNullish()) return true;
  if (a.isNullish() || b.isNullish()) return false;
  if (a.isObject() && b.isObject()) return false;
  if (a.isObject()) return LooseEquals(Value(a.object()->toString()), b);
  if (b.isObject()) return LooseEquals(a, Value(b.object()->toString()));
  // Text, number and boolean meet as numbers.
  return a.toNumber() == b.toNumber();
}

// ---- conversions ----------------------------------------------------------

std::u16string NumberToString(double d) {
  if (std::isnan(d)) return u"NaN";
  if (std::isinf(d)) return d > 0 ? u"Infinity" : u"-Infinity";
  // Negative zero also compares equal to 0 and so prints without a sign.
  if (d == 0) return u"0";
  // Whole numbers below 1e15 print all their digits (times, counts: often).
  if (std::fabs(d) < 1e15 && d == std::trunc(d)) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d)).ptr;
    return std::u16string(buf, end);
  }
  // to_chars, unlike printf, ignores the user's locale: the form is fixed.
  char buf[40];
  // One digit before the point and 14 after give 15 significant digits, which hides binary
  // rounding: 0.1 + 0.2 comes out as 3.00000000000000e-01 and prints as 0.3.
  const auto written = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 14);
  std::string s(buf, written.ptr);
  auto e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string mant = s.substr(0, e);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  // From here digits holds the significant digits and exp the power of ten of the first one.
  // 0.00001 has exp -5 and is still written out, while 0.000001 becomes 1e-6.
  if (exp < -5 || exp >= 15) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
  } else if (exp < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    // Reached when rounding leaves no fraction: 2.9999999999999996 has become the digit 3 with exp
    // 0 and prints as 3.
    out += digits + std::string(static_cast<std::size_t>(exp + 1) - digits.size(), '0');
  } else {
    // For 1234.5 the digits are 12345 and exp is 3, so the point goes after four digits.
    out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return Ascii(out);
}

// Leading blanks are skipped, but a trailing one makes the result NaN, as does text that is empty
// or all blanks.
double StringToNumber(std::u16string_view s) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  s.remove_prefix(i);
  if (s.empty()) return nan;
  // Hex takes no sign, and one bad digit spoils the whole: 0x1F is 31, 0x1G is NaN. Summing in a
  // double keeps long values from wrapping round.
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    double v = 0;
    for (std::size_t k = 2; k < s.size(); ++k) {
      int h = HexDigit(s[k]);
      if (h < 0) return nan;
      v = v * 16 + h;
    }
    return v;
  }
  std::string ascii;
  for (char16_t c : s) {
    if (c > 127) return nan;
    ascii += static_cast<char>(c);
  }
  if (ascii == "Infinity" || ascii == "+Infinity") return std::numeric_limits<double>::infinity();
  if (ascii == "-Infinity") return -std::numeric_limits<double>::infinity();
  // strtod accepts forms the platform does not ("inf", "nan", hex floats).
  for (char c : ascii) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
          c == '+' || c == '-'))
      return nan;
  }
  return ParseDecimal(ascii).value_or(nan);
}

// The whole text must be a number: 12x and 1e are refused, because parsing stops before their end.
std::optional<double> ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars reads the point whatever the locale, and no sign of its own.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: as strtod, infinity or zero. The
    // number is 0.d... times ten to (magnitude + the written exponent).
    long long magnitude = 0;
    bool point = false, significant = false;
    std::size_t i = 0;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
      if (s[i] == '.') {
        point = true;
      } else if (!significant && s[i] == '0') {
        // Zeros right after the point lower the magnitude: 0.001 is 0.1 times ten to -2.
        if (point) --magnitude;
      } else {
        significant = true;
        if (!point) ++magnitude;
      }
    }
    long long power = 0;
    if (i + 1 < s.size()) {
      std::string_view written = s.substr(i + 1);
      if (written[0] == '+') written.remove_prefix(1);
      if (std::from_chars(written.data(), written.data() + written.size(), power).ec != std::errc()) {
        // An exponent too long even for long long is replaced by a huge one of the same sign,
        // small enough that adding magnitude does not overflow.
        power = written[0] == '-' ? -(1LL << 40) : (1LL << 40);
      }
    }
    // 1e400 gives 1 + 400 and so infinity; 0.001e-400 gives -2 - 400 and so zero.
    v = magnitude + power > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Wraps modulo 2 to the 32nd, as bit operations expect: 4294967295 becomes -1 and 3000000000
// becomes -1294967296. The reduction comes before the cast because casting a double outside the
// target's range is undefined.
int32_t ToInt32(double d) {
  if (!std::isfinite(d)) return 0;
  double t = std::trunc(d);
  double m = std::fmod(t, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  uint32_t u = static_cast<uint32_t>(m);
  return static_cast<int32_t>(u);
}

// Halves go up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
double Round(double d) { return std::floor(d + 0.5); }

// Works on UTF-8 bytes, so one character may give several escapes: U+00E9 becomes %C3%A9. Dots and
// slashes are escaped too, which the settings store relies on for its file names.
std::u16string Escape(std::u16string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::u16string out;
  for (unsigned char b : text::ToUtf8(s)) {
    if (std::isalnum(b) && b < 128) {
      out += static_cast<char16_t>(b);
    } else {
      out += u'%';
      out += static_cast<char16_t>(hex[b >> 4]);
      out += static_cast<char16_t>(hex[b & 15]);
    }
  }
  return out;
}

std::u16string Unescape(std::u16string_view s) {
  // Bytes are gathered first and decoded together at the end, since a character may be spread over
  // several escapes.
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits after it stays as it is.
    if (s[i] == u'%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
        HexDigit(s[i + 2]) >= 0) {
      bytes += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      bytes += text::ToUtf8(s.substr(i, 1));
    }
  }
  return text::ToUtf16(bytes);
}

// ---- Heap -----------------------------------------------------------------

Heap::Heap() { g_heaps.push_back(this); }

Heap::~Heap() {
  sweep();
  // Objects still held from outside (by the caller) outlive the heap; they
  // must not call back into it.
  for (Object* o : alive_) {
    o->dropReferences();
    o->heap_ = nullptr;
  }
  alive_.clear();
  // The heap is looked up by address, as it need not be the newest.
  g_heaps.erase(std::find(g_heaps.begin(), g_heaps.end(), this));
}

Heap* Heap::current() { return g_heaps.empty() ? nullptr : g_heaps.back(); }

void Heap::sweep() {
  // Dropping one object's references may destroy others, which leave alive_.
  std::vector<Object*> pending(alive_.begin(), alive_.end());
  for (Object* o : pending) {
    // An earlier step may have destroyed this object, so its address is looked up before it is
    // followed.
    if (!alive_.count(o)) continue;
    // An object whose references hold the last one to itself must outlive
    // its own dropReferences.
    ObjectPtr keep = o->weak_from_this().lock();
    o->dropReferences();
  }
}

// ---- Object ---------------------------------------------------------------

Object::Object() : heap_(Heap::current()) {
  if (heap_) heap_->add(this);
}

Object::~Object() {
  if (heap_) heap_->remove(this);
}

Value Object::get(std::u16string_view name) const { return getOwn(name); }

void Object::set(std::u16string_view name, Value v) { setOwn(name, std::move(v)); }

bool Object::has(std::u16string_view name) const {
  return index_.find(name) != index_.end();
}

bool Object::remove(std::u16string_view name) {
  auto it = index_.find(name);
  if (it == index_.end()) return false;
  std::size_t at = it->second;
  // Later members move down one place, so the loop below lowers their indexes; without it lookups
  // would return a neighbour's value.
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(at));
  index_.erase(it);
  for (auto& [k, i] : index_)
    if (i > at) --i;
  return true;
}

// Newest first, without hidden members. The settings encoder walks this list backwards to store
// the oldest first.
std::vector<std::u16string> Object::keys() const {
  std::vector<std::u16string> out;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (!it->hidden) out.push_back(it->name);
  return out;
}

void Object::setHidden(std::u16string_view name, Value v) { setOwn(name, std::move(v), true); }

Value Object::getOwn(std::u16string_view name) const {
  if (members_.empty()) return {};
  auto it = index_.find(name);
  return it == index_.end() ? Value() : members_[it->second].value;
}

void Object::setOwn(std::u16string_view name, Value v, bool hidden) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    // An existing member keeps its place in the order and its hidden flag; only the value changes.
    members_[it->second].value = std::move(v);
    return;
  }
  std::u16string key(name);
  // The index entry is the size before the append, which is the position the new member gets.
  index_.emplace(key, members_.size());
  members_.push_back({std::move(key), std::move(v), hidden});
}

Value Object::call(std::u16string_view name, Args args) {
  // Uses the virtual get, so methods supplied by a subclass are found as well. A missing method
  // gives an unset value.
  auto f = get(name).as<Function>();
  if (!f) return {};
  // Keep the receiver alive while its own handler runs (it may remove itself).
  auto keep = shared_from_this();
  return f->invoke(this, args);
}

void Object::on(std::u16string_view name, std::function<void()> fn) {
  set(name, MakeFunction(std::move(fn)));
}

void Object::dropReferences() {
  // The members die with this local, after the containers are already empty, so destructors that
  // reach back to this object find it consistent. Function and Array do the same with their own
  // contents.
  auto gone = std::move(members_);
  members_.clear();
  index_.clear();
}

// ---- Function, Array --------------------------------------------------------

Value Function::invoke(Object* self, const Args& args) const {
  if (!fn_) return {};
  auto keep = fn_;  // the call may replace or drop this function
  return keep(self, args);
}

void Function::dropReferences() {
  auto gone = std::move(fn_);
  fn_ = nullptr;
  Object::dropReferences();
}

ObjectPtr MakeFunctionRaw(Function::Fn fn) { return std::make_shared<Function>(std::move(fn)); }

ObjectPtr MakeObject() { return std::make_shared<Object>(); }

namespace {
// An index member name ("0", "12"), or -1.
long IndexOf(std::u16string_view name) {
  // Nine digits at most keep v within a 32-bit long.
  if (name.empty() || name.size() > 9) return -1;
  long v = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return -1;
    v = v * 10 + (c - u'0');
  }
  // A name such as 01 is an ordinary member, not another spelling of index 1.
  if (name.size() > 1 && name[0] == u'0') return -1;
  return v;
}
}  // namespace

Value Array::get(std::u16string_view name) const {
  if (name == u"length") return static_cast<double>(items_.size());
  long i = IndexOf(name);
  if (i >= 0) return at(static_cast<std::size_t>(i));
  return Object::get(name);
}

void Array::set(std::u16string_view name, Value v) {
  long i = IndexOf(name);
  if (i >= 0) return setAt(static_cast<std::size_t>(i), std::move(v));
  if (name == u"length") {
    double n = v.toNumber();
    // A larger length adds unset items and a smaller one cuts the tail; 2.7 counts as 2. NaN fails
    // the test and changes nothing.
    if (n >= 0 && n < 1e7) items_.resize(static_cast<std::size_t>(n));
    return;
  }
  Object::set(name, std::move(v));
}

void Array::setAt(std::size_t i, Value v) {
  if (i >= 10000000) return;  // a sparse write this far would only exhaust memory
  // Writing index 5 of a two-item array makes it six long, with items 2 to 4 unset.
  if (i >= items_.size()) items_.resize(i + 1);
  items_[i] = std::move(v);
}

std::u16string Array::toString() const {
  std::u16string out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i) out += u',';
    // Unset and null items leave an empty place, so 1, null, 3 gives "1,,3".
    if (!items_[i].isNullish()) out += items_[i].toString();
  }
  return out;
}

void Array::dropReferences() {
  auto gone = std::move(items_);
  items_.clear();
  Object::dropReferences();
}

std::shared_ptr<Array> MakeArray(std::vector<Value> items) {
  return std::make_shared<Array>(std::move(items));
}

}  // namespace movra::rt
