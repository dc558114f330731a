// The seek bar's preview in the real movie: where the box stands and what
// time it names for points along the track, the picture of the moment under
// the pointer while the video plays elsewhere, and when the box hides.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/stream/seek_preview.h"
#include "tests/movie/player_fixture.h"
#include "tests/support/http_server.h"

namespace movra::movie::test {
namespace {

// red_blue: red for 0-2 s, blue for 2-4 s.
constexpr double kSeconds = 4;

struct Track {
  double x0, y, span;  // the stage point of the knob's centre at time 0, the track's middle, its span
};

Track TrackOf(Player& p) {
  auto knob = p.R(u"bar_mc.bar.btn");
  auto lin = p.R(u"bar_mc.bar.bar.lin").get()->worldMatrix();
  auto bar = p.R(u"bar_mc.bar").get()->worldMatrix();
  return {bar.tx + knob.width() / 2, lin.ty + 3, p.vc()->trackSpan()};
}

// Frames, with time for the preview's own thread, until done holds after
// at least one frame.
template <class F>
bool Settle(Player& p, F done) {
  for (int i = 0; i < 400; ++i) {
    p.h.step();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool BoxShown(Player& p) { return p.R(u"bar_mc.preview_mc").visible(); }
bool PictureShown(Player& p) { return BoxShown(p) && p.R(u"bar_mc.preview_mc.pic").visible(); }

// The colour at the middle of the box's picture, or of the video, on screen.
std::string ColourAt(Player& p, std::u16string_view path) {
  auto obj = p.R(path).get();
  const auto m = obj->worldMatrix();
  const auto b = obj->contentBounds();
  const double x = m.tx + m.a * (b.x0 + b.x1) / 2, y = m.ty + m.d * (b.y0 + b.y1) / 2;
  const rt::Picture shot = p.h.render();
  const std::uint32_t c = shot.data()[int(y) * shot.width + int(x)];
  const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, bl = c & 0xff;
  if (r > 180 && g < 80 && bl < 80) return "red";
  if (bl > 180 && r < 80 && g < 80) return "blue";
  return "other";
}

TEST(SeekPreview, ShowsTheMomentUnderThePointerAndItsTime) {
  Player p(movra::test::Fixture("red_blue_index.flv"), kSeconds);
  PlayUntilLoaded(p);
  p.Shown()->ns->pause(true);  // the video stays in the red half
  const Track t = TrackOf(p);
  const double W = 480;
  const struct {
    double fraction;
    const char* time;
    const char* colour;
  } cases[] = {{0, "00:00", "red"}, {0.24, "00:00", "red"}, {0.25, "00:01", "red"}, {0.5, "00:02", "red"},
               {0.8, "00:03", "blue"}, {1, "00:04", "blue"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    const double x = t.x0 + c.fraction * t.span;
    p.h.moveTo(x, t.y);
    EXPECT_TRUE(Settle(p, [&] {
      return PictureShown(p) && p.Text(u"bar_mc.preview_mc.tim") == c.time &&
             ColourAt(p, u"bar_mc.preview_mc.pic") == c.colour;
    }));
    EXPECT_EQ(ColourAt(p, u"video_mc"), "red");
    // Above the track, centred on the pointer as far as the stage allows.
    auto box = p.R(u"bar_mc.preview_mc").get()->worldMatrix();
    const double bw = p.R(u"bar_mc.preview_mc.bg").width();
    EXPECT_NEAR(box.tx, std::clamp(x - bw / 2, 2.0, W - 2 - bw), 1);
    EXPECT_LT(box.ty + p.R(u"bar_mc.preview_mc.bg").height(), t.y - 3);
    EXPECT_GT(box.ty, 0);
  }
}

TEST(SeekPreview, ShowsInFullScreen) {
  Player p(movra::test::Fixture("red_blue_index.flv"), kSeconds);
  PlayUntilLoaded(p);
  p.Shown()->ns->pause(true);
  p.layout()->getCanFull9();
  p.h.step(2);
  p.h.moveTo(640, 400);  // the bar shows while the pointer moves
  p.h.step();
  const Track t = TrackOf(p);
  p.h.moveTo(t.x0 + 0.8 * t.span, t.y);
  EXPECT_TRUE(Settle(p, [&] {
    return PictureShown(p) && ColourAt(p, u"bar_mc.preview_mc.pic") == std::string("blue");
  }));
  EXPECT_LT(p.R(u"bar_mc.preview_mc").get()->worldMatrix().ty + p.R(u"bar_mc.preview_mc.bg").height(), t.y);
}

// A download: the box names the time, without a picture (pictures come from
// local files only, and the rest of this file never arrives).
TEST(SeekPreview, OverWhatIsNotLoadedYetShowsTheTimeAlone) {
  const std::string bytes = movra::test::ReadFile(movra::test::Fixture("red_blue_index.flv"));
  movra::test::LoopbackHttpServer server([&](const std::string&) {
    movra::test::HttpAnswer a;
    a.body = bytes;
    a.cutAfter = bytes.size() / 2;  // the rest never comes
    return a;
  });
  Player p(server.url("/red_blue.flv"), kSeconds);
  ASSERT_TRUE(p.Start());
  ASSERT_GE(p.StepUntil([&] { return p.Shown() && p.Shown()->ns && p.Shown()->ns->bytesLoaded() > 0; }, 200), 0);
  const Track t = TrackOf(p);
  p.h.moveTo(t.x0 + 0.9 * t.span, t.y);
  EXPECT_TRUE(Settle(p, [&] { return BoxShown(p) && p.Text(u"bar_mc.preview_mc.tim") == "00:03"; }));
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p.h.step();
    EXPECT_FALSE(PictureShown(p));
  }
}

TEST(SeekPreview, HidesOffTheTrackOnAPressInTheMiniBarAndWithoutAFile) {
  Player p(movra::test::Fixture("red_blue_index.flv"), kSeconds);
  PlayUntilLoaded(p);
  const Track t = TrackOf(p);
  p.h.moveTo(t.x0 + t.span / 2, t.y);
  ASSERT_TRUE(Settle(p, [&] { return PictureShown(p); }));
  p.h.moveTo(t.x0 + t.span / 2, t.y - 30);  // over the video
  p.h.step();
  EXPECT_FALSE(BoxShown(p));
  p.h.moveTo(t.x0 + t.span / 2, t.y);
  ASSERT_TRUE(Settle(p, [&] { return BoxShown(p); }));
  p.h.press();  // the drag's own picture shows in the video
  p.h.step();
  EXPECT_FALSE(BoxShown(p));
  p.h.release();
  p.h.step(2);
  EXPECT_TRUE(Settle(p, [&] { return BoxShown(p); }));
  p.h.resize(150, 140);  // the mini bar
  p.h.step(2);
  const Track mini = TrackOf(p);
  p.h.moveTo(mini.x0 + mini.span / 2, mini.y);
  p.h.step(5);
  EXPECT_FALSE(BoxShown(p));

  Player idle;
  ASSERT_TRUE(idle.Start());
  const Track it = TrackOf(idle);
  idle.h.moveTo(it.x0 + 20, it.y);
  idle.h.step(10);
  EXPECT_FALSE(BoxShown(idle));
}

// Another time of the same key frame keeps the picture shown (the box is
// not drawn again for it); the time follows.
TEST(SeekPreview, AnotherTimeOfTheSameKeyFrameKeepsThePicture) {
  Player p(movra::test::Fixture("red_blue_index.flv"), kSeconds);
  PlayUntilLoaded(p);
  p.Shown()->ns->pause(true);
  const Track t = TrackOf(p);
  auto video = p.R(u"bar_mc.preview_mc.pic").clip()->video(u"video");
  ASSERT_TRUE(video);
  auto shown = [&] {
    auto preview = std::dynamic_pointer_cast<stream::SeekPreview>(video->source());
    return preview ? preview->currentPicture(0, 0) : nullptr;
  };
  // Key frames every 0.48 s: 2.0 s and 2.3 s share the one at 1.92 s.
  p.h.moveTo(t.x0 + 0.5 * t.span, t.y);
  ASSERT_TRUE(Settle(p, [&] { return PictureShown(p) && shown(); }));
  const rt::PicturePtr first = shown();
  auto preview = std::dynamic_pointer_cast<stream::SeekPreview>(video->source());
  const double before = preview->shownTime();
  p.h.moveTo(t.x0 + 0.575 * t.span, t.y);
  ASSERT_TRUE(Settle(p, [&] { return preview->shownTime() != before; }));
  EXPECT_NEAR(preview->shownTime(), 2.3, 0.05);
  EXPECT_EQ(shown(), first);
}

// The first picture wakes the runtime and shows between frames; a new one
// for a box that has a picture waits for the next frame, to be drawn with
// its other changes (no wake, no repaint of its own).
TEST(SeekPreview, OnlyTheFirstPictureShowsBetweenFrames) {
  Player p(movra::test::Fixture("red_blue_index.flv"), kSeconds);
  PlayUntilLoaded(p);
  p.Shown()->ns->pause(true);
  const Track t = TrackOf(p);
  std::atomic<int> wakes{0};
  p.h.runtime().setWake([&] { ++wakes; });
  auto preview = [&] {
    auto video = p.R(u"bar_mc.preview_mc.pic").clip()->video(u"video");
    return video ? std::dynamic_pointer_cast<stream::SeekPreview>(video->source()) : nullptr;
  };
  auto waitFor = [](auto done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  p.h.moveTo(t.x0 + 0.2 * t.span, t.y);
  p.h.step();  // the box asks for its first picture
  ASSERT_TRUE(preview());
  ASSERT_TRUE(waitFor([&] { return wakes > 0; }));
  p.h.runtime().tick();  // no frame is due
  EXPECT_TRUE(preview()->hasPicture());
  EXPECT_NEAR(preview()->shownTime(), 0.2 * kSeconds, 0.05);

  const int before = wakes;
  p.h.moveTo(t.x0 + 0.8 * t.span, t.y);
  p.h.step();
  ASSERT_TRUE(waitFor([&] { return preview()->answerWaiting(); }));
  p.h.runtime().tick();
  EXPECT_NEAR(preview()->shownTime(), 0.2 * kSeconds, 0.05);
  EXPECT_EQ(wakes, before);
  p.h.step();
  EXPECT_NEAR(preview()->shownTime(), 0.8 * kSeconds, 0.05);
  EXPECT_EQ(ColourAt(p, u"bar_mc.preview_mc.pic"), "blue");
  p.h.runtime().setWake(nullptr);
}

// The benchmarks' baseline: the same player with the preview switched off
// shows no box over the track.
TEST(SeekPreview, SwitchedOffForABaselineShowsNothing) {
  ::setenv("MOVRA_BENCH_NO_PREVIEW", "1", 1);
  struct Unset {
    ~Unset() { ::unsetenv("MOVRA_BENCH_NO_PREVIEW"); }
  } unset;
  Player p(movra::test::Fixture("red_blue_index.flv"), kSeconds);
  PlayUntilLoaded(p);
  const Track t = TrackOf(p);
  for (const double f : {0.2, 0.5, 0.8}) {
    p.h.moveTo(t.x0 + f * t.span, t.y);
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      p.h.step();
      EXPECT_FALSE(BoxShown(p));
    }
  }
}

}  // namespace
}  // namespace movra::movie::test
