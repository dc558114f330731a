// The node tree behind the DOM handles. Internal to platform/xml.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/dom.h"

namespace movra::xml {

// Parents own their children and attributes; `parent` points back and is
// cleared when the node is detached or its parent goes away.
struct Node {
  explicit Node(NodeType t) : type(t) {}
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeType type;
  std::u16string name;   // elements and attributes
  std::u16string value;  // text data, attribute value
  Node* parent = nullptr;
  std::vector<std::shared_ptr<Node>> children;
  std::vector<std::shared_ptr<Node>> attributes;
  bool preserveWhiteSpace = false;  // documents
  CLSID clsid{};                    // documents
};

struct NodeAccess {
  template <typename Handle>
  static Handle Wrap(std::shared_ptr<Node> node) {
    Handle h;
    h.node_ = std::move(node);
    return h;
  }
  static const std::shared_ptr<Node>& Of(const XmlNode& h) { return h.node_; }
};

namespace detail {

// An XML Name (letters, digits, "_", "-", ".", ":" and the non-ASCII ranges
// of XML 1.0); `allowColon` false for path steps, which carry no prefixes.
bool IsXmlName(std::u16string_view name, bool allowColon = true);

// Appends one code point as UTF-16.
void AppendCodePoint(std::u16string& out, char32_t cp);

std::u16string TextOf(const Node& node);
std::u16string Serialize(const Node& node);

// The root element parsed from `text`, or null when the text is refused.
std::shared_ptr<Node> Parse(std::u16string_view text, bool preserveWhiteSpace);

// Throws CComError(E_INVALIDARG) for an unsupported path.
std::shared_ptr<Node> SelectSingle(const Node& context, std::u16string_view path);

}  // namespace detail
}  // namespace movra::xml
