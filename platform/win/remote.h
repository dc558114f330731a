// The window system across the processes of one user (internal to the window
// system). Each top-level window is published as a socket
// "w-<pid>-<token>-<n>.sock" in the user's runtime folder, with its class name
// beside it in "<same>.cls". A process holds a lock on "p-<pid>-<token>.lock"
// for its whole life and removes it at a clean exit; a process whose lock can
// be taken is gone, and its files are removed by whoever notices. Names are never reused, so a socket left by
// a crash is never bound again.
//
// Receiver: a listener thread accepts connections, refuses peers of another
// user (SO_PEERCRED), reads every connection in one poll loop, one request
// each with a size cap and a deadline of its own (idle clients cannot hold up
// others), and hands each whole request to the window's UI thread; only WM_NULL, messages this process has
// registered, WM_COPYDATA (its bytes copied) and show/foreground/focus
// requests are accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/window.h"

namespace movra::win::detail {

enum class RemoteOp : std::uint32_t { kSend = 1, kShow = 2, kForeground = 3, kFocus = 4 };

bool IsRemoteHandle(HWND window);
void PublishWindow(HWND window, const std::u16string& class_name);
void UnpublishWindow(HWND window);
// Calls fn for each live window of the user's other processes until fn
// returns false; returns false then. Clears files of dead processes.
bool EnumRemoteWindows(const std::function<bool(HWND)>& fn);
bool RemoteClassName(HWND window, std::u16string& out);
bool RemoteIsWindow(HWND window);
DWORD RemoteProcessId(HWND window);
// One request; false (GetLastError set) when it did not run. For kShow the
// show command travels in wparam.
bool RemoteCall(HWND window, RemoteOp op, UINT message, WPARAM wparam, LPARAM lparam, UINT flags,
                DWORD timeout_ms, LRESULT& result);

}  // namespace movra::win::detail
