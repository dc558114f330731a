#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/qtdraw/harness.h"
#include "platform/qtdraw/qt_renderer.h"
#include "platform/runtime/services.h"
#include "platform/text/utf.h"
#include "tests/support/test_support.h"

namespace movra::qtdraw {
namespace {

const std::string kDir = std::string(MOVRA_SOURCE_DIR) + "/tests/runtime/data/";

void TintOnEnter(Harness& h) {
  h.runtime().natives().frameScript(u"test_enter", [](rt::MovieClip& root) {
    root.stop();
    rt::Color tint(root.clip(u"tinted"));
    auto rec = rt::MakeObject();
    rec->set(u"ra", 50);
    rec->set(u"ga", 100);
    rec->set(u"ba", 100);
    rec->set(u"rb", 0);
    rec->set(u"gb", 64);
    rec->set(u"bb", -40);
    tint.setTransform(*rec);
  });
}

// The small test movie drawn at its design size must match the stored
// picture: shapes, gradients, Chinese and Latin text, a colour transform,
// alpha. MOVRA_UPDATE_GOLDEN=1 rewrites the stored picture.
TEST(Draw, GoldenPictureOfTheTestMovie) {
  Harness h;
  TintOnEnter(h);
  std::string error;
  ASSERT_TRUE(h.loadSource(test::ReadFile(kDir + "test_movie.mvs"), &error)) << error;
  h.resize(480, 360);
  h.step();
  rt::Picture pic = h.render();
  std::string golden = kDir + "test_movie.png";
  if (std::getenv("MOVRA_UPDATE_GOLDEN")) {
    ASSERT_TRUE(SavePng(pic, golden));
  }
  rt::Picture want = LoadPng(golden);
  ASSERT_GT(want.width, 0) << "missing " << golden;
  EXPECT_LT(Harness::Difference(pic, want, 24), 0.005);
  test::TempDir out;
  EXPECT_TRUE(h.renderPng(out.File("x.png")));
}

TEST(Draw, PixelsAtKnownPlaces) {
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource(R"(
movie background=#000000
symbol sq
  frame 1
    rect 0 0 10 10 fill=#FF0000
end
main
  frame 1
    place sq a x=10 y=10
    place sq b x=30 y=10 alpha=50
    place sq c x=50 y=10
end)", &error)) << error;
  h.runtime().stage().setScaleMode(u"noScale");
  h.runtime().stage().setAlign(u"TL");
  h.resize(100, 40);
  auto c = h.root()->clip(u"c");
  c->setXscale(200);
  rt::Color(c).setRGB(0x00FF00);
  auto px = [](const rt::Picture& p, int x, int y) { return p.pixels[static_cast<std::size_t>(y * p.width + x)]; };
  rt::Picture pic = h.render();
  EXPECT_EQ(px(pic, 15, 15), 0xFFFF0000u);
  EXPECT_EQ(px(pic, 5, 5), 0xFF000000u);
  EXPECT_NEAR(rt::Red(px(pic, 35, 15)), 128, 2);  // half alpha over black
  EXPECT_EQ(px(pic, 65, 15), 0xFF00FF00u);       // scaled to 20 wide, tinted
  h.root()->clip(u"a")->setVisible(false);
  EXPECT_EQ(px(h.render(), 15, 15), 0xFF000000u);
  // showAll scales the design stage to the window.
  h.runtime().stage().setScaleMode(u"showAll");
  h.resize(960, 720);
  rt::Picture big = h.render();
  EXPECT_NEAR(rt::Red(px(big, 65, 35)), 128, 2);  // b at twice the size
  EXPECT_EQ(px(big, 105, 35), 0xFF00FF00u);
  EXPECT_EQ(px(big, 25, 25), 0xFF000000u);
}

TEST(Draw, HigherDepthsDrawOnTopAndSwapDepthsChangesIt) {
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource(R"(
symbol red
  frame 1
    rect 0 0 20 20 fill=#FF0000
end
symbol blue
  frame 1
    rect 0 0 20 20 fill=#0000FF
end
main
  frame 1
    place red low depth=1
    place blue high depth=2
end)", &error)) << error;
  h.runtime().stage().setScaleMode(u"noScale");
  h.runtime().stage().setAlign(u"TL");
  h.resize(40, 40);
  EXPECT_EQ(h.render().pixels[10 * 40 + 10], 0xFF0000FFu);
  h.root()->clip(u"low")->swapDepths(*h.root()->clip(u"high"));
  EXPECT_EQ(h.render().pixels[10 * 40 + 10], 0xFFFF0000u);
  h.root()->clip(u"high")->duplicateMovieClip(u"copy", h.root()->getNextHighestDepth());
  EXPECT_EQ(h.render().pixels[10 * 40 + 10], 0xFF0000FFu);
}

TEST(Draw, LoadedPicturesAreDecodedAndSmoothed) {
  test::TempDir dir;
  rt::Picture src;
  src.width = 2;
  src.height = 2;
  src.pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  ASSERT_TRUE(SavePng(src, dir.File("p.png")));
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource("main\n  frame 1\nend\n", &error)) << error;
  h.runtime().stage().setScaleMode(u"noScale");
  h.runtime().stage().setAlign(u"TL");
  h.resize(40, 40);
  auto holder = h.root()->createEmptyMovieClip(u"imgmc", 1);
  auto loader = std::make_shared<rt::MovieClipLoader>(&h.runtime());
  ASSERT_TRUE(loader->loadClip(text::ToUtf16(dir.File("p.png")), holder));
  h.step();
  ASSERT_TRUE(holder->picture());
  holder->setWidth(40);
  holder->setHeight(40);
  rt::Picture pic = h.render();
  EXPECT_EQ(pic.pixels[5 * 40 + 5], 0xFFFF0000u);
  EXPECT_EQ(pic.pixels[35 * 40 + 35], 0xFFFFFFFFu);
}


// A source that converts to whatever size it is asked for, as a stream does:
// a one-pixel checkerboard whose rows sit in a padded buffer it owns.
class CheckerSource : public rt::VideoSource {
 public:
  rt::PicturePtr currentPicture(int w, int h) override {
    auto rows = std::make_shared<std::vector<rt::Argb>>(static_cast<std::size_t>((w + 3) * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) (*rows)[static_cast<std::size_t>(y * (w + 3) + x)] = Cell(x, y);
    auto pic = std::make_shared<rt::Picture>();
    pic->width = w;
    pic->height = h;
    pic->opaque = true;
    pic->external = rows->data();
    pic->stride = (w + 3) * 4;
    pic->owner = rows;
    asked = {w, h};
    return pic;
  }
  static rt::Argb Cell(int x, int y) { return (x + y) % 2 ? 0xFF2040C0u : 0xFFE0A010u; }
  std::pair<int, int> asked;
};

struct Drawn {
  QImage image;
  int copied = 0, scaled = 0;
};

Drawn DrawStage(rt::Runtime& rt) {
  Drawn d;
  d.image = QImage(rt.stage().displayWidth(), rt.stage().displayHeight(), QImage::Format_ARGB32);
  QPainter painter(&d.image);
  QtRenderer r(painter);
  rt::RenderStage(rt, r);
  d.copied = r.copiedPictures();
  d.scaled = r.scaledPictures();
  return d;
}

// A video picture converted to the covered size is drawn at that whole size
// on whole pixels: copied, every pixel exact (a scale of 0.999 would blend
// the checkerboard into grey), through a colour transform too.
TEST(Draw, VideoPicturesAtTheCoveredSizeAreCopiedExactly) {
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource("main\n  frame 1\n    video v 10.3 5.6 101.4 50.3\nend\n", &error)) << error;
  h.runtime().stage().setScaleMode(u"noScale");
  h.runtime().stage().setAlign(u"TL");
  h.resize(200, 100);
  auto source = std::make_shared<CheckerSource>();
  auto video = h.root()->video(u"v");
  ASSERT_TRUE(video);
  video->attachVideo(source);
  video->setSmoothing(true);
  auto expectExact = [&](const Drawn& d, const rt::ColorTransform& c) {
    EXPECT_EQ(d.copied, 1);
    EXPECT_EQ(d.scaled, 0);
    int wrong = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 101; ++x)
        wrong += d.image.pixel(10 + x, 6 + y) != (c.apply(CheckerSource::Cell(x, y)) | 0xFF000000u);
    EXPECT_EQ(wrong, 0);
  };
  expectExact(DrawStage(h.runtime()), rt::ColorTransform());
  EXPECT_EQ(source->asked, std::make_pair(101, 50));

