/*
 * Collects the version strings of the FFmpeg libraries and SDL by asking each loaded library, so
 * the answers can differ from the headers compiled against.
 */
#include "platform/media/versions.h"

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace movra::media {
namespace {

// FFmpeg packs a version as major << 16 | minor << 8 | micro: 0x3C1F66 gives "60.31.102".
std::string Dotted(unsigned v) {
  return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
         std::to_string(AV_VERSION_MICRO(v));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LibraryVersions() {
  SDL_version sdl;
  SDL_GetVersion(&sdl);
  return {{"FFmpeg", av_version_info()},
          {"libavcodec", Dotted(avcodec_version())},
          {"libavutil", Dotted(avutil_version())},
          {"libswscale", Dotted(swscale_version())},
          {"libswresample", Dotted(swresample_version())},
          {"SDL", std::to_string(sdl.major) + "." + std::to_string(sdl.minor) + "." + std::to_string(sdl.patch)}};
}

}  // namespace movra::media
