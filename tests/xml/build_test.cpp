// Building requests: the text must be exactly what the movie side parses.
#include <functional>
#include <vector>

#include "tests/xml/xml_test_util.h"

namespace {

using namespace movra::xml;
using movra::xml::test::ComTest;
using movra::xml::test::ExpectComError;
using movra::xml::test::U16;
using movra::xml::test::U8;

// One child of the arguments element. The text is raw: "a&b" goes in as it is and comes out of
// doc.xml() as "a&amp;b", so a caller must not escape it first.
struct Arg {
  const char16_t* element;  // "string" or "number"
  std::u16string text;
};

// The steps the bridge takes for one invoke request.
std::u16string BuildInvoke(std::u16string_view name, const std::vector<Arg>& args) {
  XmlDocument doc = CreateXmlDocument();
  doc.put_preserveWhiteSpace(true);
  XmlElement invoke = doc.createElement(u"invoke");
  XmlAttribute nameAttr = doc.createAttribute(u"name");
  nameAttr.put_value(name);
  invoke.setAttributeNode(nameAttr);
  XmlAttribute returnType = doc.createAttribute(u"returntype");
  returnType.put_value(u"xml");
  invoke.setAttributeNode(returnType);
  XmlElement arguments = doc.createElement(u"arguments");
  // Children keep the order of the vector. With no args the loop does nothing and the element is
  // written as <arguments/>.
  for (const Arg& a : args) {
    XmlElement e = doc.createElement(a.element);
    e.put_text(a.text);
    arguments.appendChild(e);
  }
  invoke.appendChild(arguments);
  doc.appendChild(invoke);
  // Serializing comes last, once invoke hangs under the document; a node not attached by then
  // would be absent from the text.
  return doc.xml();
}

using BuildTest = ComTest;

// Compares whole strings, so attribute order, quoting and escaping all count. Quotes are escaped
// only where they must be: in element text " and ' stay as they are, while in the name attribute
// a"b&<c> becomes a&quot;b&amp;&lt;c&gt;.
TEST_F(BuildTest, InvokeRequestsByteForByte) {
  struct Case {
    std::u16string name;
    std::vector<Arg> args;
    std::string expected;
  } cases[] = {
      {u"Playback",
       {{u"string", u"D:\\a&b\\clip.flv"}, {u"number", u"212.480000"}},
       R"(<invoke name="Playback" returntype="xml"><arguments><string>D:\a&amp;b\clip.flv</string>)"
       R"(<number>212.480000</number></arguments></invoke>)"},
      {u"Playback",
       {{u"string", U16("D:\\视频\\\"新\"<片>'.flv")}, {u"number", u"0.000000"}},
       R"(<invoke name="Playback" returntype="xml"><arguments><string>D:\视频\"新"&lt;片&gt;'.flv</string>)"
       R"(<number>0.000000</number></arguments></invoke>)"},
      {u"ToggleFullScreenMode", {}, R"(<invoke name="ToggleFullScreenMode" returntype="xml"><arguments/></invoke>)"},
      {u"a\"b&<c>", {}, R"(<invoke name="a&quot;b&amp;&lt;c&gt;" returntype="xml"><arguments/></invoke>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(BuildInvoke(c.name, c.args)), c.expected);
}

// Whatever the host puts into text or an attribute comes back unchanged.
TEST_F(BuildTest, TextAndAttributeValuesSurviveARoundTrip) {
  // Values that a plain writer would lose. XML parsers turn a raw \r\n into \n and a raw tab in an
  // attribute into a space, so these must be written as references to come back. "&amp; literal"
  // needs its own ampersand escaped, or it would return as "& literal". A raw \x01 is refused by
  // loadXML, so that value too needs another written form.
  const std::u16string values[] = {
      u"&<>\"'", u"a\tb\nc", u"line\r\nend\r", u"\x01\x1F", U16("中文 路径"), U16("\xF0\x9F\x8E\xAC clip"),
      u"  padded  ", u"&amp; literal",
  };
  for (const std::u16string& v : values) {
    XmlDocument doc = CreateXmlDocument();
    XmlElement e = doc.createElement(u"string");
    XmlAttribute a = doc.createAttribute(u"id");
    a.put_value(v);
    e.setAttributeNode(a);
    e.put_text(v);
    doc.appendChild(e);
    XmlDocument back = CreateXmlDocument();
    // Loading drops text made only of white space unless this is set, and it has to be set before
    // loadXML.
    back.put_preserveWhiteSpace(true);
    ASSERT_TRUE(back.loadXML(doc.xml())) << U8(doc.xml());
    EXPECT_EQ(U8(back.documentElement().text()), U8(v));
    // getAttribute returns an optional, so a lost attribute compares unequal instead of passing as
    // an empty string.
    EXPECT_EQ(back.documentElement().getAttribute(u"id"), v);
    // Writing the reloaded tree must give the same text again, so escapes do not pile up from one
    // pass to the next.
    EXPECT_EQ(back.xml(), doc.xml());
  }
}

TEST_F(BuildTest, AttributesKeepOrderAndReplaceByName) {
  XmlDocument doc = CreateXmlDocument();
  XmlElement e = doc.createElement(u"invoke");
  auto attr = [&](const char16_t* name, const char16_t* value) {
    XmlAttribute a = doc.createAttribute(name);
    a.put_value(value);
    return a;
  };
  XmlAttribute first = attr(u"name", u"one");
  // setAttributeNode returns the attribute it displaced, or a null handle when the name was not
  // yet in use.
  EXPECT_FALSE(e.setAttributeNode(first));
  EXPECT_FALSE(e.setAttributeNode(attr(u"returntype", u"xml")));
  XmlAttribute old = e.setAttributeNode(attr(u"name", u"two"));
  EXPECT_EQ(old, first);
  // The new value takes over the old position: name still comes before returntype although it was
  // set last.
  EXPECT_EQ(U8(e.xml()), R"(<invoke name="two" returntype="xml"/>)");
  EXPECT_EQ(e.getAttribute(u"name"), u"two");
  // A missing attribute gives nullopt, which is distinct from one that is present but empty.
  EXPECT_EQ(e.getAttribute(u"missing"), std::nullopt);
  // The replaced attribute is free again; one still in use is not.
  XmlElement other = doc.createElement(u"other");
  EXPECT_FALSE(other.setAttributeNode(old));
  // old now belongs to other, so even the element that held it before must refuse it.
  ExpectComError(E_FAIL, [&] { e.setAttributeNode(old); });
  // A value set after attaching shows in the element.
  old.put_value(u"three");
  EXPECT_EQ(other.getAttribute(u"name"), u"three");
}

TEST_F(BuildTest, AppendChildMovesNodesAndTextReplacesChildren) {
  XmlDocument doc = CreateXmlDocument();
  XmlElement a = doc.createElement(u"a");
  XmlElement b = doc.createElement(u"b");
  XmlElement c = doc.createElement(u"c");
  a.appendChild(c);
  // c leaves a at this step. If it were copied instead, the text below would be
  // <a><c/><b><c/></b></a>.
  b.appendChild(c);  // moves
  a.appendChild(b);
  EXPECT_EQ(U8(a.xml()), "<a><b><c/></b></a>");
  c.put_text(u"x");
  a.put_text(u"y");  // drops b and c from a
  EXPECT_EQ(U8(a.xml()), "<a>y</a>");
  // Dropping b from a only detaches it: b keeps its own child c and the text set on c.
  EXPECT_EQ(U8(b.xml()), "<b><c>x</c></b>");
  // Empty text leaves an element that is written in the short form, not as <a></a>.
  a.put_text(u"");
  EXPECT_EQ(U8(a.xml()), "<a/>");
}

TEST_F(BuildTest, NodesOutliveTheirDocumentHandle) {
  XmlElement root;
  {
    XmlDocument doc = CreateXmlDocument();
    ASSERT_TRUE(doc.loadXML(u"<invoke name=\"n\"><arguments><number>7</number></arguments></invoke>"));
    // root is the only handle left after this block, and it must keep its subtree and attributes
    // usable by itself.
    root = doc.documentElement();
  }
  EXPECT_EQ(root.selectSingleNode(u"arguments/number").text(), u"7");
  EXPECT_EQ(root.getAttribute(u"name"), u"n");
}

TEST_F(BuildTest, BadCallsRaiseComErrors) {
  XmlDocument doc = CreateXmlDocument();
  XmlElement root = doc.createElement(u"root");
  XmlElement child = doc.createElement(u"child");
  root.appendChild(child);
  // The tree gives the cases below something to clash with: child under root makes "ancestor as
  // child" a cycle, and the attached root makes "second root" one too many.
  doc.appendChild(root);
  const struct {
    const char* what;
    // The code tells the kinds of misuse apart: E_POINTER for a call through a null handle,
    // E_INVALIDARG for a null handle passed as an argument, E_FAIL for a bad name or a node that
    // cannot go there.
    HRESULT hr;
    std::function<void()> call;
  } cases[] = {
      {"null element", E_POINTER, [] { XmlElement().getAttribute(u"x"); }},
      {"null document", E_POINTER, [] { XmlDocument().createElement(u"x"); }},
      {"null node text", E_POINTER, [] { XmlNode().text(); }},
      {"empty name", E_FAIL, [&] { doc.createElement(u""); }},
      {"name with space", E_FAIL, [&] { doc.createElement(u"a b"); }},
      {"name starting with digit", E_FAIL, [&] { doc.createAttribute(u"1a"); }},
      {"name with '<'", E_FAIL, [&] { doc.createElement(u"a<"); }},
      {"null child", E_INVALIDARG, [&] { root.appendChild(XmlNode()); }},
      {"null attribute", E_INVALIDARG, [&] { root.setAttributeNode(XmlAttribute()); }},
      {"ancestor as child", E_FAIL, [&] { child.appendChild(root); }},
      {"self as child", E_FAIL, [&] { root.appendChild(root); }},
      {"second root", E_FAIL, [&] { doc.appendChild(doc.createElement(u"x")); }},
      {"attribute as child", E_FAIL, [&] { root.appendChild(doc.createAttribute(u"x")); }},
      {"document as child", E_FAIL, [&] { root.appendChild(CreateXmlDocument()); }},
      {"text of a document", E_FAIL, [&] { doc.put_text(u"x"); }},
  };
  // The cases share one tree, so a call that changed it before failing would show in the single
  // check after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectComError(c.hr, c.call);
  }
  EXPECT_EQ(U8(doc.xml()), "<root><child/></root>");  // nothing changed
  // Names are not limited to ASCII; the refusals above are about particular characters and
  // positions.
  EXPECT_NO_THROW(doc.createElement(U16("视频")));
}

}  // namespace
