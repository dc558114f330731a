// The bundled player movie's native code until the full movie exists: the
// main timeline's loading check and entry script, the two functions the
// host calls (Playback, ToggleFullScreenMode) and the requests the movie
// sends ("initFlashInstance" once per load, "ToggleFullScreenMode" on each
// toggle, "ReportStatus" 2 when the stream starts, 3 and 2 when Space pauses
// and resumes it, 1 when it stops). Playback plays the file through a
// NetStream into a Video that fills the stage with the picture's shape kept.
// Script thread only.
#pragma once

namespace movra::rt {
class Runtime;
}

namespace movra::movie {

// Registers the frame scripts that the movie file names; call before the
// movie starts.
void InstallPlayerEntry(rt::Runtime& rt);

}  // namespace movra::movie
