/*
 * Converts script values to and from the XML request form and drives calls in both directions
 * between movie and container. Outgoing, call() encodes name and arguments into one string, hands
 * it to the container and decodes the reply. Incoming, callFunction() decodes the request, looks
 * the name up among the registered callbacks, runs it and encodes the result. Decoding is
 * recursive descent over a single forward-moving cursor with no backtracking, so the first
 * mismatch fails the whole message instead of giving a partial value.
 */
#include "platform/runtime/external.h"

#include <cmath>

#include "platform/runtime/runtime.h"
#include "platform/text/utf.h"

namespace movra::rt {

namespace {

// Bounds the recursion of both ReadValue and Encode; the outermost value of a lone element is
// depth 0.
constexpr int kMaxDepth = 64;
// Exclusive bound: 65535 is the highest index accepted.
constexpr double kMaxArrayIndex = 65536;

// A cursor over the restricted XML of requests and replies. No DTDs, no
// entities beyond the five and character references, no attributes other
// than the ones the form uses.
class XmlReader {
 public:
  explicit XmlReader(std::u16string_view s) : s_(s) {}
  bool done() const { return at_ >= s_.size(); }
  void skipBlanks() {
    while (at_ < s_.size() && (s_[at_] == u' ' || s_[at_] == u'\n' || s_[at_] == u'\r' || s_[at_] == u'\t')) ++at_;
  }
  // Reads "<name attrs>" or "<name/>"; sets selfClosing.
  bool openTag(std::u16string& name, std::unordered_map<std::u16string, std::u16string>& attrs,
               bool& selfClosing) {
    skipBlanks();
    // A closing tag is refused before anything is consumed, leaving it for closeTag.
    if (at_ >= s_.size() || s_[at_] != u'<' || peek(1) == u'/') return false;
    ++at_;
    name = word();
    if (name.empty()) return false;
    // Callers reuse one map across tags; without this, an id from an earlier property would
    // satisfy the check on a later one lacking it.
    attrs.clear();
    for (;;) {
      skipBlanks();
      if (at_ >= s_.size()) return false;
      if (s_[at_] == u'/') {
        if (peek(1) != u'>') return false;
        at_ += 2;
        selfClosing = true;
        return true;
      }
      if (s_[at_] == u'>') {
        ++at_;
        selfClosing = false;
        return true;
      }
      std::u16string key = word();
      skipBlanks();
      if (key.empty() || at_ >= s_.size() || s_[at_] != u'=') return false;
      ++at_;
      skipBlanks();
      if (at_ >= s_.size() || (s_[at_] != u'"' && s_[at_] != u'\'')) return false;
      char16_t q = s_[at_++];
      // The value runs to the same quote that opened it, so the other kind may appear inside.
      // Searching before unescaping keeps &quot; from ending it.
      auto end = s_.find(q, at_);
      if (end == std::u16string_view::npos) return false;
      auto value = unescape(s_.substr(at_, end - at_));
      if (!value) return false;
      attrs[key] = *value;
      at_ = end + 1;
    }
  }
  bool closeTag(std::u16string_view name) {
    skipBlanks();
    std::u16string want = u"</" + std::u16string(name);
    // This matches only a prefix: for "array", the text "</arrays>" passes here and fails below,
    // where 's' stands instead of '>'.
    if (s_.substr(at_, want.size()) != want) return false;
    at_ += want.size();
    skipBlanks();
    if (at_ >= s_.size() || s_[at_] != u'>') return false;
    ++at_;
    return true;
  }
  bool atClose() {
    skipBlanks();
    return peek(0) == u'<' && peek(1) == u'/';
  }
  // Blanks are kept, since they belong to a string's text. The cursor stops on '<', where closeTag
  // expects it; input with no further tag fails.
  std::optional<std::u16string> textUntilTag() {
    auto end = s_.find(u'<', at_);
    if (end == std::u16string_view::npos) return std::nullopt;
    auto t = unescape(s_.substr(at_, end - at_));
    at_ = end;
    return t;
  }

