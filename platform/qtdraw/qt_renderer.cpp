#include "platform/qtdraw/qt_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/runtime/runtime.h"

namespace movra::qtdraw {

namespace {

QColor ToQColor(rt::Argb c) { return QColor(rt::Red(c), rt::Green(c), rt::Blue(c), rt::Alpha(c)); }

QTransform ToQTransform(const rt::Matrix& m) { return QTransform(m.a, m.b, m.c, m.d, m.tx, m.ty); }

QPainterPath PathOf(const rt::ShapeDef& s) {
  QPainterPath path;
  switch (s.kind) {
    case rt::ShapeDef::Kind::kRect: path.addRect(s.x, s.y, s.w, s.h); break;
    case rt::ShapeDef::Kind::kRoundRect: path.addRoundedRect(s.x, s.y, s.w, s.h, s.radius, s.radius); break;
    case rt::ShapeDef::Kind::kEllipse: path.addEllipse(s.x, s.y, s.w, s.h); break;
    case rt::ShapeDef::Kind::kPath:
      for (const auto& op : s.path) {
        switch (op.kind) {
          case rt::PathOp::Kind::kMove: path.moveTo(op.x, op.y); break;
          case rt::PathOp::Kind::kLine: path.lineTo(op.x, op.y); break;
          case rt::PathOp::Kind::kQuad: path.quadTo(op.cx, op.cy, op.x, op.y); break;
          case rt::PathOp::Kind::kClose: path.closeSubpath(); break;
        }
      }
      // With odd-even filling, a subpath inside another becomes a hole whatever its direction.
      path.setFillRule(Qt::OddEvenFill);
      break;
  }
  return path;
}

QBrush BrushOf(const rt::Paint& p, const rt::ColorTransform& c) {
  auto stops = [&](QGradient& g) {
    // Clamped because setColorAt accepts positions from 0 to 1 only.
    for (const auto& s : p.stops) g.setColorAt(std::clamp(s.at, 0.0, 1.0), ToQColor(c.apply(s.color)));
  };
  switch (p.kind) {
    case rt::Paint::Kind::kNone: return Qt::NoBrush;
    case rt::Paint::Kind::kSolid: return QBrush(ToQColor(c.apply(p.color)));
    case rt::Paint::Kind::kLinear: {
      QLinearGradient g(p.x1, p.y1, p.x2, p.y2);
      stops(g);
      return QBrush(g);
    }
    case rt::Paint::Kind::kRadial: {
      // For a radial paint, x1 and y1 are the centre and x2 holds the radius.
      QRadialGradient g(p.x1, p.y1, p.x2);
      stops(g);
      return QBrush(g);
    }
  }
  return Qt::NoBrush;
}

QFont FontOf(const std::u16string& family, double size, bool bold) {
  QFont f;
  f.setFamilies({QString::fromStdU16String(family), QStringLiteral("DejaVu Sans"),
                 QStringLiteral("WenQuanYi Micro Hei")});
  // setPixelSize takes whole sizes above zero: 12.5 becomes 13 and 0.3 is raised to 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  f.setBold(bold);
  return f;
}

// Laid-out text documents by content, so a frame that shows the same texts
// as the last one does no layout.
class TextCache {
 public:
  QTextDocument& get(const rt::TextField& field, const rt::ColorTransform& c) {
    return *entry(field, c).doc;
  }

  // The field drawn at a scale and a sub-pixel offset (in quarter pixels)
  // into an image of its box's size, made once and then copied: a text is
  // drawn again with each picture of a video under it, and laying out and
  // rasterising its glyphs costs far more than the copy.
  const QImage& sprite(const rt::TextField& field, const rt::ColorTransform& c, double sx, double sy, double fx,
                       double fy) {
    Entry& e = entry(field, c);
    for (auto& s : e.sprites)
      if (s.sx == sx && s.sy == sy && s.fx == fx && s.fy == fy) return s.image;
    if (e.sprites.size() >= 8) Drop(e);
    const rt::TextDef& fmt = field.format();
    QImage image(std::max(1, static_cast<int>(std::ceil(fx + sx * fmt.w))),
                 std::max(1, static_cast<int>(std::ceil(fy + sy * fmt.h))), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter q(&image);
      q.setRenderHint(QPainter::Antialiasing, true);
      q.setRenderHint(QPainter::TextAntialiasing, true);
      q.setTransform(QTransform(sx, 0, 0, sy, fx, fy));
      QRectF box(0, 0, fmt.w, fmt.h);
      q.setClipRect(box);
      QAbstractTextDocumentLayout::PaintContext ctx;
      ctx.clip = box;
      e.doc->documentLayout()->draw(&q, ctx);
    }
    if (bytes_ + image.sizeInBytes() > kSpriteBytes)
      for (auto& [k, other] : docs_) Drop(other);
    bytes_ += image.sizeInBytes();
    e.sprites.push_back({sx, sy, fx, fy, std::move(image)});
    return e.sprites.back().image;
  }

