/*
 * Queues decoded sound for each stream and sums the queues into what a device plays. Chunks enter
 * through Push, MixInto takes them out front first, and Fill runs it on each attached source
 * before clipping the sum. Where both the mixer's mutex and a source's are held, the mixer's is
 * taken first. Callbacks are copied under a lock but called after its release, since they may take
 * other locks or call back in here.
 */
#include "platform/media/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace movra::media {

// The running flag and volume survive; Push refuses chunks that still carry an older generation.
void SoundSource::Reset(std::uint64_t generation) {
  std::lock_guard lock(m_);
  chunks_.clear();
  front_used_ = 0;
  queued_frames_ = 0;
  generation_ = generation;
  reading_ = {};
}

void SoundSource::SetRunning(bool running) {
  std::function<void()> changed;
  {
    std::lock_guard lock(m_);
    if (running_ != running) changed = on_running_changed_;
    running_ = running;
  }
  if (changed) changed();
}

bool SoundSource::running() const {
  std::lock_guard lock(m_);
  return running_;
}

void SoundSource::SetVolume(int volume) { volume_.store(volume); }

SoundReading SoundSource::Reading() const {
  std::lock_guard lock(m_);
  return reading_;
}

// Drops whole chunks only: one at 2.0 s lasting 0.5 s goes at time 2.5 but stays at 2.4. A partly
// mixed front gives back just its unmixed frames, as MixInto already subtracted the others.
void SoundSource::DropBefore(double time) {
  std::function<void()> wake;
  {
    std::lock_guard lock(m_);
    while (!chunks_.empty() && chunks_.front().time + chunks_.front().duration() <= time) {
      queued_frames_ -= chunks_.front().frames() - front_used_;
      front_used_ = 0;
      chunks_.pop_front();
      wake = on_consumed_;
    }
  }
  if (wake) wake();
}

void SoundSource::SetOnConsumed(std::function<void()> wake) {
  std::lock_guard lock(m_);
  on_consumed_ = std::move(wake);
}

bool SoundSource::Push(PcmChunk&& chunk) {
  std::lock_guard lock(m_);
  if (chunk.generation != generation_ || chunk.frames() == 0) return false;
  // Counted before the move, which may leave the chunk without its samples.
  queued_frames_ += chunk.frames();
  chunks_.push_back(std::move(chunk));
  return true;
}

double SoundSource::QueuedSeconds() const {
  std::lock_guard lock(m_);
  return double(queued_frames_) / kOutputRate;
}

bool SoundSource::Empty() const {
  std::lock_guard lock(m_);
  return queued_frames_ == 0;
}

void SoundSource::MixInto(std::int32_t* acc, std::size_t frames, double gain, double now,
                          double latency) {
  std::function<void()> wake;
  {
    std::lock_guard lock(m_);
    // Leaves acc and the last reading untouched, so a paused source adds silence.
    if (!running_ || chunks_.empty()) return;
    // 12-bit fraction; gains beyond 8x only clip harder.
    const int scale = int(std::lround(std::min(gain, 8.0) * 4096.0));
    // The time heard at now: a front chunk at 2.0 s with 0.25 s used and 0.05 s latency reads 2.2.
    reading_ = {true, chunks_.front().time + double(front_used_) / kOutputRate - latency, now};
    std::size_t done = 0;
    while (done < frames && !chunks_.empty()) {
      PcmChunk& c = chunks_.front();
      std::size_t n = std::min(frames - done, c.frames() - front_used_);
      const std::int16_t* src = c.samples.data() + front_used_ * kOutputChannels;
      std::int32_t* dst = acc + done * kOutputChannels;
      // Gain 0.5 gives scale 2048, turning 1000 into 500. Scale is at most 32768, so the product
      // stays within 2^30 and fits 32 bits.
      for (std::size_t i = 0; i < n * kOutputChannels; ++i) dst[i] += (src[i] * scale) >> 12;
      done += n;
      front_used_ += n;
      queued_frames_ -= n;
      if (front_used_ == c.frames()) {
        chunks_.pop_front();
        front_used_ = 0;
      }
    }
    wake = on_consumed_;
  }
  if (wake) wake();
}

void SoundMixer::Attach(SoundSource* source) {
  std::shared_ptr<std::function<void()>> changed;
  {
    std::lock_guard lock(m_);
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
      sources_.push_back(source);
    changed = on_wanted_changed_;
    std::lock_guard source_lock(source->m_);
    // The capture shares ownership, so the function outlives its replacement in the mixer while a
    // source still calls it.
    if (changed) source->on_running_changed_ = [changed] { (*changed)(); };
  }
  if (changed) (*changed)();
}

void SoundMixer::Detach(SoundSource* source) {
  std::shared_ptr<std::function<void()>> changed;
  {
    std::lock_guard lock(m_);
    // Fill holds the same mutex throughout, so after this no mix reaches the source.
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
    changed = on_wanted_changed_;
    std::lock_guard source_lock(source->m_);
    source->on_running_changed_ = nullptr;
  }
  if (changed) (*changed)();
}

bool SoundMixer::Wanted() {
  std::lock_guard lock(m_);
  return std::any_of(sources_.begin(), sources_.end(),
                     [](const SoundSource* s) { return s->running(); });
}

void SoundMixer::SetOnWantedChanged(std::function<void()> on_change) {
  std::lock_guard lock(m_);
  on_wanted_changed_ =
      on_change ? std::make_shared<std::function<void()>>(std::move(on_change)) : nullptr;
  for (SoundSource* s : sources_) {
    std::lock_guard source_lock(s->m_);
    if (on_wanted_changed_) s->on_running_changed_ = [c = on_wanted_changed_] { (*c)(); };
    else s->on_running_changed_ = nullptr;
  }
}

void SoundMixer::Fill(std::int16_t* out, std::size_t frames, double now, double latency) {
  std::lock_guard lock(m_);
  acc_.assign(frames * kOutputChannels, 0);
  const double global = std::abs(global_volume_.load()) / 100.0;
  for (SoundSource* s : sources_) {
    double gain = global * std::abs(s->volume()) / 100.0;
    s->MixInto(acc_.data(), frames, gain, now, latency);
  }
  // Clipped only after all sources are summed: 30000 + 20000 - 25000 comes out as 25000, not 7767.
  for (std::size_t i = 0; i < acc_.size(); ++i)
    out[i] = std::int16_t(std::clamp(acc_[i], -32768, 32767));
}

bool NullSink::Start(SoundMixer& mixer) {
  // A refused start leaves mixer_ as it was, so on a fresh sink Pull returns nothing.
  if (options_.fail_to_open) return false;
  mixer_ = &mixer;
  mixer.set_device_state(options_.slow_to_open ? DeviceState::kOpening : DeviceState::kRunning);
  return true;
}

void NullSink::Opened() {
  if (mixer_) mixer_->set_device_state(DeviceState::kRunning);
}

void NullSink::Stop() {
  if (mixer_) mixer_->set_device_state(DeviceState::kNone);
  mixer_ = nullptr;
}

std::vector<std::int16_t> NullSink::Pull(double seconds) {
  if (!mixer_ || !mixer_->device_running() || seconds <= 0) return {};
  // Keeps rounding from adding up: two pulls worth 10.6 frames each give 10, then 11, with 0.2
  // carried on.
  double want = seconds * kOutputRate + carry_;
  auto frames = std::size_t(want);
  carry_ = want - double(frames);
  std::vector<std::int16_t> out(frames * kOutputChannels);
  mixer_->Fill(out.data(), frames, clock_.Now(), options_.latency);
  return out;
}

}  // namespace movra::media
