/*
 * Points SDL's disk driver at a private file through the process environment, and reduces a
 * stretch of such raw audio to level figures. A DiskAudio must exist before SDL opens its device,
 * since SDL picks the driver and file from these variables then. MeasureAudio needs only the
 * bytes, so a caller can cut them first.
 */
#include "tests/support/audio_level.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace movra::test {

DiskAudio::DiskAudio() : file_(dir_.File("device.raw")) {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
}

DiskAudio::~DiskAudio() {
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILE");
}

std::string DiskAudio::Bytes() const { return ReadFile(file_); }

AudioLevel MeasureAudio(const std::string& bytes, int rate, int channels, double from, double to) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const auto step = static_cast<std::size_t>(channels);
  // Truncating to whole frames before multiplying keeps the index on the first channel: 0.5 s of
  // 44100 Hz stereo starts at sample 44100.
  const std::size_t a = static_cast<std::size_t>(from * rate) * step;
  const std::size_t b = std::min(samples.size(), static_cast<std::size_t>(to * rate) * step);
  AudioLevel l;
  double sum = 0;
  long n = 0, crossings = 0;
  int last = 0;
  for (std::size_t i = a; i < b; i += step, ++n) {
    const int s = samples[i];
    sum += double(s) * s;
    l.peak = std::max(l.peak, std::abs(s));
    const int sign = s > 50 ? 1 : s < -50 ? -1 : 0;
    // Samples within 50 of zero leave last alone, so 60, 10, -60 counts one crossing.
    if (sign && last && sign != last) ++crossings;
    if (sign) last = sign;
  }
  l.rms = n ? std::sqrt(sum / double(n)) : 0;
  l.crossings_per_second = n ? crossings / (double(n) / rate) : 0;
  return l;
}

}  // namespace movra::test
