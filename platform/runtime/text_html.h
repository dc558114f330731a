// The simple HTML of text fields: <b>, <i> (ignored), <font color size face>,
// <br>, <p> (a line break after each paragraph), and the five XML entities
// plus &nbsp;. Unknown tags are dropped, their text kept. Never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/display.h"

namespace movra::rt {

std::u16string HtmlToPlain(std::u16string_view html);
std::vector<TextRun> HtmlRuns(std::u16string_view html, const TextRun& base);

}  // namespace movra::rt
