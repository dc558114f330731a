// Resuming a file where it was left: the host asks for a position; once the
// stream plays (released, not waiting, no seek pending) it is sought as a
// release on the seek bar seeks, and a notice shows over the video for
// about 3 s. A watcher clip of its own does the waiting, so the frame update
// stays as it is; a new load of the movie ends it.
#include <cmath>

#include "movie/controller/video_controller.h"

namespace movra::movie {
namespace {

constexpr int kNoticeFrames = 75;  // 3 s at 25 frames a second
constexpr int kWatcherDepth = 130;  // above the video and the bar, below the pause badge
constexpr const char16_t* kWatcher = u"$resume";

std::u16string MinutesSeconds(double t) {
  const int all = rt::ToInt32(t);
  const int s = all % 60;
  return rt::NumberToString(all / 60) + (s < 10 ? u":0" : u":") + rt::NumberToString(s);
}

}  // namespace

std::u16string ResumeNotice(double seconds) { return u"从上次停下的地方（" + MinutesSeconds(seconds) + u"）继续播放"; }

void VideoController::resumeAt(double seconds) {
  auto root = _root2.lock();
  if (!root || !std::isfinite(seconds) || !(seconds > 0)) return;
  rt::ClipPtr watcher = root->createEmptyMovieClip(kWatcher, kWatcherDepth);
  if (!watcher) return;
  std::weak_ptr<VideoController> weak = std::static_pointer_cast<VideoController>(self());
  std::weak_ptr<rt::MovieClip> weakWatcher = watcher;
  auto frames = std::make_shared<int>(-1);  // -1: waiting for the stream; then frames of the notice
  watcher->set(u"onEnterFrame", rt::Value(rt::MakeFunction([weak, weakWatcher, frames, seconds] {
    auto vc = weak.lock();
    auto w = weakWatcher.lock();
    if (!vc || !w) return;
    if (*frames < 0) {
      Segment* c = vc->shown();
      if (!c || !c->ns || !vc->isplaying || vc->waitplay != 0 || c->gotime != -1 || vc->Bufferflag != 0 ||
          vc->dragflag != 0 || !(vc->alltime.value_or(0) > seconds) || !vc->checkinload(seconds))
        return;
      rt::Handle knob = vc->R(u"bar_mc.bar.btn");
      const double L = vc->trackSpan();
      knob.setX(L * seconds / *vc->alltime);
      knob.setMember(u"x", rt::Value(L * seconds / *vc->alltime));
      vc->s = seconds;
      vc->nsseek(seconds, 1);
      const double W = vc->runtime().stage().width();
      for (int k = 0; k < 2; ++k) {
        // A dark copy one pixel down and right keeps the words readable on a light picture.
        auto field = w->createTextField(k == 0 ? u"shade" : u"notice", k + 1, 11 - k, 11 - k, W - 20, 24);
        if (!field) continue;
        field->format().size = 14;
        field->format().bold = true;
        field->format().color = k == 0 ? 0xFF000000u : 0xFFFFFFFFu;
        field->setText(ResumeNotice(seconds));
      }
      *frames = 0;
      return;
    }
    if (++*frames >= kNoticeFrames) w->removeMovieClip();
  })));
}

}  // namespace movra::movie
