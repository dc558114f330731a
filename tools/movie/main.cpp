// movra_moviec SOURCE OUTPUT: compiles a readable movie source to a movie
// file. Exit 0 on success; 1 with "SOURCE:line N: message" on an error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/fs/atomic_file.h"
#include "platform/runtime/movie_file.h"
#include "platform/runtime/movie_source.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: movra_moviec SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot read\n";
    return 1;
  }
  std::stringstream src;
  src << in.rdbuf();
  std::string error;
  auto movie = movra::rt::CompileMovieSource(src.str(), &error);
  if (!movie) {
    std::cerr << argv[1] << ":" << error << "\n";
    return 1;
  }
  std::string bytes = movra::rt::WriteMovie(*movie);
  if (!movra::rt::ReadMovie(bytes, &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  if (!movra::fs::WriteFileAtomically(argv[2], bytes)) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
