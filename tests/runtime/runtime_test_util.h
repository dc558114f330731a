// Starting a movie written in the readable source form, for runtime tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/movie_source.h"
#include "platform/runtime/runtime.h"

namespace movra::rt::testing {

inline void Start(Runtime& rt, const std::string& source) {
  std::string error;
  auto movie = CompileMovieSource(source, &error);
  ASSERT_TRUE(movie) << error;
  ASSERT_TRUE(rt.startMovie(movie, "file:///movie.mvm", 1000, &error)) << error;
}

}  // namespace movra::rt::testing
