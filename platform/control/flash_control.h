// The player control behind CShockwaveflash: a child window class that runs
// the player runtime for the movie loaded into it.
//
// LoadMovie reads the whole movie file (opened with read and delete sharing,
// so the host may hold it open with delete-on-close) and starts it in a new
// runtime: a new root and frame clock, the previous movie's objects and
// streams released. The movie's external calls become the FlashCall event
// (dispatch id 197) of the parent window, nested inside a running
// CallFunction when that is how they arrive. The window's size is the
// stage's size; keys (WM_KEYDOWN/UP with the typed character in WM_CHAR),
// the pointer (WM_MOUSEMOVE, the left button, WM_MOUSELEAVE; a double click
// arrives as a second press) reach the movie; WM_TIMER runs the due frames.
// After each of them and after a call into the movie, a change of the
// pointer's look goes to the cursor sink. With MOVRA_TRACE, presses,
// releases and leaving are traced ("pointer down X Y TARGET", TARGET the
// button there or "-"), and so is each change of look ("cursor hand").
//
// Benchmarks: with MOVRA_BENCH_EXIT_AFTER_PLAYBACK set, the window is closed
// once the first Playback request has returned.
//
// Drivers draw the stage of ControlRuntime() and post WM_TIMER at
// FrameIntervalMs(). UI thread only.
#pragma once

#include <functional>

#include "platform/win/window.h"

namespace movra::rt {
class Runtime;
class HttpClient;
class UrlOpener;
class PictureDecoder;
enum class Cursor;
}

namespace movra::control {

// The window class of the control (registered on first use).
const char16_t* ControlWindowClass();
void RegisterControlClass();

// Binds the movie's native code into each new runtime before its movie
// starts (the executable installs the player movie's code here).
void SetMovieNatives(std::function<void(rt::Runtime&)> install);

// The backends each new runtime reaches the outside through: HTTP (LoadVars),
// the desktop opener (links) and the picture decoder (loadClip). Not owned:
// they outlive every control. A null HTTP client or decoder leaves that
// service failing; a null opener means the desktop's own (xdg-open).
void SetRuntimeBackends(rt::HttpClient* http, rt::UrlOpener* opener, rt::PictureDecoder* pictures);
// Where a control window's pointer look goes (the window driver shows it over
// the control); none: the look is not shown.
void SetCursorSink(std::function<void(HWND control, rt::Cursor cursor)> sink);

// The runtime of a control window, or null (no control, no movie).
rt::Runtime* ControlRuntime(HWND control);
// The movie's frame interval in ms (40 when no movie runs).
int FrameIntervalMs(HWND control);
bool IsControlWindow(HWND window);

}  // namespace movra::control