  rt::ColorTransform tint;
  tint.rm = 0.5;
  tint.ga = 40;
  tint.bm = 1.5;
  tint.ba = -20;
  video->colorTransform() = tint;
  expectExact(DrawStage(h.runtime()), tint);
  expectExact(DrawStage(h.runtime()), tint);  // the kept transformed picture

  // Turned, the picture is scaled as before.
  video->setRotation(10);
  Drawn turned = DrawStage(h.runtime());
  EXPECT_EQ(turned.copied, 0);
  EXPECT_EQ(turned.scaled, 1);
}

// A stream's next picture: a new colour ramp on each one.
class RampSource : public rt::VideoSource {
 public:
  rt::PicturePtr currentPicture(int w, int h) override {
    if (pic_ && pic_->width == w && pic_->height == h && shown_ == number) return pic_;
    auto pic = std::make_shared<rt::Picture>();
    pic->width = w;
    pic->height = h;
    pic->opaque = true;
    pic->pixels.resize(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pic->pixels[static_cast<std::size_t>(y * w + x)] =
            0xFF000000u | static_cast<rt::Argb>((x * 255 / w) << 16 | (y * 255 / h) << 8 | (number * 60 % 256));
    shown_ = number;
    pic_ = pic;
    return pic_;
  }
  int number = 0;

 private:
  rt::PicturePtr pic_;
  int shown_ = -1;
};

// The movie stopped and drawn at its own size from the top left, its video
// `v` showing a ramp.
std::shared_ptr<RampSource> StillWithRamp(Harness& h, int width, int height) {
  h.runtime().stage().setScaleMode(u"noScale");
  h.runtime().stage().setAlign(u"TL");
  h.resize(width, height);
  h.root()->stop();
  auto source = std::make_shared<RampSource>();
  h.root()->video(u"v")->attachVideo(source);
  return source;
}

// A new picture under the pause badge repaints the video's rectangle and
// nothing else, and that repaint draws the badge over the new picture (the
// stored picture; MOVRA_UPDATE_GOLDEN=1 rewrites it), exactly as a whole
// repaint would.
TEST(Draw, ANewPictureRepaintsItsRectangleWithTheBadgeAboveIt) {
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource(R"(movie background=#203040
symbol badge
  frame 1
    ellipse -32 -32 64 64 fill=#000000@45
    ellipse -30 -30 60 60 fill=radial(0,-10,40,#3A4048@70:0,#101215@75:1) stroke=2,#FFFFFF@80
    rect -11 -14 8 28 radius=2 fill=#FFFFFF
    rect 3 -14 8 28 radius=2 fill=#FFFFFF
end
main
  frame 1
    rect 30 20 40 40 fill=#FF0000
    video v 20 10 160 120
    place badge pause_mc x=100 y=70
    rect 10 140 180 6 fill=#FFFFFF
end)", &error)) << error;
  auto source = StillWithRamp(h, 200, 150);
  rt::StageDamage damage;
  damage.update(h.runtime());
  QImage window(200, 150, QImage::Format_ARGB32);
  {
    QPainter painter(&window);
    QtRenderer r(painter);
    rt::RenderStage(h.runtime(), r);
  }
  source->number = 1;
  const rt::Rect d = damage.update(h.runtime());
  ASSERT_TRUE(d.valid);
  EXPECT_EQ(QRect(static_cast<int>(d.x0), static_cast<int>(d.y0), static_cast<int>(d.width()),
                  static_cast<int>(d.height())),
            QRect(20, 10, 160, 120));  // the video's pixels
  const QRect area(static_cast<int>(d.x0), static_cast<int>(d.y0), static_cast<int>(d.width()),
                   static_cast<int>(d.height()));
  {
    QPainter painter(&window);
    painter.setClipRect(area);
    QtRenderer r(painter);
    RenderArea(h.runtime(), r, painter, area, QRect(0, 0, 200, 150));
  }
  // Nothing under the picture is drawn again, nor anything beside it.
  struct Count : rt::Renderer {
    int shapes = 0, pictures = 0;
    void beginFrame(int, int, rt::Argb) override {}
    void endFrame() override {}
    void drawShape(const rt::ShapeDef&, const rt::Matrix&, const rt::ColorTransform&) override { ++shapes; }
    void drawText(const rt::TextField&, const rt::Matrix&, const rt::ColorTransform&) override {}
    void drawPicture(const rt::Picture&, double, double, bool, const rt::Matrix&, const rt::ColorTransform&) override {
      ++pictures;
    }
  } count;
  rt::RenderStage(h.runtime(), count, d);
  EXPECT_EQ(count.pictures, 1);
  EXPECT_EQ(count.shapes, 4);  // the badge's
  rt::Picture partial;
  partial.width = 200;
  partial.height = 150;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) partial.pixels.push_back(window.pixel(x, y));
  const std::string golden = kDir + "partial_repaint.png";
  if (std::getenv("MOVRA_UPDATE_GOLDEN")) {
    ASSERT_TRUE(SavePng(partial, golden));
  }
  rt::Picture want = LoadPng(golden);
  ASSERT_GT(want.width, 0) << "missing " << golden;
  EXPECT_LT(Harness::Difference(partial, want, 8), 0.001);
  EXPECT_EQ(Harness::Difference(partial, h.render(), 0), 0);
}

// Run time so far of Qt's pool of drawing threads, in nanoseconds.
uint64_t PoolRunTime() {
  uint64_t ns = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "Thread (pooled)") continue;
    std::ifstream stat(task.path() / "schedstat");
    uint64_t run = 0;
    stat >> run;
    ns += run;
  }
  return ns;
}

