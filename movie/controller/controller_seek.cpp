// Seeking: a whole-video time to a segment and a key frame, then a stream
// seek inside the downloaded part or a new download.
#include <algorithm>
#include <cmath>

#include "movie/controller/limits.h"
#include "movie/controller/video_controller.h"

namespace movra::movie {
namespace {

constexpr double kSnapWindow = 15;  // a target this far past the loaded part waits for it

int Hundredths(double t) { return rt::ToInt32(t * 100); }

}  // namespace

std::optional<VideoController::Location> VideoController::checkinload(double s) {
  if (mc_array.empty()) return std::nullopt;
  Location loc;
  // 1-2
  bool found = false;
  double sum = 0;
  for (int k = 0; k < static_cast<int>(mc_array.size()); ++k) {
    const auto known = duration(k);
    if (!known) return std::nullopt;
    const double d = *known;
    if (sum + d > s) {
      loc.iii = k;
      loc.s1 = std::max(0.0, s - sum);
      found = true;
      break;
    }
    sum += d;
  }
  if (!found) {
    loc.iii = static_cast<int>(mc_array.size()) - 1;
    loc.s1 = *duration(loc.iii) - 1;
  }
  // 3-4
  const Segment& sg = *mc_array[static_cast<std::size_t>(loc.iii)];
  loc.ok = 0;
  if (loc.s1 >= sg.starttime && sg.loadflag == kLoadMetadata) {
    double loadedAt = sg.ns ? sg.ns->bytesLoaded() : 0;
    if (sg.filepositions && sg.firstiii && *sg.firstiii >= 0 &&
        *sg.firstiii < static_cast<int>(sg.filepositions->size()))
      loadedAt += (*sg.filepositions)[static_cast<std::size_t>(*sg.firstiii)];
    double s2 = 0;
    if (sg.filepositions && sg.times)
      for (std::size_t k = 0; k < sg.filepositions->size() && k < sg.times->size(); ++k)
        if ((*sg.filepositions)[k] > loadedAt) {
          s2 = (*sg.times)[k];
          break;
        }
    if (loc.s1 > s2 && loc.s1 - s2 <= kSnapWindow) loc.s1 = s2;
    if (loc.s1 <= s2) loc.ok = 1;
  }
  if (sg.loadflag == kLoadComplete && loc.s1 >= sg.starttime) loc.ok = 1;
  return loc;
}

double VideoController::key_times(double time, int index, int flag) {
  Segment* sg = seg(index);
  if (!sg || !sg->times || sg->times->empty()) return time;
  const std::vector<double>& times = *sg->times;
  std::optional<double> result;
  std::size_t k = 0;
  while (k < times.size() && Hundredths(times[k]) < Hundredths(time)) ++k;
  if (k < times.size()) {
    if (flag == kSnapNext) result = times[k];
    else if (k > 0) result = times[k - 1];
  } else {
    const bool lastSegment = index == static_cast<int>(mc_array.size()) - 1;
    if (flag == kSnapNext) {
      if (lastSegment) result = times.back();
      else result = duration(index);
    } else if (times.size() >= 2) {
      result = times[times.size() - 2];
    }
  }
  return result && std::isfinite(*result) ? *result : 0;
}

void VideoController::abandon(Segment& sg) {
  sg.loadflag = kLoadClosed;
  sg.firstime.reset();
  sg.firstiii.reset();
  sg.loadtimea.reset();
  sg.oldbytesTotal = 0;
  if (sg.ns) sg.ns->close();
}

namespace {

void Hide(Segment& sg) {
  if (sg.mc) sg.mc->setVisible(false);
}

}  // namespace

// 2-3: a seek after the end or a stop plays again; the seek has begun.
void VideoController::seekBegins() {
  if (!isplaying) {
    isplaying = true;
    resetbtn();
  }
  R(u"video_mc").setVisible(true);
  dispatch(u"nsSeek");
  samettt = 0;
  endflag = 0;
}

// 7: the target lies in the shown segment: a stream seek inside the
// downloaded part, else its download starts again there.
void VideoController::seekInShown(Segment& t, const Location& loc) {
  if (loc.ok == 1) {
    const double s1 = key_times(loc.s1, loc.iii, kSnapNext);
    t.gotime = s1;
    if (t.ns) t.ns->seek(s1);
    return;
  }
  if (Segment* d = loading(); d && *downI != loc.iii && d->loadflag != kLoadComplete) {
    abandon(*d);
    Hide(*d);
  }
  waitload = 1;
  abandon(t);
  waitplay = 1;
  down(loc.iii, loc.s1);
}

// 8: the target lies in the downloaded part of another segment: switch to it.
void VideoController::seekToDownloaded(Segment& c, Segment& t, const Location& loc) {
  // Its own download, a prefetch of the next segment from its start and a
  // complete download go on; any other is abandoned.
  if (Segment* d = loading(); d && *downI != loc.iii && !(*downI == loc.iii + 1 && d->starttime == 0) &&
                              d->loadflag != kLoadComplete) {
    abandon(*d);
    Hide(*d);
    downI = loc.iii;
  }
  const double s1 = key_times(loc.s1, loc.iii, kSnapNext);
  if (c.ns) c.ns->pause(true);
  if (t.sou) t.sou->setVolume(100);  // a prefetched segment was never released
  t.oldmc = *currentI;
  currentI = loc.iii;
  t.gotime = s1;
  if (t.ns) t.ns->seek(s1);
  if (t.mc) t.mc->swapDepths(kShownDepth);
}

// 9: the target lies in another segment, not downloaded: download it there;
// the shown one plays on until the target is revealed.
void VideoController::seekToDownload(Segment& t, const Location& loc) {
  if (Segment* d = loading(); d && d->loadflag != kLoadComplete) abandon(*d);
  waitload = 1;
  if (t.mc) t.mc->swapDepths(kShownDepth);
  t.oldmc = *currentI;
  t.gotime = loc.s1;
  currentI = loc.iii;
  waitplay = 1;
  down(loc.iii, loc.s1);
}

void VideoController::nsseek(double target, int flag) {
  // 1: nothing while waiting for data, a seek pending, or no real target
  Segment* c = shown();
  if (waitplay != 0 || !c || c->gotime != kNoSeek || !std::isfinite(target)) return;
  // A target whose segment durations are not known yet has no place.
  const auto loc = checkinload(target);
  if (!loc) return;
  seekBegins();  // 2-3
  // 4-6: locate; a preview never downloads
  iii = loc->iii;
  if (flag == kSeekPreview && loc->ok == 0) return;
  seekokflag = 0;
  Segment& t = *mc_array[static_cast<std::size_t>(iii)];
  if (iii == *currentI) seekInShown(t, *loc);             // 7
  else if (loc->ok == 1) seekToDownloaded(*c, t, *loc);  // 8
  else seekToDownload(t, *loc);                          // 9
}

void VideoController::DragFun() {
  rt::Handle knob = R(u"bar_mc.bar.btn");
  const double L = trackSpan();
  knob.setX(Within(knob.x(), 0, L));
  const double all = alltime.value_or(0);
  s = all * knob.x() / L;
  setKnobTarget(L * *s / all);
  nsseek(*s, kSeekPreview);
}

std::optional<double> VideoController::position() const {
  Segment* c = shown();
  if (!c || !c->ns) return std::nullopt;
  return c->ns->time() + durationBefore(*currentI).value_or(0);
}

bool VideoController::seekBy(double seconds) {
  Segment* c = shown();
  const double all = alltime.value_or(0);
  if (!c || !c->ns || waitplay != 0 || c->gotime != -1 || dragflag != 0 || !(all > 0) || !std::isfinite(seconds))
    return false;
  // Only where the target is found: the key frames known and what is loaded
  // counted. Before that (the first frames of a file, the metadata late)
  // the seek would start the file again from its beginning.
  const bool located = c->loadflag == kLoadComplete ||
                       (c->loadflag == kLoadMetadata && c->ns->bytesLoaded() < c->ns->bytesTotal());
  if (!located) return false;
  const double target = std::clamp(*position() + seconds, 0.0, all);
  // The segment holding the target, the last one at or past the end.
  const int last = static_cast<int>(mc_array.size()) - 1;
  if (last < 0) return false;
  int index = last;
  double sum = 0;
  for (int k = 0; k < last; ++k) {
    const double d = k < static_cast<int>(time_array.size()) ? time_array[static_cast<std::size_t>(k)].value_or(0) : 0;
    if (sum + d > target) {
      index = k;
      break;
    }
    sum += d;
  }
  const double within = target - sum;
  // Back: the key frame before the first one a hundredth past the target,
  // which is the one at or before it.
  const double snapped = (seconds > 0 ? key_times(within, index, 1) : key_times(within + 0.01, index, 0)) +
                         durationBefore(index).value_or(0);
  rt::Handle knob = R(u"bar_mc.bar.btn");
  const double L = trackSpan();
  knob.setX(std::max(0.0, std::min(L, L * snapped / all)));
  knob.setMember(u"x", rt::Value(L * snapped / all));
  s = snapped;
  nsseek(snapped, 1);
  // Begun: a target pending or a download awaited.
  Segment* now = shown();
  return now && (now->gotime != kNoSeek || waitplay != 0);
}

}  // namespace movra::movie