 private:
  struct Sprite {
    double sx, sy, fx, fy;
    QImage image;
  };
  struct Entry {
    std::unique_ptr<QTextDocument> doc;
    std::vector<Sprite> sprites;
  };

  static constexpr qsizetype kSpriteBytes = 4 << 20;

  void Drop(Entry& e) {
    for (const auto& s : e.sprites) bytes_ -= s.image.sizeInBytes();
    e.sprites.clear();
  }

  Entry& entry(const rt::TextField& field, const rt::ColorTransform& c) {
    auto runs = field.runs();
    const rt::TextDef& fmt = field.format();
    std::u16string key;
    for (const auto& r : runs) {
      key += r.text + u'\x1f' + r.font + u'\x1f';
      key += static_cast<char16_t>(c.apply(r.color) >> 16);
      key += static_cast<char16_t>(c.apply(r.color) & 0xFFFF);
      key += static_cast<char16_t>(r.size * 4);
      key += r.bold ? u'b' : u'n';
    }
    key += static_cast<char16_t>(fmt.align) + std::u16string(fmt.wordWrap ? u"w" : u"n");
    key += static_cast<char16_t>(fmt.w);
    auto it = docs_.find(key);
    if (it != docs_.end()) return it->second;
    if (docs_.size() > 256) {
      docs_.clear();
      bytes_ = 0;
    }
    auto doc = std::make_unique<QTextDocument>();
    doc->setDocumentMargin(2);  // the field's gutter
    QTextOption opt;
    opt.setAlignment(fmt.align == 1 ? Qt::AlignHCenter : fmt.align == 2 ? Qt::AlignRight : Qt::AlignLeft);
    opt.setWrapMode(fmt.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    doc->setDefaultTextOption(opt);
    doc->setTextWidth(fmt.w);
    QTextCursor cursor(doc.get());
    for (const auto& r : runs) {
      QTextCharFormat cf;
      cf.setFont(FontOf(r.font, r.size, r.bold));
      cf.setForeground(ToQColor(c.apply(r.color)));
      QString text = QString::fromStdU16String(r.text);
      QStringList lines = text.split(QLatin1Char('\n'));
      for (int i = 0; i < lines.size(); ++i) {
        if (i) cursor.insertBlock();
        cursor.insertText(lines[i], cf);
      }
    }
    // Shaped once: without this each paint shapes the text anew.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) b.layout()->setCacheEnabled(true);
    return docs_.emplace(std::move(key), Entry{std::move(doc), {}}).first->second;
  }

  std::unordered_map<std::u16string, Entry> docs_;
  qsizetype bytes_ = 0;  // of all sprites
};

// One cache per thread, so no lock is needed.
TextCache& Texts() {
  thread_local TextCache cache;
  return cache;
}

// Qt shares a drawing of more than some 96 spans (runs of pixels in a row)
// out among its pool of threads, whose hand-offs cost far more than they
// save at the sizes drawn here (a translucent 164 x 112 panel: 100 against
// 8 us). Drawn in bands of at most `rows` rows under a clip, it stays on
// this thread, with the same pixels. `draw` is called with the painter's
// transform reset.
template <class Draw>
void InBands(QPainter& p, const QRect& covers, int rows, Draw draw) {
  if (covers.height() <= rows) {
    draw();
    return;
  }
  for (int y = covers.top(); y <= covers.bottom(); y += rows) {
    p.save();
    p.setClipRect(QRect(covers.left(), y, covers.width(), rows), Qt::IntersectClip);
    draw();
    p.restore();
  }
}

// Small shapes drawn once per look (scale, rotation, sub-pixel offset in
// quarter pixels, colour) and then copied: anti-aliased curves are costly to
// rasterise and the controls of a player move far more often than they change.
struct Sprite {
  QImage image;
  // Position of the image's top-left pixel relative to the whole-pixel part of the shape's
  // translation.
  int x0 = 0, y0 = 0;
};

class SpriteCache {
 public:
  const Sprite& get(const rt::ShapeDef& s, const rt::Matrix& m, const rt::ColorTransform& c, double fx,
                    double fy) {
    // The whole-pixel position is left out of the key, so a shape that moves by whole pixels finds
    // its sprite again. The shape is known by its address, not its contents, which takes a
    // ShapeDef to keep its look while it is cached.
    Key key{&s, m.a, m.b, m.c, m.d, fx, fy, c.rm, c.gm, c.bm, c.am, c.ra, c.ga, c.ba, c.aa};
    for (auto& e : entries_)
      if (e.first == key) return e.second;
    if (entries_.size() >= 512) entries_.clear();
    rt::Matrix local = m;
    local.tx = fx;
    local.ty = fy;
    rt::Rect b = local.apply(rt::ShapeBounds(s));
    Sprite sp;
    // Leaves a spare pixel on each side for soft edges: bounds from 2.3 to 10.6 give x0 = 1 and a
    // width of 12 - 1 = 11.
    sp.x0 = static_cast<int>(std::floor(b.x0)) - 1;
    sp.y0 = static_cast<int>(std::floor(b.y0)) - 1;
    int w = static_cast<int>(std::ceil(b.x1)) + 1 - sp.x0, h = static_cast<int>(std::ceil(b.y1)) + 1 - sp.y0;
    sp.image = QImage(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels.
    sp.image.fill(Qt::transparent);
    {
      // Scoped so that painting has ended before the image is moved into the cache.
      QPainter q(&sp.image);
      q.setRenderHint(QPainter::Antialiasing, true);
      // Shifts the shape into the image; drawShape() adds x0 and y0 back when it places the
      // sprite.
      local.tx -= sp.x0;
      local.ty -= sp.y0;
      q.setTransform(ToQTransform(local));
      Paint(q, s, c);
    }
    entries_.emplace_back(key, std::move(sp));
    return entries_.back().second;
  }
  static void Paint(QPainter& q, const rt::ShapeDef& s, const rt::ColorTransform& c) {
    QPainterPath path = PathOf(s);
    q.fillPath(path, BrushOf(s.fill, c));
    // Zero has to be skipped, because a QPen of width 0 still draws a one-pixel line.
    if (s.strokeWidth > 0) {
      QPen pen(ToQColor(c.apply(s.strokeColor)), s.strokeWidth);
      pen.setJoinStyle(Qt::RoundJoin);
      q.strokePath(path, pen);
    }
  }

 private:
  struct Key {
    const rt::ShapeDef* shape;
    double v[14];
    Key(const rt::ShapeDef* sh, double a, double b, double c, double d, double fx, double fy, double rm,
        double gm, double bm, double am, double ra, double ga, double ba, double aa)
        : shape(sh), v{a, b, c, d, fx, fy, rm, gm, bm, am, ra, ga, ba, aa} {}
    bool operator==(const Key& o) const {
      if (shape != o.shape) return false;
      for (int i = 0; i < 14; ++i)
        if (v[i] != o.v[i]) return false;
      return true;
    }
  };
  // A deque, so that appending entries does not invalidate references handed out earlier; clearing
  // it does.
  std::deque<std::pair<Key, Sprite>> entries_;
};

SpriteCache& Sprites() {
  thread_local SpriteCache cache;
  return cache;
}

}  // namespace

void QtRenderer::beginFrame(int width, int height, rt::Argb background) {
  // Without the reset, a transform left on the painter would shift or scale the background.
  p_.resetTransform();
  p_.fillRect(QRectF(0, 0, width, height), ToQColor(background));
  p_.setRenderHint(QPainter::Antialiasing, true);
  p_.setRenderHint(QPainter::TextAntialiasing, true);
}

void QtRenderer::drawShape(const rt::ShapeDef& s, const rt::Matrix& m, const rt::ColorTransform& c) {
  rt::Rect dev = m.apply(rt::ShapeBounds(s));
  bool curved = s.kind != rt::ShapeDef::Kind::kRect || s.strokeWidth > 0;
  if (curved && dev.valid && dev.width() * dev.height() <= 256.0 * 256.0 && std::isfinite(m.tx + m.ty)) {
    double ix = std::floor(m.tx), iy = std::floor(m.ty);
    double fx = std::round((m.tx - ix) * 4) / 4, fy = std::round((m.ty - iy) * 4) / 4;
    const Sprite& sp = Sprites().get(s, m, c, fx, fy);
    p_.resetTransform();
    p_.drawImage(QPointF(ix + sp.x0, iy + sp.y0), sp.image);
    return;
  }
  // A plain unrotated rectangle in one colour (a panel, a bar) takes the
  // painter's rectangle fill, far cheaper than filling it as a path.
  if (s.kind == rt::ShapeDef::Kind::kRect && s.strokeWidth <= 0 && s.fill.kind == rt::Paint::Kind::kSolid &&
      m.b == 0 && m.c == 0 && dev.valid) {
    const QColor color = ToQColor(c.apply(s.fill.color));
    p_.resetTransform();
    // Only what the clip lets show, in bands of 24 rows (up to three runs of
    // pixels each: the anti-aliased ends and what lies between), cut at
    // whole rows: each pixel comes out as one fill would make it.
    QRectF shown(dev.x0, dev.y0, dev.width(), dev.height());
    if (p_.hasClipping()) shown &= QRectF(p_.clipBoundingRect());
    for (double y = std::floor(shown.top()); y < shown.bottom(); y += 24)
      p_.fillRect(shown & QRectF(shown.left(), y, shown.width(), 24), color);
    return;
  }
  p_.setTransform(ToQTransform(m));
  SpriteCache::Paint(p_, s, c);
}

void QtRenderer::drawText(const rt::TextField& field, const rt::Matrix& m, const rt::ColorTransform& c) {
  const rt::TextDef& fmt = field.format();
  // Unrotated and not too large: copied from its sprite.
  const double x0 = m.tx + m.a * fmt.x, y0 = m.ty + m.d * fmt.y;
  if (m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0 && std::isfinite(x0 + y0) &&
      m.a * fmt.w * m.d * fmt.h <= 512.0 * 128.0) {
    const double ix = std::floor(x0), iy = std::floor(y0);
    const double fx = std::round((x0 - ix) * 4) / 4, fy = std::round((y0 - iy) * 4) / 4;
    const QImage& image = Texts().sprite(field, c, m.a, m.d, fx, fy);
    p_.resetTransform();
    p_.drawImage(QPointF(ix, iy), image);
    return;
  }
  QTextDocument& doc = Texts().get(field, c);
  p_.setTransform(ToQTransform(m));
  p_.save();
  p_.translate(fmt.x, fmt.y);
  QRectF box(0, 0, fmt.w, fmt.h);
  p_.setClipRect(box);
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.clip = box;
  doc.documentLayout()->draw(&p_, ctx);
  p_.restore();
}

// A colour-transformed picture, made with one table per channel. A stream's
// picture (held by its owner, so its rows cannot move while kept here) is
// transformed once however often it is drawn with the same transform.
class TransformedPicture {
 public:
  const QImage& get(const rt::Picture& pic, const QImage& img, const rt::ColorTransform& c) {
    // Only pictures with external rows can match; others are transformed again on each call.
    if (pic.external && pic.data() == data_ && img.size() == image_.size() && c.rm == c_.rm && c.gm == c_.gm &&
        c.bm == c_.bm && c.am == c_.am && c.ra == c_.ra && c.ga == c_.ga && c.ba == c_.ba && c.aa == c_.aa)
      return image_;
    // One table per channel, each entry already at its channel's place.
    uint32_t table[4][256];
    // Channels run from the low byte up: blue, green, red, alpha. With a red multiplier of 0.5 and
    // an offset of 10, red 200 becomes 110 and is stored as 110 << 16.
    const double mult[4] = {c.bm, c.gm, c.rm, c.am}, add[4] = {c.ba, c.ga, c.ra, c.aa};
    for (int k = 0; k < 4; ++k)
      for (int v = 0; v < 256; ++v)
        table[k][v] = static_cast<uint32_t>(std::clamp<long>(std::lround(v * mult[k] + add[k]), 0, 255)) << (8 * k);
    const int w = img.width(), h = img.height();
    // The buffer is kept from picture to picture while size and format stay the same.
    if (image_.size() != img.size() || image_.format() != img.format()) image_ = QImage(w, h, img.format());
    for (int y = 0; y < h; ++y) {
      const auto* src = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
      auto* dst = reinterpret_cast<uint32_t*>(image_.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const uint32_t p = src[x];
        dst[x] = table[0][p & 255] | table[1][(p >> 8) & 255] | table[2][(p >> 16) & 255] | table[3][p >> 24];
      }
    }
    data_ = pic.external;
    owner_ = pic.owner;
    c_ = c;
    return image_;
  }

