// A new load of the movie closes the old movie's streams for good.
#include <gtest/gtest.h>

#include "platform/runtime/movie_file.h"
#include "platform/runtime/movie_source.h"
#include "stream_movie.h"
#include "tests/support/test_support.h"

namespace movra::stream::test {
namespace {

std::string WriteTestMovie(const movra::test::TempDir& dir) {
  std::string error;
  auto movie = rt::CompileMovieSource(kMovie, &error);
  EXPECT_TRUE(movie) << error;
  std::string path = dir.File("movie.mvm");
  movra::test::WriteFile(path, rt::WriteMovie(*movie));
  return path;
}

TEST(StreamReload, LoadingTheMovieAgainClosesItsStreams) {
  movra::test::TempDir dir;
  std::string path = WriteTestMovie(dir);
  StreamMovie m;
  ASSERT_TRUE(m.loaded);
  m.video()->attachVideo(m.ns);
  m.ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("flv1_mp3.flv"))));
  ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Full", 100));
  m.h.step(5);
  ASSERT_GT(m.ns->time(), 0);

  // A file that cannot be opened replaces nothing: the stream plays on.
  std::string error;
  EXPECT_FALSE(m.h.runtime().loadMovie(dir.File("missing.mvm"), &error));
  double t = m.ns->time();
  m.h.step(5);
  EXPECT_GT(m.ns->time(), t);

  std::size_t before = m.trace.size();
  ASSERT_TRUE(m.h.loadFile(path, &error)) << error;
  EXPECT_EQ(m.ns->time(), 0);
  m.ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("flv1_mp3.flv"))));  // no longer plays
  m.h.step(100);
  EXPECT_EQ(m.Trace(before), "");
  EXPECT_EQ(m.ns->time(), 0);
  EXPECT_EQ(m.ns->bytesLoaded(), 0);
}

// A handler that reloads the movie gets no further events of that stream.
TEST(StreamReload, ReloadFromInsideAnEventStopsDelivery) {
  StreamMovie m;
  ASSERT_TRUE(m.loaded);
  auto& rt = m.h.runtime();
  m.ns->set(u"onMetaData", rt::MakeFunction([&] {
    m.trace.push_back("onMetaData");
    std::string error;
    auto movie = rt::CompileMovieSource(kMovie, &error);
    rt.startMovie(movie, "file:///again.mvm", 100, &error);
  }));
  m.ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("flv1_mp3.flv"))));
  m.h.step(100);
  EXPECT_EQ(m.Trace(), "NetStream.Play.Start\nonMetaData\n");
}

}  // namespace
}  // namespace movra::stream::test
