// Drawing the display list through a renderer backend.
//
// RenderStage walks the stage bottom to top (lower depths first), skips
// invisible objects and subtrees, composes each object's matrix (movie
// pixels to display pixels, scale mode and alignment included) and colour
// transform (with _alpha folded into the alpha multiplier), and hands the
// backend one primitive at a time. Script thread only; the backend draws
// synchronously.
#pragma once

#include "platform/runtime/display.h"
#include "platform/runtime/geometry.h"
#include "platform/runtime/movie_data.h"

namespace movra::rt {

class Runtime;

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void beginFrame(int width, int height, Argb background) = 0;
  virtual void drawShape(const ShapeDef& shape, const Matrix& m, const ColorTransform& c) = 0;
  virtual void drawText(const TextField& field, const Matrix& m, const ColorTransform& c) = 0;
  // A picture stretched over (0, 0, w, h) in the object's space.
  virtual void drawPicture(const Picture& pic, double w, double h, bool smooth, const Matrix& m,
                           const ColorTransform& c) = 0;
  virtual void endFrame() = 0;
};

void RenderStage(Runtime& rt, Renderer& r);

}  // namespace movra::rt
