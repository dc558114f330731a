// What a closed stream leaves behind, ended on a thread of its own: its
// stopped workers joined (a decoder may be halfway through a picture), its
// file closed and its queues freed, so the script thread that closed it goes
// on at once (a hand-off reloads the movie while the old file played).
#pragma once

#include <functional>

namespace movra::media {

// Runs job on the reaper's thread, after the jobs given before it. Runs it
// here when no thread can be had. At exit the reaper finishes its jobs and
// is joined. job must own everything it touches.
void Reap(std::function<void()> job);

// Waits until every job given so far has run (for tests, before what a
// closed stream's workers may still touch goes away).
void WaitForReaped();

}  // namespace movra::media
