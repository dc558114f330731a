// The overlays' own scripts: the intro's stops (frame 18 also reveals the
// first segment when the data is slow), the pause indicator's resume, the
// message panel's notice and password prompt, and the big start button.
// Script thread only.
#pragma once

#include "platform/runtime/runtime.h"

namespace movra::movie {

void InstallOverlays(rt::Natives& natives);

}  // namespace movra::movie