 private:
  // Yields 0 past the end, so lookahead needs no bounds check and atClose() is false on exhausted
  // input.
  char16_t peek(std::size_t k) const { return at_ + k < s_.size() ? s_[at_ + k] : 0; }
  std::u16string word() {
    std::size_t b = at_;
    while (at_ < s_.size() && (std::iswalnum(s_[at_]) || s_[at_] == u'_' || s_[at_] == u'-')) ++at_;
    return std::u16string(s_.substr(b, at_ - b));
  }
  static std::optional<std::u16string> unescape(std::u16string_view t) {
    std::u16string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] != u'&') {
        out += t[i];
        continue;
      }
      auto end = t.find(u';', i);
      if (end == std::u16string_view::npos) return std::nullopt;
      auto e = t.substr(i + 1, end - i - 1);
      if (e == u"amp") out += u'&';
      else if (e == u"lt") out += u'<';
      else if (e == u"gt") out += u'>';
      else if (e == u"quot") out += u'"';
      else if (e == u"apos") out += u'\'';
      else if (!AppendCharacterReference(e, out)) return std::nullopt;
      // Jumps past the reference so its output is never scanned again: "&amp;lt;" becomes the text
      // "&lt;", not "<".
      i = end;
    }
    return out;
  }
  // "#13" or "#xD" (without & and ;). Serialisers write control characters
  // this way; refused is only what no XML document may reference: NUL,
  // surrogates, U+FFFE, U+FFFF and numbers beyond U+10FFFF.
  static bool AppendCharacterReference(std::u16string_view e, std::u16string& out) {
    if (e.size() < 2 || e[0] != u'#') return false;
    // Only a lower-case x selects hexadecimal; "#X41" fails in the loop because X is no digit.
    const bool hex = e[1] == u'x';
    e.remove_prefix(hex ? 2 : 1);
    if (e.empty()) return false;
    char32_t c = 0;
    for (char16_t d : e) {
      int v = -1;
      if (d >= u'0' && d <= u'9') v = d - u'0';
      else if (hex && d >= u'a' && d <= u'f') v = d - u'a' + 10;
      else if (hex && d >= u'A' && d <= u'F') v = d - u'A' + 10;
      if (v < 0) return false;
      c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
      // Checked per digit, so c is at most 0x10FFFF before each multiplication and cannot wrap in
      // 32 bits, however long the number. "#x41" goes 4, then 4 * 16 + 1 = 65.
      if (c > 0x10FFFF) return false;
    }
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return false;
    text::AppendUtf16(out, c);
    return true;
  }
  std::u16string_view s_;
  std::size_t at_ = 0;
};

// Declared ahead because ReadProperties and ReadValue call each other.
std::optional<Value> ReadValue(XmlReader& r, int depth);

// <property id="k">V</property>... up to </closing>
bool ReadProperties(XmlReader& r, int depth, std::u16string_view closing,
                    const std::function<bool(const std::u16string&, Value)>& put) {
  std::u16string name;
  std::unordered_map<std::u16string, std::u16string> attrs;
  bool self = false;
  // Truncated input ends this loop too: atClose() is false at the end, and openTag then fails.
  while (!r.atClose()) {
    if (!r.openTag(name, attrs, self) || name != u"property" || self || !attrs.count(u"id"))
      return false;
    auto v = ReadValue(r, depth + 1);
    // ReadValue fills its own attribute map, so the id read above survives nested properties. The
    // value is stored only once its closing tag has matched.
    if (!v || !r.closeTag(u"property") || !put(attrs[u"id"], *v)) return false;
  }
  return r.closeTag(closing);
}

std::optional<Value> ReadValue(XmlReader& r, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  std::u16string name;
  std::unordered_map<std::u16string, std::u16string> attrs;
  bool self = false;
  if (!r.openTag(name, attrs, self)) return std::nullopt;
  // The self-closing and open forms are separate sets: <number/> and <null></null> are both
  // refused.
  if (self) {
    if (name == u"undefined") return Value();
    if (name == u"null") return Value(nullptr);
    if (name == u"true") return Value(true);
    if (name == u"false") return Value(false);
    if (name == u"string") return Value(u"");
    if (name == u"array") return Value(MakeArray());
    if (name == u"object") return Value(MakeObject());
    return std::nullopt;
  }
  if (name == u"number" || name == u"string") {
    auto t = r.textUntilTag();
    if (!t || !r.closeTag(name)) return std::nullopt;
    if (name == u"string") return Value(*t);
    return Value(StringToNumber(*t));
  }
  if (name == u"array") {
    auto arr = MakeArray();
    // Indices beyond what a request can carry would only allocate holes.
    bool ok = ReadProperties(r, depth, name, [&](const std::u16string& id, Value v) {
      double i = StringToNumber(id);
      // Written as a negated range so that NaN, which fails every comparison, is rejected along
      // with negatives and fractions such as 1.5.
      if (!(i >= 0 && i < kMaxArrayIndex && i == std::trunc(i))) return false;
      arr->setAt(static_cast<std::size_t>(i), std::move(v));
      return true;
    });
    return ok ? std::optional<Value>(Value(arr)) : std::nullopt;
  }
  if (name == u"object") {
    auto obj = MakeObject();
    bool ok = ReadProperties(r, depth, name, [&](const std::u16string& id, Value v) {
      obj->set(id, std::move(v));
      return true;
    });
    return ok ? std::optional<Value>(Value(obj)) : std::nullopt;
  }
  return std::nullopt;
}

