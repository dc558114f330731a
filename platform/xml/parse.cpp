// loadXML: a strict front over pugixml. The text is checked before the parse
// (size, characters, no markup declarations) and the parsed tree is copied
// into our nodes with its references expanded here, so pugixml never sees a
// DTD and no entity but the predefined five and character references exists.
#include <pugixml.hpp>

#include <algorithm>
#include <vector>

#include "platform/text/utf.h"
#include "platform/xml/node.h"

namespace movra::xml::detail {
namespace {

bool IsWhiteSpace(char32_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// XML 1.0 characters; references may also name the C0 controls (as XML 1.1
// allows), since that is how our serialiser writes them.
bool IsCharacter(char32_t c, bool viaReference) {
  if (c < 0x20) return IsWhiteSpace(c) || (viaReference && c != 0);
  return (c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Only characters of XML, surrogates in pairs, and no "<!" other than the
// start of a comment or CDATA section: DOCTYPE and its declarations never
// reach the parser. (A comment that itself holds "<!DOCTYPE" is refused too.)
bool CheckInput(std::u16string_view s) {
  if (s.size() > kMaxTextUnits) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
      continue;
    }
    if (!IsCharacter(c, false)) return false;  // lone low surrogates too
    if (c == u'<' && i + 1 < s.size() && s[i + 1] == u'!') {
      const char16_t next = i + 2 < s.size() ? s[i + 2] : 0;
      if (next != u'-' && next != u'[') return false;
    }
  }
  return true;
}

bool ParseCharRef(std::u16string_view ref, char32_t* cp) {
  const bool hex = ref.starts_with(u"x");
  if (hex) ref.remove_prefix(1);
  if (ref.empty()) return false;
  char32_t v = 0;
  for (char16_t c : ref) {
    unsigned d;
    if (c >= u'0' && c <= u'9') {
      d = c - u'0';
    } else if (hex && c >= u'a' && c <= u'f') {
      d = c - u'a' + 10;
    } else if (hex && c >= u'A' && c <= u'F') {
      d = c - u'A' + 10;
    } else {
      return false;
    }
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return false;
  }
  *cp = v;
  return IsCharacter(v, true);
}

bool ExpandReference(std::u16string_view ref, std::u16string& out) {
  static constexpr std::pair<std::u16string_view, char16_t> kNamed[] = {
      {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
  for (const auto& [name, c] : kNamed) {
    if (ref == name) {
      out.push_back(c);
      return true;
    }
  }
  char32_t cp;
  if (!ref.starts_with(u"#") || !ParseCharRef(ref.substr(1), &cp)) return false;
  AppendCodePoint(out, cp);
  return true;
}

// Raw text or attribute value as pugixml left it (line ends and attribute
// white space already normalised) to its value; false when it holds an
// unknown reference or, in an attribute, a '<'.
bool Unescape(const char* raw, bool attribute, std::u16string& out) {
  const std::u16string s = text::ToUtf16(raw);
  out.clear();
  out.reserve(s.size());
  constexpr std::size_t kLongestReference = 16;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'<' && attribute) return false;
    if (c != u'&') {
      out.push_back(c);
      continue;
    }
    const std::u16string_view rest = std::u16string_view(s).substr(i + 1, kLongestReference + 1);
    const std::size_t length = rest.find(u';');  // bounded look-ahead: no quadratic scan
    if (length == std::u16string_view::npos || !ExpandReference(rest.substr(0, length), out)) return false;
    i += length + 1;
  }
  return true;
}

bool CopyElement(pugi::xml_node from, Node& to) {
  to.name = text::ToUtf16(from.name());
  std::vector<std::u16string_view> names;
  for (pugi::xml_attribute a : from.attributes()) {
    if (to.attributes.size() == kMaxAttributes) return false;
    auto attr = std::make_shared<Node>(NodeType::Attribute);
    attr->name = text::ToUtf16(a.name());
    if (!Unescape(a.value(), true, attr->value)) return false;
    attr->parent = &to;
    to.attributes.push_back(std::move(attr));
  }
  for (const auto& a : to.attributes) names.push_back(a->name);
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

std::shared_ptr<Node> CopyChild(pugi::xml_node from) {
  auto n = std::make_shared<Node>(from.type() == pugi::node_element ? NodeType::Element : NodeType::Text);
  switch (from.type()) {
    case pugi::node_element:
      if (!CopyElement(from, *n)) return nullptr;
      break;
    case pugi::node_pcdata:
      if (!Unescape(from.value(), false, n->value)) return nullptr;
      break;
    default:  // CDATA, the only other kind the options produce
      n->value = text::ToUtf16(from.value());
      break;
  }
  return n;
}

// Copies the tree below `from` with an explicit stack, so depth costs heap,
// not stack; refuses it past kMaxDepth.
bool CopyTree(pugi::xml_node from, Node& to) {
  struct Item {
    pugi::xml_node from;
    Node* to;
    int depth;
  };
  if (!CopyElement(from, to)) return false;
  std::vector<Item> stack{{from, &to, 1}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    for (pugi::xml_node c : item.from.children()) {
      const bool element = c.type() == pugi::node_element;
      if (!element && c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) continue;
      if (element && item.depth >= kMaxDepth) return false;
      std::shared_ptr<Node> n = CopyChild(c);
      if (!n) return false;
      if (!element && n->value.empty()) continue;
      if (element) stack.push_back({c, n.get(), item.depth + 1});
      n->parent = item.to;
      item.to->children.push_back(std::move(n));
    }
  }
  return true;
}

bool IsBlank(const char* s) {
  for (; *s != 0; ++s) {
    if (!IsWhiteSpace(static_cast<unsigned char>(*s))) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<Node> Parse(std::u16string_view text, bool preserveWhiteSpace) {
  if (!CheckInput(text)) return nullptr;
  const std::string utf8 = text::ToUtf8(text);
  // As a fragment, pugixml keeps text beside the root, so it can be refused.
  unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_fragment;
  if (preserveWhiteSpace) options |= pugi::parse_ws_pcdata;
  pugi::xml_document doc;
  if (!doc.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8)) return nullptr;

  pugi::xml_node rootFrom;
  for (pugi::xml_node c : doc.children()) {
    if (c.type() == pugi::node_element && !rootFrom) {
      rootFrom = c;
    } else if (c.type() != pugi::node_pcdata || !IsBlank(c.value())) {
      return nullptr;  // a second root, text or CDATA beside the root
    }
  }
  if (!rootFrom) return nullptr;
  auto root = std::make_shared<Node>(NodeType::Element);
  if (!CopyTree(rootFrom, *root)) return nullptr;
  return root;
}

}  // namespace movra::xml::detail
