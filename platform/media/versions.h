// The versions of the decoding and sound libraries this process runs on, as
// they report themselves at run time, for the About box.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace movra::media {

// (name, version) pairs: FFmpeg and its libraries, SDL.
std::vector<std::pair<std::string, std::string>> LibraryVersions();

}  // namespace movra::media
