#include "platform/runtime/render.h"

#include <cmath>

#include "platform/runtime/runtime.h"

namespace movra::rt {

namespace {

ColorTransform Local(const DisplayObject& o) {
  ColorTransform t = o.colorTransform();
  t.am *= o.alpha() / 100;
  return t;
}

void Draw(DisplayObject& o, const Matrix& parentM, const ColorTransform& parentC, Renderer& r) {
  if (!o.visible()) return;
  Matrix m = parentM * o.matrix();
  ColorTransform c = parentC * Local(o);
  if (c.am <= 0 && c.aa <= 0) return;  // fully transparent subtree
  switch (o.type()) {
    case DisplayObject::Type::kShape:
      r.drawShape(static_cast<Shape&>(o).def(), m, c);
      break;
    case DisplayObject::Type::kText:
      r.drawText(static_cast<TextField&>(o), m, c);
      break;
    case DisplayObject::Type::kVideo: {
      auto& v = static_cast<Video&>(o);
      Matrix at = m * Matrix::Translate(v.box().x, v.box().y);
      Rect covered = at.apply(Rect::Of(0, 0, v.box().w, v.box().h));
      int w = static_cast<int>(std::lround(covered.width()));
      int h = static_cast<int>(std::lround(covered.height()));
      auto pic = v.picture(w, h);
      if (!pic) break;
      // A picture converted to the covered size is drawn at that whole size
      // on whole pixels, so the backend copies it instead of scaling it by a
      // hair (431.3 pixels covered by a 431-pixel picture).
      if (pic->width == w && pic->height == h && at.b == 0 && at.c == 0 && at.a > 0 && at.d > 0) {
        Matrix whole = Matrix::Translate(std::round(covered.x0), std::round(covered.y0));
        r.drawPicture(*pic, w, h, v.smoothing(), whole, c);
      } else {
        r.drawPicture(*pic, v.box().w, v.box().h, v.smoothing(), at, c);
      }
      break;
    }
    case DisplayObject::Type::kClip: {
      auto& clip = static_cast<MovieClip&>(o);
      if (auto& pic = clip.picture()) r.drawPicture(*pic, pic->width, pic->height, true, m, c);
      auto children = clip.children();  // a copy: drawing never runs scripts, but stay safe
      for (auto& [d, child] : children) Draw(*child, m, c, r);
      break;
    }
  }
}

}  // namespace

void RenderStage(Runtime& rt, Renderer& r) {
  Argb bg = rt.movie() ? rt.movie()->background : 0xFFFFFFFF;
  r.beginFrame(rt.stage().displayWidth(), rt.stage().displayHeight(), bg);
  if (auto root = rt.root()) Draw(*root, rt.stage().matrix(), ColorTransform(), r);
  r.endFrame();
}

}  // namespace movra::rt
