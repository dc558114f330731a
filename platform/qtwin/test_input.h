// Test-only input for platforms without a real keyboard (Qt's offscreen
// platform): when MOVRA_TEST_INPUT names a file, lines appended to it are
// played as user input, each traced as "input LINE"; keys and text go to
// the focus of a box or dialog while one is up, else of the window:
//   key NAME [ctrl] [shift] [alt]   NAME: Return, Escape, a letter, F1..F12
//   type TEXT                       types TEXT (the rest of the line)
//   menu POPUP ITEM                 opens popup POPUP of the menu bar, then
//                                   picks item ITEM (-1: only opens it)
//   resize W H                      resizes the window as a user would
//   close                           the window's close box
// GUI thread only.
#pragma once

#include <QFile>
#include <QTimer>
#include <functional>
#include <string>

namespace movra::qtwin {

class TopWindow;

class TestInput {
 public:
  TestInput(const char* path, std::function<TopWindow*()> top);

 private:
  void poll();
  void play(const std::string& line);
  QFile file_;
  QTimer timer_;
  std::function<TopWindow*()> top_;
  std::string partial_;
};

}  // namespace movra::qtwin
