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
};

class SoundMixer {
 public:
  void SetGlobalVolume(int volume) { global_volume_.store(volume); }
  int global_volume() const { return global_volume_.load(); }

  // A source stays attached until Detach, which waits for a Fill in progress.
  void Attach(SoundSource* source);
  void Detach(SoundSource* source);

  // Sink thread: `frames` interleaved frames for the device. now: clock time;
  // latency: seconds until the first of them is heard.
  void Fill(std::int16_t* out, std::size_t frames, double now, double latency);

  // Set by a sink while it has a device pulling; streams started without one
  // play silently on their clock.
  bool device_running() const { return device_running_.load(); }
  void set_device_running(bool on) { device_running_.store(on); }

 private:
  std::mutex m_;
  std::vector<SoundSource*> sources_;
  std::vector<std::int32_t> acc_;
  std::atomic<int> global_volume_{100};
  std::atomic<bool> device_running_{false};
};

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Starts pulling from mixer; false when no device can be opened.
  virtual bool Start(SoundMixer& mixer) = 0;
  virtual void Stop() = 0;
};

// A sink without a device, pulled by hand. It can misbehave as real devices
// do: refuse to open, report a latency, or simply stop pulling.
struct NullSinkOptions {
  bool fail_to_open = false;
  double latency = 0;  // seconds
};

class NullSink final : public SoundSink {
 public:
  NullSink(const Clock& clock, NullSinkOptions options = {}) : clock_(clock), options_(options) {}
  bool Start(SoundMixer& mixer) override;
  void Stop() override;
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
// the readings use; it must be the one the streams are given.
std::unique_ptr<SoundSink> MakeSdlSink(const Clock& clock);

}  // namespace movra::media
