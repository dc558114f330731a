// Freed memory handed back to the system. The allocator keeps what the
// decoders and pictures of a closed stream freed (big blocks in the arenas of
// threads that have ended, and free pages below a small block still in use),
// so without this every new file would leave the process a little larger.
#pragma once

#include <cstdint>

namespace movra::media {

// Asks for the allocator's free pages to be given back, shortly and on a
// thread of its own; calls close together are served by one pass. Never blocks.
void ReturnFreedMemory();

// Passes of ReturnFreedMemory done so far (for tests).
std::uint64_t FreedMemoryReturns();

}  // namespace movra::media
