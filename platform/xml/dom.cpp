/*
 * Edits and reads the node tree behind the DOM handles. Each link between nodes has two sides, an
 * owning entry in the parent's list and a raw pointer back, and the code that moves or drops a
 * node has to change both. New nodes start without a parent and join a tree through appendChild or
 * setAttributeNode, which check the request before changing anything. Parsing, path lookup and
 * markup are left to the detail functions, whose results are wrapped in handles here.
 */
#include "platform/xml/dom.h"

#include <algorithm>

#include <pugixml.hpp>

#include "platform/xml/node.h"

namespace movra::xml {
namespace {

// Finds the node by address in the one list its type can be in. The caller needs its own reference
// if it uses the node afterwards, as appendChild does.
void Detach(Node& node) {
  Node* parent = node.parent;
  if (parent == nullptr) return;
  auto& list = node.type == NodeType::Attribute ? parent->attributes : parent->children;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &node; });
  node.parent = nullptr;
  if (it != list.end()) list.erase(it);  // may destroy node: touch it no more
}

// A handle may keep a listed node alive after the clear, so its back pointer has to go first or it
// would outlast the parent.
void DetachAll(std::vector<std::shared_ptr<Node>>& list) {
  for (auto& n : list) n->parent = nullptr;
  list.clear();
}

bool IsAncestorOrSelf(const Node& candidate, const Node* node) {
  for (; node != nullptr; node = node->parent) {
    if (node == &candidate) return true;
  }
  return false;
}

// Refusing an ancestor or the parent itself keeps the tree free of cycles, which would make the
// parent walks endless and keep the nodes' shared pointers from ever reaching zero.
void CheckAppend(const Node& parent, const Node& child) {
  const bool containerParent = parent.type == NodeType::Element || parent.type == NodeType::Document;
  const bool movableChild = child.type == NodeType::Element || child.type == NodeType::Text;
  if (!containerParent || !movableChild || IsAncestorOrSelf(child, &parent)) throw CComError(E_FAIL);
  if (parent.type == NodeType::Document) {
    if (child.type != NodeType::Element) throw CComError(E_FAIL);
    for (const auto& c : parent.children) {
      // The present root passes, so appending it to its own document again is allowed.
      if (c.get() != &child) throw CComError(E_FAIL);  // one root only
    }
  }
}

std::shared_ptr<Node> MakeNamed(NodeType type, std::u16string_view name) {
  if (!detail::IsXmlName(name)) throw CComError(E_FAIL);
  auto node = std::make_shared<Node>(type);
  node->name = name;
  return node;
}

bool InRange(char16_t c, char16_t lo, char16_t hi) { return c >= lo && c <= hi; }

// Tests single UTF-16 units. Surrogates (0xD800 to 0xDFFF) lie outside the ranges, so IsXmlName
// has to take pairs before it asks here.
bool IsNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' ||
         InRange(c, 0xC0, 0xD6) || InRange(c, 0xD8, 0xF6) || InRange(c, 0xF8, 0x2FF) ||
         InRange(c, 0x370, 0x37D) || InRange(c, 0x37F, 0x1FFF) || InRange(c, 0x200C, 0x200D) ||
         InRange(c, 0x2070, 0x218F) || InRange(c, 0x2C00, 0x2FEF) || InRange(c, 0x3001, 0xD7FF) ||
         InRange(c, 0xF900, 0xFDCF) || InRange(c, 0xFDF0, 0xFFFD);
}

bool IsNameChar(char16_t c) {
  return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == 0xB7 ||
         InRange(c, 0x300, 0x36F) || InRange(c, 0x203F, 0x2040);
}

}  // namespace

// Nodes that handles still hold become parentless roots of their own subtrees.
Node::~Node() {
  for (auto& c : children) c->parent = nullptr;
  for (auto& a : attributes) a->parent = nullptr;
}

namespace detail {

bool IsXmlName(std::u16string_view name, bool allowColon) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u':' && !allowColon) return false;
    // U+EFFFF less 0x10000 is 0xDFFFF, whose top bits are 0x37F, so the last high surrogate
    // allowed is 0xD800 + 0x37F = 0xDB7F.
    if (c >= 0xD800 && c <= 0xDBFF) {  // supplementary planes up to U+EFFFF
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF || c > 0xDB7F) return false;
      ++i;
      continue;
    }
    if (!(i == 0 ? IsNameStart(c) : IsNameChar(c))) return false;
  }
  return true;
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600: the upper bits 0x3D give 0xD83D, the lower ten 0x200 give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace detail

// A const handle still yields a mutable node: constness covers the handle, not the tree it shares.
Node& XmlNode::Get() const {
  if (!node_) throw CComError(E_POINTER);
  return *node_;
}

NodeType XmlNode::nodeType() const { return Get().type; }

std::u16string XmlNode::nodeName() const {
  const Node& n = Get();
  switch (n.type) {
    case NodeType::Text: return u"#text";
    case NodeType::Document: return u"#document";
    default: return n.name;
  }
}

std::u16string XmlNode::text() const { return detail::TextOf(Get()); }

void XmlNode::put_text(std::u16string_view text) {
  Node& n = Get();
  switch (n.type) {
    case NodeType::Document: throw CComError(E_FAIL);
    case NodeType::Attribute:
    case NodeType::Text: n.value = text; return;
    case NodeType::Element: break;
  }
  // Only children go; an element's attributes stay.
  DetachAll(n.children);
  if (text.empty()) return;
  auto t = std::make_shared<Node>(NodeType::Text);
  t->value = text;
  t->parent = &n;
  n.children.push_back(std::move(t));
}

