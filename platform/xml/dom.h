// XML DOM documents for the host's external-interface requests: building a
// request (createElement, createAttribute, setAttributeNode, put_text,
// appendChild, xml) and reading one (loadXML, documentElement, getAttribute,
// selectSingleNode, text).
//
// Handles have value semantics and share the node they name, as interface
// pointers do: a node lives while a handle or its parent holds it, so a
// handle taken from a document stays usable after the document handle is
// gone. Any call on a null handle raises CComError(E_POINTER); failed DOM
// calls raise CComError with the code given at each call. loadXML and the
// lookups report "not found" or "not well-formed" through their results.
//
// loadXML accepts at most kMaxTextUnits UTF-16 units, kMaxDepth levels of
// elements and kMaxAttributes attributes per element. It refuses document
// type declarations, entity references other than amp, lt, gt, quot and
// apos, characters outside XML (lone surrogates included), duplicate
// attributes and a root other than one element. The encoding named in an
// XML declaration is ignored: the text is already decoded. Comments and
// processing instructions are dropped.
//
// Threads: a document and its nodes belong to one thread (the UI thread).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/com.h"

// {88D96A05-F192-11D4-A65F-0040963251E5}
inline constexpr CLSID CLSID_DOMDocument60 = {
    0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
// {F5078F32-C551-11D3-89B9-0000F81FE221}
inline constexpr CLSID CLSID_DOMDocument30 = {
    0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};

namespace movra::xml {

inline constexpr std::size_t kMaxTextUnits = std::size_t{1} << 20;
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxAttributes = 256;

enum class NodeType { Element, Attribute, Text, Document };

struct Node;
struct NodeAccess;

class XmlNode {
 public:
  XmlNode() = default;
  explicit operator bool() const { return node_ != nullptr; }
  // Same node, not equal content.
  bool operator==(const XmlNode& other) const { return node_ == other.node_; }

  NodeType nodeType() const;
  // Tag or attribute name; "#text" and "#document" for the others.
  std::u16string nodeName() const;
  // Text of all descendant text nodes in document order; an attribute's value.
  std::u16string text() const;
  // Replaces the children by one text node (none for empty text); sets an
  // attribute's value. E_FAIL on a document.
  void put_text(std::u16string_view text);
  // Markup of the node and its descendants: no declaration, no white space
  // added, attribute values in double quotes, & < > " escaped.
  std::u16string xml() const;
  // Moves `child` to the end of this node's children and returns it.
  // E_INVALIDARG for a null child; E_FAIL when the child is an attribute or a
  // document, would become its own ancestor, or would be a second root or
  // text of a document.
  XmlNode appendChild(const XmlNode& child);
  // First node in document order matching `path`, or a null handle. Paths:
  // "//a/b/c" (a anywhere in the document), "/a/b" (a is the root element)
  // and "a/b" (a is a child of this node); steps are plain element names.
  // Anything else raises CComError(E_INVALIDARG).
  XmlNode selectSingleNode(std::u16string_view path) const;

 protected:
  Node& Get() const;
  std::shared_ptr<Node> node_;
  friend struct NodeAccess;
};

class XmlAttribute : public XmlNode {
 public:
  XmlAttribute() = default;
  std::u16string value() const;
  void put_value(std::u16string_view value);
  friend struct NodeAccess;
};

class XmlElement : public XmlNode {
 public:
  XmlElement() = default;
  // Value of the attribute `name`, or nothing when the element has none.
  std::optional<std::u16string> getAttribute(std::u16string_view name) const;
  // Adds `attribute` after the existing ones, or in place of the one with the
  // same name, which is returned (null handle otherwise). E_INVALIDARG for a
  // null handle; E_FAIL when it belongs to another element.
  XmlAttribute setAttributeNode(const XmlAttribute& attribute);
  friend struct NodeAccess;
};

class XmlDocument : public XmlNode {
 public:
  XmlDocument() = default;
  // Whether loadXML keeps text nodes that are white space only. Default false.
  bool preserveWhiteSpace() const;
  void put_preserveWhiteSpace(bool preserve);
  // A new element or attribute owned by no parent yet. E_FAIL for a name
  // that is not an XML name.
  XmlElement createElement(std::u16string_view tagName);
  XmlAttribute createAttribute(std::u16string_view name);
  // Replaces the content with the parsed `text`. False, leaving the document
  // empty, when the text is refused (see the top of this file).
  bool loadXML(std::u16string_view text);
  // The root element, or a null handle.
  XmlElement documentElement() const;
  // The class the document was created from.
  const CLSID& classId() const;
  friend struct NodeAccess;
};

// Makes a document of class CLSID_DOMDocument60 or CLSID_DOMDocument30.
// E_POINTER for a null `document`; CO_E_NOTINITIALIZED when COM is not
// initialised on this thread; REGDB_E_CLASSNOTREG for another class; a
// failure set with movra::com::SetCreateFailure.
HRESULT CreateDomDocument(const CLSID& clsid, XmlDocument* document);

// A document of the 6.0 class, or of the 3.0 class when that fails. Raises
// CComError with the 3.0 attempt's code when neither can be made.
XmlDocument CreateXmlDocument();

// The version of the XML library the DOM is built on ("1.13").
std::string LibraryVersion();

}  // namespace movra::xml
