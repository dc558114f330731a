// Play-list replies as the service might send them (possibly hostile): the
// bytes as UTF-8 text, read, written and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "movie/json/json.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  movra::rt::Heap heap;
  const std::u16string text = movra::text::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const movra::rt::Value v = movra::movie::JSON::parse(text);
    (void)movra::movie::JSON::parse(movra::movie::JSON::stringify(v));
  } catch (const movra::movie::JSONError& e) {
    if (e.at() > e.text().size() + 1) __builtin_trap();  // at most one past the end
    (void)e.record();
  }
  return 0;
}
