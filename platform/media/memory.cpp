#include "platform/media/memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace movra::media {
namespace {

// What a closing stream frees goes on for a little while after it asks (its
// picture decoder ends on a thread of its own): one pass after a short rest.
constexpr auto kRest = std::chrono::milliseconds(150);

std::atomic<int> g_asked{0};
std::atomic<std::uint64_t> g_passes{0};

void Pass() {
  int served = 0;
  do {
    std::this_thread::sleep_for(kRest);
    served = g_asked.load();
    ::malloc_trim(0);
    g_passes.fetch_add(1);
  } while (g_asked.fetch_sub(served) != served);  // asked again meanwhile
}

}  // namespace

void ReturnFreedMemory() {
  if (g_asked.fetch_add(1) > 0) return;  // a pass is on its way and will see this
  try {
    std::thread(Pass).detach();
  } catch (const std::system_error&) {  // no thread to be had: the next close asks again
    g_asked.store(0);
  }
}

std::uint64_t FreedMemoryReturns() { return g_passes.load(); }

}  // namespace movra::media