 private:
  const rt::Argb* data_ = nullptr;
  std::shared_ptr<const void> owner_;
  rt::ColorTransform c_;
  QImage image_;
};

TransformedPicture& Transformed() {
  thread_local TransformedPicture cache;
  return cache;
}

void QtRenderer::drawPicture(const rt::Picture& pic, double w, double h, bool smooth, const rt::Matrix& m,
                             const rt::ColorTransform& c) {
  if (pic.width <= 0 || pic.height <= 0) return;
  last_ = pic.data();
  const bool opaque = pic.opaque && c.am >= 1 && c.aa >= 0;
  QImage img(reinterpret_cast<const uchar*>(pic.data()), pic.width, pic.height, pic.bytesPerLine(),
             opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
  const QImage& shown = c.identity() ? img : Transformed().get(pic, img, c);
  // A picture already at its drawn size is copied, not scaled (no filter, no
  // scaling threads).
  double sx = m.a * w / pic.width, sy = m.d * h / pic.height;
  if (m.b == 0 && m.c == 0 && std::fabs(sx - 1) < 1e-6 && std::fabs(sy - 1) < 1e-6) {
    p_.resetTransform();
    p_.drawImage(QPoint(static_cast<int>(std::lround(m.tx)), static_cast<int>(std::lround(m.ty))), shown);
    ++copied_;
    return;
  }
  const QTransform t = ToQTransform(m);
  const QRectF target(0, 0, w, h);
  p_.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  // One span a row (1.9 against 1.2 ms of CPU for 1440 x 1080 in bands).
  p_.resetTransform();
  InBands(p_, t.mapRect(target).toAlignedRect(), 64, [&] {
    p_.setTransform(t);
    p_.drawImage(target, shown);
  });
  ++scaled_;
}

void RenderArea(rt::Runtime& rt, rt::Renderer& r, QPainter& painter, const QRegion& area, const QRect& whole) {
  if (QRegion(whole).subtracted(area).isEmpty()) return rt::RenderStage(rt, r);
  auto of = [](const QRect& a) { return rt::Rect::Of(a.x(), a.y(), a.width(), a.height()); };
  // A region of many pieces (an exposure) is drawn as one under its clip.
  if (area.rectCount() > 8) return rt::RenderStage(rt, r, of(area.boundingRect()));
  std::vector<rt::Rect> parts;
  for (const QRect& a : area) parts.push_back(of(a));
  rt::RenderStage(rt, r, parts, [&](const rt::Rect& clip) {
    painter.resetTransform();  // the clip is in the device's pixels, not the last drawing's
    painter.setClipRect(QRect(static_cast<int>(clip.x0), static_cast<int>(clip.y0), static_cast<int>(clip.width()),
                              static_cast<int>(clip.height())));
  });
  painter.setClipping(false);
}

rt::Picture RenderToPicture(rt::Runtime& rt) {
  rt::Picture out;
  // At least one pixel each way, so that the image is valid even for a stage without a size.
  out.width = std::max(1, rt.stage().displayWidth());
  out.height = std::max(1, rt.stage().displayHeight());
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  // Painting goes straight into out.pixels, which must not be resized while the image refers to
  // it.
  QImage img(reinterpret_cast<uchar*>(out.pixels.data()), out.width, out.height, out.width * 4,
             QImage::Format_ARGB32);
  {
    QPainter painter(&img);
    QtRenderer r(painter);
    rt::RenderStage(rt, r);
  }
  return out;
}

bool SavePng(const rt::Picture& pic, const std::string& path) {
  QImage img(reinterpret_cast<const uchar*>(pic.data()), pic.width, pic.height, pic.bytesPerLine(),
             QImage::Format_ARGB32);
  return img.save(QString::fromStdString(path), "PNG");
}

// A file Qt cannot read yields a default-made picture. Otherwise the rows are appended from top to
// bottom, so pixel (x, y) is at y * width + x.
rt::Picture LoadPng(const std::string& path) {
  rt::Picture pic;
  QImage img(QString::fromStdString(path));
  if (img.isNull()) return pic;
  img = img.convertToFormat(QImage::Format_ARGB32);
  pic.width = img.width();
  pic.height = img.height();
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<const rt::Argb*>(img.constScanLine(y));
    pic.pixels.insert(pic.pixels.end(), row, row + img.width());
  }
  return pic;
}

}  // namespace movra::qtdraw
