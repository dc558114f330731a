/*
 * Compiles movie source text, writes it to the binary movie form, reads it back and loads it into
 * a runtime, checking what survives and which message each bad input gives. TestMovieBytes
 * supplies the bytes for the binary tests, which then cut, alter or pad them. Loading has two
 * stages: loadMovie opens the file, and later ticks read it and either create the root or report
 * through onLoadError. The source tests need no runtime and compare the compiler's messages word
 * for word, line numbers included.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/runtime/movie_file.h"
#include "platform/runtime/movie_source.h"
#include "platform/runtime/runtime.h"
#include "tests/support/test_support.h"

namespace movra::rt {
namespace {

// Compiles the sample movie from the source tree and returns its binary form. A compile error is
// recorded as a failure and gives an empty string, so a caller goes on with no bytes.
std::string TestMovieBytes(std::size_t padding = 0) {
  std::string src = test::ReadFile(std::string(MOVRA_SOURCE_DIR) + "/tests/runtime/data/test_movie.mvs");
  // The padding goes into the text of an extra symbol, so the file grows by that many characters
  // and is still a valid movie.
  if (padding) src += "symbol pad\n  frame 1\n    text t 0 0 1 1 text=\"" + std::string(padding, 'x') + "\"\nend\n";
  std::string error;
  auto movie = CompileMovieSource(src, &error);
  EXPECT_TRUE(movie) << error;
  return movie ? WriteMovie(*movie) : "";
}

TEST(MovieFile, RoundTripsEverything) {
  std::string bytes = TestMovieBytes();
  std::string error;
  auto m = ReadMovie(bytes, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->name, u"runtime-test");
  EXPECT_EQ(m->width, 480);
  EXPECT_EQ(m->rate, 25);
  EXPECT_EQ(m->background, 0xFFFFFFFFu);
  // Symbol 0 is the main timeline, which is why its first frame carries the script that the
  // loading test below receives with the root clip.
  ASSERT_EQ(m->symbols.size(), 3u);
  EXPECT_EQ(m->symbols[0].frames[0].script, u"test_enter");
  EXPECT_EQ(m->symbols[2].frames[0].label, u"_up");
  const auto& grad = m->shapes[0].fill;
  EXPECT_EQ(grad.kind, Paint::Kind::kLinear);
  EXPECT_EQ(grad.stops.at(1).color, 0xFF3986B8u);
  EXPECT_EQ(m->shapes[2].fill.color >> 24, 204u);  // 80 percent
  // Writing the movie that was read must give the same bytes, which also covers written fields not
  // compared one by one above.
  EXPECT_EQ(WriteMovie(*m), bytes);
  // The payload's check is the usual CRC-32 (its check value, little-endian).
  EXPECT_EQ(MovieHeaderFor("123456789").substr(12), std::string("\x26\x39\xF4\xCB", 4));
}

TEST(MovieFile, RefusesTruncatedDamagedAndForeignFiles) {
  std::string bytes = TestMovieBytes();
  std::string error;
  struct Case { std::string bytes; const char* message; };
  std::string damaged = bytes;
  // Flips one bit in the payload and leaves the length as it was, so the size still agrees and the
  // checksum has to catch the change.
  damaged[bytes.size() / 2] ^= 0x40;
  std::string longer = bytes + "x";
  std::string version = bytes;
  // Byte 4, right after the four-byte signature, belongs to the format version.
  version[4] = 9;
  const Case cases[] = {
      {"", "not a movie file"},
      {"\x89PNG\r\n\x1a\n0000000000000000", "not a movie file"},
      {"FWS\x08" + bytes.substr(4), "not a movie file"},
      {bytes.substr(0, 15), "not a movie file"},
      {bytes.substr(0, bytes.size() - 1), "the movie file is truncated"},
      {bytes.substr(0, 40), "the movie file is truncated"},
      {damaged, "the movie file is damaged"},
      {longer, "the movie file is damaged"},
      {version, "the movie file has a format version this player does not read"},
  };
  // The header is 16 bytes, so a 15-byte piece is not recognised at all, while 40 bytes have a
  // whole header and count as truncated. One byte too many is reported as damage.
  for (const auto& c : cases) {
    EXPECT_FALSE(ReadMovie(c.bytes, &error));
    EXPECT_EQ(error, c.message);
  }
  // A well-formed payload that names a symbol inside itself.
  MovieData loop;
  // WriteMovie gives this movie a matching header and checksum, so the refusal has to come from
  // looking at the symbols: symbol 1 places symbol 1 in its own first frame.
  loop.symbols.resize(2);
  loop.symbols[1].frames.resize(1);
  Item it;
  it.kind = Item::Kind::kClip;
  it.symbol = 1;
  loop.symbols[1].frames[0].items.push_back(it);
  EXPECT_FALSE(ReadMovie(WriteMovie(loop), &error));
  EXPECT_EQ(error, "the movie file is damaged: symbols contain themselves");
  // Forty symbols each placing the next one twice: 2^40 clips.
  MovieData bomb;
  bomb.symbols.resize(41);
  // Symbol s refers only to s + 1, so there is no cycle here and the limit on instances must
  // refuse it. The count doubles at each level: 2, 4, 8 and so on.
  for (uint32_t s = 0; s < 40; ++s) {
    bomb.symbols[s].frames.resize(1);
    for (int k = 1; k <= 2; ++k) {
      Item child;
      child.kind = Item::Kind::kClip;
      child.symbol = s + 1;
      child.depth = k;
      bomb.symbols[s].frames[0].items.push_back(child);
    }
  }
  bomb.symbols[40].frames.resize(1);
  EXPECT_FALSE(ReadMovie(WriteMovie(bomb), &error));
  EXPECT_EQ(error, "the movie file is damaged: too many instances");
}

TEST(MovieFile, LoadsFromAPathWithBytesLoadedGrowing) {
  test::TempDir dir;
  // The 300 KB of padding makes the load take several ticks; the plain sample could be too small
  // to show the count growing.
  std::string bytes = TestMovieBytes(300 * 1024);
  test::WriteFile(dir.File("movie.tmp"), bytes);
  ManualClock clock;
  Services s;
  s.clock = &clock;
  Runtime rt(s);
  bool entered = false;
  rt.natives().frameScript(u"test_enter", [&](MovieClip& root) {
    entered = true;
    // When the first frame's script runs, the whole file must already be counted as loaded.
    EXPECT_EQ(root.getBytesLoaded(), root.getBytesTotal());
  });
  std::string error;
  ASSERT_TRUE(rt.loadMovie(dir.File("movie.tmp"), &error)) << error;
  EXPECT_EQ(rt.bytesTotal(), static_cast<double>(bytes.size()));
  std::vector<double> seen;
  // The root stays null until the load is complete. The cap of 100 ticks turns a load that never
  // ends into a failed assertion instead of a hang.
  while (!rt.root() && seen.size() < 100) {
    rt.tick();
    seen.push_back(rt.bytesLoaded());
  }
  ASSERT_TRUE(rt.root()) << rt.error();
  EXPECT_GE(seen.size(), 4u);
  EXPECT_LT(seen.front(), seen.back());
  EXPECT_TRUE(entered);
  // rfind with position 0 tests for a prefix: a movie loaded from a plain path reports a file URL.
  EXPECT_EQ(rt.root()->get(u"_url").toString().rfind(u"file://", 0), 0u);
}

TEST(MovieFile, LoadFailuresAreReported) {
  test::TempDir dir;
  ManualClock clock;
  Services s;
  s.clock = &clock;
  std::string bytes = TestMovieBytes();
  test::WriteFile(dir.File("cut"), bytes.substr(0, bytes.size() - 10));
  test::WriteFile(dir.File("ok"), bytes);
  {
    Runtime rt(s);
    std::string error;
    // A file that cannot be opened fails in the call itself, with the message in the error
    // argument.
    EXPECT_FALSE(rt.loadMovie(dir.File("missing"), &error));
    EXPECT_EQ(error, "cannot open the movie file");
  }
  {
    Runtime rt(s);
    std::string reported;
    rt.onLoadError = [&](const std::string& m) { reported = m; };
    // Opening the cut file succeeds, so loadMovie returns true. The missing 10 bytes show up in
    // the next tick and are reported through onLoadError, and no root is made.
    ASSERT_TRUE(rt.loadMovie(dir.File("cut"), nullptr));
    rt.tick();
    EXPECT_EQ(reported, "the movie file is truncated");
    EXPECT_FALSE(rt.root());
  }
  {
    Runtime rt(s);  // no native for the frame script the movie names
    std::string reported;
    rt.onLoadError = [&](const std::string& m) { reported = m; };
    ASSERT_TRUE(rt.loadMovie(dir.File("ok"), nullptr));
    rt.tick();
    EXPECT_EQ(reported, "the movie names a frame script this player lacks: test_enter");
  }
}

TEST(MovieSource, ErrorsNameTheLine) {
  std::string error;
  EXPECT_FALSE(CompileMovieSource("main\n  frame 1\n    place nothing x\nend\n", &error));
  EXPECT_EQ(error, "line 3: unknown symbol: nothing");
  EXPECT_FALSE(CompileMovieSource("main\n  rect 0 0 1 1\n", &error));
  EXPECT_EQ(error, "line 2: 'rect' outside a frame");
  // Lines count from 1. The fill option does not stand in for the fourth number that rect needs.
  EXPECT_FALSE(CompileMovieSource("main\n  frame 1\n    rect 0 0 1 fill=#FFF\n", &error));
  EXPECT_EQ(error, "line 3: missing argument");
}

// Files on disk, read through the file loader the movie compiler uses.
TEST(MovieSource, IncludesAreReadRelativeToTheFileNamingThem) {
  // An include inside look/bar.mvs is looked up from look/, so "parts/knob.mvs" there is the same
  // file as "look/parts/knob.mvs" in the top source.
  test::TempDir dir;
  std::filesystem::create_directories(dir.File("look/parts"));
  test::WriteFile(dir.File("look/bar.mvs"), "include \"parts/knob.mvs\"\nsymbol bar\n  frame 1\n    place knob k\nend\n");
  test::WriteFile(dir.File("look/parts/knob.mvs"), "# shared\nsymbol knob\n  frame 1\n    rect 0 0 8 16 fill=#FFFFFF\nend\n");
  // knob.mvs is named twice (directly and through bar.mvs) and read once.
  std::string top = "include \"look/parts/knob.mvs\"\ninclude look/bar.mvs\nmain\n  frame 1\n    place bar b\nend\n";
  test::WriteFile(dir.File("top.mvs"), top);
  std::string error;
  std::vector<std::string> included;
  auto movie = CompileMovieSource(top, &error, FileIncludes(dir.File("top.mvs")), &included);
  ASSERT_TRUE(movie) << error;
  ASSERT_EQ(movie->symbols.size(), 3u);  // main, knob, bar
  // The main timeline takes index 0 although it is written last, and the others follow in the
  // order they are read, so bar's item refers to knob as symbol 1.
  EXPECT_EQ(movie->symbols[1].name, u"knob");
  EXPECT_EQ(movie->symbols[2].frames[0].items[0].symbol, 1u);
  EXPECT_EQ(included, (std::vector<std::string>{dir.File("look/parts/knob.mvs"), dir.File("look/bar.mvs")}));
}

TEST(MovieSource, IncludeErrorsNameTheIncludingLineAndTheFile) {
  test::TempDir dir;
  // a.mvs and b.mvs include each other. The message gives the whole chain from the outermost line
  // inwards and ends with the name that closes the cycle.
  test::WriteFile(dir.File("a.mvs"), "symbol a\nend\ninclude b.mvs\n");
  test::WriteFile(dir.File("b.mvs"), "\ninclude a.mvs\n");
  test::WriteFile(dir.File("bad.mvs"), "symbol s\n  frame 1\n    rect 0 0 1\nend\n");
  test::WriteFile(dir.File("ref.mvs"), "symbol s\n  frame 1\n    place missing m\nend\n");
  test::WriteFile(dir.File("open.mvs"), "symbol s\n  frame 1\n");
  // top.mvs is never written: its path just tells the loader which directory to start from.
  auto loader = FileIncludes(dir.File("top.mvs"));
  struct Case {
    std::string source, error;
  } cases[] = {
      {"# one\ninclude none.mvs\n", "line 2: cannot read the included file: none.mvs"},
      {"include a.mvs\n", "line 1: a.mvs: line 3: b.mvs: line 2: include cycle: a.mvs"},
      {"\ninclude bad.mvs\n", "line 2: bad.mvs: line 3: missing argument"},
      {"include ref.mvs\n", "line 1: ref.mvs: line 3: unknown symbol: missing"},
      {"include open.mvs\n", "line 1: open.mvs: line 3: the file ends inside a symbol"},
      {"symbol s\n  include a.mvs\nend\n", "line 2: include inside a symbol"},
      {"include\n", "line 1: include needs one file name"},
      {"include .\n", "line 1: cannot read the included file: ."},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(CompileMovieSource(c.source, &error, loader)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
  std::string error;
  // Without a loader argument, an include is an error at its own line, whether or not the file
  // exists.
  EXPECT_FALSE(CompileMovieSource("include a.mvs\n", &error));
  EXPECT_EQ(error, "line 1: includes are not available here");
}

}  // namespace
}  // namespace movra::rt
