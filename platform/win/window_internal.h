// Between the window system's parts (core, message queue, transport); not for
// host code.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/win/window.h"

namespace movra::win::detail {

struct ThreadQueue;

// The calling thread's queue; created on first use when create is set.
std::shared_ptr<ThreadQueue> CurrentQueue(bool create);
bool IsCurrentThread(const ThreadQueue& queue);
void PostToQueue(ThreadQueue& queue, const MSG& msg);
// A small non-zero number naming the queue's thread.
DWORD QueueThreadId(const ThreadQueue& queue);

enum class CallStatus { kOk, kTimeout, kHung, kGone };

// Runs fn on the queue's thread (directly when that is the caller) and waits
// up to timeout_ms (INFINITE: no limit) for its result, running the caller's
// own incoming calls meanwhile. On time-out a call that has not started is
// dropped; one that has started finishes on its own, so fn must own
// everything it touches.
CallStatus CallOnThread(const std::shared_ptr<ThreadQueue>& queue, std::function<LRESULT()> fn,
                        DWORD timeout_ms, bool abort_if_hung, LRESULT& result);

// Queues fn to run on the queue's thread in turn with the calls sent there,
// and returns without waiting for it (kOk: queued).
CallStatus QueueOnThread(const std::shared_ptr<ThreadQueue>& queue, std::function<LRESULT()> fn,
                         bool abort_if_hung);

// The queue of the thread that owns a local window, or nullptr.
std::shared_ptr<ThreadQueue> OwnerQueue(HWND window);

// Calls the window's current procedure on the calling thread (its owner).
LRESULT CallCurrentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Milliseconds of a monotonic clock.
std::int64_t NowMs();

// Registered message ids this process knows by name (messages.cpp).
bool IsRegisteredHere(UINT id);

}  // namespace movra::win::detail
