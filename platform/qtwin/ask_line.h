// The box that asks for one line of text, over Qt's input dialog. A test
// answers it through MOVRA_TEST_ASK_TEXT (the line; empty: cancel). GUI
// thread only; runs its own loop.
#pragma once

#include <string>

class QWidget;

namespace movra::qtwin {

bool AskLine(QWidget* owner, const std::u16string& caption, const std::u16string& prompt, std::u16string& text);

}  // namespace movra::qtwin
