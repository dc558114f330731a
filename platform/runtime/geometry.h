// Plain geometry and colour arithmetic shared by the display list, the movie
// file and the renderers. Header only; no platform calls.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace movra::rt {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Axis-aligned box; empty() when nothing has been added.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid = false;
  bool empty() const { return !valid; }
  double width() const { return valid ? x1 - x0 : 0; }
  double height() const { return valid ? y1 - y0 : 0; }
  void add(double x, double y) {
    if (!valid) { x0 = x1 = x; y0 = y1 = y; valid = true; return; }
    x0 = std::min(x0, x); y0 = std::min(y0, y);
    x1 = std::max(x1, x); y1 = std::max(y1, y);
  }
  void add(const Rect& r) {
    if (r.valid) { add(r.x0, r.y0); add(r.x1, r.y1); }
  }
  bool contains(double x, double y) const {
    return valid && x >= x0 && x <= x1 && y >= y0 && y <= y1;
  }
  bool intersects(const Rect& r) const {
    return valid && r.valid && x0 <= r.x1 && r.x0 <= x1 && y0 <= r.y1 && r.y0 <= y1;
  }
  static Rect Of(double x, double y, double w, double h) {
    Rect r; r.add(x, y); r.add(x + w, y + h); return r;
  }
};

// x' = a x + c y + tx ; y' = b x + d y + ty
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Matrix&) const = default;

  static Matrix Translate(double x, double y) { Matrix m; m.tx = x; m.ty = y; return m; }
  static Matrix Scale(double sx, double sy) { Matrix m; m.a = sx; m.d = sy; return m; }
  // From the clip properties: scales in percent, rotation in degrees.
  static Matrix FromProperties(double x, double y, double xscale, double yscale, double rot) {
    double r = rot * M_PI / 180, sx = xscale / 100, sy = yscale / 100;
    // Unrotated objects (nearly all) skip the sine and cosine; same bits.
    double cos = rot == 0 ? 1.0 : std::cos(r), sin = rot == 0 ? 0.0 : std::sin(r);
    Matrix m;
    m.a = sx * cos; m.b = sx * sin;
    m.c = -sy * sin; m.d = sy * cos;
    m.tx = x; m.ty = y;
    return m;
  }
  // this applied after `inner`: (this * inner)(p) = this(inner(p))
  Matrix operator*(const Matrix& n) const {
    Matrix m;
    m.a = a * n.a + c * n.b; m.b = b * n.a + d * n.b;
    m.c = a * n.c + c * n.d; m.d = b * n.c + d * n.d;
    m.tx = a * n.tx + c * n.ty + tx; m.ty = b * n.tx + d * n.ty + ty;
    return m;
  }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // Identity-free inverse; a singular matrix maps everything to NaN.
  Matrix inverse() const {
    double det = a * d - b * c;
    Matrix m;
    if (det == 0) { m.a = m.b = m.c = m.d = m.tx = m.ty = NAN; return m; }
    m.a = d / det; m.b = -b / det; m.c = -c / det; m.d = a / det;
    m.tx = -(m.a * tx + m.c * ty); m.ty = -(m.b * tx + m.d * ty);
    return m;
  }
  Rect apply(const Rect& r) const {
    Rect o;
    if (!r.valid) return o;
    for (Point p : {Point{r.x0, r.y0}, Point{r.x1, r.y0}, Point{r.x0, r.y1}, Point{r.x1, r.y1}}) {
      Point q = apply(p);
      o.add(q.x, q.y);
    }
    return o;
  }
};

// 0xAARRGGBB, not premultiplied.
using Argb = uint32_t;
inline int Alpha(Argb c) { return c >> 24; }
inline int Red(Argb c) { return (c >> 16) & 255; }
inline int Green(Argb c) { return (c >> 8) & 255; }
inline int Blue(Argb c) { return c & 255; }
inline Argb MakeArgb(int a, int r, int g, int b) {
  auto k = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return k(a) << 24 | k(r) << 16 | k(g) << 8 | k(b);
}

// Levels added to blue, green, red and alpha (in that order, as the bytes of
// a picture's pixels lie), each result kept within 0..255.
using PixelOffset = std::array<int, 4>;

// out = in * mult + add per channel, clipped to 0..255. Multipliers are
// fractions (1 = 100 percent), offsets are levels of 255.
struct ColorTransform {
  double rm = 1, gm = 1, bm = 1, am = 1;
  double ra = 0, ga = 0, ba = 0, aa = 0;

  bool identity() const {
    return rm == 1 && gm == 1 && bm == 1 && am == 1 && ra == 0 && ga == 0 && ba == 0 && aa == 0;
  }
  Argb apply(Argb c) const {
    auto ch = [](int v, double m, double o) { return static_cast<int>(std::lround(v * m + o)); };
    return MakeArgb(ch(Alpha(c), am, aa), ch(Red(c), rm, ra), ch(Green(c), gm, ga),
                    ch(Blue(c), bm, ba));
  }
  // The offsets of a transform that only adds whole levels (every multiplier
  // 1, as the brightness is), which a picture's conversion can add itself.
  std::optional<PixelOffset> offsetOnly() const {
    if (rm != 1 || gm != 1 || bm != 1 || am != 1) return std::nullopt;
    PixelOffset o;
    const double add[4] = {ba, ga, ra, aa};
    for (int k = 0; k < 4; ++k) {
      if (add[k] != std::round(add[k]) || std::fabs(add[k]) > 255) return std::nullopt;
      o[k] = static_cast<int>(add[k]);
    }
    return o;
  }
  // What is left to apply to a picture whose pixels have `added` already.
  ColorTransform after(const PixelOffset& added) const {
    ColorTransform t = *this;
    t.ba -= added[0] * bm; t.ga -= added[1] * gm; t.ra -= added[2] * rm; t.aa -= added[3] * am;
    return t;
  }
  // this applied after `inner` (a parent's transform after its child's).
  ColorTransform operator*(const ColorTransform& n) const {
    ColorTransform t;
    t.rm = rm * n.rm; t.gm = gm * n.gm; t.bm = bm * n.bm; t.am = am * n.am;
    t.ra = n.ra * rm + ra; t.ga = n.ga * gm + ga; t.ba = n.ba * bm + ba; t.aa = n.aa * am + aa;
    return t;
  }
};

}  // namespace movra::rt
