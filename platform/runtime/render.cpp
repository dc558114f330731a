#include "platform/runtime/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
      r.drawShapeObject(static_cast<Shape&>(o), m, c);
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
      // The brightness is added where the stream converts its pictures;
      // what a picture has already is taken out of the transform here.
      auto pic = v.picture(w, h, c.offsetOnly().value_or(PixelOffset{}));
      r.noteVideo(v, w, h, pic.get());
      if (!pic) break;
      const ColorTransform left = c.after(pic->added);
      // A picture converted to the covered size is drawn at that whole size
      // on whole pixels, so the backend copies it instead of scaling it by a
      // hair (431.3 pixels covered by a 431-pixel picture).
      if (pic->width == w && pic->height == h && at.b == 0 && at.c == 0 && at.a > 0 && at.d > 0) {
        Matrix whole = Matrix::Translate(std::round(covered.x0), std::round(covered.y0));
        r.drawPicture(*pic, w, h, v.smoothing(), whole, left);
      } else {
        r.drawPicture(*pic, v.box().w, v.box().h, v.smoothing(), at, left);
      }
      break;
    }
    case DisplayObject::Type::kClip: {
      auto& clip = static_cast<MovieClip&>(o);
      if (auto& pic = clip.picture()) r.drawPicture(*pic, pic->width, pic->height, true, m, c);
      // Drawing runs no script, so the children cannot change meanwhile.
      for (auto& [d, child] : clip.children()) Draw(*child, m, c, r);
      break;
    }
  }
}

// Each primitive's display pixels, as far as anti-aliasing reaches (a pixel
// beyond the exact bounds, half a stroke more for strokes).
Rect Grown(Rect b, double grow) {
  if (b.valid) {
    grow = grow / 2 + 2;
    b.x0 -= grow;
    b.y0 -= grow;
    b.x1 += grow;
    b.y1 += grow;
  }
  return b;
}
Rect ShapeArea(const ShapeDef& s, const Rect& own, const Matrix& m) {
  return Grown(m.apply(own), s.strokeWidth * std::max(std::fabs(m.a) + std::fabs(m.c), std::fabs(m.b) + std::fabs(m.d)));
}
Rect TextArea(const TextField& field, const Matrix& m) {
  const TextDef& f = field.format();
  return Grown(m.apply(Rect::Of(f.x, f.y, f.w, f.h)), 0);
}
// A picture upright on whole pixels (a video picture at its converted size)
// draws no pixel beyond them.
Rect PictureArea(double w, double h, const Matrix& m) {
  const Rect exact = m.apply(Rect::Of(0, 0, w, h));
  const bool whole = exact.valid && m.b == 0 && m.c == 0 && exact.x0 == std::round(exact.x0) &&
                     exact.y0 == std::round(exact.y0) && exact.x1 == std::round(exact.x1) &&
                     exact.y1 == std::round(exact.y1);
  return whole ? exact : Grown(exact, 0);
}

// A picture drawn upright and unfaded over what lies under it hides it.
bool HidesWhatIsUnder(const Picture& pic, const Matrix& m, const ColorTransform& c) {
  return pic.opaque && c.am >= 1 && c.aa >= 0 && m.b == 0 && m.c == 0;
}

// The whole pixels inside exact (invalid: none).
Rect WholePixelsOf(const Rect& exact) {
  Rect inner;
  inner.x0 = std::ceil(exact.x0);
  inner.y0 = std::ceil(exact.y0);
  inner.x1 = std::floor(exact.x1);
  inner.y1 = std::floor(exact.y1);
  inner.valid = exact.valid && inner.x1 > inner.x0 && inner.y1 > inner.y0;
  return inner;
}

