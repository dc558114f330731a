// Command line shared by the bench players: FILE WIDTH HEIGHT [SECONDS].
// Single-threaded, called from main; prints the usage and returns false
// when an argument is missing.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace movra::bench {

struct PlayArgs {
  const char* file = nullptr;
  int width = 0, height = 0;
  double seconds = 1e9;
};

inline bool ParsePlayArgs(int argc, char** argv, const char* name, PlayArgs& out) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE WIDTH HEIGHT [SECONDS]\n", name);
    return false;
  }
  out.file = argv[1];
  out.width = std::atoi(argv[2]);
  out.height = std::atoi(argv[3]);
  if (argc > 4) out.seconds = std::atof(argv[4]);
  return true;
}

}  // namespace movra::bench