// Appends to out, so nested values build one string.
void Encode(const Value& v, std::u16string& out, int depth) {
  switch (v.kind()) {
    case Value::Kind::kUndefined: out += u"<undefined/>"; return;
    case Value::Kind::kNull: out += u"<null/>"; return;
    case Value::Kind::kBool: out += v.toBool() ? u"<true/>" : u"<false/>"; return;
    case Value::Kind::kNumber: out += u"<number>" + v.toString() + u"</number>"; return;
    case Value::Kind::kString: out += u"<string>" + EscapeXml(v.toString()) + u"</string>"; return;
    case Value::Kind::kObject: break;
  }
  auto o = v.object();
  // Also what ends a cyclic structure: an object whose only property is itself is written at
  // depths 0 to 64, then as <null/> at 65. Functions have no element of their own and become null.
  if (depth > kMaxDepth || v.isFunction()) {
    out += u"<null/>";
    return;
  }
  // Arrays share the object kind, so they must be picked out before the general property loop.
  if (auto arr = v.as<Array>()) {
    out += u"<array>";
    for (std::size_t i = 0; i < arr->length(); ++i) {
      out += u"<property id=\"" + NumberToString(static_cast<double>(i)) + u"\">";
      Encode(arr->at(i), out, depth + 1);
      out += u"</property>";
    }
    out += u"</array>";
    return;
  }
  out += u"<object>";
  for (const auto& k : o->keys()) {
    out += u"<property id=\"" + EscapeXml(k) + u"\">";
    Encode(o->get(k), out, depth + 1);
    out += u"</property>";
  }
  out += u"</object>";
}

}  // namespace

// Covers the five characters that have named references in unescape. Quotes are included because
// the result also goes inside double-quoted attributes.
std::u16string EscapeXml(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string EncodeValue(const Value& v) {
  std::u16string out;
  Encode(v, out, 0);
  return out;
}

std::u16string EncodeInvoke(std::u16string_view name, const Args& args) {
  std::u16string out = u"<invoke name=\"" + EscapeXml(name) + u"\" returntype=\"xml\"><arguments>";
  // Arguments follow one another without property wrappers; position alone identifies them.
  for (const auto& a : args) Encode(a, out, 0);
  return out + u"</arguments></invoke>";
}

std::optional<Value> DecodeValue(std::u16string_view xml) {
  XmlReader r(xml);
  auto v = ReadValue(r, 0);
  r.skipBlanks();
  // Anything but blanks after the element is an error, so "<null/><null/>" does not decode as its
  // first value.
  if (!v || !r.done()) return std::nullopt;
  return v;
}

// name and args may be partly filled when this returns false; use them only on true.
bool DecodeInvoke(std::u16string_view xml, std::u16string& name, Args& args) {
  XmlReader r(xml);
  std::u16string tag;
  std::unordered_map<std::u16string, std::u16string> attrs;
  bool self = false;
  if (!r.openTag(tag, attrs, self) || tag != u"invoke" || self || !attrs.count(u"name")) return false;
  // Must be copied now, because the next openTag clears attrs.
  name = attrs[u"name"];
  args.clear();
  // Both <arguments/> and an empty <arguments></arguments> give an empty list.
  if (!r.openTag(tag, attrs, self) || tag != u"arguments") return false;
  if (!self) {
    while (!r.atClose()) {
      auto v = ReadValue(r, 1);
      if (!v) return false;
      args.push_back(*v);
    }
    if (!r.closeTag(u"arguments")) return false;
  }
  if (!r.closeTag(u"invoke")) return false;
  r.skipBlanks();
  return r.done();
}

bool ExternalInterface::available() const { return rt_->services().container != nullptr; }

bool ExternalInterface::addCallback(std::u16string name, ObjectPtr instance, Value method) {
  // callFunction relies on this check: it dereferences as<Function>() without testing it.
  if (!method.isFunction()) return false;
  // Registering a name again replaces its earlier instance and method.
  callbacks_[std::move(name)] = {std::move(instance), std::move(method)};
  return true;
}

Value ExternalInterface::call(std::u16string_view name, Args args) {
  ExternalContainer* c = rt_->services().container;
  if (!c) return Value(nullptr);
  auto reply = c->flashCall(EncodeInvoke(name, args));
  if (!reply) return Value(nullptr);
  auto v = DecodeValue(*reply);
  // A malformed reply and an encoded null look the same to the caller.
  return v ? *v : Value(nullptr);
}

std::optional<std::u16string> ExternalInterface::callFunction(const std::u16string& request) {
  std::u16string name;
  Args args;
  if (!DecodeInvoke(request, name, args)) return std::nullopt;
  auto it = callbacks_.find(name);
  if (it == callbacks_.end()) return std::nullopt;
  // The copy also keeps instance and method usable if the script leads to clear() while it runs.
  Callback cb = it->second;  // the callback may replace itself
  // Stays undefined, and is encoded as <undefined/>, if the script assigns nothing.
  Value result;
  rt_->runScript([&] { result = cb.method.as<Function>()->invoke(cb.instance.get(), args); });
  return EncodeValue(result);
}

}  // namespace movra::rt
