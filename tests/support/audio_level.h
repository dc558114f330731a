// What reached a sound device: SDL's disk driver writes it to a file, and the
// level of one channel over a stretch of it tells the gain that was applied.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace movra::test {

// While alive, SDL opens its disk driver and writes what the device plays to
// a file of this object's own.
class DiskAudio {
 public:
  DiskAudio();
  ~DiskAudio();
  DiskAudio(const DiskAudio&) = delete;
  DiskAudio& operator=(const DiskAudio&) = delete;
  // The bytes written so far (16-bit samples, interleaved).
  std::string Bytes() const;

 private:
  TempDir dir_;
  std::string file_;
};

struct AudioLevel {
  double rms = 0;
  int peak = 0;
  double crossings_per_second = 0;  // sign changes beyond a small dead band
};

// Level of the first channel of 16-bit interleaved samples between two times.
AudioLevel MeasureAudio(const std::string& bytes, int rate, int channels, double from, double to);

}  // namespace movra::test
