// QPainter backend of the runtime's renderer. Draws into any QPaintDevice
// the caller owns (a widget in its paintEvent, or an offscreen QImage).
// Anti-aliased shapes, linear and radial gradients, strokes, colour
// transforms (pictures through a table per channel, kept while the picture
// and transform stay), text with fallback fonts for Latin and Chinese
// (DejaVu Sans, WenQuanYi Micro Hei), smoothing for scaled pictures.
// GUI thread only (QPainter).
#pragma once

#include <string>

#include "platform/runtime/display.h"
#include "platform/runtime/render.h"

class QPainter;
class QRect;
class QRegion;

namespace movra::qtdraw {

class QtRenderer : public rt::Renderer {
 public:
  explicit QtRenderer(QPainter& painter) : p_(painter) {}
  void beginFrame(int width, int height, rt::Argb background) override;
  void drawShape(const rt::ShapeDef& shape, const rt::Matrix& m, const rt::ColorTransform& c) override;
  void drawText(const rt::TextField& field, const rt::Matrix& m, const rt::ColorTransform& c) override;
  void drawPicture(const rt::Picture& pic, double w, double h, bool smooth, const rt::Matrix& m,
                   const rt::ColorTransform& c) override;
  void endFrame() override {}
  // Pictures drawn so far by copying them (at their own size, on whole
  // pixels) and by scaling them.
  int copiedPictures() const { return copied_; }
  int scaledPictures() const { return scaled_; }
  // The rows of the picture drawn last (tells a new video picture from the
  // one already shown); null before any.
  const void* lastPicture() const { return last_; }

 private:
  QPainter& p_;
  int copied_ = 0, scaled_ = 0;
  const void* last_ = nullptr;
};

// Repaints `area` of a surface of size `whole` through r, which draws with
// painter (clipped to the area by its device): the whole stage, or what
// shows in each rectangle of the area (RenderStage with an area), drawn
// under a clip of that rectangle alone. Under a clip of several rectangles
// Qt takes every drawing, a copied picture too, through its slow path and
// its pool of threads (a 480 x 285 picture: 120 against 10 us).
void RenderArea(rt::Runtime& rt, rt::Renderer& r, QPainter& painter, const QRegion& area, const QRect& whole);

// Renders the runtime's stage at its display size into a picture.
rt::Picture RenderToPicture(rt::Runtime& rt);
// Writes a picture as PNG; false on failure.
bool SavePng(const rt::Picture& pic, const std::string& path);
rt::Picture LoadPng(const std::string& path);

}  // namespace movra::qtdraw
