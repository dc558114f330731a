// loadXML of arbitrary bytes, then the lookups the bridge makes and a
// serialise-reload round trip, which must give the same text. Input starting
// with 0xFF or 0xFE is read as UTF-16LE after that byte (so lone surrogates
// reach the checks); anything else as UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text/utf.h"
#include "platform/xml/dom.h"

namespace {

using movra::xml::XmlDocument;
using movra::xml::XmlNode;

std::u16string Decode(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && (data[0] == 0xFF || data[0] == 0xFE)) {
    std::u16string s;
    for (std::size_t i = 1; i + 1 < size; i += 2) s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return s;
  }
  return movra::text::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
}

void Query(const XmlDocument& doc, std::u16string_view text) {
  for (const char16_t* path : {u"//invoke/arguments/number", u"/invoke/arguments/string", u"invoke", u"//number"}) {
    XmlNode n = doc.selectSingleNode(path);
    if (n) (void)n.text();
  }
  if (auto root = doc.documentElement()) {
    (void)root.getAttribute(u"name");
    (void)root.selectSingleNode(u"arguments/number");
  }
  try {  // the text itself as a path: anything unsupported must be refused cleanly
    (void)doc.selectSingleNode(text.substr(0, 64));
  } catch (const CComError&) {
  }
}

void RoundTrip(bool preserve, std::u16string_view text) {
  XmlDocument doc = movra::xml::CreateXmlDocument();
  doc.put_preserveWhiteSpace(preserve);
  if (!doc.loadXML(text)) {
    if (doc.documentElement()) __builtin_trap();
    return;
  }
  Query(doc, text);
  const std::u16string once = doc.xml();
  XmlDocument again = movra::xml::CreateXmlDocument();
  again.put_preserveWhiteSpace(true);
  if (!again.loadXML(once) || again.xml() != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = SUCCEEDED(CoInitialize(nullptr));
  if (!initialised) return 0;
  const std::u16string text = Decode(data, size);
  RoundTrip(false, text);
  RoundTrip(true, text);
  return 0;
}
