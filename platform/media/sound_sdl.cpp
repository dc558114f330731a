// The SDL2 sound sink: SDL's callback thread pulls from the mixer.
#include <SDL.h>

#include "platform/media/sound.h"

namespace movra::media {
namespace {

constexpr int kDeviceFrames = 1024;  // about 23 ms a buffer

class SdlSink final : public SoundSink {
 public:
  explicit SdlSink(const Clock& clock) : clock_(clock) {}
  ~SdlSink() override { Stop(); }

  bool Start(SoundMixer& mixer) override {
    Stop();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = kOutputRate;
    want.format = AUDIO_S16SYS;
    want.channels = kOutputChannels;
    want.samples = kDeviceFrames;
    want.callback = &SdlSink::Callback;
    want.userdata = this;
    mixer_ = &mixer;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts if it must
    if (device_ == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      mixer_ = nullptr;
      return false;
    }
    latency_ = double(have.samples) / have.freq;
    mixer.set_device_running(true);
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Stop() override {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
    mixer_->set_device_running(false);
    mixer_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

 private:
  static void Callback(void* self, Uint8* stream, int len) {
    auto* sink = static_cast<SdlSink*>(self);
    sink->mixer_->Fill(reinterpret_cast<std::int16_t*>(stream),
                       std::size_t(len) / (sizeof(std::int16_t) * kOutputChannels),
                       sink->clock_.Now(), sink->latency_);
  }

  const Clock& clock_;
  SoundMixer* mixer_ = nullptr;
  SDL_AudioDeviceID device_ = 0;
  double latency_ = 0;
};

}  // namespace

std::unique_ptr<SoundSink> MakeSdlSink(const Clock& clock) { return std::make_unique<SdlSink>(clock); }

}  // namespace movra::media