// Qt hands a drawing of more than some 96 runs of pixels to its pool of
// threads, whose hand-offs cost far more than such a drawing. A tall
// translucent panel over a video, and a repaint of a region of several
// rectangles (a new picture under the panel, a clip moved beside it, a
// turned text drawn in one before the other), are drawn on this thread
// alone, with the pixels of a whole drawing.
TEST(Draw, RepaintsOfPanelsAndRegionsStayOnThisThread) {
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource(R"(movie background=#203040
symbol knob
  frame 1
    rect 0 0 12 12 fill=#FFFFFF
end
symbol note
  frame 1
    text label 0 0 80 20 text="turned"
end
main
  frame 1
    video v 0 0 300 200
    rect 20.5 30.25 164 112.5 fill=#0E1013@92
    place note n x=150 y=120 rotation=10
    place knob k x=250 y=220
end)", &error)) << error;
  auto source = StillWithRamp(h, 300, 240);
  rt::StageDamage damage;
  damage.update(h.runtime());
  const uint64_t before = PoolRunTime();
  rt::Picture whole = h.render();
  QImage window(300, 240, QImage::Format_RGB32);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 300; ++x) window.setPixel(x, y, whole.pixels[static_cast<std::size_t>(y * 300 + x)]);

  source->number = 1;
  h.root()->clip(u"k")->setX(260);
  damage.update(h.runtime());
  QRegion region;
  for (const rt::Rect& d : damage.parts())
    region += QRect(static_cast<int>(d.x0), static_cast<int>(d.y0), static_cast<int>(d.width()),
                    static_cast<int>(d.height()));
  ASSERT_GE(region.rectCount(), 2);
  window.paintEngine()->setSystemClip(region);  // as a widget's paint event has it
  {
    QPainter painter(&window);
    QtRenderer r(painter);
    RenderArea(h.runtime(), r, painter, region, QRect(0, 0, 300, 240));
  }
  EXPECT_EQ(PoolRunTime(), before);
  rt::Picture repainted;
  repainted.width = 300;
  repainted.height = 240;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 300; ++x) repainted.pixels.push_back(window.pixel(x, y));
  EXPECT_EQ(Harness::Difference(repainted, h.render(), 0), 0);
  EXPECT_EQ(PoolRunTime(), before);
}

