/*
 * Turns the small HTML of text fields into runs of equally styled text. One pass over the input
 * collects plain characters; at each tag the text so far is emitted in the current look, and only
 * then may the tag change that look. Looks form a stack whose bottom entry is the caller's base
 * style. The plain form is made by joining the text of the same runs, so both agree on breaks and
 * entities.
 */
#include "platform/runtime/text_html.h"

#include <algorithm>
#include <charconv>

namespace movra::rt {

namespace {

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// Value of attribute `name` in a tag's text, or empty.
std::u16string Attribute(const std::u16string& tag, std::u16string_view name) {
  // Lowering touches ASCII letters only and keeps the length, so a position found in low is valid
  // in tag, whose value keeps its case.
  std::u16string low = Lower(tag);
  auto at = low.find(std::u16string(name) + u"=");
  if (at == std::u16string::npos) return {};
  at += name.size() + 1;
  if (at >= tag.size()) return {};
  char16_t q = tag[at];
  if (q == u'"' || q == u'\'') {
    auto end = tag.find(q, at + 1);
    return tag.substr(at + 1, end == std::u16string::npos ? std::u16string::npos : end - at - 1);
  }
  auto end = tag.find(u' ', at);
  return tag.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
}

// Returns 0 for an unknown name; HtmlRuns then keeps the ampersand as ordinary text.
char16_t Entity(std::u16string_view e) {
  if (e == u"amp") return u'&';
  if (e == u"lt") return u'<';
  if (e == u"gt") return u'>';
  if (e == u"quot") return u'"';
  if (e == u"apos") return u'\'';
  if (e == u"nbsp") return u'\u00A0';
  return 0;
}

struct Look {
  Argb color;
  double size;
  bool bold;
  std::u16string font;
};

// Text in an unchanged look joins the previous run, so a tag that alters nothing does not split
// it.
void Append(std::vector<TextRun>& runs, const Look& look, std::u16string_view text) {
  if (text.empty()) return;
  if (!runs.empty() && runs.back().color == look.color && runs.back().size == look.size &&
      runs.back().bold == look.bold && runs.back().font == look.font) {
    runs.back().text += text;
    return;
  }
  runs.push_back({std::u16string(text), look.color, look.size, look.bold, look.font});
}

void ApplyTag(const std::u16string& tag, std::vector<Look>& stack, std::vector<TextRun>& runs) {
  std::u16string low = Lower(tag);
  bool closing = !low.empty() && low[0] == u'/';
  std::u16string name = low.substr(closing ? 1 : 0);
  // Cuts at a blank or a slash, so br/ and br / both give br.
  name = name.substr(0, std::min(name.find(u' '), name.find(u'/')));
  // This refers into the stack: a push or pop may leave it dangling, hence the copy in next before
  // the push.
  const Look& top = stack.back();
  if (name == u"br") {
    Append(runs, top, u"\n");
  } else if (name == u"p" && closing) {
    Append(runs, top, u"\n");
  } else if (name == u"b" || name == u"font") {
    if (closing) {
      // The base look stays, so surplus closing tags are harmless to stack.back().
      if (stack.size() > 1) stack.pop_back();
      return;
    }
    Look next = top;
    if (name == u"b") next.bold = true;
    std::u16string color = Attribute(tag, u"color");
    // Needs # and six digits; #FF8000 becomes the opaque 0xFFFF8000.
    if (color.size() == 7 && color[0] == u'#') {
      std::string hex(color.begin() + 1, color.end());
      char* end = nullptr;
      unsigned long v = std::strtoul(hex.c_str(), &end, 16);
      if (end && *end == 0) next.color = 0xFF000000u | static_cast<uint32_t>(v);
    }
    std::u16string size = Attribute(tag, u"size");
    if (!size.empty()) {
      // The leading number, read in the fixed form whatever the locale.
      const std::string digits(size.begin(), size.end());
      double s = 0;
      // Trailing text is ignored, so 12pt gives 12. Without a leading number, as in +2, s stays 0
      // and the size is inherited.
      std::from_chars(digits.data(), digits.data() + digits.size(), s);
      if (s > 0 && s < 1000) next.size = s;
    }
    std::u16string face = Attribute(tag, u"face");
    if (!face.empty()) next.font = face;
    stack.push_back(next);
  }
}

}  // namespace

std::vector<TextRun> HtmlRuns(std::u16string_view html, const TextRun& base) {
  std::vector<TextRun> runs;
  std::vector<Look> stack{{base.color, base.size, base.bold, base.font}};
  std::u16string text;
  for (std::size_t i = 0; i < html.size(); ++i) {
    char16_t c = html[i];
    if (c == u'<') {
      auto end = html.find(u'>', i);
      // An unclosed tag drops the rest of the input; text collected before it is still emitted
      // below.
      if (end == std::u16string_view::npos) break;
      Append(runs, stack.back(), text);
      text.clear();
      ApplyTag(std::u16string(html.substr(i + 1, end - i - 1)), stack, runs);
      i = end;
    } else if (c == u'&') {
      auto end = html.find(u';', i);
      // A semicolon further than seven places on is not taken as the end of an entity.
      char16_t e = end != std::u16string_view::npos && end - i < 8 ? Entity(html.substr(i + 1, end - i - 1)) : 0;
      if (e) {
        text += e;
        i = end;
      } else {
        text += c;
      }
    } else {
      text += c;
    }
  }
  Append(runs, stack.back(), text);
  // A trailing paragraph break is not a line of its own.
  if (!runs.empty() && !runs.back().text.empty() && runs.back().text.back() == u'\n')
    runs.back().text.pop_back();
  return runs;
}

std::u16string HtmlToPlain(std::u16string_view html) {
  std::u16string out;
  for (const auto& r : HtmlRuns(html, {u"", 0, 12, false, u""})) out += r.text;
  return out;
}

}  // namespace movra::rt