// Hashes each primitive with its bounds in display pixels.
class Recorder : public Renderer {
 public:
  // The caller's vectors, emptied: their room is kept from call to call.
  Recorder(std::vector<uint64_t>& k, std::vector<Rect>& b, std::vector<Rect>& o,
           std::vector<StageDamage::SeenText>& t, std::vector<StageDamage::SeenVideo>& v)
      : keys(k), bounds(b), opaque(o), texts(t), videos(v) {
    keys.clear();
    bounds.clear();
    opaque.clear();
    texts.clear();
    videos.clear();
  }
  std::vector<uint64_t>& keys;
  std::vector<Rect>& bounds;
  std::vector<Rect>& opaque;  // the whole pixels an opaque picture hides (invalid: none)
  std::vector<StageDamage::SeenText>& texts;
  std::vector<StageDamage::SeenVideo>& videos;
  void noteVideo(Video& v, int w, int h, const Picture* pic) override {
    videos.push_back({&v, w, h, pic, pic ? pic->data() : nullptr});
  }
  void beginFrame(int, int, Argb) override {}
  void endFrame() override {}
  void drawShape(const ShapeDef& s, const Matrix& m, const ColorTransform& c) override {
    record(s, ShapeBounds(s), m, c);
  }
  void drawShapeObject(const Shape& shape, const Matrix& m, const ColorTransform& c) override {
    record(shape.def(), shape.contentBounds(), m, c);
  }
  void record(const ShapeDef& s, const Rect& own, const Matrix& m, const ColorTransform& c) {
    add(Start(&s, m, c), ShapeArea(s, own, m));
  }
  void drawText(const TextField& field, const Matrix& m, const ColorTransform& c) override {
    const uint64_t text = StageDamage::TextHash(field);
    texts.push_back({&field, text});
    add(Mix(Start(&field, m, c), text), TextArea(field, m));
  }
  void drawPicture(const Picture& pic, double w, double h, bool smooth, const Matrix& m,
                   const ColorTransform& c) override {
    uint64_t k = Start(&pic, m, c);
    k = Mix(k, reinterpret_cast<uintptr_t>(pic.data()));
    k = Mix(k, Bits(w));
    k = Mix(k, Bits(h));
    k = Mix(k, smooth);
    add(k, PictureArea(w, h, m));
    if (HidesWhatIsUnder(pic, m, c)) opaque.back() = WholePixelsOf(m.apply(Rect::Of(0, 0, w, h)));
  }

  static uint64_t Bits(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  }
  static uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull + (h >> 29); }
  static uint64_t Start(const void* what, const Matrix& m, const ColorTransform& c) {
    uint64_t h = 0xCBF29CE484222325ull;
    h = Mix(h, reinterpret_cast<uintptr_t>(what));
    for (double v : {m.a, m.b, m.c, m.d, m.tx, m.ty, c.rm, c.gm, c.bm, c.am, c.ra, c.ga, c.ba, c.aa})
      h = Mix(h, Bits(v));
    return h;
  }
  void add(uint64_t key, const Rect& b) {
    keys.push_back(key);
    bounds.push_back(b);
    opaque.emplace_back();
  }
};

