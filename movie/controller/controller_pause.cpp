// The user's pause and resume, the stop after a failure, replay, closing
// every stream, and the message panel.
#include <cmath>

#include "movie/controller/video_controller.h"

namespace movra::movie {

// isplaying stays true during a user pause, so the frame update keeps running; pauseflag is what
// holds back the viewing count and the stall check. The button shows the action on offer, so a
// paused video gets the play look.
void VideoController::setPause(bool t) {
  if (!isplaying) return;
  dispatch(u"pause", u"state", rt::Value(t));
  Segment* c = shown();
  if (t) {
    report(kReportPaused);
    if (c && c->ns) c->ns->pause(true);
    pauseflag = 1;
    playLooks(rt::Value(kLookPlay));
    R(u"pause_mc").setVisible(true);
  } else {
    report(kReportPlaying);
    if (c && c->ns) c->ns->pause(false);
    pauseflag = 0;
    playLooks(rt::Value(kLookPause));
    R(u"pause_mc").setVisible(false);
  }
}

// Unlike setPause this clears isplaying and leaves pauseflag alone, so setPause does nothing until
// an accepted nsseek starts playback again.
void VideoController::pauseVideo() {
  isplaying = false;
  if (Segment* c = shown(); c && c->ns) c->ns->pause(true);
  enableSeekBar(false);
  playLooks(rt::Value(kLookDisabled));
  R(u"bar_mc.speed_mc").gotoAndStop(rt::Value(kLookDisabled));
  R(u"bar_mc.back_mc").gotoAndStop(rt::Value(kLookDisabled));
}

void VideoController::replayVideo() {
  setRootVar(u"ftime", rt::Value(std::floor(runtime().dateMs() / 1000)));
  const rt::Value w = rootVar(u"winType");
  if (w.isUndefined() || w.toString() == u"exterior" || w.toString() == u"BDskin") setlog(2, 1);
  replayport();
  nsseek(0, kSeekCommit);
  // Time 0 lies in the first segment, and seeking alone does not resume its stream. A user pause
  // still in force is kept.
  if (pauseflag != 1)
    if (Segment* first = seg(0); first && first->ns) first->ns->pause(false);
}

void VideoController::clossfun() {
  isplaying = false;
  for (auto& sg : mc_array) {
    // Without a start time, frameDownload takes a fresh one before measuring speed again.
    sg->loadtimea.reset();
    if (sg->ns) sg->ns->close();
  }
  R(u"pause_mc").setVisible(false);
  playLooks(rt::Value(kLookReplayLabel));
  R(u"bar_mc.speed_mc").gotoAndStop(rt::Value(kLookDisabled));
  R(u"bar_mc.back_mc").gotoAndStop(rt::Value(kLookDisabled));
  R(u"bar_mc.bar.btn").setX(0);
  enableSeekBar(false);
}

void VideoController::show_txt_mc(const std::u16string& str, int flag) {
  R(u"firstmovie").setVisible(false);
  R(u"tempdi").setVisible(true);
  R(u"txt_mc").setVisible(true);
  R(u"txt_mc").setMember(u"ttt", rt::Value(str));
  // Any other flag leaves the panel on the frame it already shows.
  if (flag == kPanelPrompt) R(u"txt_mc").gotoAndStop(rt::Value(kPanelPrompt));
}

}  // namespace movra::movie
