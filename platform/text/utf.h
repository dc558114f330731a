// UTF-16 <-> UTF-8 conversion at the edge between host strings and POSIX calls.
// Ill-formed input (lone surrogates, bad UTF-8 sequences) becomes U+FFFD, so a
// conversion never fails and never reads past its input.
#pragma once

#include <string>
#include <string_view>

namespace movra::text {

std::string ToUtf8(std::u16string_view in);
std::u16string ToUtf16(std::string_view in);

// File names, command-line arguments and other bytes of the POSIX edge need
// not be UTF-8. Each byte that is not part of well-formed UTF-8 becomes the
// code point U+DC80 + (byte - 0x80), a lone low surrogate that well-formed
// text never holds, and back; so every name survives the round trip exactly
// while well-formed names convert as ToUtf16 and ToUtf8 do.
std::u16string FromFileName(std::string_view bytes);
std::string ToFileName(std::u16string_view name);
// Such a name for showing: the bytes it carries undecoded become U+FFFD.
std::u16string DisplayName(std::u16string_view name);

// Appends the code point c (at most U+10FFFF) as one or two code units.
void AppendUtf16(std::u16string& out, char32_t c);

// Length of a zero-terminated UTF-16 string; 0 for nullptr.
std::size_t Length(const char16_t* s);

}  // namespace movra::text
