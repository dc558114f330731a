#include "platform/qtwin/ask_line.h"

#include <QInputDialog>
#include <cstdlib>

namespace movra::qtwin {

bool AskLine(QWidget* owner, const std::u16string& caption, const std::u16string& prompt, std::u16string& text) {
  if (const char* answer = std::getenv("MOVRA_TEST_ASK_TEXT")) {
    text = QString::fromUtf8(answer).toStdU16String();
    return !text.empty();
  }
  QInputDialog box(owner);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(QString::fromStdU16String(caption));
  box.setLabelText(QString::fromStdU16String(prompt));
  box.setTextValue(QString::fromStdU16String(text));
  box.resize(480, box.sizeHint().height());
  if (box.exec() != QDialog::Accepted) return false;
  text = box.textValue().trimmed().toStdU16String();
  return true;
}

}  // namespace movra::qtwin
