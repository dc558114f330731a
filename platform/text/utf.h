// UTF-16 <-> UTF-8 conversion at the edge between host strings and POSIX calls.
// Ill-formed input (lone surrogates, bad UTF-8 sequences) becomes U+FFFD, so a
// conversion never fails and never reads past its input.
#pragma once

#include <string>
#include <string_view>

namespace movra::text {

std::string ToUtf8(std::u16string_view in);
std::u16string ToUtf16(std::string_view in);

// Length of a zero-terminated UTF-16 string; 0 for nullptr.
std::size_t Length(const char16_t* s);

}  // namespace movra::text
