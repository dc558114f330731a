// The duration probe over arbitrary file contents, through the real file
// services: the bytes go into an in-memory file opened by its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "host/flv/flv_duration.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("probe", 0);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  static const std::u16string path = movra::text::ToUtf16("/proc/self/fd/" + std::to_string(fd));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) __builtin_trap();  // a memfd is a regular file
  try {
    volatile double d = ProbeFlvDuration(h);
    (void)d;
  } catch (const CTesvoPlayerException&) {
  }
  CloseHandle(h);
  return 0;
}
