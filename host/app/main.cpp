// The player's entry: the framework's AfxWinMain over the application
// object, on screen through the Qt window driver.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/app/player_app.h"
#include "host/window/help.h"
#include "movie/entry/player_entry.h"
#include "platform/control/flash_control.h"
#include "platform/media/versions.h"
#include "platform/net/curl_http.h"
#include "platform/qtdraw/qt_pictures.h"
#include "platform/qtwin/qt_driver.h"
#include "platform/qtwin/versions.h"
#include "platform/xml/dom.h"
#include "platform/win/system.h"

// Sanitizer builds: caches that the toolkit's font and session-bus libraries
// keep until exit are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

constexpr const char* kUsage =
    "Usage: movraplayer [FILE | ADDRESS]\n"
    "       movraplayer --version\n"
    "       movraplayer --help\n"
    "\n"
    "Plays FILE, a Flash Video (.flv) file, or the one at ADDRESS (http:// or\n"
    "https://, played as it downloads) in the player window; without either the\n"
    "window opens idle. A second start hands its file to the running player.\n"
    "\n"
    "  --version   print the version and exit\n"
    "  -h, --help  print this help and exit\n"
    "  --          end the options: the next argument is the file\n";

// The options are read before anything starts, so that a mistyped one never
// opens a window or reaches the toolkit, which takes options of its own.
// Returns the exit code when the start ends here, -1 when the player runs.
int ReadOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("MovraPlayer %s\n", MOVRA_VERSION);
      return 0;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg[0] == '-' && arg[1] != '\0') {
      std::fprintf(stderr, "movraplayer: unknown option '%s' (see movraplayer --help)\n", arg);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  movra::win::KeepTheSessionBusFromStarting();
  if (const int code = ReadOptions(argc, argv); code >= 0) return code;
  std::string why;
  if (!movra::qtwin::DisplayAvailable(&why, false)) {
    std::fprintf(stderr, "movraplayer: %s\n", why.c_str());
    return 2;
  }
  movra::control::SetMovieNatives(&movra::movie::InstallPlayerEntry);
  static movra::net::CurlHttpClient http;
  static movra::qtdraw::QtPictureDecoder pictures;
  movra::control::SetRuntimeBackends(&http, nullptr, &pictures);
  SetAboutInfo(MOVRA_VERSION, [] {
    std::vector<std::pair<std::string, std::string>> all = {{"Qt", movra::qtwin::QtVersion()}};
    for (auto& v : movra::media::LibraryVersions()) all.push_back(std::move(v));
    all.emplace_back("pugixml", movra::xml::LibraryVersion());
    all.emplace_back("libcurl", movra::net::CurlVersion());
    return all;
  });
  movra::qtwin::InstallDriver(argc, argv);
  if (AfxGetApp() != &theApp) return 1;  // the application object is built statically
  return AfxWinMain(argc, argv);
}
