// The controls' own scripts, bound where each control's look is entered (its
// symbol class), so handlers never pile up: the click area with its click
// timing, the play buttons, fast-forward and rewind, the full-screen buttons
// and the picture-size buttons. They reach the controller and the layout
// through the root variables `videoController` and `layout` and do nothing
// before those exist. Script thread only.
#pragma once

#include "platform/runtime/runtime.h"

namespace movra::movie {

class VideoController;
class Layout;

std::shared_ptr<VideoController> ControllerOf(const rt::MovieClip& any);
std::shared_ptr<Layout> LayoutOf(const rt::MovieClip& any);

void InstallControls(rt::Natives& natives);

// Once per load of the movie (the entry script): lets the buttons that one
// key press reaches agree on what it does.
void WatchKeyPresses(rt::MovieClip& root);

}  // namespace movra::movie
