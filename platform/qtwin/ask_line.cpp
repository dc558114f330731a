/*
 * Builds the one-line question box and reads its answer, or takes the answer from the environment.
 */
#include "platform/qtwin/ask_line.h"

#include <QInputDialog>
#include <cstdlib>

namespace movra::qtwin {

std::optional<std::u16string> TestLine() {
  const char* answer = std::getenv("MOVRA_TEST_ASK_TEXT");
  // Unset means no test answer, while set but empty is still an answer: an empty line.
  if (!answer) return std::nullopt;
  return QString::fromUtf8(answer).toStdU16String();
}

QDialog* NewLineBox(QWidget* owner, const std::u16string& caption, const std::u16string& prompt,
                    const std::u16string& text) {
  auto* box = new QInputDialog(owner);
  box->setWindowTitle(QString::fromStdU16String(caption));
  box->setLabelText(QString::fromStdU16String(prompt));
  box->setTextValue(QString::fromStdU16String(text));
  box->resize(480, box->sizeHint().height());
  return box;
}

std::u16string LineOf(QDialog& box) {
  // The cast is unchecked, so box has to come from NewLineBox.
  return static_cast<QInputDialog&>(box).textValue().trimmed().toStdU16String();
}

}  // namespace movra::qtwin
