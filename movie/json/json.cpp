/*
 * Reads text into runtime values with a recursive-descent Reader and writes values back with a
 * Writer. The Reader looks one character ahead: each parsing method starts with ch_ on its own
 * first character and leaves ch_ on the first character after it, so value, array, object and
 * string can call one another without pushing anything back. Faults leave through error(), which
 * throws, so a caller never gets half a value. The Writer appends to one string and keeps the
 * objects it is inside of in a set, which serves both the cycle check and the depth limit.
 */
#include "movie/json/json.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include "platform/text/utf.h"

namespace movra::movie {

namespace {

// ch_ is an int so that -1 stays apart from every char16_t, U+FFFF included.
constexpr int kEnd = -1;  // ch past the end of the text

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One parse call: the position of the next character and the current one.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  rt::Value value() {
    white();
    switch (ch_) {
      case '{': return object();
      case '[': return array();
      case '"': return string();
      case '-': return number();
      default: return ch_ >= '0' && ch_ <= '9' ? number() : word();
    }
  }

 private:
  int next() {
    ch_ = at_ < text_.size() ? text_[at_] : kEnd;
    // at_ advances even at the end, so at_ - 1 is the index of ch_. For the text "[1" the fault is
    // found at 2, which is the text's length.
    ++at_;
    return ch_;
  }

  [[noreturn]] void error(const char16_t* message) {
    // The text is copied because the exception outlives the view that the caller passed in.
    throw JSONError(message, at_ - 1, std::u16string(text_));
  }

  void white() {
    while (ch_ != kEnd) {
      // kEnd is below ' ' as well; without the loop's own test for it, the end would be skipped as
      // white space forever.
      if (ch_ <= ' ') {
        next();
      } else if (ch_ == '/') {
        switch (next()) {
          case '/':
            while (next() != kEnd && ch_ != '\n' && ch_ != '\r') {
            }
            break;
          case '*':
            next();
            for (;;) {
              if (ch_ == kEnd) error(u"Unterminated comment");
              if (ch_ == '*') {
                if (next() == '/') {
                  next();
                  break;
                }
              } else {
                next();
              }
            }
            break;
          default: error(u"Syntax error");
        }
      } else {
        break;
      }
    }
  }

  rt::Value string() {
    std::u16string s;
    if (ch_ == '"') {
      // The loop head does the advancing, so each escape below must stop on its last character,
      // not after it.
      while (next() != kEnd) {
        if (ch_ == '"') {
          next();
          return rt::Value(std::move(s));
        }
        if (ch_ != '\\') {
          s += static_cast<char16_t>(ch_);
          continue;
        }
        switch (next()) {
          case 'b': s += u'\b'; break;
          case 'f': s += u'\f'; break;
          case 'n': s += u'\n'; break;
          case 'r': s += u'\r'; break;
          case 't': s += u'\t'; break;
          case 'u': {
            // A character that is not a hex digit drops the escape with itself.
            int code = 0, i = 0;
            for (; i < 4; ++i) {
              const int h = HexValue(next());
              if (h < 0) break;
              code = code * 16 + h;
            }
            // Four digits make one UTF-16 unit: 0041 runs through 0, 0, 4 and 65, an "A". A
            // character outside the basic plane takes two escapes, appended one after the other.
            if (i == 4) s += static_cast<char16_t>(code);
            break;
          }
          // Kept apart from the default, which would append -1 as a character. The loop head then
          // meets the end again and the string fails as "Bad string".
          case kEnd: break;
          default: s += static_cast<char16_t>(ch_);
        }
      }
    }
    error(u"Bad string");
  }

  rt::Value number() {
    std::u16string n;
    if (ch_ == '-') {
      n = u"-";
      next();
    }
    while (ch_ >= '0' && ch_ <= '9') {
      n += static_cast<char16_t>(ch_);
      next();
    }
    if (ch_ == '.') {
      n += u'.';
      while (next() != kEnd && ch_ >= '0' && ch_ <= '9') n += static_cast<char16_t>(ch_);
    }
    // Only a leading minus, digits and one point get this far; whatever does not convert to a
    // finite number is a fault.
    const double v = rt::StringToNumber(n);
    if (!std::isfinite(v)) error(u"Bad number");
    return rt::Value(v);
  }

  // The rest of a word after its first letter, compared one by one; the
  // character after it is not examined.
  bool rest(std::u16string_view tail) {
    for (char16_t c : tail)
      if (next() != c) return false;
    // Steps past the word, as callers expect. On a mismatch ch_ stays on the differing letter, so
    // "trux" reports position 3.
    next();
    return true;
  }

  rt::Value word() {
    switch (ch_) {
      case 't': if (rest(u"rue")) return rt::Value(true); break;
      case 'f': if (rest(u"alse")) return rt::Value(false); break;
      case 'n': if (rest(u"ull")) return rt::Value(nullptr); break;
      default: break;
    }
    error(u"Syntax error");
  }

