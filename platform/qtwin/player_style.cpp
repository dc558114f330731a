/*
 * Loads the menu and tool bar overflow images once, when the style is made, and answers
 * standardIcon from them. Any other icon, or one whose images could not be read, comes from the
 * base style.
 */
#include "platform/qtwin/player_style.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QStyleOption>
#include <QWidget>
#include <map>

namespace movra::qtwin {

QImage ReadBuiltInFormat(QIODevice* device, const char* format) {
  QImageReader reader(device, format);
  // With detection off, only the named format is tried; data in another format gives a null image.
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

namespace {

// Every size of one of the style's own images, read as PNG without asking
// the plugins.
QIcon ImagesOf(const QString& prefix) {
  const QDir dir(QStringLiteral(":/qt-project.org/styles/commonstyle/images"));
  std::map<int, QString> sizes;  // smallest first, as the style adds them
  for (const QString& name : dir.entryList({prefix + QStringLiteral("-*.png")}, QDir::Files)) {
    bool number = false;
    // For "toolbar-ext-h-8.png" this skips the prefix and its dash, leaving "8.png", then drops
    // the last four characters, leaving 8.
    const int size = name.mid(prefix.size() + 1).chopped(4).toInt(&number);
    if (number) sizes[size] = name;  // "toolbar-ext-h-rtl-8.png" is not a size of "toolbar-ext-h"
  }
  QIcon icon;
  for (const auto& [size, name] : sizes) {
    QFile file(dir.filePath(name));
    const QImage image = file.open(QIODevice::ReadOnly) ? ReadBuiltInFormat(&file, "png") : QImage();
    // An image that fails to open or decode is left out, and the other sizes still serve.
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace

PlayerStyle::PlayerStyle(const QString& base) : QProxyStyle(base) {
  extension_[0] = ImagesOf(QStringLiteral("toolbar-ext-h"));
  extension_[1] = ImagesOf(QStringLiteral("toolbar-ext-h-rtl"));
  extension_[2] = ImagesOf(QStringLiteral("toolbar-ext-v"));
}

QIcon PlayerStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const {
  // The direction comes from the option, else the widget, else the application.
  const bool rtl = (option ? option->direction : widget ? widget->layoutDirection() : QGuiApplication::layoutDirection()) ==
                   Qt::RightToLeft;
  const QIcon* ours = which == SP_ToolBarHorizontalExtensionButton ? &extension_[rtl ? 1 : 0]
                      : which == SP_ToolBarVerticalExtensionButton ? &extension_[2]
                                                                   : nullptr;
  if (ours && !ours->isNull()) return *ours;
  return QProxyStyle::standardIcon(which, option, widget);
}

}  // namespace movra::qtwin