// Pixels shared by both (not only an edge).
bool Overlap(const Rect& a, const Rect& b) {
  return a.valid && b.valid && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// r without the parts `hide` covers: at most four pieces around it.
void Subtract(const Rect& r, const Rect& hide, std::vector<Rect>& out) {
  if (!Overlap(r, hide)) {
    out.push_back(r);
    return;
  }
  auto piece = [&](double x0, double y0, double x1, double y1) {
    if (x1 > x0 && y1 > y0) out.push_back(Rect::Of(x0, y0, x1 - x0, y1 - y0));
  };
  const double y0 = std::max(r.y0, hide.y0), y1 = std::min(r.y1, hide.y1);
  piece(r.x0, r.y0, r.x1, y0);                     // above
  piece(r.x0, y1, r.x1, r.y1);                     // below
  piece(r.x0, y0, std::max(r.x0, hide.x0), y1);    // left
  piece(std::min(r.x1, hide.x1), y0, r.x1, y1);    // right
}

// What a partial repaint needs of each primitive: where it draws, and where
// it is an opaque picture (hiding all under it).
class Areas : public Renderer {
 public:
  std::vector<Rect> bounds;
  std::vector<Rect> opaque;  // invalid: not an opaque picture
  void beginFrame(int, int, Argb) override {}
  void endFrame() override {}
  void drawShape(const ShapeDef& s, const Matrix& m, const ColorTransform&) override {
    add(ShapeArea(s, ShapeBounds(s), m));
  }
  void drawShapeObject(const Shape& shape, const Matrix& m, const ColorTransform&) override {
    add(ShapeArea(shape.def(), shape.contentBounds(), m));
  }
  void drawText(const TextField& field, const Matrix& m, const ColorTransform&) override {
    add(TextArea(field, m));
  }
  void drawPicture(const Picture& pic, double w, double h, bool, const Matrix& m, const ColorTransform& c) override {
    add(PictureArea(w, h, m));
    if (HidesWhatIsUnder(pic, m, c)) opaque.back() = m.apply(Rect::Of(0, 0, w, h));
  }
  // The first primitive that shows in area: the topmost opaque picture that
  // covers all of it (0: none, the first primitive).
  std::size_t cover(const Rect& area) const {
    for (std::size_t i = opaque.size(); i-- > 0;) {
      const Rect& o = opaque[i];
      if (o.valid && o.x0 <= area.x0 && o.y0 <= area.y0 && o.x1 >= area.x1 && o.y1 >= area.y1) return i;
    }
    return 0;
  }
  // The areas again, each cut where an opaque picture hides part of it and
  // enough drawn before it there: that part is drawn from the picture up (a
  // repaint of the seek bar preview's box and a new video picture together
  // does not fill the stage under the video). The picture chosen hides the
  // most pixels of drawings under it; the other parts are at most four
  // around it.
  std::vector<Rect> cut(const std::vector<Rect>& areas) const {
    std::vector<Rect> out;
    for (const Rect& a : areas) {
      Rect best;
      double most = 0;
      for (std::size_t i = 1; i < opaque.size(); ++i) {
        const Rect hidden = Common(WholePixelsOf(opaque[i]), a);
        if (!hidden.valid || (hidden.width() == a.width() && hidden.height() == a.height())) continue;
        const double pixels = hidden.width() * hidden.height();
        int under = 0;
        for (std::size_t j = 0; j < i; ++j) under += Overlap(bounds[j], hidden);
        if (under * pixels > most) {
          most = under * pixels;
          best = hidden;
        }
      }
      if (most < kLeastCut) {
        out.push_back(a);
        continue;
      }
      Subtract(a, best, out);
      out.push_back(best);
    }
    return out;
  }

 private:
  // Pixels of drawings hidden (a pixel under two drawings counts twice)
  // below which the area is drawn whole: the four clips more cost some 4 us
  // of calls to the painter, about what copying and blending 40 000 pixels
  // under the picture saves (the seek bar preview's 160 x 90 picture over the
  // video and its panel is drawn over; what the video hides of the stage
  // when the box and the video change together is cut).
  static constexpr double kLeastCut = 64 * 1024;
  static Rect Common(const Rect& a, const Rect& b) {
    if (!Overlap(a, b)) return Rect();
    return Rect::Of(std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1) - std::max(a.x0, b.x0),
                    std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
  }
  void add(const Rect& b) {
    bounds.push_back(b);
    opaque.emplace_back();
  }
};

// Hands on the primitives that show in each area, counting them as Areas
// did, each after entering the area it is drawn in.
class AreaFilter : public Renderer {
 public:
  AreaFilter(Renderer& out, const Areas& areas, const std::vector<Rect>& area,
             const std::function<void(const Rect&)>& enter)
      : out_(out), areas_(areas), area_(area), enter_(enter) {
    for (const Rect& a : area_) cover_.push_back(areas_.cover(a));
  }
  void beginFrame(int w, int h, Argb bg) override {
    for (std::size_t k = 0; k < area_.size(); ++k) {
      to(k);
      out_.beginFrame(w, h, bg);
    }
  }
  void endFrame() override { out_.endFrame(); }
  void noteVideo(Video& v, int w, int h, const Picture* p) override { out_.noteVideo(v, w, h, p); }
  void drawShape(const ShapeDef& s, const Matrix& m, const ColorTransform& c) override {
    each([&] { out_.drawShape(s, m, c); });
  }
  void drawShapeObject(const Shape& shape, const Matrix& m, const ColorTransform& c) override {
    each([&] { out_.drawShapeObject(shape, m, c); });
  }
  void drawText(const TextField& field, const Matrix& m, const ColorTransform& c) override {
    each([&] { out_.drawText(field, m, c); });
  }
  void drawPicture(const Picture& pic, double w, double h, bool smooth, const Matrix& m,
                   const ColorTransform& c) override {
    each([&] { out_.drawPicture(pic, w, h, smooth, m, c); });
  }

 private:
  // The areas lie apart: what one draws never reaches another, so drawing
  // each primitive into every area it shows in keeps each area's order.
  template <class F>
  void each(F draw) {
    const std::size_t i = next_++;
    if (i >= areas_.bounds.size()) return;
    for (std::size_t k = 0; k < area_.size(); ++k) {
      if (i < cover_[k] || !areas_.bounds[i].intersects(area_[k])) continue;
      to(k);
      draw();
    }
  }
  void to(std::size_t k) {
    if (k == current_) return;
    current_ = k;
    if (enter_) enter_(area_[k]);
  }
  Renderer& out_;
  const Areas& areas_;
  const std::vector<Rect>& area_;
  const std::function<void(const Rect&)>& enter_;
  std::vector<std::size_t> cover_;
  std::size_t next_ = 0;
  std::size_t current_ = static_cast<std::size_t>(-1);
};

}  // namespace

