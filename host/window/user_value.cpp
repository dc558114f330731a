/*
 * Both functions work on a single REG_BINARY value under HKEY_CURRENT_USER, and each call opens
 * and closes its own key. The reader turns a failure into nullopt, while the writer gives its
 * caller no sign of one.
 */
#include "host/window/user_value.h"

#include "platform/win/registry.h"

std::optional<std::u16string> ReadUserValue(const char16_t* key_name, const char16_t* name, std::size_t max_chars) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::u16string> out;
  // The null buffer asks for type and size alone, so a bad value is refused before allocation:
  // with max_chars 4, 8 bytes pass, 7 and 10 do not.
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY &&
      size % sizeof(char16_t) == 0 && size / sizeof(char16_t) <= max_chars) {
    std::u16string v(size / sizeof(char16_t), u'\0');
    // A value that shrank since the first query fails the size comparison.
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(v.data()), &size) == ERROR_SUCCESS &&
        size == v.size() * sizeof(char16_t))
      out = std::move(v);
  }
  ::RegCloseKey(key);
  return out;
}

void WriteUserValue(const char16_t* key_name, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
    return;
  ::RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(value.data()),
                   static_cast<DWORD>(value.size() * sizeof(char16_t)));
  ::RegCloseKey(key);
}
