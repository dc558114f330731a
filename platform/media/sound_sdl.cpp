// The SDL2 sound sink: a thread of the sink's own opens and closes the device
// (either can block for as long as a sound server pleases); SDL's callback
// thread pulls from the mixer while the sink is started.
#include <SDL.h>

#include <chrono>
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
  std::chrono::milliseconds rest_after{0};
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

// Opens the device (SDL's audio subsystem is up); 0 when it cannot.
SDL_AudioDeviceID OpenDevice(Link& link) {
  std::lock_guard sdl(SdlMutex());
  SDL_AudioSpec want{}, have{};
  want.freq = kOutputRate;
  want.format = AUDIO_S16SYS;
  want.channels = kOutputChannels;
  want.samples = kDeviceFrames;
  want.callback = &Callback;
  want.userdata = &link;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts if it must
  if (device != 0) {
    std::lock_guard lock(link.m);
    link.latency = double(have.samples) / have.freq;
  }
  return device;
}

void CloseDevice(SDL_AudioDeviceID device) {
  std::lock_guard sdl(SdlMutex());
  SDL_CloseAudioDevice(device);  // waits for a running callback
}

// The device thread: opens the device, lets SDL pull while a source runs,
// closes it when none has run for a while (SDL's thread wakes every buffer
// even while paused) and opens it again when one does; closes at the stop.
// Opening and closing happen here, so nothing else waits for them; a stream
// runs on its clock while the device is away.
void RunDevice(std::shared_ptr<Link> link) {
  ThreadState thread_state;
  SDL_AudioDeviceID device = 0;
  bool up = false;
  {
    std::lock_guard sdl(SdlMutex());
    up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  if (up) device = OpenDevice(*link);
  std::unique_lock lock(link->m);
  if (device == 0) {
    if (link->mixer) link->mixer->set_device_state(DeviceState::kNone);
    lock.unlock();
    if (up) {
      std::lock_guard sdl(SdlMutex());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return;
  }
  // It stays "running" to the streams while it rests, so they keep their sound.
  if (!link->stop) link->mixer->set_device_state(DeviceState::kRunning);
  bool pulling = false;
  while (!link->stop) {
    link->wanted_changed = false;
    const bool wanted = link->mixer->Wanted();
    if (wanted && device == 0) {
      lock.unlock();
      device = OpenDevice(*link);
      lock.lock();
      if (device == 0) {  // gone meanwhile: what plays runs on its clock
        if (link->mixer) link->mixer->set_device_state(DeviceState::kNone);
        link->cv.wait(lock, [&] { return link->stop || link->wanted_changed; });
        continue;
      }
      if (link->mixer) link->mixer->set_device_state(DeviceState::kRunning);
      pulling = false;
    }
    if (device != 0 && wanted != pulling) {
      lock.unlock();  // pausing waits for a callback, which takes the link's lock
      SDL_PauseAudioDevice(device, wanted ? 0 : 1);
      pulling = wanted;
      lock.lock();
      continue;
    }
    if (device != 0 && !wanted) {
      if (!link->cv.wait_for(lock, link->rest_after, [&] { return link->stop || link->wanted_changed; })) {
        lock.unlock();
        CloseDevice(device);
        device = 0;
        pulling = false;
        lock.lock();
      }
      continue;
    }
    link->cv.wait(lock, [&] { return link->stop || link->wanted_changed; });
  }
  lock.unlock();
  if (device != 0) CloseDevice(device);
  std::lock_guard sdl(SdlMutex());
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

class SdlSink final : public SoundSink {
 public:
  SdlSink(const Clock& clock, std::chrono::milliseconds rest_after) : clock_(clock), rest_after_(rest_after) {}
  ~SdlSink() override { Stop(); }

  bool Start(SoundMixer& mixer) override {
    Stop();
    link_ = std::make_shared<Link>();
    link_->mixer = &mixer;
    link_->clock = &clock_;
    link_->rest_after = rest_after_;
    mixer.set_device_state(DeviceState::kOpening);
    mixer.SetOnWantedChanged([link = link_] {
      {
        std::lock_guard lock(link->m);
        link->wanted_changed = true;
      }
      link->cv.notify_all();
    });
    try {
      std::thread(RunDevice, link_).detach();
    } catch (const std::exception&) {  // no thread to be had: no sound, the streams run on their clock
      mixer.SetOnWantedChanged(nullptr);
      mixer.set_device_state(DeviceState::kNone);
      link_.reset();
      return false;
    }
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
  const std::chrono::milliseconds rest_after_;
  std::shared_ptr<Link> link_;
};

}  // namespace

std::unique_ptr<SoundSink> MakeSdlSink(const Clock& clock, std::chrono::milliseconds rest_after) {
  return std::make_unique<SdlSink>(clock, rest_after);
}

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
