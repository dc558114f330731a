// The movie test harness: a runtime on a manual clock, loaded from source or
// from a movie file, stepped frame by frame, driven by pointer and keys,
// resized, and drawn offscreen to pixels or PNG. Used by the runtime's tests
// and by the movie's.
//
//   Harness h;
//   h.runtime().natives().frameScript(u"...", ...);
//   h.loadFile(path, &error);
//   h.resize(640, 480); h.step(25); h.click(100, 330); h.key(32, u' ');
//   h.renderPng(out);
// Drawing needs a Qt GUI application; the harness makes one (offscreen when
// no display is set) if the process has none.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"

namespace movra::qtdraw {

class Harness {
 public:
  // base: backends to use (its clock is replaced by the harness's own; a
  // missing picture decoder becomes the Qt one).
  explicit Harness(rt::Services base = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  rt::Runtime& runtime() { return *rt_; }
  rt::ManualClock& clock() { return clock_; }
  rt::ClipPtr root() { return rt_->root(); }

  bool loadSource(const std::string& source, std::string* error);
  // Reads the file the way the control does (a chunk per tick).
  bool loadFile(const std::string& path, std::string* error);

  void step(int frames = 1);  // one frame interval of clock, then a tick, per frame
  void advance(int ms);       // clock only, then a tick
  void moveTo(double x, double y);
  void press();
  void release();
  void click(double x, double y);
  void key(int keyCode, char16_t ch = 0);  // down and up
  void type(const std::u16string& text);
  void resize(int width, int height);

  rt::Picture render();
  bool renderPng(const std::string& path);
  // Share (0..1) of pixels whose channels differ by more than tolerance;
  // 1 when the sizes differ.
  static double Difference(const rt::Picture& a, const rt::Picture& b, int tolerance);

 private:
  rt::ManualClock clock_;
  std::unique_ptr<rt::PictureDecoder> pictures_;
  std::unique_ptr<rt::Runtime> rt_;
};

// Makes the process's Qt application (widgets included) if there is none,
// offscreen without a display. Call on the thread that draws.
void EnsureGuiApplication();

}  // namespace movra::qtdraw
