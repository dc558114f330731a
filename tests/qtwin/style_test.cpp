// The player's style answers the menu bar's overflow icon itself: it must
// look exactly as the toolkit's style draws it, at every size and direction.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QStyleFactory>
#include <QStyleOption>
#include <memory>

#include "platform/qtwin/player_style.h"

namespace {

TEST(PlayerStyle, TheOverflowIconsAreTheStylesOwn) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "qtwin_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  const QString key = QApplication::style()->name();
  movra::qtwin::PlayerStyle ours(key);
  const std::unique_ptr<QStyle> theirs(QStyleFactory::create(key));
  ASSERT_TRUE(theirs);
  for (const QStyle::StandardPixmap which :
       {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
      QStyleOption option;
      option.direction = direction;
      const QIcon mine = ours.standardIcon(which, &option, nullptr);
      const QIcon base = theirs->standardIcon(which, &option, nullptr);
      ASSERT_FALSE(mine.isNull()) << which << " " << direction;
      EXPECT_EQ(mine.availableSizes(), base.availableSizes()) << which << " " << direction;
      for (const int side : {5, 8, 10, 12, 16, 20, 24, 32, 48}) {
        EXPECT_EQ(mine.pixmap(side).toImage(), base.pixmap(side).toImage())
            << which << " " << direction << " at " << side;
      }
    }
  }
  // Any other icon is the style's.
  EXPECT_EQ(ours.standardIcon(QStyle::SP_ArrowUp, nullptr, nullptr).pixmap(16).toImage(),
            theirs->standardIcon(QStyle::SP_ArrowUp).pixmap(16).toImage());
}

}  // namespace
