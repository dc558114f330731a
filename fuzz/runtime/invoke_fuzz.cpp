// External-interface requests from the container.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/runtime/external.h"
#include "platform/text/utf.h"

// Decodes arbitrary bytes as an invoke request and encodes it again only when that succeeds; the
// same text is then decoded as a bare value either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  movra::rt::Heap heap;
  std::u16string xml = movra::text::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  std::u16string name;
  movra::rt::Args args;
  if (movra::rt::DecodeInvoke(xml, name, args)) (void)movra::rt::EncodeInvoke(name, args);
  (void)movra::rt::DecodeValue(xml);
  return 0;
}
