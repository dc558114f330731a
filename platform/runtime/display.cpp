/*
 * Implements a display tree that scripts drive through named properties: clips hold children by
 * depth, while shapes, text fields and videos are leaves. Positions are resolved by multiplying
 * matrices from an object up through its parents to the stage, and bounds are gathered from the
 * children upwards. Entering a frame queues its script, then matches the clip's children to the
 * frame's items. Changes are reported to the runtime, whose display epoch decides whether a clip's
 * cached bounds still hold. A parent owns its children through shared pointers, but the way back
 * is a raw pointer that must be cleared on removal.
 */
#include "platform/runtime/display.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/runtime.h"
#include "platform/runtime/text_html.h"

namespace movra::rt {

namespace {

// Depth of authored placements as scripts see it.
constexpr int kDepthBias = 16384;
// Highest depth removeMovieClip accepts (the era's players refused above it).
constexpr int kMaxRemovableDepth = 1048575;

// Rounds to the nearest twentieth: 1.03 becomes 20.6, then 21, then 1.05.
double Twips(double v) { return std::round(v * 20) / 20; }

// Names whose change can alter whether a clip takes the pointer. MovieClip::isButtonMode() has its
// own copy of this list, and the two must agree.
bool IsButtonEvent(std::u16string_view n) {
  return n == u"onPress" || n == u"onRelease" || n == u"onReleaseOutside" ||
         n == u"onRollOver" || n == u"onRollOut" || n == u"onDragOver" || n == u"onDragOut";
}

// Folds ASCII letters only; other characters stay as they are and must match exactly in a frame
// label.
std::u16string Lower(std::u16string_view s) {
  std::u16string o(s);
  for (auto& c : o)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return o;
}

}  // namespace

// ---- DisplayObject ----------------------------------------------------------

DisplayObject::DisplayObject(Runtime* rt, Type type)
    : rt_(rt), type_(type), serial_(rt->nextSerial()) {}

// Climbs to the topmost ancestor and compares it with the root. Inside a removed subtree the climb
// ends at that subtree's top, so the answer is false.
bool DisplayObject::onStage() const {
  const DisplayObject* o = this;
  while (o->parent_) o = o->parent_;
  return o == rt_->root().get();
}

// v == v fails only for NaN, so a NaN leaves the position unchanged.
void DisplayObject::setX(double v) { if (v == v) assign(x_, Twips(v)); }
void DisplayObject::setY(double v) { if (v == v) assign(y_, Twips(v)); }
void DisplayObject::displayChanged() { rt_->displayChanged(); }
void DisplayObject::paintChanged() { rt_->paintChanged(); }
void DisplayObject::setName(std::u16string n) {
  name_ = std::move(n);
  rt_->pathsChanged();
}

// Brings the angle into -180..180. fmod keeps the sign, so both ends need a correction: 270
// becomes -90, and -190 becomes 170.
void DisplayObject::setRotation(double v) {
  if (v != v) return;
  v = std::fmod(v, 360);
  if (v > 180) v -= 360;
  if (v < -180) v += 360;
  assign(rotation_, v);
}

// Measured in the parent's space, so the object's own scale and rotation count. setWidth() starts
// from the unscaled contentBounds() instead.
double DisplayObject::width() const { return boundsIn(parent_).width(); }
double DisplayObject::height() const { return boundsIn(parent_).height(); }

// Rescales the clip's own bounds. An empty clip (0 wide) gets both scales 0,
// as the platform does; rotation is not taken into account.
void DisplayObject::setWidth(double w) {
  // Written as a negated test so that NaN is turned away along with negative widths.
  if (!(w >= 0)) return;
  double own = contentBounds().width();
  if (own == 0) {
    assign(xscale_, 0.0);
    assign(yscale_, 0.0);
    return;
  }
  // Content 50 wide asked to be 100 wide gets a scale of 200 percent, whatever its scale was
  // before. The other axis keeps its size but loses a negative sign.
  assign(xscale_, w / own * 100);
  assign(yscale_, std::fabs(yscale_));
}

// Mirrors setWidth() with the axes swapped; here zero height is what sets both scales to 0.
void DisplayObject::setHeight(double h) {
  if (!(h >= 0)) return;
  double own = contentBounds().height();
  if (own == 0) {
    assign(xscale_, 0.0);
    assign(yscale_, 0.0);
    return;
  }
  assign(yscale_, h / own * 100);
  assign(xscale_, std::fabs(xscale_));
}

Matrix DisplayObject::matrix() const {
  return Matrix::FromProperties(x_, y_, xscale_, yscale_, rotation_);
}

// Each parent is multiplied on the left, so a point passes through the object's own matrix first
// and the stage's last. Reversing the order would apply parent offsets before the child's scale.
Matrix DisplayObject::worldMatrix() const {
  Matrix m = matrix();
  for (const DisplayObject* p = parent_; p; p = p->parent_) m = p->matrix() * m;
  return rt_->stage().matrix() * m;
}

// Walks up the parents in the order of worldMatrix(), but the stage contributes nothing here.
ColorTransform DisplayObject::worldColorTransform() const {
  ColorTransform t = cxform_;
  for (const DisplayObject* p = parent_; p; p = p->parent_) t = p->cxform_ * t;
  return t;
}

Rect DisplayObject::boundsIn(const DisplayObject* space) const {
  // In the parent's space only the object's own matrix counts, whatever the
  // parent's scale (a parent scaled to 0 has no inverse).
  if (space == parent_) return matrix().apply(contentBounds());
  // Both sides include the stage matrix, so it cancels out. With a null space, only the stage is
  // undone, leaving the coordinates that the root itself is placed in.
  Matrix toSpace = worldMatrix();
  if (space) toSpace = space->worldMatrix().inverse() * toSpace;
  else toSpace = rt_->stage().matrix().inverse() * toSpace;
  return toSpace.apply(contentBounds());
}

// Default test: the whole bounding box counts as covered. Shape and MovieClip look more closely.
bool DisplayObject::covers(Point p, const Matrix& world) const {
  Point local = world.inverse().apply(p);
  return contentBounds().contains(local.x, local.y);
}

// Takes the pointer back into the object's own coordinates, so its scale and rotation affect the
// result: at 200 percent, a move of 10 in the parent reads as 5.
double DisplayObject::xmouse() const {
  return worldMatrix().inverse().apply(rt_->pointer()).x;
}

double DisplayObject::ymouse() const {
  return worldMatrix().inverse().apply(rt_->pointer()).y;
}

// The point comes in root coordinates and is carried through the root and stage matrices, because
// worldMatrix() includes both. Without shapeFlag, the test is against the upright box around the
// transformed bounds, which for a rotated object is larger than the object.
bool DisplayObject::hitTest(double x, double y, bool shapeFlag) const {
  Point p{x, y};
  if (auto root = rt_->root()) p = rt_->stage().matrix().apply(root->matrix().apply(p));
  if (shapeFlag) return coversStagePoint(p);
  Rect world = worldMatrix().apply(contentBounds());
  return world.contains(p.x, p.y);
}

// Compares upright boxes in stage space, so two rotated objects can report a hit while their
// contents do not touch.
bool DisplayObject::hitTest(const DisplayObject& other) const {
  return worldMatrix().apply(contentBounds()).intersects(
      other.worldMatrix().apply(other.contentBounds()));
}

// Builds the path recursively from the top: a clip b inside a under the root gives "_level0.a.b".
std::u16string DisplayObject::target() const {
  if (!parent_) return u"_level0";
  return parent_->target() + u"." + name_;
}

void DisplayObject::setSoundVolume(int v) {
  soundVolume_ = v;
  rt_->updateGains();
}

// Created on first request and then kept. The gains are refreshed only after gain_ is set, so the
// update can already see the new stage.
std::shared_ptr<GainStage> DisplayObject::gainStage() {
  if (!gain_) {
    gain_ = std::make_shared<GainStage>();
    rt_->updateGains();
  }
  return gain_;
}

// audio_ is a weak reference, so attaching does not keep the source alive. The previous source is
// told to let go only if it still exists, differs from the new one and a gain stage was made. A
// null source just detaches.
void DisplayObject::attachAudio(const std::shared_ptr<AudioSource>& source) {
  auto old = audio_.lock();
  if (old && old != source && gain_) old->audioDetached(gain_.get());
  audio_ = source;
  if (source) source->audioAttached(gainStage());
}

// Returns whether the name is a built-in and leaves out untouched if not. The underscore test lets
// ordinary member names skip the chain of comparisons.
bool DisplayObject::getBuiltin(std::u16string_view n, Value& out) const {
  if (n.empty() || (n[0] != u'_' )) return false;
  if (n == u"_x") out = x_;
  else if (n == u"_y") out = y_;
  else if (n == u"_xscale") out = xscale_;
  else if (n == u"_yscale") out = yscale_;
  else if (n == u"_rotation") out = rotation_;
  else if (n == u"_alpha") out = alpha_;
  else if (n == u"_visible") out = visible_;
  else if (n == u"_width") out = width();
  else if (n == u"_height") out = height();
  else if (n == u"_name") out = name_;
  else if (n == u"_xmouse") out = xmouse();
  else if (n == u"_ymouse") out = ymouse();
  else if (n == u"_target") out = target();
  else if (n == u"_parent") out = parent_ ? Value(const_cast<MovieClip*>(parent_)->self()) : Value();
  else if (n == u"_url") out = rt_->url();
  else if (n == u"_root") out = Value(rt_->root());
  else return false;
  return true;
}

bool DisplayObject::setBuiltin(std::u16string_view n, const Value& v) {
  if (n.empty() || n[0] != u'_') return false;
  // Null and undefined become NaN, which setX(), setRotation() and setWidth() among others ignore,
  // so assigning undefined to _x leaves the position alone.
  double d = v.isNullish() ? NAN : v.toNumber();
  if (n == u"_x") setX(d);
  else if (n == u"_y") setY(d);
  else if (n == u"_xscale") setXscale(d);
  else if (n == u"_yscale") setYscale(d);
  else if (n == u"_rotation") setRotation(d);
  else if (n == u"_alpha") setAlpha(d);
  else if (n == u"_visible") {
    // Booleans are taken directly and numbers by whether they are nonzero. NaN changes nothing, so
    // a null assignment neither shows nor hides the object.
    double b = v.isBool() ? (v.toBool() ? 1 : 0) : d;
    if (b == b) setVisible(b != 0);
  } else if (n == u"_width") setWidth(d);
  else if (n == u"_height") setHeight(d);
  else if (n == u"_name") setName(v.toString());
  else if (n == u"_xmouse" || n == u"_ymouse" || n == u"_target" || n == u"_parent" ||
           n == u"_url" || n == u"_root") {
    // read-only
  } else return false;
  // Read-only names also count as handled; otherwise set() would store a script member under them
  // that get() could never reach.
  return true;
}

// Built-ins are asked before script members, so a member cannot shadow _x or its like.
Value DisplayObject::get(std::u16string_view name) const {
  Value out;
  if (getBuiltin(name, out)) return out;
  return Object::get(name);
}

void DisplayObject::set(std::u16string_view name, Value v) {
  if (setBuiltin(name, v)) return;
  Object::set(name, std::move(v));
}

// ---- Shape --------------------------------------------------------------------

Rect Shape::contentBounds() const {
  // Computed once and kept for the shape's lifetime, which relies on the definition not changing
  // afterwards.
  if (!bounds_) bounds_ = ShapeBounds(*def_);
  return *bounds_;
}

// Bounds in the shape's own coordinates. For a curve, the control point is added too: the curve
// stays within the hull of its three points, so the box may be too large but not too small. From
// (0,0) by way of (5,10) to (10,0), the curve peaks at y = 5 while the box reaches 10.
Rect ShapeBounds(const ShapeDef& s) {
  Rect r;
  if (s.kind == ShapeDef::Kind::kPath) {
    for (const auto& op : s.path) {
      if (op.kind == PathOp::Kind::kClose) continue;
      r.add(op.x, op.y);
      if (op.kind == PathOp::Kind::kQuad) r.add(op.cx, op.cy);
    }
  } else {
    r = Rect::Of(s.x, s.y, s.w, s.h);
  }
  // A stroke is centred on the outline, so a width of 4 adds 2 on each side. An empty path has no
  // valid box and must not gain one here.
  if (r.valid && s.strokeWidth > 0) {
    double h = s.strokeWidth / 2;
    r.x0 -= h; r.y0 -= h; r.x1 += h; r.y1 += h;
  }
  return r;
}

namespace {

// Even-odd test against the path, curves flattened into 8 segments; each
// subpath closes back to its start. Edges are tested as they are made (the
// pointer's look asks this of every shape under it on every frame).
bool PathContains(const std::vector<PathOp>& path, Point p) {
  // Flips at each edge that crosses the horizontal line through p to the right of it; an odd
  // number of crossings means inside.
  bool in = false;
  bool open = false;  // a subpath is in progress
  Point start, prev, last;
  const auto edge = [&](Point a, Point b) {  // a follows b
    // The strict comparison on both ends counts a shared vertex once. Horizontal edges fail the
    // first test, so the division cannot meet a zero height.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  };
  const auto begin = [&](Point at) {
    // Closes the previous subpath before a new one starts; without this edge, an open outline
    // would give wrong crossing counts.
    if (open) edge(start, prev);
    start = prev = at;
    open = true;
  };
  for (const auto& op : path) {
    switch (op.kind) {
      case PathOp::Kind::kMove:
        begin({op.x, op.y});
        break;
      case PathOp::Kind::kLine:
        // A path that draws before any move starts at the default point.
        if (!open) begin(last);
        edge({op.x, op.y}, prev);
        prev = {op.x, op.y};
        break;
      case PathOp::Kind::kQuad:
        if (!open) begin(last);
        // Uses the quadratic Bezier weights; halfway, at i = 4, the start, control and end points
        // count 0.25, 0.5 and 0.25. The start is last, which must stay fixed until all eight
        // segments are made, while prev follows them.
        for (int i = 1; i <= 8; ++i) {
          double t = i / 8.0, u = 1 - t;
          Point q{u * u * last.x + 2 * u * t * op.cx + t * t * op.x,
                  u * u * last.y + 2 * u * t * op.cy + t * t * op.y};
          edge(q, prev);
          prev = q;
        }
        break;
      // Adds no edge: closing is left to the next begin() or to the end of the path.
      case PathOp::Kind::kClose:
        break;
    }
    if (op.kind != PathOp::Kind::kClose) last = {op.x, op.y};
  }
  if (open) edge(start, prev);
  return in;
}

}  // namespace

// Maps the stage point back into the shape's coordinates, so the tests below are free of scale and
// rotation.
bool Shape::covers(Point stage, const Matrix& world) const {
  Point p = world.inverse().apply(stage);
  const ShapeDef& s = *def_;
  switch (s.kind) {
    case ShapeDef::Kind::kRect:
    case ShapeDef::Kind::kRoundRect:
      // Rounded corners count as square here, and the outer half of the stroke counts because the
      // bounds include it.
      return contentBounds().contains(p.x, p.y);
    case ShapeDef::Kind::kEllipse: {
      // An ellipse without area would divide by zero below.
      if (s.w <= 0 || s.h <= 0) return false;
      // Scales the offset from the centre by the radii, so the ellipse becomes a unit circle. For
      // a 20 by 10 ellipse at the origin, the point (20,5) gives dx = 1 and dy = 0, which is just
      // inside.
      double dx = (p.x - (s.x + s.w / 2)) / (s.w / 2), dy = (p.y - (s.y + s.h / 2)) / (s.h / 2);
      return dx * dx + dy * dy <= 1;
    }
    case ShapeDef::Kind::kPath:
      // A path that starts with a move lies inside its bounds: a cheap miss.
      if (!s.path.empty() && s.path.front().kind == PathOp::Kind::kMove && !contentBounds().contains(p.x, p.y))
        return false;
      return PathContains(s.path, p);
  }
  return false;
}

// ---- TextField ------------------------------------------------------------------

TextField::TextField(Runtime* rt, const TextDef& def)
    : DisplayObject(rt, Type::kText), def_(def), raw_(def.text) {}

// Looks the bound name up in the parent clip, or in the root once a leading "_root." is cut off.
// Undefined means there is no binding, no parent or no value yet, and callers then fall back to
// raw_.
Value TextField::variableValue() const {
  if (def_.variable.empty() || !parent()) return {};
  std::u16string_view var = def_.variable;
  const Object* scope = parent();
  if (var.rfind(u"_root.", 0) == 0) {
    scope = runtime().root().get();
    var.remove_prefix(6);
  }
  return scope ? scope->get(var) : Value();
}

// Resolves the scope by the same rules as variableValue(); if the two differ, a field would write
// one variable and read another.
void TextField::setVariable(const std::u16string& t) {
  if (def_.variable.empty() || !parent()) return;
  std::u16string_view var = def_.variable;
  Object* scope = parent();
  if (var.rfind(u"_root.", 0) == 0) {
    scope = runtime().root().get();
    var.remove_prefix(6);
  }
  if (scope) scope->set(var, t);
}

void TextField::bindVariable() {
  if (def_.variable.empty()) return;
  // Seeds the variable with the authored text only when it has no value, so one that a script set
  // earlier wins. The field must already have its parent, or there is no scope to search.
  if (variableValue().isUndefined()) setVariable(raw_);
}

// A bound variable takes precedence over raw_, so a script that changes the variable changes the
// shown text without calling the field.
std::u16string TextField::text() const {
  Value v = variableValue();
  std::u16string src = v.isUndefined() ? raw_ : v.toString();
  return def_.html ? HtmlToPlain(src) : src;
}

// Stores the text in both places: raw_ serves while no variable is bound or defined, and the
// variable is what text() reads first.
void TextField::setText(std::u16string t) {
  raw_ = std::move(t);
  setVariable(raw_);
}

std::u16string TextField::htmlText() const {
  Value v = variableValue();
  return v.isUndefined() ? raw_ : v.toString();
}

void TextField::setHtmlText(std::u16string t) { setText(std::move(t)); }

std::vector<TextRun> TextField::runs() const {
  TextRun base{u"", def_.color, def_.size, def_.bold, def_.font};
  if (def_.password) {
    // One star per character of the plain text, so markup in an html field does not add to the
    // count.
    base.text.assign(text().size(), u'*');
    return {base};
  }
  if (!def_.html) {
    base.text = text();
    return {base};
  }
  // base supplies the formatting that the markup starts from.
  return HtmlRuns(htmlText(), base);
}

bool TextField::focused() const { return runtime().focus() == this; }

void TextField::typeChar(char16_t c) {
  if (!def_.input) return;
  std::u16string t = text();
  // A limit of 0 means none. Length is counted in UTF-16 units, and existing text over the limit
  // is kept but cannot grow.
  if (def_.maxChars > 0 && static_cast<int>(t.size()) >= def_.maxChars) return;
  // The Return key's carriage return is stored as a line feed; a single-line field drops both.
  if (c == u'\r' || c == u'\n') {
    if (!def_.multiline) return;
    c = u'\n';
  }
  setText(t + c);
}

void TextField::backspace() {
  if (!def_.input) return;
  std::u16string t = text();
  if (!t.empty()) t.pop_back();
  setText(t);
}

// Unset values read as null: an empty variable name and a maxChars of 0. textColor hides the alpha
// byte, so 0xFF336699 reads as 0x336699.
Value TextField::get(std::u16string_view n) const {
  if (n == u"text") return text();
  if (n == u"htmlText") return htmlText();
  if (n == u"length") return static_cast<double>(text().size());
  if (n == u"variable") return def_.variable.empty() ? Value(nullptr) : Value(def_.variable);
  if (n == u"maxChars") return def_.maxChars ? Value(def_.maxChars) : Value(nullptr);
  if (n == u"password") return def_.password;
  if (n == u"html") return def_.html;
  if (n == u"wordWrap") return def_.wordWrap;
  if (n == u"multiline") return def_.multiline;
  if (n == u"type") return def_.input ? u"input" : u"dynamic";
  if (n == u"textColor") return static_cast<double>(def_.color & 0xFFFFFF);
  return DisplayObject::get(n);
}

// text and htmlText store the same raw string; the html flag decides how it is read back. A null
// or negative maxChars becomes 0, lifting the limit, and textColor is forced opaque.
void TextField::set(std::u16string_view n, Value v) {
  if (n == u"text" || n == u"htmlText") setText(v.toString());
  else if (n == u"variable") def_.variable = v.isNullish() ? u"" : v.toString();
  else if (n == u"maxChars") def_.maxChars = v.isNullish() ? 0 : std::max(0, v.toInt());
  else if (n == u"password") def_.password = v.toBool();
  else if (n == u"html") def_.html = v.toBool();
  else if (n == u"wordWrap") def_.wordWrap = v.toBool();
  else if (n == u"multiline") def_.multiline = v.toBool();
  else if (n == u"type") def_.input = v.toString() == u"input";
  else if (n == u"textColor") def_.color = 0xFF000000u | (static_cast<uint32_t>(v.toInt()) & 0xFFFFFF);
  else DisplayObject::set(n, std::move(v));
}

// ---- Video ------------------------------------------------------------------------

void Video::attachVideo(std::shared_ptr<VideoSource> src) {
  // last_ is kept, so the previous picture remains until the new source delivers one. A null
  // source detaches.
  source_ = std::move(src);
  if (source_) source_->attachedTo(std::static_pointer_cast<Video>(self()));
}

// One hidden ancestor is enough to hide the video, and a branch whose top is not the root is not
// seen either.
bool Video::seen() const {
  const DisplayObject* o = this;
  for (; o->parent(); o = o->parent())
    if (!o->visible()) return false;
  return o->visible() && o == runtime().root().get();
}

PicturePtr Video::picture(int drawWidth, int drawHeight, const PixelOffset& offset) {
  if (source_) {
    // Smoothing and offset are handed over before the picture is requested, so the source has them
    // when it produces one. If it has nothing to give, the last picture is repeated.
    source_->setSmoothing(smoothing_);
    source_->setOffset(offset);
    if (auto p = source_->currentPicture(drawWidth, drawHeight)) last_ = std::move(p);
  }
  return last_;
}

Value Video::get(std::u16string_view n) const {
  if (n == u"smoothing") return smoothing_;
  // These are the size of the last picture, 0 before the first, and not the scaled _width and
  // _height.
  if (n == u"width") return last_ ? last_->width : 0;
  if (n == u"height") return last_ ? last_->height : 0;
  return DisplayObject::get(n);
}

void Video::set(std::u16string_view n, Value v) {
  if (n == u"smoothing") smoothing_ = v.toBool();
  else DisplayObject::set(n, std::move(v));
}

// ---- MovieClip --------------------------------------------------------------------

MovieClip::MovieClip(Runtime* rt, const SymbolDef* symbol, uint32_t symbolIndex)
    : DisplayObject(rt, Type::kClip), symbol_(symbol), symbolIndex_(symbolIndex) {
  // A button's frames are its states, chosen by setButtonState(), so its timeline must not run.
  if (symbol_ && symbol_->button) playing_ = false;
}

// Searches in depth order, so among children that share a name the lowest one is found.
std::shared_ptr<DisplayObject> MovieClip::child(std::u16string_view name) const {
  for (const auto& [d, c] : children_)
    if (c->name() == name) return c;
  return nullptr;
}

namespace {

// Gives null both for a missing child and for one of another type.
template <class T>
std::shared_ptr<T> OfType(std::shared_ptr<DisplayObject> o, DisplayObject::Type type) {
  return o && o->type() == type ? std::static_pointer_cast<T>(std::move(o)) : nullptr;
}

}  // namespace

ClipPtr MovieClip::clip(std::u16string_view name) const {
  return OfType<MovieClip>(child(name), Type::kClip);
}

std::shared_ptr<TextField> MovieClip::textField(std::u16string_view name) const {
  return OfType<TextField>(child(name), Type::kText);
}

std::shared_ptr<Video> MovieClip::video(std::u16string_view name) const {
  return OfType<Video>(child(name), Type::kVideo);
}

// Follows one name per step, "a.b" being a and then b inside it. An empty path returns this clip;
// a step that is missing or not a clip ends the walk with null.
ClipPtr MovieClip::path(std::u16string_view dotted) const {
  ClipPtr at = std::static_pointer_cast<MovieClip>(const_cast<MovieClip*>(this)->self());
  while (at && !dotted.empty()) {
    auto dot = dotted.find(u'.');
    at = at->clip(dotted.substr(0, dot));
    dotted = dot == std::u16string_view::npos ? std::u16string_view() : dotted.substr(dot + 1);
  }
  return at;
}

ClipPtr MovieClip::root() const { return runtime().root(); }

int MovieClip::totalFrames() const {
  return symbol_ ? std::max<int>(1, static_cast<int>(symbol_->frames.size())) : 1;
}

// Returns a 1-based frame number, with 0 for not found. Case is ignored, and the first match wins.
int MovieClip::frameOfLabel(std::u16string_view label) const {
  if (!symbol_) return 0;
  std::u16string want = Lower(label);
  for (std::size_t i = 0; i < symbol_->frames.size(); ++i)
    if (!symbol_->frames[i].label.empty() && Lower(symbol_->frames[i].label) == want)
      return static_cast<int>(i) + 1;
  return 0;
}

void MovieClip::goTo(const Value& frame, bool play) {
  if (detached_) return;
  int target = 0;
  if (frame.isNumber()) {
    double d = frame.toNumber();
    // Rejects NaN as well as numbers below 1. A number past the end is clamped, so 99 in a
    // 10-frame clip goes to frame 10.
    if (!(d >= 1)) return;
    target = static_cast<int>(std::min<double>(d, totalFrames()));
  } else {
    std::u16string s = frame.toString();
    double d = StringToNumber(s);
    // A string holding a whole number is a frame number, so "5" means frame 5, while "5.5" is
    // looked up as a label.
    if (d == d && d == std::trunc(d)) {
      if (d < 1) return;
      target = static_cast<int>(std::min<double>(d, totalFrames()));
    } else {
      target = frameOfLabel(s);
      if (!target) return;  // unknown label: nothing happens, not even stop/play
    }
  }
  setPlaying(play);
  // Going to the current frame changes only the playing state; its script does not run again.
  if (target != frame_) enterFrame(target);
  runtime().drainIfIdle();
}

void MovieClip::gotoAndStop(const Value& frame) { goTo(frame, false); }
void MovieClip::gotoAndPlay(const Value& frame) { goTo(frame, true); }

// Stops playback in either case; on the last frame that is all it does.
void MovieClip::nextFrame() {
  if (frame_ < totalFrames()) goTo(Value(frame_ + 1), false);
  else setPlaying(false);
}

void MovieClip::prevFrame() {
  if (frame_ > 1) goTo(Value(frame_ - 1), false);
  else setPlaying(false);
}

void MovieClip::enterFrame(int frame) {
  const int left = frame_;
  frame_ = frame;
  if (!symbol_ || frame < 1 || frame > static_cast<int>(symbol_->frames.size())) return;
  if (const NativeScript* script = runtime().frameScriptOf(symbolIndex_, frame)) {
    std::weak_ptr<MovieClip> weak = std::static_pointer_cast<MovieClip>(self());
    // Queued rather than called, since applyItems() below has yet to place the frame's children.
    // By the time it runs, the clip may be gone, detached or on another frame, and the script is
    // then skipped. The weak pointer keeps the queue from holding the clip alive.
    runtime().queueAction([weak, script, frame] {
      auto c = weak.lock();
      if (c && !c->detached_ && c->frame_ == frame) (*script)(*c);
    });
  }
  // The frame being left, or null if there was none, as when frame_ was still 0; applyItems() then
  // has nothing to compare with and applies every placement.
  const FrameDef* before = left >= 1 && left <= static_cast<int>(symbol_->frames.size())
                               ? &symbol_->frames[static_cast<std::size_t>(left) - 1]
                               : nullptr;
  applyItems(symbol_->frames[static_cast<std::size_t>(frame) - 1], before);
}

void MovieClip::setPlaying(bool playing) {
  if (playing_ == playing) return;
  playing_ = playing;
  runtime().clipsChanged();  // whether its timeline steps in a frame
}

// Wraps from the last frame to the first. A clip with one frame stays put, so its script is not
// queued again on each step.
void MovieClip::advance() {
  if (detached_ || !playing_ || totalFrames() <= 1) return;
  enterFrame(frame_ >= totalFrames() ? 1 : frame_ + 1);
}

namespace {

// Compares the authored values of two frames, not the live ones, so that a script's changes do not
// look like a timeline move.
bool SamePlacement(const Item& a, const Item& b) {
  return a.x == b.x && a.y == b.y && a.xscale == b.xscale && a.yscale == b.yscale &&
         a.rotation == b.rotation && a.alpha == b.alpha;
}

}  // namespace

void MovieClip::applyItems(const FrameDef& f, const FrameDef* before) {
  // Timeline children whose item is not in this frame go away.
  std::vector<int> gone;
  for (const auto& [d, c] : children_) {
    // An item id of 0 marks a child that the timeline does not manage, so frame changes leave it
    // alone.
    if (!c->itemId_) continue;
    bool keep = false;
    for (const auto& it : f.items) keep = keep || it.id == c->itemId_;
    if (!keep) gone.push_back(d);
  }
  // Removal waits until the scan is over, because erasing from children_ during the loop would
  // invalidate its iterator.
  for (int d : gone) removeChildAt(d);
  for (const auto& it : f.items) {
    std::shared_ptr<DisplayObject> present;
    for (const auto& [d, c] : children_)
      if (c->itemId_ == it.id) present = c;
    if (present) {
      // A continuing instance takes the new frame's placement where the
      // timeline moves it; where it does not, script changes stay.
      const Item* was = nullptr;
      if (before)
        for (const auto& b : before->items)
          if (b.id == it.id) was = &b;
      // If both frames place the item at x = 10 and a script moved it to 50, it stays at 50; if
      // the new frame says 20, it goes to 20 and the other placement values are reset as well.
      if (!was || !SamePlacement(*was, it)) {
        present->setX(it.x);
        present->setY(it.y);
        present->setXscale(it.xscale);
        present->setYscale(it.yscale);
        present->setRotation(it.rotation);
        present->setAlpha(it.alpha);
      }
      continue;
    }
    auto obj = runtime().createItem(it);
    if (!obj) continue;
    obj->itemId_ = it.id;
    // The bias puts authored depths below those scripts normally use: depth 3 becomes -16381.
    // removeMovieClip() refuses negative depths, which protects these children.
    insertChild(obj, it.depth - kDepthBias);
    // Must follow insertChild(), as the variable is looked up through the parent.
    if (auto t = AsText(obj.get())) t->bindVariable();
  }
}

// Takes shared ownership and sets the back pointer. depth_ must equal the key in children_,
// because removal and swapDepths() find the child by it.
void MovieClip::insertChild(std::shared_ptr<DisplayObject> obj, int depth) {
  removeChildAt(depth);  // placing into an occupied depth replaces the occupant
  obj->parent_ = this;
  obj->depth_ = depth;
  children_[depth] = std::move(obj);
  runtime().treeChanged();
}

void MovieClip::removeChildAt(int depth) {
  auto it = children_.find(depth);
  if (it == children_.end()) return;
  // This copy keeps the object alive after the erase, for the clean-up below. The parent pointer
  // is cleared last, so that an object still held elsewhere does not point at a clip that may die.
  auto obj = it->second;
  children_.erase(it);
  runtime().treeChanged();
  if (auto c = AsClip(obj.get())) c->detach();
  runtime().forgetClip(obj.get());
  obj->parent_ = nullptr;
}

// Marks the whole subtree as removed. Detached clips ignore goTo() and advance(), and their queued
// frame scripts do nothing. Children stay linked to their parents; only the top of the subtree is
// cut off, by removeChildAt().
void MovieClip::detach() {
  detached_ = true;
  setPlaying(false);
  for (auto& [d, c] : children_) {
    if (auto m = AsClip(c.get())) m->detach();
    runtime().forgetClip(c.get());
  }
}

// Makes a new instance of the same symbol beside this one and copies placement, color and picture.
// Script members and children added by scripts are not carried over. The fields are written
// directly, as insertChild() announces the change.
ClipPtr MovieClip::duplicateMovieClip(std::u16string_view name, int depth) {
  MovieClip* p = parent();
  if (!p || detached_) return nullptr;
  auto copy = runtime().instantiate(symbolIndex_, nullptr);
  if (!copy) return nullptr;
  copy->setName(std::u16string(name));
  copy->x_ = x_; copy->y_ = y_; copy->xscale_ = xscale_; copy->yscale_ = yscale_;
  copy->rotation_ = rotation_; copy->alpha_ = alpha_; copy->visible_ = visible_;
  copy->cxform_ = cxform_;
  copy->picture_ = picture_;
  p->insertChild(copy, depth);
  runtime().drainIfIdle();
  return copy;
}

void MovieClip::removeMovieClip() {
  MovieClip* p = parent();
  // Authored children normally sit at negative depths, so they are refused until swapDepths()
  // moves them to 0 or above.
  if (!p || depth() < 0 || depth() > kMaxRemovableDepth) return;
  // Holds the clip until this method returns, since the parent may own the last other reference.
  auto keep = self();
  p->removeChildAt(depth());
}

// Trades places with the occupant of the depth, or simply moves if it is free. From 2 to 10, an
// occupant of 10 ends up at 2. Both depth_ fields change along with the map keys.
void MovieClip::swapDepths(int depth) {
  MovieClip* p = parent();
  if (!p || depth == this->depth()) return;
  auto me = p->children_[this->depth()];
  int old = this->depth();
  p->children_.erase(old);
  auto it = p->children_.find(depth);
  if (it != p->children_.end()) {
    auto other = it->second;
    other->depth_ = old;
    p->children_[old] = other;
  }
  me->depth_ = depth;
  me->itemId_ = 0;  // moved by script: the timeline no longer manages it
  p->children_[depth] = me;
  displayChanged();  // the order of what is hit first
  runtime().pathsChanged();  // and of names found first
}

// Works between siblings only, as depths in different parents are unrelated.
void MovieClip::swapDepths(DisplayObject& other) {
  if (other.parent() != parent()) return;
  swapDepths(other.depth());
}

// With children only at negative depths the answer is 0; with the highest at 5 it is 6.
int MovieClip::getNextHighestDepth() const {
  if (children_.empty()) return 0;
  return std::max(0, children_.rbegin()->first + 1);
}

ClipPtr MovieClip::createEmptyMovieClip(std::u16string_view name, int depth) {
  auto c = std::make_shared<MovieClip>(&runtime(), nullptr, 0);
  c->setName(std::u16string(name));
  // Set directly, because without a symbol there is no frame content to enter.
  c->frame_ = 1;
  insertChild(c, depth);
  return c;
}

// Returns null for an unknown linkage name. Naming and insertion come before drainIfIdle(), so
// that scripts run from there find the clip in place.
ClipPtr MovieClip::attachMovie(std::u16string_view linkage, std::u16string_view name, int depth) {
  int sym = runtime().symbolByLinkage(linkage);
  if (sym < 0) return nullptr;
  auto c = runtime().instantiate(static_cast<uint32_t>(sym), nullptr);
  if (!c) return nullptr;
  c->setName(std::u16string(name));
  insertChild(c, depth);
  runtime().drainIfIdle();
  return c;
}

std::shared_ptr<TextField> MovieClip::createTextField(std::u16string_view name, int depth,
                                                      double x, double y, double w, double h) {
  TextDef def;
  // The position lives in the object's own x and y, so the definition starts at 0; giving it in
  // both would offset the field twice.
  def.x = 0; def.y = 0; def.w = w; def.h = h;
  auto t = std::make_shared<TextField>(&runtime(), def);
  t->setName(std::u16string(name));
  t->setX(x);
  t->setY(y);
  insertChild(t, depth);
  return t;
}

double MovieClip::getBytesLoaded() const { return runtime().bytesLoaded(); }
double MovieClip::getBytesTotal() const { return runtime().bytesTotal(); }

// A button symbol qualifies by itself, another clip as soon as one of these members holds a
// function. Object::get() skips children, so a child named onPress does not count.
bool MovieClip::isButtonMode() const {
  if (isButtonSymbol()) return true;
  for (auto n : {u"onPress", u"onRelease", u"onReleaseOutside", u"onRollOver", u"onRollOut",
                 u"onDragOver", u"onDragOut"})
    if (Object::get(n).isFunction()) return true;
  return false;
}

// Keeps one handler per key code: a new one replaces the old, and an empty function just removes
// it.
void MovieClip::onKeyPress(int code, std::function<void()> fn) {
  auto it = std::find_if(keyHandlers_.begin(), keyHandlers_.end(),
                         [code](const auto& h) { return h.first == code; });
  if (it != keyHandlers_.end()) keyHandlers_.erase(it);
  if (fn) keyHandlers_.emplace_back(code, std::move(fn));
}

// States are 1 for up, 2 for over and 3 for down. A button symbol uses the state as its frame
// number, so one with two frames shows frame 2 when pressed. Other clips go to the matching label
// and stop there; without that label they carry on undisturbed.
void MovieClip::setButtonState(int state) {
  if (isButtonSymbol()) {
    int f = std::min(state, totalFrames());
    if (f != frame_) enterFrame(f);
    return;
  }
  static const char16_t* labels[] = {u"_up", u"_over", u"_down"};
  if (state >= 1 && state <= 3) {
    int f = frameOfLabel(labels[state - 1]);
    if (f && f != frame_) {
      setPlaying(false);
      enterFrame(f);
    }
  }
}

// Kept until something that moves, sizes or replaces content changes.
Rect MovieClip::contentBounds() const {
  // The epoch belongs to the runtime, so a change in one clip makes the others recompute on their
  // next call too.
  const uint64_t epoch = runtime().displayEpoch();
  if (boundsEpoch_ == epoch) return bounds_;
  Rect r;
  if (picture_) r.add(Rect::Of(0, 0, picture_->width, picture_->height));
  // Hidden children count towards the bounds, although covers() passes over them.
  for (const auto& [d, c] : children_) r.add(c->matrix().apply(c->contentBounds()));
  bounds_ = r;
  boundsEpoch_ = epoch;
  return r;
}

// Tests the clip's own picture first, then descends into visible children, extending the world
// matrix by each child's own. The first hit ends the search.
bool MovieClip::covers(Point p, const Matrix& world) const {
  if (picture_) {
    Point local = world.inverse().apply(p);
    if (Rect::Of(0, 0, picture_->width, picture_->height).contains(local.x, local.y)) return true;
  }
  for (const auto& [d, c] : children_)
    if (c->visible() && c->covers(p, world * c->matrix())) return true;
  return false;
}

Value MovieClip::get(std::u16string_view n) const {
  if (n == u"_currentframe") return frame_;
  if (n == u"_totalframes" || n == u"_framesloaded") return totalFrames();
  if (n == u"enabled") return enabled_;
  if (n == u"useHandCursor") return useHandCursor_;
  Value v = DisplayObject::get(n);
  // A member explicitly set to undefined still hides a child of the same name; children are asked
  // last.
  if (!v.isUndefined() || Object::has(n)) return v;
  if (auto c = child(n)) return Value(c);
  return {};
}

void MovieClip::set(std::u16string_view n, Value v) {
  if (n == u"enabled") enabled_ = v.toBool();
  else if (n == u"useHandCursor") useHandCursor_ = v.toBool();
  else if (n == u"_currentframe" || n == u"_totalframes" || n == u"_framesloaded") return;
  else {
    // Runs before the value is stored, so it can only announce a change, not look at the new
    // value.
    handlerChanging(n);
    DisplayObject::set(n, std::move(v));
  }
}

bool MovieClip::remove(std::u16string_view n) {
  handlerChanging(n);
  return DisplayObject::remove(n);
}

void MovieClip::handlerChanging(std::u16string_view n) {
  if (IsButtonEvent(n)) displayChanged();  // whether it takes the pointer
  if (n == u"onEnterFrame") runtime().clipsChanged();  // whether a frame visits it
}

// Scripts may still hold a child, whose raw parent pointer would otherwise dangle.
MovieClip::~MovieClip() {
  for (auto& [d, c] : children_) c->parent_ = nullptr;
}

// Breaks reference cycles between objects and handlers. Children and handlers move into locals
// first, so they are destroyed at the end, when this clip's own members are already empty and a
// destructor that reaches back finds nothing half cleared.
void MovieClip::dropReferences() {
  auto kids = std::move(children_);
  children_.clear();
  for (auto& [d, c] : kids) c->parent_ = nullptr;  // one held elsewhere must not reach back here
  auto handlers = std::move(keyHandlers_);
  keyHandlers_.clear();
  picture_.reset();
  Object::dropReferences();
}

}  // namespace movra::rt
