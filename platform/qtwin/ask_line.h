// The box that asks for one line of text, over Qt's input dialog; the
// driver runs it modally. A test answers it through MOVRA_TEST_ASK_TEXT (the
// line; empty: cancel). GUI thread only.
#pragma once

#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace movra::qtwin {

// The test's answer, when a test gives one.
std::optional<std::u16string> TestLine();
QDialog* NewLineBox(QWidget* owner, const std::u16string& caption, const std::u16string& prompt,
                    const std::u16string& text);
// The line of an accepted box, without the spaces around it.
std::u16string LineOf(QDialog& box);

}  // namespace movra::qtwin
