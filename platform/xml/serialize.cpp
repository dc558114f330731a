// Markup and text of a node. Recursion depth is the tree's depth, which
// loadXML bounds; built trees are as deep as their builder makes them.
#include "platform/xml/node.h"

namespace movra::xml::detail {
namespace {

void AppendNumberRef(std::u16string& out, unsigned c) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + c % 10);
    c /= 10;
  } while (c != 0);
  out += u"&#";
  while (n > 0) out.push_back(static_cast<char16_t>(digits[--n]));
  out.push_back(u';');
}

// & < > always; in attributes also the quote and the white space that
// attribute normalisation would turn into spaces. Other C0 controls have no
// literal form in XML and go out as character references, which loadXML
// accepts back.
void AppendEscaped(std::u16string& out, std::u16string_view s, bool attribute) {
  for (char16_t c : s) {
    switch (c) {
      case u'&': out += u"&amp;"; continue;
      case u'<': out += u"&lt;"; continue;
      case u'>': out += u"&gt;"; continue;
      case u'"':
        if (attribute) {
          out += u"&quot;";
          continue;
        }
        break;
      case u'\n':
      case u'\t':
        if (attribute) {
          AppendNumberRef(out, c);
          continue;
        }
        break;
      default: break;
    }
    if (c < 0x20 && c != u'\n' && c != u'\t') {
      AppendNumberRef(out, c);
    } else {
      out.push_back(c);
    }
  }
}

void AppendAttribute(std::u16string& out, const Node& a) {
  out += a.name;
  out += u"=\"";
  AppendEscaped(out, a.value, true);
  out.push_back(u'"');
}

void AppendNode(std::u16string& out, const Node& n) {
  switch (n.type) {
    case NodeType::Text: AppendEscaped(out, n.value, false); return;
    case NodeType::Attribute: AppendAttribute(out, n); return;
    case NodeType::Document:
      for (const auto& c : n.children) AppendNode(out, *c);
      return;
    case NodeType::Element: break;
  }
  out.push_back(u'<');
  out += n.name;
  for (const auto& a : n.attributes) {
    out.push_back(u' ');
    AppendAttribute(out, *a);
  }
  if (n.children.empty()) {
    out += u"/>";
    return;
  }
  out.push_back(u'>');
  for (const auto& c : n.children) AppendNode(out, *c);
  out += u"</";
  out += n.name;
  out.push_back(u'>');
}

void AppendText(std::u16string& out, const Node& n) {
  if (n.type == NodeType::Text) {
    out += n.value;
    return;
  }
  for (const auto& c : n.children) AppendText(out, *c);
}

}  // namespace

std::u16string TextOf(const Node& node) {
  if (node.type == NodeType::Attribute) return node.value;
  std::u16string out;
  AppendText(out, node);
  return out;
}

std::u16string Serialize(const Node& node) {
  std::u16string out;
  AppendNode(out, node);
  return out;
}

}  // namespace movra::xml::detail
