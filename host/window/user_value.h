// One binary value of the per-user registry read and written whole, as
// UTF-16 text: the lists the window keeps between runs. A save is the
// registry's, atomic. UI thread only.
#pragma once

#include <optional>
#include <string>

// The value, when it exists, is binary, of whole characters and at most
// max_chars long.
std::optional<std::u16string> ReadUserValue(const char16_t* key, const char16_t* name, std::size_t max_chars);
void WriteUserValue(const char16_t* key, const char16_t* name, const std::u16string& value);
