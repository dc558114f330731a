// The on-screen window driver over Qt 6 Widgets. Top-level windows become
// Qt windows with their menu bar, icon and title; the player control's
// window draws the runtime's stage, receives pointer and keys, and shows the
// pointer look the control asks for (arrow, hand, hidden); message
// boxes and the Open dialog are Qt's. Keys and menu commands are posted to
// the window system's queue, so the framework's pre-translation sees them
// before the control does. While the window system's loop waits, Qt's loop
// runs; a box or dialog runs the window system's modal loop, so every
// message of the thread keeps being dispatched behind it.
//
// Geometry: a window's rectangle in the window system is its client area
// grown by the frame, caption and menu bar (AdjustWindowRectEx); the Qt
// window's geometry is that rectangle less frame and caption. A placement
// whose client area is the primary screen is shown as the window manager's
// full screen (menu bar hidden); WS_EX_TOPMOST is the "above" state.
// GUI thread only.
#pragma once

#include <string>

namespace movra::qtwin {

// Whether Qt can reach a window system (checked without creating the
// application object, which aborts the process when no platform starts):
// the environment names one and, with connect, its X display accepts a
// connection. why: one line for the user when not.
bool DisplayAvailable(std::string* why, bool connect);

// Whether the process can have the file descriptors and threads the player
// needs at once (a low soft descriptor limit is raised up to 1024 when the
// hard one allows). why: one line for the user when not.
bool ResourcesAvailable(std::string* why);

// Installs the driver; the QApplication is created on first use (a second
// start that only hands its file over never starts the toolkit). When the
// display cannot be reached then, or the player's descriptors and threads
// cannot be had, the process ends with a line on standard error and exit code 2.
void InstallDriver(int& argc, char** argv);

}  // namespace movra::qtwin
