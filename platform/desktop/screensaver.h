// Keeps the screen from blanking while a video plays: an inhibition held
// with org.freedesktop.ScreenSaver on the session bus (given back with
// UnInhibit, and by the bus itself when the process dies), else, without that
// service, the X screensaver extension's suspend on a connection of its own
// (which the server also ends with the process). A bus is only used when the
// session names one: none is ever started for the player. UI thread only.
#pragma once

namespace movra::desktop {

// on: hold the screen awake; off: let it blank again. Repeats do nothing.
void KeepScreenAwake(bool on);

}  // namespace movra::desktop
