// Layout: arranges the stage for its size (the video for the picture-size
// mode, the full or the mini control bar, which controls fit and where, the
// overlays), and owns the movie's full-screen state changes, which the host
// window carries out inside the "ToggleFullScreenMode" request. One per load
// of the movie, kept in the root variable `layout`; an event source
// ("onStageChanged" after every pass).
//
// Threads: the script thread only. Ownership: the root holds the layout;
// the layout holds the root and the stage listener weakly. Failure: a
// missing instance makes its step do nothing.
#pragma once

#include <memory>

#include "movie/common/root_bound.h"
#include "platform/runtime/handle.h"
#include "platform/runtime/runtime.h"

namespace movra::movie {

class Layout : public RootBound {
 public:
  static std::shared_ptr<Layout> Make(rt::Runtime& rt) { return MakeEventSource<Layout>(rt); }
  explicit Layout(rt::Runtime& rt) : RootBound(rt) {}

  void init(const rt::ClipPtr& scope);
  void wacthstag();
  void showtype0();
  void showtype1();
  void showtype2();
  void showtype3();
  void getCanFull9();
  void fullInterior(bool b);
  void setfull();

  rt::ObjectPtr EventListener;
  double v_width = 320, v_height = 240;
  double www = 0, hhh = 0;
  double hhh1 = 40, hhh2 = 40;
  double www1 = 0, www3 = 0, www2 = 0;
  double logoxxx = 0;
  int show_type = 2;

 private:
  double W() const;
  double H() const;
  void sizeVideo(double w, double h, bool fallBack);
  void barMode(double W, double H);
  void barControls(double W, double H);
  void overlays(double W, double H);
};

}  // namespace movra::movie
