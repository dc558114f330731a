// Real pictures: a colour-bar file drawn through a Video on the stage,
// offscreen with the Qt renderer, through the clip's transform and colour
// transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "platform/qtdraw/qt_renderer.h"
#include "platform/runtime/services.h"
#include "stream_movie.h"
#include "tests/media/packets.h"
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

// The largest difference of any colour channel between two pictures of one size.
int LargestDifference(const rt::Picture& a, const rt::Picture& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const rt::Argb p = a.pixels[i], q = b.pixels[i];
    most = std::max({most, std::abs(rt::Red(p) - rt::Red(q)), std::abs(rt::Green(p) - rt::Green(q)),
                     std::abs(rt::Blue(p) - rt::Blue(q))});
  }
  return most;
}

// The mean difference of the colour channels of two pictures of one size.
double MeanDifference(const rt::Picture& a, const rt::Picture& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const rt::Argb p = a.pixels[i], q = b.pixels[i];
    sum += std::abs(rt::Red(p) - rt::Red(q)) + std::abs(rt::Green(p) - rt::Green(q)) +
           std::abs(rt::Blue(p) - rt::Blue(q));
  }
  return a.pixels.empty() ? 0 : sum / static_cast<double>(a.pixels.size()) / 3;
}

// The brightness the settings apply: offsets on red, green, blue and alpha,
// multipliers 100.
void SetBrightness(rt::Color& light, int lift) {
  auto rec = rt::MakeObject();
  for (const char16_t* k : {u"ra", u"ga", u"ba", u"aa"}) rec->set(k, rt::Value(100));
  for (const char16_t* k : {u"rb", u"gb", u"bb", u"ab"}) rec->set(k, rt::Value(lift));
  light.setTransform(*rec);
}

// The brightness the settings apply (offsets on red, green, blue and alpha,
// multipliers 100) over a clip holding the video and a shape, the video drawn
// at its own size and stretched. The pictures come with the brightness added
// where they were converted, and must match the stored ones, made when the
// transform was applied to every drawn pixel; the shape beside the video is
// lifted too. MOVRA_UPDATE_GOLDEN=1 rewrites them.
TEST(StreamPictures, BrightnessLooksAsStored) {
  const char* kLitMovie = R"(movie name="lit" width=480 height=360 rate=25 background=#000000
symbol screen
  frame 1
    rect 0 0 360 250 fill=#202020
    video video 0 0 160 120
end
main
  frame 1
    place screen screen_mc x=20 y=20
end
)";
  auto golden = [](int lift, bool stretched) {
    return std::string(MOVRA_SOURCE_DIR) + "/tests/stream/golden/brightness-" + std::to_string(lift) +
           (stretched ? "-stretched" : "") + ".png";
  };
  auto expectLike = [](const rt::Picture& shown, const std::string& path) {
    rt::Picture want = qtdraw::LoadPng(path);
    ASSERT_EQ(want.width, shown.width) << "missing " << path;
    ASSERT_EQ(want.height, shown.height);
    EXPECT_EQ(LargestDifference(shown, want), 0);
  };
  for (int lift : {128, 48}) {
    for (bool stretched : {false, true}) {
      SCOPED_TRACE(golden(lift, stretched));
      StreamMovie m(StreamMovie::Silent(), kLitMovie);
      ASSERT_TRUE(m.loaded);
      m.h.resize(480, 360);
      auto video = m.video();
      ASSERT_TRUE(video);
      if (stretched) {
        video->setXscale(210);
        video->setYscale(190);
      }
      rt::Color light(m.screen());
      SetBrightness(light, lift);
      video->attachVideo(m.ns);
      video->setSmoothing(true);
      m.h.render();
      m.ns->play(rt::Value(text::ToUtf16(movra::test::Fixture("h264_aac.flv"))));
      m.ns->pause(true);
      ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Full", 100)) << m.Trace();
      m.h.step(2);
      ASSERT_TRUE(m.ns->engine().picture());
      EXPECT_EQ(m.ns->engine().picture()->offset, (std::array<int, 4>{lift, lift, lift, lift}));
      rt::Picture shown = m.h.render();
      if (std::getenv("MOVRA_UPDATE_GOLDEN")) {
        ASSERT_TRUE(qtdraw::SavePng(shown, golden(lift, stretched)));
      }
      expectLike(shown, golden(lift, stretched));
      // Changed while paused, the picture on screen takes the other one.
      const int other = lift == 128 ? 48 : 128;
      SetBrightness(light, other);
      expectLike(m.h.render(), golden(other, stretched));
    }
  }
}

// Full screen: a picture enlarged to the screen stays at its decoded size in
// the stream (what is kept and queued does not grow with the screen) and is
// enlarged as it is drawn, looking as the one converted at the drawn size
// did; with the brightness too, which is still added where it is converted.
TEST(StreamPictures, EnlargedToTheScreenAPictureStaysAtItsOwnSizeAndLooksTheSame) {
  const std::string file = movra::test::Fixture("h264_aac.flv");
  for (int lift : {0, 48}) {
    SCOPED_TRACE("brightness " + std::to_string(lift));
    StreamMovie m;  // the 320 x 240 Video at (40, 20), three times over
    ASSERT_TRUE(m.loaded);
    m.h.resize(1440, 1080);
    auto video = m.video();
    ASSERT_TRUE(video);
    rt::Color light(m.screen());
    if (lift) SetBrightness(light, lift);
    video->attachVideo(m.ns);
    video->setSmoothing(true);
    m.h.render();
    m.ns->play(rt::Value(text::ToUtf16(file)));
    m.ns->pause(true);
    ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Full", 100)) << m.Trace();
    m.h.step(2);
    const rt::Picture stage = m.h.render();
    auto pic = m.ns->engine().picture();
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 160);
    EXPECT_EQ(pic->height, 120);
    EXPECT_EQ(pic->offset, (std::array<int, 4>{lift, lift, lift, lift}));

    // The same picture converted at the drawn size, as it was drawn before.
    const int x0 = 120, y0 = 60, w = 960, h = 720;
    media::Picture want;
    media::VideoDecoder decoder;
    for (const auto& packet : media::test::ReadPackets(file).video) {
      decoder.Decode(packet, media::DrawSize{w, h, true, {lift, lift, lift, lift}}, [&](media::Picture&& p) {
        if (!want.width && p.time == pic->time) want = std::move(p);
      });
      if (want.width) break;
    }
    ASSERT_EQ(want.width, w);
    rt::Picture before, shown;
    before.width = shown.width = w;
    before.height = shown.height = h;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        before.pixels.push_back(want.At(x, y));
        shown.pixels.push_back(stage.pixels.at(static_cast<std::size_t>((y0 + y) * stage.width + x0 + x)));
      }
    }
    // Edges of the test pattern's shapes come out a hair softer or sharper
    // (its colours are subsampled); a picture drawn unsmoothed, or half a
    // pixel of its own off, is several times further away.
    EXPECT_LT(MeanDifference(shown, before), 3.0);
    EXPECT_LT(qtdraw::Harness::Difference(shown, before, 64), 0.025);
  }
}

}  // namespace
}  // namespace movra::stream::test
