// The stream's timing decisions as small pure functions: time is always an
// argument, so one table test covers behind, ahead, jumps and pause. Called on
// the script thread by the stream's Pump.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/media/demux.h"

namespace movra::media {

// ------------------------------------------------------------- pictures

// A picture due within this much of the position is shown now.
inline constexpr double kPictureEarly = 0.005;

struct PictureChoice {
  std::size_t drop = 0;  // pictures at the front that are already too late
  bool show = false;     // the picture after those is due: show it
};
// times: presentation times of the queued pictures, in order.
PictureChoice ChoosePicture(std::span<const double> times, double position);

// File time stamps count whole milliseconds, so the pictures of a 29.97 or
// 60 per second file come 33 and 34 (16 and 17) ms apart in an uneven
// pattern. The cadence puts each picture back on the even line its stamps
// were rounded from: a straight line fitted to the recent stamps (older ones
// weigh less), used once it has a few of them and as long as each new stamp
// lies within a rounding of it. A stamp off the line (a jump, a changing rate,
// a file of uneven pictures) is taken as it is and starts a new line.
class Cadence {
 public:
  // The time to present the picture stamped `stamp`; stamps come in order.
  double Place(double stamp);
  void Reset() {
    n_ = 0;
    last_ = -1e300;
  }

 private:
  double PlaceOnLine(double stamp);
  void Add(double k, double y);
  bool Fit(double& a, double& b) const;
  int n_ = 0;          // stamps on the current line
  double anchor_ = 0;  // the first stamp of the line: the others are kept relative to it
  double last_k_ = 0;  // the last picture's place on the line (pictures since the anchor)
  double last_ = -1e300;  // the last time placed: times never go back
  double w_ = 0, sk_ = 0, skk_ = 0, sy_ = 0, sky_ = 0;  // weighted sums of the fit
};
inline constexpr int kCadenceLeast = 8;             // stamps before the line is used
inline constexpr double kCadenceSlack = 0.0015;     // how far off a rounded stamp may lie
inline constexpr double kCadenceShortest = 0.006;   // pictures closer than this keep their stamps
inline constexpr double kCadenceForget = 1.0 / 256;  // each older stamp weighs this much less

// ------------------------------------------------------------- clocks

// A sound reading older than this is not extrapolated: the device has stopped
// pulling (paused, stalled, starved, gone) and the wall clock takes over.
inline constexpr double kSoundFreshFor = 0.1;

struct SoundReading {
  bool valid = false;
  double time = 0;  // stream time being heard at `at`
  double at = 0;    // clock time of the reading
};
// The sound clock's position at `now`, or nullopt when it cannot be followed.
std::optional<double> SoundPosition(const SoundReading& r, double now);

// The stream's own clock: stands still unless running. It runs at `pace`
// (the sound device's, once measured), and a pull towards the sound clock is
// spread evenly over a while (slew over slew_for), so the clock's pace
// changes instead of its position jumping.
struct WallClock {
  double position = 0;
  double at = 0;
  bool running = false;
  double followed = -1;  // `at` of the last sound reading it followed (-1: none since set)
  double pace = 1;
  double slew = 0;  // added evenly over slew_for from `at` (at once when slew_for is 0)
  double slew_for = 0;
  double base_time = 0, base_at = 0;  // the reading the device's pace is measured from
  double At(double now) const {
    if (!running) return position;
    const double part = slew_for > 0 ? std::clamp((now - at) / slew_for, 0.0, 1.0) : 1.0;
    return position + (now - at) * pace + slew * part;
  }
  // The clock time at which a running clock reaches `pos`, at its present pace.
  double When(double pos) const {
    const double rate = slew_for > 0 ? pace + slew / slew_for : 0;
    if (rate > 0) {
      const double end = position + pace * slew_for + slew;  // where the slew ends
      if (pos <= end) return at + (pos - position) / rate;
      return at + slew_for + (pos - end) / pace;
    }
    return at + (pos - position - slew) / pace;
  }
  void Set(double pos, double now) {
    position = pos;
    at = now;
    slew = slew_for = 0;
  }
  // From where it is at `now`, `by` more over the next `over`.
  void Slew(double by, double over, double now) {
    Set(At(now), now);
    slew = by;
    slew_for = over;
  }
  // Set from outside the sound (a start, a seek): the next reading is taken as it is.
  void Reset(double pos, double now) {
    Set(pos, now);
    followed = -1;
  }
  void Run(bool run, double now) {
    Set(At(now), now);
    running = run;
  }
};

// The pictures follow the sound device's clock through the wall clock: each
// new sound reading pulls the wall clock a share of the way to it, so a device
// that runs fast or slow sets the pace of the pictures, while the jitter of
// its readings (a buffer's worth of scheduling) does not reach their times.
// The clock runs at the device's own pace, measured from the readings since
// the clock was last set by one (after a second of them), and the pull is
// spread over as long as the device took since its last reading: a device a
// little fast or slow then makes the pictures come that much faster or
// slower, evenly, where a step at each reading would move every picture
// timed across it and leave their spacing uneven.
inline constexpr double kSoundSnap = 0.03;
inline constexpr double kSoundFollow = 0.1;
inline constexpr double kPaceAfter = 1.0;   // seconds of readings before the pace is measured
inline constexpr double kPaceMost = 0.05;   // a pace further from 1 than this is taken as this

// Where the pictures are: the wall clock kept on the sound clock when it can
// be followed, else the wall clock alone, so a hand-over is seamless.
double MasterPosition(WallClock& wall, const SoundReading& sound, double now);

// ------------------------------------------------------------- seeking

struct SeekPoint {
  double time = 0;           // seconds on the stream's timeline
  std::uint64_t offset = 0;  // file offset of the tag
  Timeline timeline;         // timeline state just before that tag
  // The AVC / AAC sequence headers in force there (null: none yet), fed to the
  // decoders first, since the demuxer skips the tags that carried them.
  std::shared_ptr<const VideoPacket> video_config;
  std::shared_ptr<const AudioPacket> audio_config;
};

// A target this close before a key frame still lands on it.
inline constexpr double kSeekSlack = 0.001;

struct SeekChoice {
  bool ok = false;
  std::size_t index = 0;   // into the points, when ok
  double last_valid = 0;   // when refused: the latest time a seek can reach
};
// The first point at or after the target (the landing recordings show);
// refused past the last one.
SeekChoice ChooseSeekPoint(std::span<const SeekPoint> points, double target);

// ------------------------------------------------------------- buffering

struct BufferState {
  bool buffering = true;  // waiting for Buffer.Full
  bool flushed = false;   // Buffer.Flush given
  bool ended = false;     // Play.Stop given
};

struct BufferInput {
  double position = 0;        // the playhead
  double buffered_until = 0;  // newest time read from the file in this run
  double buffer_time = 0.1;
  bool input_ended = false;   // the file has nothing more to give
  bool queues_full = false;   // nothing more can be read ahead (bytes or count bound)
  bool drained = false;       // input ended and everything read was presented
};

// Appends the status codes one step gives, in order, and updates the state.
void StepBuffer(BufferState& state, const BufferInput& in, std::vector<const char*>& codes);

}  // namespace movra::media