// Repaints the damage's parts of window as a widget's paint event would (its
// device clipped to them), and returns what window then shows.
rt::Picture Repaint(Harness& h, const rt::StageDamage& damage, QImage& window) {
  QRegion region;
  for (const rt::Rect& d : damage.parts())
    region += QRect(static_cast<int>(d.x0), static_cast<int>(d.y0), static_cast<int>(d.width()),
                    static_cast<int>(d.height()));
  window.paintEngine()->setSystemClip(region);
  {
    QPainter painter(&window);
    QtRenderer r(painter);
    RenderArea(h.runtime(), r, painter, region, window.rect());
  }
  window.paintEngine()->setSystemClip(QRegion());
  rt::Picture shown;
  shown.width = window.width();
  shown.height = window.height();
  for (int y = 0; y < window.height(); ++y)
    for (int x = 0; x < window.width(); ++x) shown.pixels.push_back(window.pixel(x, y));
  return shown;
}

// A new picture under an opaque picture drawn above it (the seek bar
// preview's picture over the video) repaints the video's rectangle less
// what the picture above hides; when that picture moves, what it uncovers
// is repainted with the new picture. Either way the window then shows what
// a whole drawing shows.
TEST(Draw, WhatAnOpaquePictureAboveHidesIsNotRepainted) {
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource(R"(movie background=#203040
main
  frame 1
    video v 20 10 160 120
    rect 70 20 30 80 fill=#FFFFFF@50
    video top 60 40 64 36
end)", &error)) << error;
  auto source = StillWithRamp(h, 200, 150);
  auto still = std::make_shared<RampSource>();
  still->number = 3;
  h.root()->video(u"top")->attachVideo(still);
  rt::StageDamage damage;
  damage.update(h.runtime());
  QImage window(200, 150, QImage::Format_RGB32);
  window.fill(Qt::black);
  Repaint(h, damage, window);
  const rt::Rect hidden = rt::Rect::Of(60, 40, 64, 36);

  source->number = 1;
  damage.update(h.runtime());
  double area = 0;
  for (const rt::Rect& d : damage.parts()) {
    EXPECT_FALSE(d.x0 < hidden.x1 && hidden.x0 < d.x1 && d.y0 < hidden.y1 && hidden.y0 < d.y1)
        << d.x0 << "," << d.y0 << " " << d.width() << "x" << d.height();
    area += d.width() * d.height();
  }
  EXPECT_EQ(area, 160 * 120 - 64 * 36);  // the rest of the video, once
  EXPECT_EQ(Harness::Difference(Repaint(h, damage, window), h.render(), 0), 0);

  // Moved, the picture above no longer hides its old place.
  source->number = 2;
  h.root()->video(u"top")->setX(90);
  damage.update(h.runtime());
  EXPECT_EQ(Harness::Difference(Repaint(h, damage, window), h.render(), 0), 0);
  // Gone, it hides nothing.
  source->number = 3;
  h.root()->video(u"top")->setVisible(false);
  damage.update(h.runtime());
  EXPECT_EQ(Harness::Difference(Repaint(h, damage, window), h.render(), 0), 0);
}