std::u16string XmlNode::xml() const { return detail::Serialize(Get()); }

XmlNode XmlNode::appendChild(const XmlNode& child) {
  Node& parent = Get();
  if (!child.node_) throw CComError(E_INVALIDARG);
  std::shared_ptr<Node> keep = child.node_;
  CheckAppend(parent, *keep);
  // Has to precede setting the new parent, since it clears the back pointer and looks in the old
  // parent's list. For a child already here this turns the append into a move to the end.
  Detach(*keep);
  keep->parent = &parent;
  parent.children.push_back(keep);
  return child;
}

XmlNode XmlNode::selectSingleNode(std::u16string_view path) const {
  return NodeAccess::Wrap<XmlNode>(detail::SelectSingle(Get(), path));
}

std::u16string XmlAttribute::value() const { return Get().value; }

void XmlAttribute::put_value(std::u16string_view value) { Get().value = value; }

std::optional<std::u16string> XmlElement::getAttribute(std::u16string_view name) const {
  for (const auto& a : Get().attributes) {
    if (a->name == name) return a->value;
  }
  return std::nullopt;
}

XmlAttribute XmlElement::setAttributeNode(const XmlAttribute& attribute) {
  Node& element = Get();
  std::shared_ptr<Node> attr = NodeAccess::Of(attribute);
  if (!attr) throw CComError(E_INVALIDARG);
  // Already on this element: nothing changes and no replaced attribute is reported.
  if (attr->parent == &element) return {};
  if (attr->parent != nullptr) throw CComError(E_FAIL);
  // Set before the loop because the swap leaves attr naming the replaced node, whose parent is
  // then cleared. The new attribute takes over the old one's position.
  attr->parent = &element;
  for (auto& slot : element.attributes) {
    if (slot->name == attr->name) {
      std::swap(slot, attr);
      attr->parent = nullptr;
      return NodeAccess::Wrap<XmlAttribute>(std::move(attr));
    }
  }
  element.attributes.push_back(std::move(attr));
  return {};
}

bool XmlDocument::preserveWhiteSpace() const { return Get().preserveWhiteSpace; }

void XmlDocument::put_preserveWhiteSpace(bool preserve) { Get().preserveWhiteSpace = preserve; }

XmlElement XmlDocument::createElement(std::u16string_view tagName) {
  // Only raises E_POINTER on a null handle; the new element keeps no link to this document and can
  // be appended to another.
  Get();
  return NodeAccess::Wrap<XmlElement>(MakeNamed(NodeType::Element, tagName));
}

XmlAttribute XmlDocument::createAttribute(std::u16string_view name) {
  Get();
  return NodeAccess::Wrap<XmlAttribute>(MakeNamed(NodeType::Attribute, name));
}

bool XmlDocument::loadXML(std::u16string_view text) {
  Node& doc = Get();
  // The old content goes before the parse, so refused text leaves the document empty. The
  // whitespace flag is read at this moment; changing it later does not affect nodes already
  // loaded.
  DetachAll(doc.children);
  std::shared_ptr<Node> root = detail::Parse(text, doc.preserveWhiteSpace);
  if (!root) return false;
  root->parent = &doc;
  doc.children.push_back(std::move(root));
  return true;
}

XmlElement XmlDocument::documentElement() const {
  for (const auto& c : Get().children) {
    if (c->type == NodeType::Element) return NodeAccess::Wrap<XmlElement>(c);
  }
  return {};
}

// The reference points into the node, so it is valid only while some handle keeps the document
// alive.
const CLSID& XmlDocument::classId() const { return Get().clsid; }

// Writes to document only on success, so a failed call leaves the caller's handle as it was.
HRESULT CreateDomDocument(const CLSID& clsid, XmlDocument* document) {
  if (document == nullptr) return E_POINTER;
  const HRESULT hr = movra::com::CheckCreateInstance(clsid);
  if (FAILED(hr)) return hr;
  if (!(clsid == CLSID_DOMDocument60) && !(clsid == CLSID_DOMDocument30)) return REGDB_E_CLASSNOTREG;
  auto node = std::make_shared<Node>(NodeType::Document);
  node->clsid = clsid;
  *document = NodeAccess::Wrap<XmlDocument>(std::move(node));
  return S_OK;
}

XmlDocument CreateXmlDocument() {
  XmlDocument doc;
  if (SUCCEEDED(CreateDomDocument(CLSID_DOMDocument60, &doc))) return doc;
  ThrowIfFailed(CreateDomDocument(CLSID_DOMDocument30, &doc));
  return doc;
}

}  // namespace movra::xml

namespace movra::xml {

std::string LibraryVersion() {
  // 1130 for 1.13, 190 for 1.9.
  const int v = PUGIXML_VERSION;
  // 1130 has two minor digits: 1130 / 1000 = 1 and 130 / 10 = 13. Split as a three-digit value it
  // would read 11.3. For 190 the other branch gives 1 and 90 / 10 = 9.
  const bool wide = v >= 1000;
  return std::to_string(wide ? v / 1000 : v / 100) + "." + std::to_string(wide ? v % 1000 / 10 : v % 100 / 10);
}

}  // namespace movra::xml
