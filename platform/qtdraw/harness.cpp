/*
 * Drives a runtime without a window. The constructor makes sure a Qt application exists, then puts
 * the manual clock and, if needed, a Qt picture decoder into the services and builds the runtime
 * from them. The harness moves that clock only in step() and advance(), each time before a tick;
 * input calls go straight to the runtime, and render() draws its current state to pixels.
 */
#include "platform/qtdraw/harness.h"

#include <QApplication>
#include <cstdlib>
#include <cmath>

#include "platform/qtdraw/qt_pictures.h"
#include "platform/qtdraw/qt_renderer.h"
#include "platform/runtime/movie_source.h"

namespace movra::qtdraw {

void EnsureGuiApplication() {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv, so they must last as long as it does.
  static int argc = 1;
  static char name[] = "movra-harness";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives with the process
  (void)app;
}

Harness::Harness(rt::Services base) {
  EnsureGuiApplication();
  base.clock = &clock_;
  if (!base.pictures) {
    pictures_ = std::make_unique<QtPictureDecoder>();
    base.pictures = pictures_.get();
  }
  rt_ = std::make_unique<rt::Runtime>(base);
}

// Drops the runtime while the clock and decoder whose pointers it was given still exist.
Harness::~Harness() { rt_.reset(); }

bool Harness::loadSource(const std::string& source, std::string* error) {
  auto movie = rt::CompileMovieSource(source, error);
  return movie && rt_->startMovie(movie, "file:///harness/movie.mvm", 1000, error);
}

bool Harness::loadFile(const std::string& path, std::string* error) {
  if (!rt_->loadMovie(path, error)) return false;
  // Ticks without moving the clock until a root clip or an error appears; the bound keeps a load
  // that yields neither from hanging the caller.
  for (int i = 0; i < 100000 && !rt_->root() && rt_->error().empty(); ++i) rt_->tick();
  if (!rt_->root()) {
    if (error) *error = rt_->error();
    return false;
  }
  return true;
}

void Harness::step(int frames) {
  for (int i = 0; i < frames; ++i) {
    clock_.advance(rt_->frameIntervalMs());
    rt_->tick();
  }
}

void Harness::advance(int ms) {
  clock_.advance(ms);
  rt_->tick();
}

void Harness::moveTo(double x, double y) { rt_->pointerMove(x, y); }
void Harness::press() { rt_->pointerDown(); }
void Harness::release() { rt_->pointerUp(); }

void Harness::click(double x, double y) {
  moveTo(x, y);
  press();
  release();
}

void Harness::key(int keyCode, char16_t ch) {
  rt_->keyDown(keyCode, ch);
  rt_->keyUp(keyCode);
}

void Harness::type(const std::u16string& text) {
  // A lower-case letter sends its capital as key code: 'a' (97) gives 65. Other characters serve
  // as both code and character.
  for (char16_t c : text) key(c >= u'a' && c <= u'z' ? c - 32 : c, c);
}

void Harness::resize(int width, int height) { rt_->resize(width, height); }

rt::Picture Harness::render() { return RenderToPicture(*rt_); }

bool Harness::renderPng(const std::string& path) { return SavePng(render(), path); }

double Harness::Difference(const rt::Picture& a, const rt::Picture& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 1;
  if (a.pixels.empty()) return 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    rt::Argb p = a.pixels[i], q = b.pixels[i];
    // The worst channel decides, so a pixel counts once: with tolerance 8, channels off by 3, 0, 9
    // and 1 make it differ.
    int d = std::max({std::abs(rt::Alpha(p) - rt::Alpha(q)), std::abs(rt::Red(p) - rt::Red(q)),
                      std::abs(rt::Green(p) - rt::Green(q)), std::abs(rt::Blue(p) - rt::Blue(q))});
    off += d > tolerance;
  }
  return static_cast<double>(off) / static_cast<double>(a.pixels.size());
}

}  // namespace movra::qtdraw
