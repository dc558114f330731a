// The window surface of the runtime: a Qt widget that draws the stage on
// every frame that ran, reports its size to the stage, forwards the pointer
// (moves, left-button presses and releases, a double click as a second press
// and release, leaving the widget) and keys, shows the hand cursor over
// enabled buttons, hides the pointer after Mouse.hide(), and drives the
// runtime's clock with a short timer.
// GUI thread only; the widget does not own the runtime, which must outlive it.
#pragma once

class QWidget;

namespace movra::rt {
class Runtime;
enum class Cursor;
}

namespace movra::qtdraw {

// A new child widget of parent (owned by it, as Qt children are).
QWidget* CreateStageWidget(rt::Runtime& runtime, QWidget* parent);

// Virtual key code (as the runtime takes it) of a Qt key; 0 when none.
int VirtualKeyOf(int qtKey);

// Shows the runtime's pointer look over widget (arrow, pointing hand, none).
void ApplyCursor(QWidget& widget, rt::Cursor cursor);

}  // namespace movra::qtdraw
