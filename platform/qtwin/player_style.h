// The toolkit's style with one icon answered by the player: the menu bar
// asks for its overflow button's icon as it is made, and the style reads it
// by file name, which asks every image-format plugin whether it reads PNG and
// so loads them all (and the SVG library behind one) at start. The same
// images read as PNG load none; everything else is the style's own.
#pragma once

#include <QImage>
#include <QProxyStyle>

class QIODevice;

namespace movra::qtwin {

// An image in a format the toolkit reads itself (PNG, XPM), read without
// asking the image-format plugins, which a read that may guess loads.
QImage ReadBuiltInFormat(QIODevice* device, const char* format);

class PlayerStyle : public QProxyStyle {
 public:
  explicit PlayerStyle(const QString& base);
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override;

 private:
  QIcon extension_[3];  // horizontal, horizontal right to left, vertical
};

}  // namespace movra::qtwin
