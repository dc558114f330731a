// Movie files from outside: the reader must refuse or accept, never misread.
// Accepted ones are also instantiated, so bad references would show here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/runtime/movie_file.h"
#include "platform/runtime/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  // Past the checksum too: the input also goes in as a payload.
  auto movie = movra::rt::ReadMovie(bytes, &error);
  if (!movie) movie = movra::rt::ReadMovie(movra::rt::MovieHeaderFor(bytes) + bytes, &error);
  if (movie && movie->symbols.size() < 64) {
    movra::rt::ManualClock clock;
    movra::rt::Services s;
    s.clock = &clock;
    movra::rt::Runtime rt(s);
    if (rt.startMovie(movie, "file:///fuzz", static_cast<double>(size), &error))
      for (int i = 0; i < 3; ++i) rt.runFrame();
  }
  return 0;
}
