// Sound output: each stream feeds a SoundSource; one SoundMixer per device sums
// the sources through their gain stages; a SoundSink is the device that pulls
// from the mixer (SDL's default device, or a null sink in tests).
//
// Gain stages, as the runtime feeds them: the global volume on the mixer and a
// per-stream volume on each source (the sound control of the clip the stream's
// audio is attached to). 100 is unity, 0 silent, above 100 amplifies; loudness
// follows the magnitude (-50 is as loud as 50). Samples are clipped, not wrapped.
//
// Threads: the stream's script thread and audio decoder thread on one side, the
// sink's thread on the other; every call here is thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/clock.h"
#include "platform/media/codec.h"
#include "platform/media/sync.h"

namespace movra::media {

class SoundSource {
 public:
  // Script thread.
  void Reset(std::uint64_t generation);  // drops everything queued and the reading
  void SetRunning(bool running);         // consumed only while running
  bool running() const;
  void SetVolume(int volume);
  int volume() const { return volume_.load(); }
  SoundReading Reading() const;
  // Drops queued sound that ends before `time` (a device that stopped
  // pulling must not hold the stream up).
  void DropBefore(double time);
  // Called after the mixer took samples (on the sink's thread): wakes the feeder.
  void SetOnConsumed(std::function<void()> wake);

  // Decoder thread. Returns false (and drops it) for a chunk of another generation.
  bool Push(PcmChunk&& chunk);
  double QueuedSeconds() const;
  bool Empty() const;

  // Sink thread, through the mixer: adds `frames` frames to acc (interleaved),
  // scaled by gain (the product of the stages, 1.0 = unity).
  void MixInto(std::int32_t* acc, std::size_t frames, double gain, double now, double latency);

 private:
  mutable std::mutex m_;
  std::deque<PcmChunk> chunks_;
  std::size_t front_used_ = 0;   // frames of chunks_.front() already mixed
  std::size_t queued_frames_ = 0;
  std::uint64_t generation_ = 0;
  bool running_ = false;
  SoundReading reading_;
  std::atomic<int> volume_{100};
  std::function<void()> on_consumed_;
  std::function<void()> on_running_changed_;  // set by the mixer it is attached to
  friend class SoundMixer;
};

// Where a mixer's device is: none (or it failed to open), opening, pulling.
enum class DeviceState { kNone, kOpening, kRunning };

class SoundMixer {
 public:
  void SetGlobalVolume(int volume) { global_volume_.store(volume); }
  int global_volume() const { return global_volume_.load(); }

  // A source stays attached until Detach, which waits for a Fill in progress.
  void Attach(SoundSource* source);
  void Detach(SoundSource* source);

  // Whether any attached source is running: a sink may rest its device while
  // none is. on_change is called (from the thread that made the change, no
  // lock held) whenever that may have changed.
  bool Wanted();
  void SetOnWantedChanged(std::function<void()> on_change);

  // Sink thread: `frames` interleaved frames for the device. now: clock time;
  // latency: seconds until the first of them is heard.
  void Fill(std::int16_t* out, std::size_t frames, double now, double latency);

  // Set by a sink. Streams started while a device is opening decode their
  // sound and play on their clock until it pulls; streams started with none
  // play silently on their clock.
  DeviceState device_state() const { return device_.load(); }
  bool device_running() const { return device_state() == DeviceState::kRunning; }
  void set_device_state(DeviceState state) { device_.store(state); }

 private:
  std::mutex m_;
  std::vector<SoundSource*> sources_;
  std::vector<std::int32_t> acc_;
  std::shared_ptr<std::function<void()>> on_wanted_changed_;
  std::atomic<int> global_volume_{100};
  std::atomic<DeviceState> device_{DeviceState::kNone};
};

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Starts pulling from mixer (the mixer's device_state() tells how far it
  // got); false when it is known at once that no device can be opened.
  virtual bool Start(SoundMixer& mixer) = 0;
  // After Stop the sink no longer touches the mixer.
  virtual void Stop() = 0;
};

// A sink without a device, pulled by hand. It can misbehave as real devices
// do: refuse to open, report a latency, or simply stop pulling.
struct NullSinkOptions {
  bool fail_to_open = false;
  double latency = 0;  // seconds
  bool slow_to_open = false;  // stays opening until Opened()
};

class NullSink final : public SoundSink {
 public:
  NullSink(const Clock& clock, NullSinkOptions options = {}) : clock_(clock), options_(options) {}
  bool Start(SoundMixer& mixer) override;
  void Stop() override;
  // A slow device comes up.
  void Opened();
  // Plays `seconds` of sound at the clock's present time; returns what the
  // device would have played (interleaved stereo).
  std::vector<std::int16_t> Pull(double seconds);

 private:
  const Clock& clock_;
  NullSinkOptions options_;
  SoundMixer* mixer_ = nullptr;
  double carry_ = 0;  // fraction of a frame owed from the last pull
};

// The default device through SDL2 (SDL_AUDIODRIVER picks the driver; "disk"
// writes what reaches the device to SDL_DISKAUDIOFILE). clock: the time base
// the readings use; it must be the one the streams are given, and outlive the
// sink. The device is opened and closed on a thread of the sink's own, so a
// sound server that never answers holds up nobody: Start and Stop return at
// once, and a device that comes up after Stop is closed unused.
// While no attached source has run for rest_after, the device is closed (a
// paused device still wakes SDL's thread every buffer); it opens again when
// one runs.
std::unique_ptr<SoundSink> MakeSdlSink(const Clock& clock,
                                       std::chrono::milliseconds rest_after = std::chrono::seconds(3));

// The process's one device on SDL's default output, with its mixer and the
// steady clock it reads: made, and its opening begun, on first use, and kept
// for the life of the process, so streams attach to and detach from the mixer
// and nothing ever waits for the device to close. Any thread.
struct ProcessSound {
  SteadyClock clock;
  SoundMixer mixer;
  std::unique_ptr<SoundSink> sink;
};
ProcessSound& TheProcessSound();

}  // namespace movra::media
