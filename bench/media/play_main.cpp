// movra_media_play FILE [--decode-only] [--seconds N]
// Plays FILE on the media engine in real time (sound to SDL's default device,
// pictures converted at the picture's size each frame), or decodes it as fast
// as it can (--decode-only: every packet decoded and converted, no pacing).
// Used by run-bench.sh beside other players; prints nothing on success.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/media/demux.h"
#include "platform/media/stream.h"

using namespace movra::media;

namespace {

// Reads every tag of one kind and hands its packets to `use`.
template <typename Use>
bool ForEachTag(const std::string& path, std::uint8_t type, Use&& use) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  TagFile file(fd);
  bool ok = file.ReadHeader();
  Timeline timeline;
  TagItem tag;
  while (ok && file.Next(UINT64_MAX, true, tag) == TagFile::Result::kTag) {
    double t = timeline.Map(tag.header.timestamp);
    if (tag.header.type == type) use(tag, t);
  }
  close(fd);
  return ok;
}

// The engine's decoders and conversions unpaced, on the threads a stream
// uses: sound, pictures, and the pictures' conversion, handing over frames
// through a small queue.
int DecodeOnly(const std::string& path) {
  std::size_t pictures = 0, frames = 0;
  std::thread sound([&] {
    AudioDecoder audio;
    ForEachTag(path, 8, [&](const TagItem& tag, double t) {
      if (auto p = ToAudioPacket(tag, t)) audio.Decode(*p, [&](PcmChunk&& c) { frames += c.frames(); });
    });
  });
  std::mutex m;
  std::condition_variable cv;
  std::deque<DecodedFrame> queue;
  bool done = false;
  std::thread convert([&] {
    PictureConverter converter;
    for (;;) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done || !queue.empty(); });
      if (queue.empty()) return;
      DecodedFrame frame = std::move(queue.front());
      queue.pop_front();
      cv.notify_all();
      lock.unlock();
      Picture picture;
      if (converter.Convert(frame, DrawSize{}, picture)) ++pictures;
    }
  });
  VideoDecoder video;
  auto hand_over = [&](DecodedFrame&& frame) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return queue.size() < 2; });
    queue.push_back(std::move(frame));
    cv.notify_all();
  };
  bool ok = ForEachTag(path, 9, [&](const TagItem& tag, double t) {
    if (auto p = ToVideoPacket(tag, t)) video.DecodeFrames(*p, hand_over);
  });
  video.DrainFrames(hand_over);
  {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  }
  convert.join();
  sound.join();
  return ok && pictures + frames > 0 ? 0 : 1;
}

int Play(const std::string& path, double seconds, DrawSize draw) {
  SteadyClock clock;
  SoundMixer mixer;
  auto sink = MakeSdlSink(clock);
  if (!sink->Start(mixer)) std::fprintf(stderr, "no sound device; playing silently\n");
  Stream stream({&clock, &mixer, false, {}});
  if (draw.width > 0) stream.SetDrawSize(draw);
  stream.Play(path);
  const auto frame = std::chrono::milliseconds(40);
  auto next = std::chrono::steady_clock::now();
  const double start = clock.Now();
  bool stopped = false;
  while (!stopped && clock.Now() - start < seconds) {
    for (auto& e : stream.Pump()) {
      if (auto* s = std::get_if<StatusEvent>(&e)) {
        if (s->code == kPlayStreamNotFound) return 1;
        if (s->code == kPlayStop) stopped = true;
      }
    }
    if (auto p = stream.picture(); p && stream.pictures_shown() == 1 && draw.width == 0)
      stream.SetDrawSize(DrawSize{p->source_width, p->source_height, true});
    next += frame;
    std::this_thread::sleep_until(next);
  }
  stream.Close();
  sink->Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--decode-only] [--seconds N] [--draw W H]\n", argv[0]);
    return 2;
  }
  bool decode_only = false;
  double seconds = 1e9;
  DrawSize draw;  // 0: each picture's own size
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--decode-only") == 0) decode_only = true;
    else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--draw") == 0 && i + 2 < argc) {
      draw.width = std::atoi(argv[++i]);
      draw.height = std::atoi(argv[++i]);
    }
  }
  return decode_only ? DecodeOnly(argv[1]) : Play(argv[1], seconds, draw);
}
