// Seeking: a whole-video time to a segment and a key frame, then a stream
// seek inside the downloaded part or a new download.
#include <algorithm>
#include <cmath>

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
    if (k >= static_cast<int>(time_array.size()) || !time_array[static_cast<std::size_t>(k)]) return std::nullopt;
    const double d = *time_array[static_cast<std::size_t>(k)];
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
    loc.s1 = *time_array[static_cast<std::size_t>(loc.iii)] - 1;
  }
  // 3-4
  const Segment& sg = *mc_array[static_cast<std::size_t>(loc.iii)];
  loc.ok = 0;
  if (loc.s1 >= sg.starttime && sg.loadflag == 2) {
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
  if (sg.loadflag == 3 && loc.s1 >= sg.starttime) loc.ok = 1;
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
    if (flag == 1) result = times[k];
    else if (k > 0) result = times[k - 1];
  } else {
    const bool lastSegment = index == static_cast<int>(mc_array.size()) - 1;
    if (flag == 1) {
      if (lastSegment) result = times.back();
      else if (index < static_cast<int>(time_array.size())) result = time_array[static_cast<std::size_t>(index)];
    } else if (times.size() >= 2) {
      result = times[times.size() - 2];
    }
  }
  return result && std::isfinite(*result) ? *result : 0;
}

void VideoController::abandon(Segment& sg) {
  sg.loadflag = 0;
  sg.firstime.reset();
  sg.firstiii.reset();
  sg.loadtimea.reset();
  sg.oldbytesTotal = 0;
  if (sg.ns) sg.ns->close();
}

void VideoController::nsseek(double target, int flag) {
  // 1: nothing while waiting for data, a seek pending, or no real target
  Segment* c = shown();
  if (waitplay != 0 || !c || c->gotime != -1 || !std::isfinite(target)) return;
  // A target whose segment durations are not known yet has no place.
  const auto loc = checkinload(target);
  if (!loc) return;
  // 2-3
  if (!isplaying) {
    isplaying = true;
    resetbtn();
  }
  R(u"video_mc").setVisible(true);
  dispatch(u"nsSeek");
  samettt = 0;
  endflag = 0;
  // 4-6
  iii = loc->iii;
  double s1 = loc->s1;
  if (flag == 0 && loc->ok == 0) return;
  seekokflag = 0;
  Segment& t = *mc_array[static_cast<std::size_t>(iii)];
  const auto hide = [](Segment& sg) {
    if (sg.mc) sg.mc->setVisible(false);
  };
  if (iii == *currentI) {
    // 7
    if (loc->ok == 1) {
      s1 = key_times(s1, iii, 1);
      t.gotime = s1;
      if (t.ns) t.ns->seek(s1);
    } else {
      if (Segment* d = loading(); d && *downI != iii && d->loadflag != 3) {
        abandon(*d);
        hide(*d);
      }
      waitload = 1;
      abandon(t);
      waitplay = 1;
      down(iii, s1);
    }
    return;
  }
  if (loc->ok == 1) {
    // 8
    if (Segment* d = loading(); d && *downI != iii && !(*downI == iii + 1 && d->starttime == 0) &&
                                d->loadflag != 3) {
      abandon(*d);
      hide(*d);
      downI = iii;
    }
    s1 = key_times(s1, iii, 1);
    if (c->ns) c->ns->pause(true);
    if (t.sou) t.sou->setVolume(100);  // a prefetched segment was never released
    t.oldmc = *currentI;
    currentI = iii;
    t.gotime = s1;
    if (t.ns) t.ns->seek(s1);
    if (t.mc) t.mc->swapDepths(2000);
    return;
  }
  // 9
  if (Segment* d = loading(); d && d->loadflag != 3) abandon(*d);
  waitload = 1;
  if (t.mc) t.mc->swapDepths(2000);
  t.oldmc = *currentI;
  t.gotime = s1;
  currentI = iii;
  waitplay = 1;
  down(iii, s1);
}

void VideoController::DragFun() {
  rt::Handle knob = R(u"bar_mc.bar.btn");
  const double L = trackSpan();
  knob.setX(std::max(0.0, std::min(L, knob.x())));
  const double all = alltime.value_or(0);
  s = all * knob.x() / L;
  knob.setMember(u"x", rt::Value(L * *s / all));
  nsseek(*s, 0);
}

std::optional<double> VideoController::position() const {
  Segment* c = shown();
  if (!c || !c->ns) return std::nullopt;
  return c->ns->time() + durationBefore(*currentI).value_or(0);
}

void VideoController::seekBy(double seconds) {
  Segment* c = shown();
  const double all = alltime.value_or(0);
  if (!c || !c->ns || waitplay != 0 || c->gotime != -1 || dragflag != 0 || !(all > 0) || !std::isfinite(seconds))
    return;
  const double target = std::clamp(*position() + seconds, 0.0, all);
  // The segment holding the target, the last one at or past the end.
  const int last = static_cast<int>(mc_array.size()) - 1;
  if (last < 0) return;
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
}

}  // namespace movra::movie