// What the runs are made of, rather than the runs: making them parses the
// markup, and this runs for every field on every frame.
uint64_t StageDamage::TextHash(const TextField& field) {
  uint64_t h = 0x84222325CBF29CE4ull;
  for (char16_t ch : field.htmlText()) h = Recorder::Mix(h, ch);
  const TextDef& f = field.format();
  h = Recorder::Mix(h, f.html);
  h = Recorder::Mix(h, f.password);
  h = Recorder::Mix(h, f.color);
  h = Recorder::Mix(h, Recorder::Bits(f.size));
  h = Recorder::Mix(h, f.bold);
  for (char16_t ch : f.font) h = Recorder::Mix(h, ch);
  h = Recorder::Mix(h, static_cast<uint64_t>(f.align));
  return Recorder::Mix(h, f.wordWrap);
}

// Nothing that shows can have changed since the last walk: no change the
// runtime counts, the same stage, and the same texts and pictures.
bool StageDamage::quiet(Runtime& rt) const {
  if (rt.paintEpoch() != epoch_ || rt.stage().matrix() != stageMatrix_) return false;
  for (const SeenText& t : texts_)
    if (TextHash(*t.field) != t.hash) return false;
  for (const SeenVideo& v : videos_) {
    const PicturePtr pic = v.video->picture(v.w, v.h);
    if (pic.get() != v.picture || (pic ? pic->data() : nullptr) != v.data) return false;
  }
  return true;
}