// A repaint does not draw what lies under an opaque picture where that
// picture stands, moved or not, when it hides enough (a large picture over a
// video), and the window then shows what a whole drawing shows: the box moved
// over the video, to a place between whole pixels, half off it and all off
// it over the background, a translucent panel under its picture and a
// translucent mark above it, the box moved as a new video picture comes, the
// box small (drawn over, not cut), faded, hidden.
TEST(Draw, NothingIsDrawnUnderAnOpaquePictureWhereItStands) {
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource(R"(movie background=#203040
symbol box
  frame 1
    rect 0 0 244 157 fill=#0E1013@92
    video pic 2 2 240 135
    text tim 2 137 80 20 text="01:02"
end
main
  frame 1
    rect 0 0 300 200 fill=#000000
    video v 0 0 300 200
    rect 10 180 280 8 fill=#FFFFFF
    place box b x=20 y=20
    rect 100 60 60 30 fill=#FFFFFF@50
end)", &error)) << error;
  auto source = StillWithRamp(h, 300, 380);
  auto still = std::make_shared<RampSource>();
  still->number = 3;
  auto box = h.root()->clip(u"b");
  box->video(u"pic")->attachVideo(still);
  rt::StageDamage damage;
  damage.update(h.runtime());
  QImage window(300, 380, QImage::Format_RGB32);
  window.fill(Qt::black);
  Repaint(h, damage, window);
  // A whole drawing into a window of the same format (a faded picture blends
  // with other roundings into a picture with alpha).
  auto whole = [&] {
    QImage all(300, 380, QImage::Format_RGB32);
    {
      QPainter painter(&all);
      QtRenderer r(painter);
      rt::RenderStage(h.runtime(), r);
    }
    rt::Picture shown;
    shown.width = 300;
    shown.height = 380;
    for (int y = 0; y < 380; ++y)
      for (int x = 0; x < 300; ++x) shown.pixels.push_back(all.pixel(x, y));
    return shown;
  };

  // The clips a repaint of the damage draws the video in.
  struct Clips : rt::Renderer {
    rt::Rect clip;
    std::vector<rt::Rect> video;
    void beginFrame(int, int, rt::Argb) override {}
    void endFrame() override {}
    void drawShape(const rt::ShapeDef&, const rt::Matrix&, const rt::ColorTransform&) override {}
    void drawText(const rt::TextField&, const rt::Matrix&, const rt::ColorTransform&) override {}
    void drawPicture(const rt::Picture& pic, double, double, bool, const rt::Matrix&,
                     const rt::ColorTransform&) override {
      if (pic.width == 300) video.push_back(clip);
    }
  };
  auto Common = [](const rt::Rect& a, const rt::Rect& b) {
    rt::Rect r;
    r.x0 = std::max(a.x0, b.x0);
    r.y0 = std::max(a.y0, b.y0);
    r.x1 = std::max(r.x0, std::min(a.x1, b.x1));
    r.y1 = std::max(r.y0, std::min(a.y1, b.y1));
    r.valid = true;
    return r;
  };
  auto overlap = [&](const std::vector<rt::Rect>& drawn, const rt::Rect& r) {
    double px = 0;
    for (const rt::Rect& c : drawn) px += Common(c, r).width() * Common(c, r).height();
    return px;
  };
  struct Step {
    const char* what;
    double x, y;
    bool newPicture;
    bool hide;
    double alpha = 100;
    double scale = 100;
  };
  const Step steps[] = {
      {"moved over the video", 40, 30, false, false},
      {"moved between whole pixels", 31.5, 20.25, false, false},
      {"moved as a new picture comes", 50, 25, true, false},
      {"half off the video", 30, 130, false, false},
      {"off the video", 40, 210, true, false},
      {"back over the video", 30, 30, false, false},
      {"small", 40, 40, false, false, 100, 50},
      {"faded", 40, 30, false, false, 60},
      {"hidden", 30, 30, true, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    box->setX(s.x);
    box->setY(s.y);
    box->setXscale(s.scale);
    box->setYscale(s.scale);
    if (s.newPicture) ++source->number;
    box->setAlpha(s.alpha);
    if (s.hide) box->setVisible(false);
    damage.update(h.runtime());
    ASSERT_FALSE(damage.parts().empty());
    Clips clips;
    rt::RenderStage(h.runtime(), clips, damage.parts(), [&](const rt::Rect& c) { clips.clip = c; });
    if (!s.hide) {
      // The box's picture on whole pixels, as a video picture is drawn.
      const double k = s.scale / 100;
      const rt::Rect pic = rt::Rect::Of(std::round(s.x + 2 * k), std::round(s.y + 2 * k), std::round(240 * k),
                                        std::round(135 * k));
      // Faded, the picture hides nothing: the video shows through it; small,
      // it hides too little to be worth the cut.
      const rt::Rect under = Common(pic, rt::Rect::Of(0, 0, 300, 200));
      const bool cut = s.alpha == 100 && s.scale == 100;
      EXPECT_EQ(overlap(clips.video, under), cut ? 0 : under.width() * under.height());
    }
    EXPECT_EQ(Harness::Difference(Repaint(h, damage, window), whole(), 0), 0);
  }
}

// What a change repaints: nothing when nothing changed, the old and new
// places of a moved clip, a text's box (new words, a new colour, a bound
// variable's new value), a new picture's box, a recoloured or faded clip;
// everything after a resize.
TEST(Draw, DamageIsWhatTheDrawingChanged) {
  Harness h;
  std::string error;
  ASSERT_TRUE(h.loadSource(R"(
symbol box
  frame 1
    rect 0 0 20 20 fill=#FF0000
end
main
  frame 1
    place box mover x=10 y=10
    place box still x=150 y=10
    text label 10 60 100 20 text="one"
    text caption 10 82 100 16 var=words
    video v 120 50 60 40
    place box last x=70 y=35
end)", &error)) << error;
  h.runtime().stage().setScaleMode(u"noScale");
  h.runtime().stage().setAlign(u"TL");
  h.resize(200, 100);
  h.root()->stop();
  rt::StageDamage damage;
  auto box = [](const rt::Rect& r) {
    return r.valid ? std::to_string(static_cast<int>(r.x0)) + "," + std::to_string(static_cast<int>(r.y0)) + " " +
                         std::to_string(static_cast<int>(r.width())) + "x" + std::to_string(static_cast<int>(r.height()))
                   : std::string("none");
  };
  auto source = std::make_shared<CheckerSource>();
  auto covers = [](const rt::Rect& r, double x0, double y0, double x1, double y1) {
    return r.valid && r.x0 <= x0 && r.y0 <= y0 && r.x1 >= x1 && r.y1 >= y1;
  };
  EXPECT_EQ(box(damage.update(h.runtime())), "0,0 200x100");
  h.step(3);
  EXPECT_EQ(box(damage.update(h.runtime())), "none");

  h.root()->clip(u"mover")->setX(40);
  rt::Rect moved = damage.update(h.runtime());
  EXPECT_TRUE(covers(moved, 10, 10, 60, 30)) << box(moved);
  EXPECT_LT(moved.x1, 150) << box(moved);  // the clip that stayed is not repainted
  // The first and the last clip moved: what lies between them in the
  // drawing's order and stayed is not repainted.
  h.root()->clip(u"mover")->setX(20);
  h.root()->clip(u"last")->setX(80);
  rt::Rect ends = damage.update(h.runtime());
  EXPECT_TRUE(covers(ends, 20, 10, 60, 30) && covers(ends, 70, 35, 100, 55)) << box(ends);
  EXPECT_LT(ends.x1, 120) << box(ends);
  // ... and the two places apart are repainted apart.
  ASSERT_EQ(damage.parts().size(), 2u);
  EXPECT_TRUE(covers(damage.parts()[0], 20, 10, 60, 30)) << box(damage.parts()[0]);
  EXPECT_LT(damage.parts()[0].x1, 70) << box(damage.parts()[0]);
  EXPECT_TRUE(covers(damage.parts()[1], 70, 35, 100, 55)) << box(damage.parts()[1]);
  EXPECT_GT(damage.parts()[1].x0, 60) << box(damage.parts()[1]);
  h.root()->clip(u"mover")->setX(40);
  damage.update(h.runtime());

  h.root()->textField(u"label")->setText(u"two");
  rt::Rect text = damage.update(h.runtime());
  EXPECT_TRUE(covers(text, 10, 60, 110, 80)) << box(text);
  EXPECT_LT(text.x1, 120) << box(text);
  h.root()->textField(u"label")->set(u"textColor", rt::Value(0x00FF00));  // the same text, recoloured
  rt::Rect recoloured = damage.update(h.runtime());
  EXPECT_TRUE(covers(recoloured, 10, 60, 110, 80)) << box(recoloured);

  h.root()->video(u"v")->attachVideo(source);  // a new picture on every look
  rt::Rect picture = damage.update(h.runtime());
  EXPECT_TRUE(covers(picture, 120, 50, 180, 90)) << box(picture);
  EXPECT_GT(picture.x0, 100) << box(picture);
  h.root()->video(u"v")->attachVideo(nullptr);  // the last picture stays
  damage.update(h.runtime());
  EXPECT_EQ(box(damage.update(h.runtime())), "none");

  h.root()->clip(u"still")->colorTransform().gm = 0.5;
  rt::Rect tint = damage.update(h.runtime());
  EXPECT_TRUE(covers(tint, 150, 10, 170, 30)) << box(tint);
  EXPECT_GT(tint.x0, 120) << box(tint);

  // Changes that move nothing, each seen by a look that finds the rest quiet.
  EXPECT_EQ(box(damage.update(h.runtime())), "none");
  h.root()->clip(u"mover")->setAlpha(50);
  rt::Rect faded = damage.update(h.runtime());
  EXPECT_TRUE(covers(faded, 40, 10, 60, 30)) << box(faded);
  EXPECT_EQ(box(damage.update(h.runtime())), "none");
  h.root()->set(u"words", rt::Value(u"from a variable"));  // the bound field's text
  rt::Rect bound = damage.update(h.runtime());
  EXPECT_TRUE(covers(bound, 10, 82, 110, 98)) << box(bound);
  EXPECT_GT(bound.y0, 70) << box(bound);
  EXPECT_EQ(box(damage.update(h.runtime())), "none");

  EXPECT_TRUE(damage.parts().empty());

  h.resize(240, 100);
  EXPECT_EQ(box(damage.update(h.runtime())), "0,0 240x100");
  ASSERT_EQ(damage.parts().size(), 1u);
  EXPECT_EQ(box(damage.parts()[0]), "0,0 240x100");
}

}  // namespace
}  // namespace movra::qtdraw
