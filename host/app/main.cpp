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

// Sanitizer builds: caches that the toolkit's font and session-bus libraries
// keep until exit are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("MovraPlayer %s\n", kAppVersion);
      return 0;
    }
  }
  std::string why;
  if (!movra::qtwin::DisplayAvailable(&why, false)) {
    std::fprintf(stderr, "movraplayer: %s\n", why.c_str());
    return 2;
  }
  movra::control::SetMovieNatives(&movra::movie::InstallPlayerEntry);
  static movra::net::CurlHttpClient http;
  static movra::qtdraw::QtPictureDecoder pictures;
  movra::control::SetRuntimeBackends(&http, nullptr, &pictures);
  SetLibraryVersions([] {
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
