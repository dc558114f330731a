/*
 * Turns an embedded text resource into usable lines and takes those lines apart. ReadResourceLines
 * finds and loads the bytes and hands on trimmed content lines; SplitWord then peels one word at a
 * time off a line. UnescapeResourceText is a separate step, as reading and splitting leave
 * backslashes untouched.
 */
#include "platform/win/resource_text.h"

#include "platform/text/utf.h"
#include "platform/win/system.h"

namespace movra::win {
namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool ReadResourceLines(LPCWSTR name, LPCWSTR type, std::vector<std::string>& lines) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC r = FindResourceW(module, name, type);
  if (!r) return false;
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module, r)));
  if (!data) return false;
  const std::string text(data, SizeofResource(module, r));
  lines.clear();
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    if (!line.empty() && line[0] != '#') lines.push_back(std::move(line));
    // This also ends the loop: a last line without a newline has end = size, so at becomes size +
    // 1.
    at = end + 1;
  }
  return true;
}

std::string SplitWord(const std::string& line, std::string& rest) {
  const auto space = line.find_first_of(" \t");
  if (space == std::string::npos) {
    rest.clear();
    return line;
  }
  rest = Trim(line.substr(space));
  return line.substr(0, space);
}

std::u16string UnescapeResourceText(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end is kept, and one before any character but t just disappears: \n
    // gives n.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return text::ToUtf16(out);
}

}  // namespace movra::win
