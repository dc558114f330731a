/*
 * Decodes the bytes of an image file through QImageReader into a packed array of ARGB pixels.
 */
#include "platform/qtdraw/qt_pictures.h"

#include <QImage>
#include <QImageReader>
#include <QBuffer>

namespace movra::qtdraw {

rt::PicturePtr QtPictureDecoder::decode(const std::string& bytes) {
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  // Asked for before read(), so an oversized picture is turned down without decoding its pixels;
  // one that reports no size is refused too.
  QSize size = reader.size();
  if (!size.isValid() || size.width() > 8192 || size.height() > 8192) return nullptr;
  QImage img = reader.read();
  if (img.isNull()) return nullptr;
  // Makes each pixel one 32-bit value, which the cast to rt::Argb below relies on.
  img = img.convertToFormat(QImage::Format_ARGB32);
  auto pic = std::make_shared<rt::Picture>();
  pic->width = img.width();
  pic->height = img.height();
  pic->pixels.resize(static_cast<std::size_t>(pic->width) * static_cast<std::size_t>(pic->height));
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<const rt::Argb*>(img.constScanLine(y));
    std::copy(row, row + img.width(), pic->pixels.begin() + static_cast<std::ptrdiff_t>(y) * img.width());
  }
  return pic;
}

}  // namespace movra::qtdraw
