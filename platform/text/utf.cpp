/*
 * Converts between UTF-16 and UTF-8 through one Encode and one Decode loop, which the four public
 * conversions call with a flag. With the flag off, ill-formed input turns into U+FFFD and is lost;
 * with it on, bytes that do not decode travel as lone low surrogates, and Encode turns them back.
 * Both loops work on whole code points, and AppendUtf8 and AppendUtf16 write them out without
 * checking.
 */
#include "platform/text/utf.h"

namespace movra::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The code units that carry an undecodable byte 0x80..0xFF of a file name.
constexpr char16_t kEscapedFirst = 0xDC80;
constexpr char16_t kEscapedLast = 0xDCFF;

bool IsEscapedByte(char16_t c) { return c >= kEscapedFirst && c <= kEscapedLast; }

// Callers must pass a code point that is no surrogate and at most U+10FFFF, as nothing is checked
// here. U+20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Encode(std::u16string_view in, bool escaped_bytes) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // Pairs are matched before escaped bytes, because the low half of a real pair may itself lie
      // in 0xDC80..0xDCFF. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (escaped_bytes && IsEscapedByte(in[i])) {
      out += static_cast<char>(in[i] - kEscapedFirst + 0x80);
      continue;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// An ill-formed sequence gives one U+FFFD, or with escaped_bytes its first
// byte escaped (the rest is read afresh, so every byte is kept).
std::u16string Decode(std::string_view in, bool escaped_bytes) {
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    int extra;
    char32_t c;
    char32_t min;
    if (b0 < 0x80) {
      extra = 0; c = b0; min = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1; c = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2; c = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3; c = b0 & 0x07; min = 0x10000;
    } else {
      if (escaped_bytes) out += static_cast<char16_t>(kEscapedFirst + (b0 - 0x80));
      else AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    bool ok = true;
    for (; j <= static_cast<std::size_t>(extra); ++j) {
      if (i + j >= in.size() || (static_cast<unsigned char>(in[i + j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(in[i + j]) & 0x3F);
    }
    // min rejects overlong forms: C0 AF decodes to 0x2F, below 0x80. Encoded surrogates and values
    // past U+10FFFF fail here too.
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      if (escaped_bytes) {
        // b0 is at least 0x80 here, as a one-byte sequence cannot fail the test above.
        out += static_cast<char16_t>(kEscapedFirst + (b0 - 0x80));
        ++i;
        continue;
      }
      AppendUtf16(out, kReplacement);
      // A byte that broke the sequence is not skipped: E2 82 41 stops with j = 2, so one U+FFFD
      // stands for E2 82, and 41 is read next as 'A'.
      i += ok ? j : (j == 0 ? 1 : j);
      continue;
    }
    AppendUtf16(out, c);
    i += j;
  }
  return out;
}

}  // namespace

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    // U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

std::string ToUtf8(std::u16string_view in) { return Encode(in, false); }
std::u16string ToUtf16(std::string_view in) { return Decode(in, false); }
std::string ToFileName(std::u16string_view name) { return Encode(name, true); }
std::u16string FromFileName(std::string_view bytes) { return Decode(bytes, true); }

std::u16string DisplayName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if (IsEscapedByte(c)) c = static_cast<char16_t>(kReplacement);
  }
  return out;
}

std::size_t Length(const char16_t* s) {
  if (s == nullptr) return 0;
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace movra::text
