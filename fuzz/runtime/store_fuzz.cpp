// Settings-store files as found on disk (possibly corrupt).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/runtime/shared_object.h"

// Decodes arbitrary bytes as a settings store; when that yields an object, encodes it under the
// name x and decodes the result once more.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  movra::rt::Heap heap;
  auto obj = movra::rt::DecodeSol(std::string_view(reinterpret_cast<const char*>(data), size));
  if (obj) {
    std::string again = movra::rt::EncodeSol(u"x", **obj);
    (void)movra::rt::DecodeSol(again);
  }
  return 0;
}
