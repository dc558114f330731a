// A stream of one local FLV file, the engine under the runtime's NetStream and
// the Video that shows it.
//
// Threads: every call below is made on the script thread. play() starts five
// workers: a reader that finds the seek points (a local file only some
// seconds ahead of the demuxer, so reading follows playback: bytesLoaded of a
// local file is its size at once, and a seek past those points finds its
// own in the file), a demuxer, a picture decoder and its converter, and a sound
// decoder; an http(s) address has its download's thread besides. They
// hand over through queues bounded to about a second of data (more when
// bufferTime asks for more), so memory does not grow with the file. Nothing
// they do reaches the caller except through Pump(), which the script thread
// calls between frames: status records and script data come out of it, in
// order, and the picture and time() change only there.
//
// Failure: a file that cannot be opened, cannot be downloaded or is not FLV gives
// "NetStream.Play.StreamNotFound"; a file that ends early, is cut or deleted
// while it plays ends cleanly; packets that do not decode are skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/clock.h"
#include "platform/media/codec.h"
#include "platform/media/demux.h"
#include "platform/media/sound.h"
#include "platform/media/status.h"

namespace movra::media {

struct StreamOptions {
  const Clock* clock = nullptr;  // required; the time pictures follow without sound
  SoundMixer* mixer = nullptr;   // null, or no device running or opening at play(): silent
  // Tests: each Pump first waits (bounded) until the workers have caught up,
  // so the same file and clock steps always give the same trace. A wait that
  // runs out aborts the process: the test fails instead of going on.
  bool lockstep = false;
  ReadAt read;  // empty: pread
};

class Stream {
 public:
  explicit Stream(StreamOptions options);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Plays a local path or a file: address from the start, closing what played
  // before. Play.Start (or StreamNotFound) comes with the next Pump. An http:
  // or https: address is downloaded progressively (download.h): Play.Start
  // comes once the file header has arrived, StreamNotFound when the download
  // fails first; seeks reach what has arrived, and a download that breaks
  // ends the stream where it broke.
  void Play(const std::string& address);
  // true pauses, false resumes, nullopt toggles. No status record.
  void Pause(std::optional<bool> paused);
  // Absolute seconds; carried out by the next Pump: Seek.Notify and the first
  // key frame at or after the target, or Seek.InvalidTime with details.
  void Seek(double seconds);
  // Stops playing and reading and drops the data; time() becomes 0. The last
  // picture stays. No status record. play() may follow.
  void Close();
  // Seconds read ahead before playing starts or resumes; ignored unless finite
  // and not negative. Default 0.1.
  void SetBufferTime(double seconds);
  // This stream's own gain stage (100 = unity); the global one is the mixer's.
  void SetVolume(int volume);
  // The size and smoothing the picture is drawn with; pictures decoded from
  // now on are converted to it.
  void SetDrawSize(DrawSize size);
  // Called on a worker thread when a picture arrives that the next Pump shows
  // at once (the first after a start or seek), so the caller can pump without
  // waiting for its next frame. Keep it short; set it before play().
  void SetWake(std::function<void()> wake);

  // Between frames: advances the presentation to the clock and returns what
  // happened since the last call, in order.
  std::vector<StreamEvent> Pump();
  // Whether a Pump now would hand out something: status records, a seek to
  // carry out, or the first picture after a start or seek.
  bool Ready() const;

  double time() const;             // seconds of the picture shown
  double buffer_time() const;
  double buffer_length() const;    // seconds read ahead of time()
  std::uint64_t bytes_loaded() const;
  std::uint64_t bytes_total() const;
  bool paused() const;
  // The picture to draw, or null before the first; kept after close().
  std::shared_ptr<const Picture> picture() const;
  // Pictures shown since construction (tells a new picture from the same one).
  std::uint64_t pictures_shown() const;
  std::uint64_t generation() const;  // bumped by every seek and play

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The local path a play() address names: a plain path as it is, a file: URL
// decoded (file:///a%20b, file://localhost/a, file:/a); empty for other URLs.
std::string LocalPathOf(const std::string& address);
// Opens a regular file for reading without blocking on FIFOs and the like;
// -1 for anything else.
int OpenRegularFile(const std::string& path);

}  // namespace movra::media
