// Resources written as UTF-8 text lines (menus, accelerators, dialog
// templates): reading them and splitting their lines.
#pragma once

#include <string>
#include <vector>

#include "platform/win/resources.h"

namespace movra::win {

// The resource's lines without blank lines and "#" comments, trimmed; false
// when there is no such resource.
bool ReadResourceLines(LPCWSTR name, LPCWSTR type, std::vector<std::string>& lines);
// The first blank-separated word of line; rest gets what follows it, trimmed.
std::string SplitWord(const std::string& line, std::string& rest);
// UTF-16 of text with "\t" turned into a tab and "\\" into a backslash.
std::u16string UnescapeResourceText(const std::string& text);

}  // namespace movra::win
