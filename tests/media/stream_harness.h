// Test helper: a stream on a hand-moved clock, stepped frame by frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/reaper.h"
#include "platform/media/stream.h"

namespace movra::media::test {

inline constexpr double kFrame = 0.04;  // the movie's 25 frames a second

struct Harness {
  // sound: give the stream a (null) sound device.
  explicit Harness(bool sound = true, NullSinkOptions sink_options = {})
      : sink(clock, sink_options) {
    if (sound) sink.Start(mixer);
    StreamOptions o;
    o.clock = &clock;
    o.mixer = &mixer;
    o.lockstep = true;
    stream = std::make_unique<Stream>(o);
  }
  // What the closed stream's workers may still touch (a read layer of the
  // test's) stays until the reaper has ended them.
  ~Harness() {
    stream.reset();
    WaitForReaped();
    sink.Stop();
  }

  // One frame: the clock moves, the device takes a frame of sound, the script
  // thread pumps. Returns the codes ("onMetaData" etc. for script data).
  std::vector<std::string> Step(double seconds = kFrame, bool pull = true) {
    clock.Advance(seconds);
    if (pull) sink.Pull(seconds);
    std::vector<std::string> codes;
    for (auto& e : stream->Pump()) {
      if (auto* s = std::get_if<StatusEvent>(&e)) {
        codes.push_back(s->code);
        statuses.push_back(*s);
      } else {
        codes.push_back(std::get<ScriptData>(e).name);
        scripts.push_back(std::get<ScriptData>(e));
      }
    }
    trace.insert(trace.end(), codes.begin(), codes.end());
    return codes;
  }
  // Steps until `code` has been seen (counting from now) or `frames` pass.
  bool RunUntil(const std::string& code, int frames = 400) {
    for (int i = 0; i < frames; ++i)
      for (const auto& c : Step())
        if (c == code) return true;
    return false;
  }

  ManualClock clock;
  SoundMixer mixer;
  NullSink sink;
  std::unique_ptr<Stream> stream;
  std::vector<std::string> trace;
  std::vector<StatusEvent> statuses;
  std::vector<ScriptData> scripts;
};

}  // namespace movra::media::test
