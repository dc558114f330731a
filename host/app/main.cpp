// Until the player window exists, the executable reports the duration of the
// given FLV file (or of the bundled sample clip beside it).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "host/flv/flv_duration.h"
#include "platform/text/utf.h"

namespace {

std::string SamplePath() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "sample.flv";
  std::string dir(exe, static_cast<std::size_t>(n));
  return dir.substr(0, dir.rfind('/') + 1) + "sample.flv";
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = SamplePath();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::puts("MovraPlayer 0.1.0");
      return 0;
    }
    if (!arg.empty() && arg[0] != '-') {
      path = arg;
      break;
    }
  }
  const std::u16string wide = movra::text::ToUtf16(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "movraplayer: cannot open %s\n", path.c_str());
    return 1;
  }
  int rc = 0;
  try {
    std::printf("%s: %.3f s\n", path.c_str(), ProbeFlvDuration(file));
  } catch (const CTesvoPlayerException&) {
    std::fprintf(stderr, "movraplayer: %s is not a playable FLV file\n", path.c_str());
    rc = 1;
  }
  CloseHandle(file);
  return rc;
}
