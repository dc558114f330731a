// Real sound through SDL's disk driver, and streams without a usable device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "stream_harness.h"
#include "tests/support/audio_level.h"
#include "tests/support/test_support.h"

namespace movra::media {
namespace {

using Level = movra::test::AudioLevel;

// Level of what reached the device, left channel, between two times.
Level MeasureMiddle(const std::string& bytes, double from, double to) {
  return movra::test::MeasureAudio(bytes, kOutputRate, kOutputChannels, from, to);
}

// Plays the steady-tone fixture in real time for a while and returns what the
// disk driver wrote.
std::string PlayToDisk(int global_volume, int clip_volume) {
  movra::test::DiskAudio disk;
  SteadyClock clock;
  SoundMixer mixer;
  auto sink = MakeSdlSink(clock);
  EXPECT_TRUE(sink->Start(mixer));
  mixer.SetGlobalVolume(global_volume);
  Stream stream({&clock, &mixer, false, {}});
  stream.SetVolume(clip_volume);
  stream.Play(movra::test::Fixture("tone.flv"));
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1800);
  bool playing = false;
  while (std::chrono::steady_clock::now() < until) {
    for (auto& e : stream.Pump())
      if (auto* s = std::get_if<StatusEvent>(&e); s && s->code == kBufferFull) playing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_TRUE(playing);
  EXPECT_GT(stream.time(), 1.0);  // pictures followed the device's clock
  stream.Close();
  sink->Stop();
  return disk.Bytes();
}

TEST(SdlSoundTest, GainStagesScaleWhatReachesTheDevice) {
  std::string full = PlayToDisk(100, 100);
  ASSERT_GT(full.size(), std::size_t(kOutputRate * 4 * 1.2));
  Level at100 = MeasureMiddle(full, 0.5, 1.3);
  EXPECT_GT(at100.rms, 1500);
  EXPECT_NEAR(at100.crossings_per_second, 2000, 150);  // the 1 kHz tone itself

  Level at40 = MeasureMiddle(PlayToDisk(40, 100), 0.5, 1.3);
  EXPECT_NEAR(at40.rms / at100.rms, 0.4, 0.04);

  Level global0 = MeasureMiddle(PlayToDisk(0, 100), 0.2, 1.5);
  EXPECT_EQ(global0.peak, 0);

  Level clip0 = MeasureMiddle(PlayToDisk(100, 0), 0.2, 1.5);
  EXPECT_EQ(clip0.peak, 0);
}

// A device with nothing running is closed after a rest (the disk driver's
// file stops growing: a paused device would still be fed silence) and opened
// again when the stream resumes, which is heard again.
TEST(SdlSoundTest, TheDeviceClosesWhileNothingRunsAndOpensForTheNextSound) {
  movra::test::DiskAudio disk;
  SteadyClock clock;
  SoundMixer mixer;
  auto sink = MakeSdlSink(clock, std::chrono::milliseconds(200));
  ASSERT_TRUE(sink->Start(mixer));
  Stream stream({&clock, &mixer, false, {}});
  stream.Play(movra::test::Fixture("tone.flv"));
  const auto pump_for = [&](int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      stream.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  pump_for(800);
  ASSERT_GT(disk.Bytes().size(), std::size_t(kOutputRate * 4 * 0.4));
  stream.Pause(true);
  pump_for(700);
  const std::size_t rested = disk.Bytes().size();
  pump_for(400);
  EXPECT_EQ(disk.Bytes().size(), rested);  // nothing pulls
  const double paused_at = stream.time();
  stream.Pause(false);
  pump_for(900);
  EXPECT_GT(stream.time(), paused_at + 0.5);
  const std::string again = disk.Bytes();  // the driver's file, begun anew by the opening
  ASSERT_GT(again.size(), std::size_t(kOutputRate * 4 * 0.5));
  EXPECT_GT(MeasureMiddle(again, 0.1, 0.5).rms, 1500);
  stream.Close();
  sink->Stop();
}

// A sink rests its device while no attached source runs; it learns of every
// change that may start or end that, from attach, running and detach alike.
TEST(SoundMixerTest, WantedFollowsTheRunningOfAttachedSources) {
  SoundMixer mixer;
  SoundSource a, b, loose;
  int changes = 0;
  mixer.Attach(&a);  // attached before the sink listens
  mixer.SetOnWantedChanged([&] { ++changes; });
  EXPECT_FALSE(mixer.Wanted());
  a.SetRunning(true);
  EXPECT_TRUE(mixer.Wanted());
  EXPECT_EQ(changes, 1);
  a.SetRunning(true);  // no change, no call
  EXPECT_EQ(changes, 1);
  mixer.Attach(&b);
  b.SetRunning(true);
  a.SetRunning(false);
  EXPECT_TRUE(mixer.Wanted());
  mixer.Detach(&b);
  EXPECT_FALSE(mixer.Wanted());
  EXPECT_EQ(changes, 5);
  b.SetRunning(false);  // detached: no longer reported
  loose.SetRunning(true);
  EXPECT_FALSE(mixer.Wanted());
  EXPECT_EQ(changes, 5);
  mixer.SetOnWantedChanged(nullptr);
  a.SetRunning(true);
  EXPECT_EQ(changes, 5);
  EXPECT_TRUE(mixer.Wanted());
}

TEST(SdlSoundTest, NoUsableDeviceMeansSilentPicturesOnTheClock) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  SteadyClock clock;
  SoundMixer mixer;
  auto sink = MakeSdlSink(clock);
  sink->Start(mixer);  // opening goes on in the background
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mixer.device_state() == DeviceState::kOpening && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(mixer.device_state(), DeviceState::kNone);
  unsetenv("SDL_AUDIODRIVER");
}

// A device that comes up while the stream plays: until then the pictures
// keep the clock's pace; then the sound is heard from where the pictures are,
// and the pictures go on from there without a jump.
TEST(SoundDeviceFaultTest, ADeviceThatComesUpLateJoinsThePlayingStream) {
  test::Harness h(true, NullSinkOptions{false, 0, true});
  h.stream->Play(movra::test::Fixture("tone.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  for (int i = 0; i < 25; ++i) h.Step();
  const double before = h.stream->time();
  EXPECT_NEAR(before, 1.0 + test::kFrame, 3 * test::kFrame);
  h.sink.Opened();
  std::int64_t heard = 0;
  for (int i = 0; i < 25; ++i) {
    h.clock.Advance(test::kFrame);
    for (std::int16_t v : h.sink.Pull(test::kFrame)) heard += std::abs(int(v));
    h.stream->Pump();
  }
  EXPECT_GT(heard, 0);
  EXPECT_NEAR(h.stream->time() - before, 1.0, 2 * test::kFrame);
}

// With no device, a device that fails to open, or one that stops pulling,
// pictures keep the clock's pace.
TEST(SoundDeviceFaultTest, PicturesKeepTheClockWithoutAWorkingDevice) {
  struct Case {
    const char* name;
    bool sound;
    bool fail;
    bool pull;
  };
  for (Case c : {Case{"none", false, false, true}, Case{"fails to open", true, true, true},
                 Case{"stops pulling", true, false, false}}) {
    SCOPED_TRACE(c.name);
    test::Harness h(c.sound, NullSinkOptions{c.fail, 0});
    h.stream->Play(movra::test::Fixture("flv1_mp3.flv"));
    for (int i = 0; i < 5; ++i) h.Step(test::kFrame, c.pull);
    double t0 = h.stream->time();
    for (int i = 0; i < 25; ++i) h.Step(test::kFrame, c.pull);
    EXPECT_NEAR(h.stream->time() - t0, 1.0, test::kFrame + 1e-9);
    for (int i = 0; i < 100; ++i) h.Step(test::kFrame, c.pull);
    EXPECT_EQ(h.trace.back(), kBufferEmpty);  // ended normally
  }
}

// A device that reports latency: pictures follow what is heard, not what was
// handed over.
TEST(SoundDeviceFaultTest, LatencyOfTheDeviceDelaysThePictures) {
  test::Harness quick(true, NullSinkOptions{false, 0});
  test::Harness late(true, NullSinkOptions{false, 0.2});
  for (auto* h : {&quick, &late}) {
    h->stream->Play(movra::test::Fixture("flv1_mp3.flv"));
    ASSERT_TRUE(h->RunUntil(kBufferFull));
    for (int i = 0; i < 25; ++i) h->Step();
  }
  EXPECT_NEAR(quick.stream->time() - late.stream->time(), 0.2, test::kFrame + 1e-9);
}

}  // namespace
}  // namespace movra::media
