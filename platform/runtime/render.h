// Drawing the display list through a renderer backend.
//
// RenderStage walks the stage bottom to top (lower depths first), skips
// invisible objects and subtrees, composes each object's matrix (movie
// pixels to display pixels, scale mode and alignment included) and colour
// transform (with _alpha folded into the alpha multiplier), and hands the
// backend one primitive at a time. Script thread only; the backend draws
// synchronously.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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
  // A shape on the stage: its definition, unless the renderer wants more of it.
  virtual void drawShapeObject(const Shape& shape, const Matrix& m, const ColorTransform& c) {
    drawShape(shape.def(), m, c);
  }
  virtual void drawText(const TextField& field, const Matrix& m, const ColorTransform& c) = 0;
  // A picture stretched over (0, 0, w, h) in the object's space.
  virtual void drawPicture(const Picture& pic, double w, double h, bool smooth, const Matrix& m,
                           const ColorTransform& c) = 0;
  // The picture a video handed out for a size (null: none), before it is drawn.
  virtual void noteVideo(Video&, int /*w*/, int /*h*/, const Picture*) {}
  virtual void endFrame() = 0;
};

void RenderStage(Runtime& rt, Renderer& r);
// A repaint of `area` (display pixels; the backend clips to it): only the
// primitives whose pixels meet it, and nothing under the topmost opaque
// picture that covers all of it (a video picture repainted with what is drawn
// above it: a badge, a notice, the controls over it).
void RenderStage(Runtime& rt, Renderer& r, const Rect& area);
// The same for several areas apart (whole pixels), in one walk: enter(clip)
// is called before what is drawn in clip (the backend clips to it), and
// before the background of each. The clips are the areas, some cut in
// pieces so that nothing is drawn under an opaque picture that hides part
// of one.
void RenderStage(Runtime& rt, Renderer& r, const std::vector<Rect>& areas,
                 const std::function<void(const Rect&)>& enter);

// What changed on the stage since the last look, found by comparing the
// primitives RenderStage hands a renderer (shape, matrix, colour transform,
// text runs, picture) with those of the last call, so every change that can
// show counts, whatever made it: a moved clip, a new look, a changed text, a
// new picture. Script thread; cheap next to drawing (no pixels are touched).
class StageDamage {
 public:
  // The display pixels whose drawing differs from the last call: the whole
  // stage on the first call and when its size or background changed; empty
  // when nothing changed. What an opaque picture drawn above a change hides,
  // the same picture in the same place in both drawings, is left out. While the runtime's paint epoch and the stage
  // stand still, only the texts and videos of the last call are looked at
  // again (a paused movie still runs its frames).
  Rect update(Runtime& rt);
  // What the last update reported, as at most kParts rectangles apart
  // (whole pixels, inside the stage): a change at one end of the stage and
  // one at the other repaint two small areas, not all between them.
  static constexpr std::size_t kParts = 4;
  const std::vector<Rect>& parts() const { return parts_; }
  // The next update reports the whole stage.
  void invalidate() { width_ = -1; }

  // Texts and videos as the last walk met them (what a quiet call checks).
  struct SeenText {
    const TextField* field;  // in the tree while the epoch stands still
    uint64_t hash;
  };
  struct SeenVideo {
    Video* video;
    int w, h;
    const Picture* picture;
    const void* data;
  };
  static uint64_t TextHash(const TextField& field);

 private:
  bool quiet(Runtime& rt) const;
  void addUncovered(const Rect& r, std::size_t i);
  void addPart(Rect r);
  // The last call's primitives (hash and bounds, in drawing order), and room
  // for this call's.
  std::vector<uint64_t> lastKeys_, keys_;
  std::vector<Rect> lastBounds_, bounds_;
  std::vector<Rect> lastOpaque_, opaque_;  // what opaque pictures hide (invalid: nothing)
  std::vector<Rect> parts_;
  std::vector<SeenText> texts_;
  std::vector<SeenVideo> videos_;
  int width_ = -1, height_ = -1;
  Argb background_ = 0;
  uint64_t epoch_ = 0;
  Matrix stageMatrix_;
};

}  // namespace movra::rt
