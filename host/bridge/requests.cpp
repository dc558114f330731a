/*
 * Turns the host's calls to the movie into XML text and turns the movie's answers back into
 * numbers. Each builder creates its own document, gets the invoke element from NewInvoke, fills an
 * arguments element, attaches the invoke to the document and returns the serialized text, so no
 * state passes between calls. Outgoing numbers go through FormatDuration; incoming ones are parsed
 * strictly by ParseNumberText or leniently by ParseStatus.
 */
#include "host/bridge/requests.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "platform/text/utf.h"
#include "platform/xml/dom.h"

namespace {

// The invoke element with its two attributes, appended to doc at the end.
movra::xml::XmlElement NewInvoke(movra::xml::XmlDocument& doc, std::u16string_view name) {
  doc.put_preserveWhiteSpace(true);
  movra::xml::XmlElement invoke = doc.createElement(u"invoke");
  movra::xml::XmlAttribute attr = doc.createAttribute(u"name");
  attr.put_value(name);
  invoke.setAttributeNode(attr);
  attr = doc.createAttribute(u"returntype");
  attr.put_value(u"xml");
  invoke.setAttributeNode(attr);
  return invoke;
}

}  // namespace

std::u16string FormatDuration(double seconds) {
  // "%f" would follow the user's locale; the request always has a point.
  char buf[512];
  // The result's error code needs no check: the longest finite double has 309 digits before the
  // point, so with sign, point and six decimals it takes 317 characters of the 512. 12.5 becomes
  // 12.500000.
  const auto written = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 6);
  return movra::text::ToUtf16(std::string_view(buf, written.ptr));
}

std::u16string BuildPlaybackRequest(const PlaybackArgs& args) {
  movra::xml::XmlDocument doc = movra::xml::CreateXmlDocument();
  movra::xml::XmlElement invoke = NewInvoke(doc, u"Playback");
  movra::xml::XmlElement arguments = doc.createElement(u"arguments");
  movra::xml::XmlElement path = doc.createElement(u"string");
  // The path is set as element text, not spliced into a string, so escaping characters such as &
  // is left to the DOM.
  path.put_text(args.path);
  arguments.appendChild(path);
  movra::xml::XmlElement number = doc.createElement(u"number");
  number.put_text(FormatDuration(args.duration));
  arguments.appendChild(number);
  invoke.appendChild(arguments);
  doc.appendChild(invoke);
  return doc.xml();
}

std::u16string BuildAddressPlaybackRequest(std::u16string_view address) {
  movra::xml::XmlDocument doc = movra::xml::CreateXmlDocument();
  movra::xml::XmlElement invoke = NewInvoke(doc, u"Playback");
  movra::xml::XmlElement arguments = doc.createElement(u"arguments");
  movra::xml::XmlElement path = doc.createElement(u"string");
  path.put_text(address);
  arguments.appendChild(path);
  invoke.appendChild(arguments);
  doc.appendChild(invoke);
  return doc.xml();
}

std::u16string BuildToggleRequest() {
  movra::xml::XmlDocument doc = movra::xml::CreateXmlDocument();
  movra::xml::XmlElement invoke = NewInvoke(doc, u"ToggleFullScreenMode");
  invoke.appendChild(doc.createElement(u"arguments"));
  doc.appendChild(invoke);
  return doc.xml();
}

std::u16string BuildCallRequest(std::u16string_view name, std::optional<double> number) {
  movra::xml::XmlDocument doc = movra::xml::CreateXmlDocument();
  movra::xml::XmlElement invoke = NewInvoke(doc, name);
  movra::xml::XmlElement arguments = doc.createElement(u"arguments");
  // Without a number the arguments element is still appended, just empty, as in the toggle
  // request.
  if (number) {
    movra::xml::XmlElement n = doc.createElement(u"number");
    n.put_text(FormatDuration(*number));
    arguments.appendChild(n);
  }
  invoke.appendChild(arguments);
  doc.appendChild(invoke);
  return doc.xml();
}

std::optional<double> ParseNumberReply(const std::u16string& reply) {
  movra::xml::XmlDocument doc = movra::xml::CreateXmlDocument();
  if (!doc.loadXML(reply)) return std::nullopt;
  movra::xml::XmlElement root = doc.documentElement();
  if (!root || root.nodeName() != u"number") return std::nullopt;
  return ParseNumberText(root.text());
}

std::optional<double> ParseNumberText(const std::u16string& number) {
  const std::string text = movra::text::ToUtf8(number);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: 12abc stops at the a and is refused, and empty text, a
  // leading space or a plus sign fails at once. The finite check is needed because from_chars also
  // accepts inf and nan.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int ParseStatus(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Holding the value at INT_MAX + 1 keeps the next multiplication far inside long long however
    // many digits follow. That value is also exactly INT_MIN once negated, so 99999999999 gives
    // INT_MAX and -99999999999 gives INT_MIN.
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
