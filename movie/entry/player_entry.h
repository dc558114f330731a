// The player movie's entry: the main timeline's loading check (frames 1 and
// 2) and entry script (frame 4), which defines the root functions `init`,
// `info`, `Playback` and `ToggleFullScreenMode`, waits one frame for the
// movie to be complete, and registers the two functions the host calls.
// `init` creates the one VideoController and the one Layout of this load
// (root variables `videoController` and `layout`); the layout's
// initialisation sends "initFlashInstance", inside which the host may call
// `Playback` at once.
//
// The diagnostic log (`info`) keeps only its last lines; nothing shows,
// sends or stores it. Script thread only.
#pragma once

#include <cstddef>

namespace movra::rt {
class Runtime;
}

namespace movra::movie {

// Lines the diagnostic log keeps.
constexpr std::size_t kLogLines = 64;

// Registers the frame scripts and symbol classes that the movie file names;
// call before the movie starts.
void InstallPlayerEntry(rt::Runtime& rt);

}  // namespace movra::movie