Rect StageDamage::update(Runtime& rt) {
  const int w = rt.stage().displayWidth(), h = rt.stage().displayHeight();
  const Argb bg = rt.movie() ? rt.movie()->background : 0xFFFFFFFF;
  const bool whole = w != width_ || h != height_ || bg != background_;
  parts_.clear();
  if (!whole && quiet(rt)) return Rect();
  epoch_ = rt.paintEpoch();  // drawing runs no script: nothing changes during the walk
  stageMatrix_ = rt.stage().matrix();
  Recorder rec(keys_, bounds_, opaque_, texts_, videos_);
  RenderStage(rt, rec);
  if (whole) {
    parts_.push_back(Rect::Of(0, 0, w, h));
  } else {
    // Primitives kept at both ends of the list are compared in place; what
    // lies between the common start and end changed (added, removed, moved).
    // With as many primitives as before, each is compared in place: changes
    // at both ends (the knob and a box over the video) leave out what stayed
    // between them.
    const std::size_t n = keys_.size(), m = lastKeys_.size();
    std::size_t first = 0;
    while (first < n && first < m && keys_[first] == lastKeys_[first]) ++first;
    std::size_t tail = 0;
    while (tail < n - first && tail < m - first && keys_[n - 1 - tail] == lastKeys_[m - 1 - tail]) ++tail;
    for (std::size_t i = first; i < n - tail; ++i) {
      if (n == m && keys_[i] == lastKeys_[i]) continue;
      if (n == m) {
        addUncovered(bounds_[i], i);
        addUncovered(lastBounds_[i], i);
      } else {
        addPart(bounds_[i]);
      }
    }
    for (std::size_t i = first; n != m && i < m - tail; ++i) addPart(lastBounds_[i]);
  }
  width_ = w;
  height_ = h;
  background_ = bg;
  keys_.swap(lastKeys_);
  bounds_.swap(lastBounds_);
  opaque_.swap(lastOpaque_);
  Rect damage;
  std::erase_if(parts_, [&](Rect& r) {  // whole pixels, inside the stage
    r.x0 = std::max(0.0, std::floor(r.x0));
    r.y0 = std::max(0.0, std::floor(r.y0));
    r.x1 = std::min(static_cast<double>(w), std::ceil(r.x1));
    r.y1 = std::min(static_cast<double>(h), std::ceil(r.y1));
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return true;
    damage.add(r);
    return false;
  });
  return damage;
}

// What primitive i changed, less what an opaque picture drawn above it, the
// same in both drawings, hides (a new video picture under the seek bar
// preview's picture leaves the preview alone). Called with the drawings of
// as many primitives compared in place.
void StageDamage::addUncovered(const Rect& r, std::size_t i) {
  std::vector<Rect> pieces{r}, next;
  for (std::size_t j = i + 1; j < keys_.size() && pieces.size() <= kParts; ++j) {
    if (!opaque_[j].valid || keys_[j] != lastKeys_[j]) continue;
    next.clear();
    for (const Rect& p : pieces) Subtract(p, opaque_[j], next);
    pieces.swap(next);
  }
  if (pieces.size() > kParts) pieces.assign(1, r);  // not worth the pieces
  for (const Rect& p : pieces) addPart(p);
}

void StageDamage::addPart(Rect r) {
  if (!r.valid) return;
  // Parts that overlap are one; past kParts, all are one.
  for (std::size_t i = 0; i < parts_.size();) {
    if (Overlap(parts_[i], r)) {
      r.add(parts_[i]);
      parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
    } else {
      ++i;
    }
  }
  if (parts_.size() == kParts) {
    for (const Rect& p : parts_) r.add(p);
    parts_.clear();
  }
  parts_.push_back(r);
}

// Drawing runs no script: both walks meet the same primitives in the same order.
void RenderStage(Runtime& rt, Renderer& r, const std::vector<Rect>& areas,
                 const std::function<void(const Rect&)>& enter) {
  Areas seen;
  RenderStage(rt, seen);
  // Without enter the backend clips to the caller's areas: they stay whole.
  const std::vector<Rect> clips = enter ? seen.cut(areas) : areas;
  AreaFilter filter(r, seen, clips, enter);
  RenderStage(rt, filter);
}

void RenderStage(Runtime& rt, Renderer& r, const Rect& area) { RenderStage(rt, r, std::vector<Rect>{area}, nullptr); }

void RenderStage(Runtime& rt, Renderer& r) {
  Argb bg = rt.movie() ? rt.movie()->background : 0xFFFFFFFF;
  r.beginFrame(rt.stage().displayWidth(), rt.stage().displayHeight(), bg);
  if (auto root = rt.root()) Draw(*root, rt.stage().matrix(), ColorTransform(), r);
  r.endFrame();
}

}  // namespace movra::rt
