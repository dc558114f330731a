#include "platform/media/sync.h"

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
      if (wall.followed < 0 || std::fabs(error) > kSoundSnap) wall.Set(*pos, now);
      else if (sound.at != wall.followed) wall.Set(wall.At(now) + error * kSoundFollow, now);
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
