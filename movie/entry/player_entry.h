// The bundled player movie's native code until the full movie exists: the
// main timeline's loading check and entry script, the two functions the
// host calls (Playback, ToggleFullScreenMode) and the requests the movie
// sends ("initFlashInstance" once per load, "ToggleFullScreenMode" on each
// toggle, "ReportStatus" 2 when a file starts and 1 when its duration has
// played). Script thread only.
#pragma once

namespace movra::rt {
class Runtime;
}

namespace movra::movie {

// Registers the frame scripts that the movie file names; call before the
// movie starts.
void InstallPlayerEntry(rt::Runtime& rt);

}  // namespace movra::movie
