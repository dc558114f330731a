// movra_moviec SOURCE OUTPUT [DEPFILE]: compiles a readable movie source to a
// movie file; its includes are read relative to the file naming them. DEPFILE
// (make syntax) lists the included files, so the build redoes the movie when
// one of them changes. Exit 0 on success; 1 with "SOURCE:line N: message" on
// an error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "platform/runtime/movie_file.h"
#include "platform/runtime/movie_source.h"

namespace {

std::string Escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string DepFile(const std::string& output, const std::vector<std::string>& included) {
  std::string out = Escaped(output) + ":";
  for (const auto& f : included) out += " \\\n  " + Escaped(f);
  return out + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: movra_moviec SOURCE OUTPUT [DEPFILE]\n";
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
  std::vector<std::string> included;
  auto movie = movra::rt::CompileMovieSource(src.str(), &error, movra::rt::FileIncludes(argv[1]), &included);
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
  if (argc == 4 && !movra::fs::WriteFileAtomically(argv[3], DepFile(argv[2], included))) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
