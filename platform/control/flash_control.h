// The player control behind CShockwaveflash: a child window class that runs
// the player runtime for the movie loaded into it.
//
// LoadMovie reads the whole movie file (opened with read and delete sharing,
// so the host may hold it open with delete-on-close) and starts it in a new
// runtime: a new root and frame clock, the previous movie's objects and
// streams released. The movie's external calls become the FlashCall event
// (dispatch id 197) of the parent window, nested inside a running
// CallFunction when that is how they arrive. The window's size is the
// stage's size; keys (WM_KEYDOWN/UP with the typed character in WM_CHAR)
// and the left button reach the movie; WM_TIMER runs the due frames.
//
// Benchmarks: with MOVRA_BENCH_EXIT_AFTER_PLAYBACK set, the window is closed
// once the first Playback request has returned.
//
// Drivers draw the stage of ControlRuntime() and post WM_TIMER when its
// msUntilTick() says (FrameIntervalMs() while no movie runs); work posted to
// the runtime from another thread posts WM_TIMER itself. UI thread only.
#pragma once

#include <functional>

#include "platform/win/window.h"

namespace movra::rt {
class Runtime;
}

namespace movra::control {

// The window class of the control (registered on first use).
const char16_t* ControlWindowClass();
void RegisterControlClass();

// Binds the movie's native code into each new runtime before its movie
// starts (the executable installs the player movie's code here).
void SetMovieNatives(std::function<void(rt::Runtime&)> install);

// The runtime of a control window, or null (no control, no movie).
rt::Runtime* ControlRuntime(HWND control);
// The movie's frame interval in ms (40 when no movie runs).
int FrameIntervalMs(HWND control);
bool IsControlWindow(HWND window);

}  // namespace movra::control
