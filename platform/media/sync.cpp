#include "platform/media/sync.h"

#include <algorithm>
#include <cmath>

#include "platform/media/status.h"

namespace movra::media {

PictureChoice ChoosePicture(std::span<const double> times, double position) {
  PictureChoice c;
  const double due = position + kPictureEarly;
  while (c.drop + 1 < times.size() && times[c.drop + 1] <= due) ++c.drop;
  c.show = c.drop < times.size() && times[c.drop] <= due;
  return c;
}

void Cadence::Add(double k, double y) {
  const double keep = 1 - kCadenceForget;
  w_ = w_ * keep + 1;
  sk_ = sk_ * keep + k;
  skk_ = skk_ * keep + k * k;
  sy_ = sy_ * keep + y;
  sky_ = sky_ * keep + k * y;
  ++n_;
  last_k_ = k;
}

bool Cadence::Fit(double& a, double& b) const {
  const double det = w_ * skk_ - sk_ * sk_;
  if (n_ < kCadenceLeast || det <= 0) return false;
  b = (w_ * sky_ - sk_ * sy_) / det;
  a = (sy_ - b * sk_) / w_;
  return b > kCadenceShortest;
}

double Cadence::Place(double stamp) {
  if (!std::isfinite(stamp)) return stamp;
  const double placed = PlaceOnLine(stamp);
  last_ = std::max(last_, placed);
  return last_;
}

double Cadence::PlaceOnLine(double stamp) {
  double a = 0, b = 0;
  const double y = stamp - anchor_;
  if (n_ > 0 && Fit(a, b)) {
    const double k = std::round((y - a) / b);
    const double on_line = a + b * k;
    if (k > last_k_ && std::fabs(on_line - y) <= kCadenceSlack) {
      Add(k, y);
      return anchor_ + on_line;
    }
  } else if (n_ > 0 && y > 0) {  // still gathering: one picture after another
    Add(last_k_ + 1, y);
    return stamp;
  }
  n_ = 0;
  anchor_ = stamp;
  w_ = sk_ = skk_ = sy_ = sky_ = 0;
  Add(0, 0);
  return stamp;
}

std::optional<double> SoundPosition(const SoundReading& r, double now) {
  if (!r.valid) return std::nullopt;
  double since = now - r.at;
  if (since < 0) since = 0;
  if (since > kSoundFreshFor) return std::nullopt;
  return r.time + since;
}

double MasterPosition(WallClock& wall, const SoundReading& sound, double now) {
  if (wall.running) {
    if (auto pos = SoundPosition(sound, now)) {
      const double error = *pos - wall.At(now);
      if (wall.followed < 0 || std::fabs(error) > kSoundSnap) {
        wall.Set(*pos, now);
        wall.base_time = sound.time;
        wall.base_at = sound.at;
      } else if (sound.at != wall.followed) {
        // Measured where the reading was taken: extrapolated to now, it would
        // lag by as long as it took to be seen.
        const double off = sound.time - wall.At(std::min(sound.at, now));
        wall.Slew(off * kSoundFollow, std::clamp(sound.at - wall.followed, 0.0, kSoundFreshFor), now);
        if (const double span = sound.at - wall.base_at; span >= kPaceAfter) {
          wall.pace = std::clamp((sound.time - wall.base_time) / span, 1 - kPaceMost, 1 + kPaceMost);
        }
      }
      wall.followed = sound.at;
    }
  }
  return wall.At(now);
}

SeekChoice ChooseSeekPoint(std::span<const SeekPoint> points, double target) {
  SeekChoice c;
  if (!std::isfinite(target) || target < 0) target = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].time + kSeekSlack >= target) {
      c.ok = true;
      c.index = i;
      return c;
    }
  }
  c.last_valid = points.empty() ? 0 : points.back().time;
  return c;
}

// Order for progressive playback of a local file, as recordings show it:
//   Play.Start, onMetaData, Buffer.Full, ... Buffer.Flush, Play.Stop, Buffer.Empty
// Full: bufferTime seconds (or the rest of the file, or as much as the queues
// hold) are read ahead; the clock runs. Empty: starved before the end; the clock stops until the next Full.
// Flush: the file has nothing more to give and what is left is within
// bufferTime. Stop then Empty: everything read has been presented. Play.Start
// and the seek results come from the calls (see Stream::Pump).
void StepBuffer(BufferState& s, const BufferInput& in, std::vector<const char*>& codes) {
  if (s.ended) return;
  const double ahead = in.buffered_until - in.position;
  if (s.buffering) {
    if (!in.input_ended && !in.queues_full && ahead < in.buffer_time) return;
    codes.push_back(kBufferFull);
    s.buffering = false;
  } else if (!in.input_ended && !in.queues_full && ahead <= 0) {
    codes.push_back(kBufferEmpty);
    s.buffering = true;
    return;
  }
  if (in.input_ended && !s.flushed && ahead <= in.buffer_time) {
    codes.push_back(kBufferFlush);
    s.flushed = true;
  }
  if (s.flushed && in.drained) {
    codes.push_back(kPlayStop);
    codes.push_back(kBufferEmpty);
    s.ended = true;
  }
}

}  // namespace movra::media
