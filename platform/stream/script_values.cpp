/*
 * Turns decoded AMF0 values into script runtime values: ToRuntimeValue handles scalars and strict
 * arrays itself and hands objects and ECMA arrays to SetMembers, which calls back for every
 * member, so a tree is built depth first.
 */
#include "platform/flv/amf0.h"
#include "platform/stream/net_stream.h"
#include "platform/text/utf.h"

namespace movra::stream {

namespace {

void SetMembers(rt::Object& target, const amf0::Value& value) {
  for (const auto& p : value.members) target.set(text::ToUtf16(p.name), ToRuntimeValue(p.value));
}

}  // namespace

// Nesting is bounded by the decoder (amf0::kMaxDepth), so recursion is too.
rt::Value ToRuntimeValue(const amf0::Value& v) {
  using amf0::Type;
  switch (v.type) {
    case Type::kNumber:
    // A date passes on as its plain number, not as a date object.
    case Type::kDate:
      return v.number;
    case Type::kBoolean:
      return v.boolean;
    case Type::kString:
    case Type::kLongString:
      return text::ToUtf16(v.text);
    case Type::kNull:
      return nullptr;
    case Type::kObject: {
      auto o = rt::MakeObject();
      SetMembers(*o, v);
      return o;
    }
    case Type::kEcmaArray: {
      auto a = rt::MakeArray();
      SetMembers(*a, v);
      // The platform's Array for an ECMA array counts its entries.
      if (a->length() < v.members.size()) a->set(u"length", static_cast<double>(v.members.size()));
      return a;
    }
    case Type::kStrictArray: {
      std::vector<rt::Value> items;
      items.reserve(v.elements.size());
      for (const auto& e : v.elements) items.push_back(ToRuntimeValue(e));
      return rt::MakeArray(std::move(items));
    }
    case Type::kUndefined:
    case Type::kReference:
      break;
  }
  // Undefined and references end here; a reference is not looked up but becomes the empty value.
  return {};
}

}  // namespace movra::stream
