// The SDL2 sound sink: a thread of the sink's own opens and closes the device
// (either can block for as long as a sound server pleases); SDL's callback
// thread pulls from the mixer while the sink is started.
#include <SDL.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/sound.h"

namespace movra::media {
namespace {

constexpr int kDeviceFrames = 1024;  // about 23 ms a buffer

// SDL's subsystem counting and device list are not safe to call from two
// threads at once.
std::mutex& SdlMutex() {
  static std::mutex m;
  return m;
}

// What the device thread and SDL's callback share with the sink. Kept alive
// by the device thread, which may outlive the sink when a device hangs.
struct Link {
  std::mutex m;
  std::condition_variable cv;
  SoundMixer* mixer = nullptr;  // null once stopped: the callback plays silence
  const Clock* clock = nullptr;
  double latency = 0;
  bool stop = false;
  bool wanted_changed = false;
};

void Callback(void* user, Uint8* stream, int len) {
  auto* link = static_cast<Link*>(user);
  std::lock_guard lock(link->m);
  if (!link->mixer) {
    std::memset(stream, 0, std::size_t(len));
    return;
  }
  link->mixer->Fill(reinterpret_cast<std::int16_t*>(stream),
                    std::size_t(len) / (sizeof(std::int16_t) * kOutputChannels), link->clock->Now(),
                    link->latency);
}

// SDL keeps state for each thread that calls it; this one is not SDL's own,
// so the state is freed by hand when the thread ends.
struct ThreadState {
  ~ThreadState() { SDL_TLSCleanup(); }
};

// The device thread: opens, lets SDL pull until told to stop, closes.
void RunDevice(std::shared_ptr<Link> link) {
  ThreadState thread_state;
  SDL_AudioDeviceID device = 0;
  {
    std::lock_guard sdl(SdlMutex());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{}, have{};
      want.freq = kOutputRate;
      want.format = AUDIO_S16SYS;
      want.channels = kOutputChannels;
      want.samples = kDeviceFrames;
      want.callback = &Callback;
      want.userdata = link.get();
      device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts if it must
      if (device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
      else link->latency = double(have.samples) / have.freq;
    }
  }
  std::unique_lock lock(link->m);
  if (device == 0) {
    if (link->mixer) link->mixer->set_device_state(DeviceState::kNone);
    return;
  }
  // The device rests while no source runs: pulling silence costs wake-ups
  // every buffer. It stays "running" to the streams, which resume it at once.
  if (!link->stop) link->mixer->set_device_state(DeviceState::kRunning);
  bool pulling = false;
  while (!link->stop) {
    link->wanted_changed = false;
    const bool wanted = link->mixer->Wanted();
    if (wanted != pulling) {
      lock.unlock();  // pausing waits for a callback, which takes the link's lock
      SDL_PauseAudioDevice(device, wanted ? 0 : 1);
      pulling = wanted;
      lock.lock();
      continue;
    }
    link->cv.wait(lock, [&] { return link->stop || link->wanted_changed; });
  }
  lock.unlock();
  std::lock_guard sdl(SdlMutex());
  SDL_CloseAudioDevice(device);  // waits for a running callback
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

class SdlSink final : public SoundSink {
 public:
  explicit SdlSink(const Clock& clock) : clock_(clock) {}
  ~SdlSink() override { Stop(); }

  bool Start(SoundMixer& mixer) override {
    Stop();
    link_ = std::make_shared<Link>();
    link_->mixer = &mixer;
    link_->clock = &clock_;
    mixer.set_device_state(DeviceState::kOpening);
    mixer.SetOnWantedChanged([link = link_] {
      {
        std::lock_guard lock(link->m);
        link->wanted_changed = true;
      }
      link->cv.notify_all();
    });
    std::thread(RunDevice, link_).detach();
    return true;
  }

  void Stop() override {
    if (!link_) return;
    if (SoundMixer* mixer = link_->mixer) mixer->SetOnWantedChanged(nullptr);
    {
      std::lock_guard lock(link_->m);  // a Fill in progress ends first
      link_->stop = true;
      if (link_->mixer) link_->mixer->set_device_state(DeviceState::kNone);
      link_->mixer = nullptr;
    }
    link_->cv.notify_all();
    link_.reset();
  }

 private:
  const Clock& clock_;
  std::shared_ptr<Link> link_;
};

}  // namespace

std::unique_ptr<SoundSink> MakeSdlSink(const Clock& clock) { return std::make_unique<SdlSink>(clock); }

ProcessSound& TheProcessSound() {
  // Never destroyed: SDL's threads may still run while the process exits.
  static ProcessSound* sound = [] {
    auto* s = new ProcessSound;
    s->sink = MakeSdlSink(s->clock);
    s->sink->Start(s->mixer);
    std::atexit([] { TheProcessSound().sink->Stop(); });
    return s;
  }();
  return *sound;
}

}  // namespace movra::media