  // Counts the arrays and objects open around the one being read.
  struct Nest {
    Reader& r;
    Nest(Reader& reader, const char16_t* message) : r(reader) {
      // Depth 256 is accepted and the 257th open bracket throws. Nest is built before the bracket
      // is consumed, so the reported position is the bracket itself.
      if (++r.depth_ > JSON::kMaxDepth) r.error(message);
    }
    ~Nest() { --r.depth_; }
  };

  rt::Value array() {
    Nest nest(*this, u"Bad array");
    auto a = rt::MakeArray();
    if (ch_ == '[') {
      next();
      white();
      if (ch_ == ']') {
        next();
        return rt::Value(a);
      }
      while (ch_ != kEnd) {
        // A value must follow each comma: "[1,]" fails in word() as "Syntax error" at 3, not as
        // "Bad array".
        a->push(value());
        white();
        if (ch_ == ']') {
          next();
          return rt::Value(a);
        }
        if (ch_ != ',') break;
        next();
        white();
      }
    }
    error(u"Bad array");
  }

  rt::Value object() {
    Nest nest(*this, u"Bad object");
    auto o = rt::MakeObject();
    if (ch_ == '{') {
      next();
      white();
      if (ch_ == '}') {
        next();
        return rt::Value(o);
      }
      while (ch_ != kEnd) {
        // Keys must be quoted: for {a:1} string() finds no quote and raises "Bad string" at 1. A
        // comma before the closing brace ends the same way.
        const std::u16string key = string().toString();
        white();
        if (ch_ != ':') break;
        next();
        o->set(key, value());
        white();
        if (ch_ == '}') {
          next();
          return rt::Value(o);
        }
        if (ch_ != ',') break;
        next();
        white();
      }
    }
    error(u"Bad object");
  }

  std::u16string_view text_;
  std::size_t at_ = 0;
  int ch_ = ' ';  // a blank, so that the first white-space skip reads the first character
  int depth_ = 0;
};

void Quote(std::u16string_view s, std::u16string& out) {
  static const char16_t kHex[] = u"0123456789abcdef";
  out += u'"';
  for (char16_t c : s) {
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'"': out += u"\\\""; break;
      case u'\b': out += u"\\b"; break;
      case u'\f': out += u"\\f"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default:
        if (c < 32) {
          out += u"\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += c;
        }
    }
  }
  out += u'"';
}

bool LeftOut(const rt::Value& v) { return v.isUndefined() || v.isFunction(); }

class Writer {
 public:
  void write(const rt::Value& v, std::u16string& out) {
    switch (v.kind()) {
      case rt::Value::Kind::kBool: out += v.toBool() ? u"true" : u"false"; return;
      case rt::Value::Kind::kNumber: {
        const double d = v.toNumber();
        out += std::isfinite(d) ? rt::NumberToString(d) : u"null";
        return;
      }
      case rt::Value::Kind::kString: Quote(v.toString(), out); return;
      case rt::Value::Kind::kObject: writeObject(*v.object(), out); return;
      default: out += u"null"; return;  // undefined, null
    }
  }

 private:
  void writeObject(rt::Object& o, std::u16string& out) {
    // Functions and clips have their own type; an object already being
    // written (a cycle) or nested too deep cannot be written.
    if (o.typeOf() != u"object" || open_.count(&o) || open_.size() >= JSON::kMaxDepth) {
      out += u"null";
      return;
    }
    open_.insert(&o);
    if (auto* a = dynamic_cast<rt::Array*>(&o)) {
      out += u'[';
      for (std::size_t i = 0; i < a->length(); ++i) {
        if (i) out += u',';
        const rt::Value item = a->at(i);
        // An array writes null in place of a left-out item so that the later items keep their
        // index; an object drops the member instead.
        if (LeftOut(item)) out += u"null";
        else write(item, out);
      }
      out += u']';
    } else {
      out += u'{';
      // A flag rather than an index, because members may be left out before the first one that is
      // written.
      bool first = true;
      for (const std::u16string& key : o.keys()) {
        const rt::Value member = o.get(key);
        if (LeftOut(member)) continue;
        if (!first) out += u',';
        first = false;
        Quote(key, out);
        out += u':';
        write(member, out);
      }
      out += u'}';
    }
    // Removal keeps the set down to the enclosing objects: one that appears twice side by side is
    // written twice, and only one inside itself turns into null.
    open_.erase(&o);
  }

  std::unordered_set<const rt::Object*> open_;
};

}  // namespace

// The base class is initialised before the members, so message is converted for what() before it
// is moved from.
JSONError::JSONError(std::u16string message, std::size_t at, std::u16string text)
    : std::runtime_error(text::ToUtf8(message)),
      message_(std::move(message)),
      at_(at),
      text_(std::move(text)) {}

rt::ObjectPtr JSONError::record() const {
  auto r = rt::MakeObject();
  r->set(u"name", rt::Value(u"JSONError"));
  r->set(u"message", rt::Value(message_));
  r->set(u"at", rt::Value(static_cast<double>(at_)));
  r->set(u"text", rt::Value(text_));
  return r;
}

rt::Value JSON::parse(std::u16string_view text) { return Reader(text).value(); }

std::u16string JSON::stringify(const rt::Value& arg) {
  std::u16string out;
  Writer().write(arg, out);
  return out;
}

}  // namespace movra::movie
