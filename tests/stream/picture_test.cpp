// Real pictures: a colour-bar file drawn through a Video on the stage,
// offscreen with the Qt renderer, through the clip's transform and colour
// transform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/runtime/services.h"
#include "stream_movie.h"
#include "tests/support/test_support.h"

namespace movra::stream::test {
namespace {

struct Rgb {
  int r, g, b;
};

// The top two thirds of the colour bars, left to right (75 % bars).
const Rgb kBars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                      {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};

// Checks the seven bars of a picture drawn at (x, y) with size w x h.
void ExpectBars(const rt::Picture& stage, double x, double y, double w, double h, bool noRed) {
  for (int k = 0; k < 7; ++k) {
    int px = static_cast<int>(x + w * (k + 0.5) / 7), py = static_cast<int>(y + h / 4);
    rt::Argb c = stage.pixels.at(static_cast<std::size_t>(py * stage.width + px));
    SCOPED_TRACE("bar " + std::to_string(k) + " at " + std::to_string(px) + "," + std::to_string(py));
    EXPECT_NEAR(rt::Red(c), noRed ? 0 : kBars[k].r, 24);
    EXPECT_NEAR(rt::Green(c), kBars[k].g, 24);
    EXPECT_NEAR(rt::Blue(c), kBars[k].b, 24);
  }
}

TEST(StreamPictures, ColourBarsDrawnThroughAVideo) {
  StreamMovie m;
  ASSERT_TRUE(m.loaded);
  m.h.resize(480, 360);
  auto video = m.video();
  ASSERT_TRUE(video);
  video->attachVideo(m.ns);
  video->setSmoothing(true);
  m.ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("colorbars.flv"))));
  ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Full", 100)) << m.Trace();
  m.h.step(3);
  rt::Picture shown = m.h.render();
  ExpectBars(shown, 40, 20, 320, 240, false);
  rt::Argb outside = shown.pixels.at(static_cast<std::size_t>(300 * shown.width + 420));
  EXPECT_EQ(outside & 0xFFFFFFu, 0u);  // the black stage beside the video

  // Half size, red taken out: pictures come converted to the size drawn.
  auto screen = m.screen();
  screen->setXscale(50);
  screen->setYscale(50);
  rt::Color tint(screen);
  auto rec = rt::MakeObject();
  rec->set(u"ra", 0);
  tint.setTransform(*rec);
  bool converted = false;
  for (int i = 0; i < 60 && !converted; ++i) {
    m.h.step();
    m.h.render();
    auto pic = m.ns->engine().picture();
    converted = pic && pic->width == 160 && pic->height == 120;
  }
  ASSERT_TRUE(converted);
  ExpectBars(m.h.render(), 40, 20, 160, 120, true);

  // Detached, the Video keeps its last picture; the stream goes on alone.
  video->attachVideo(nullptr);
  m.h.step(5);
  ExpectBars(m.h.render(), 40, 20, 160, 120, true);
}

}  // namespace
}  // namespace movra::stream::test
