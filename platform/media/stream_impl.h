// Inside a Stream: the state its worker threads share with the script thread.
// Everything in Shared is guarded by Shared::m. Each waiting party has a
// condition variable of its own, and a change wakes only the parties it can
// let go on (one worker a variable, so notify_one).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/media/download.h"
#include "platform/media/seek_find.h"
#include "platform/media/stream.h"
#include "platform/media/sync.h"

namespace movra::media {

// Packet queues hold about this much (or bufferTime and a margin, if more).
inline constexpr double kQueueSeconds = 1.0;
inline constexpr double kQueueMargin = 0.25;
inline constexpr std::size_t kMaxQueueBytes = 16u << 20;
inline constexpr std::size_t kMaxQueuePackets = 4000;
// Decoded pictures waiting to be shown (each is a full RGBA picture), and
// decoded frames waiting for conversion.
inline constexpr std::size_t kMaxPictures = 4;
// Large pictures are counted by their bytes instead: one waits at 1280 x 720
// and above (3.7 MB each; full screen keeps the decoded size), three at 640 x
// 360 (before the Video is first drawn, at their own size), four in the
// default window.
inline constexpr std::size_t kMaxPictureBytes = 2u << 20;
inline constexpr std::size_t kMaxFrames = 2;
// Decoded sound waiting for the device; once full, decoding goes on when
// the device has taken it down to kRefillSound.
inline constexpr double kMaxQueuedSound = 1.0;
inline constexpr double kRefillSound = 0.75;
// A local file's seek points are read this many seconds ahead of the
// demuxer; a seek beyond them finds its point in the file (seek_find.h).
// Once that far ahead, the reader rests until the demuxer has come
// kIndexRefill closer, so it reads in batches instead of a tag per tag.
inline constexpr double kIndexAhead = 20.0;
inline constexpr double kIndexRefill = 5.0;
// Once the packet queues are full, the demuxer rests until the decoders have
// taken this much, so it is woken for a batch instead of for each packet.
inline constexpr double kQueueRefill = 0.2;

struct Shared {
  std::mutex m;
  std::condition_variable demux_cv, video_cv, convert_cv, audio_cv;
  std::condition_variable pump_cv;  // the script thread's lockstep wait
  std::condition_variable reader_cv;  // a download brought more
  bool lockstep = false;
  bool stop = false;
  // A worker could not get memory (or a thread could not be had): every
  // worker stops, and the stream ends as one that cannot be played.
  bool failed = false;
  int fd = -1;
  const Download* download = nullptr;  // the file's, when it is downloaded
  // A closed stream's workers end on the reaper's time, when the stream may
  // be gone: what they use of it is copied here.
  ReadAt read_layer;                   // the options'
  const ReadAt* read = nullptr;        // read_layer, when set
  const Clock* clock = nullptr;        // read only while not stopped
  std::function<void()> wake;          // the stream's, at play()

  // Reader.
  std::uint64_t bytes_loaded = 0;
  std::uint64_t bytes_total = 0;
  bool loaded_all = false;
  std::vector<SeekPoint> keys;          // video key frames
  std::vector<SeekPoint> audio_points;  // for files without video
  // Where the reader's tags end (it reads a local file only ahead of the
  // demuxer), and whether it has met the end of the file.
  ScanEnd index_end;
  double index_time = 0;
  bool index_done = false;
  bool reader_resting = false;

  // Demuxer; a seek bumps generation and sets where it goes on.
  std::uint64_t generation = 0;
  std::uint64_t demux_position = 0;
  bool demux_beyond_index = false;  // a seek took it past the reader's tags
  Timeline demux_timeline;
  bool demux_eof = false;
  bool audio_enabled = false;
  bool saw_video = false;
  double buffered_until = 0;
  double buffer_time = 0.1;
  std::deque<VideoPacket> video;
  std::deque<AudioPacket> audio;
  std::size_t queued_bytes = 0;
  std::deque<std::pair<double, ScriptData>> scripts;
  bool demux_full = false;  // the demuxer rests until the queues are down to the refill mark

  // Presentation, for the converter: the position at the last Pump, on the
  // clock from `position_at` while running (-1: nothing presented yet).
  double position = -1;
  double position_at = 0;
  bool position_running = false;

  // Decoders.
  DrawSize draw;
  std::deque<DecodedFrame> frames;
  std::deque<Picture> pictures;
  bool video_busy = false;
  bool convert_busy = false;
  bool convert_holding = false;  // a decoded frame waits for room among the pictures
  bool audio_busy = false;
  bool audio_full = false;  // the sound decoder waits for the device to take sound
  bool video_drained = false;
  bool audio_drained = false;
  bool wake_on_picture = false;  // the script thread waits for a first picture
  SoundSource sound;

  // Pictures up to this time are due at clock time `now`; -infinity before
  // the first presentation of a generation (under m).
  double DuePosition(double now) const {
    if (position < 0) return -std::numeric_limits<double>::infinity();
    return position + (position_running ? now - position_at : 0) + kPictureEarly;
  }
  // Wakes the demuxer (room, bytes, a seek), a decoder or the converter (work
  // or room), or the lockstep wait (any progress).
  void WakeDemux() { demux_cv.notify_one(); }
  void WakeVideo() { video_cv.notify_one(); }
  void WakeConvert() { convert_cv.notify_one(); }
  void WakeAudio() { audio_cv.notify_one(); }
  void WakePump() {
    if (lockstep) pump_cv.notify_one();
  }
  void WakeReader() { reader_cv.notify_one(); }
  void WakeAll() {
    WakeReader();
    WakeDemux();
    WakeVideo();
    WakeConvert();
    WakeAudio();
    WakePump();
  }
  double QueueSeconds() const { return std::max(kQueueSeconds, buffer_time + kQueueMargin); }
  bool Room() const;  // may the queues take more
  // May the demuxer read on: room, and once it found none, room for a batch.
  bool DemuxRoom() const;
  // Room for the demuxer again, which rests for it (under m).
  void WakeDemuxForRoom() {
    if (demux_full && DemuxRoom()) WakeDemux();
  }
  // No room for another converted picture (under m).
  bool PicturesFull() const {
    if (pictures.size() >= kMaxPictures) return true;
    std::size_t bytes = 0;
    for (const Picture& p : pictures) bytes += p.pixels.size();
    return bytes >= kMaxPictureBytes;
  }
  // A local file's reader reads on while the demuxer comes within kIndexAhead
  // of its end, unless a seek took the demuxer past it (under m).
  bool IndexWanted(double ahead = kIndexAhead) const {
    return !download && !index_done && !demux_beyond_index && buffered_until + ahead > index_time;
  }
  // The resting reader is wanted again (under m).
  bool IndexRefillWanted() const { return IndexWanted(kIndexAhead - kIndexRefill); }
  // No picture is on its way from the queued packets (under m).
  bool PicturesIdle() const {
    return video.empty() && frames.empty() && !video_busy && !convert_busy;
  }
  // Drops queued data and points the demuxer at `point`, for the generation
  // the caller has just set (under m).
  void Restart(const SeekPoint& point);
};

struct Stream::Impl {
  explicit Impl(StreamOptions o) : options(o) {}
  StreamOptions options;
  std::function<void()> wake;  // copied to each play's Shared, for its converter
  std::unique_ptr<Shared> shared;  // one per play(); null while closed
  std::unique_ptr<Download> download;  // of an http(s) play(), outlives the workers
  bool awaiting_header = false;        // a download's file header has not come yet
  std::vector<std::thread> workers;
  bool open = false;
  bool paused = false;
  double buffer_time = 0.1;
  int volume = 100;
  DrawSize draw;
  std::uint64_t generations = 0;  // across plays, so generations never repeat
  std::optional<double> seek_target;
  std::vector<StreamEvent> pending;
  BufferState buffer;
  WallClock wall;
  double time = 0;
  bool picture_in_generation = false;
  std::shared_ptr<const Picture> picture;
  std::uint64_t pictures_shown = 0;
  PictureConverter converter;  // the script thread's, for a paused picture

  void MakeShared(int fd);
  void StartPlaying();
  bool HeaderArrived(std::vector<StreamEvent>& out);  // false: not playing (yet)
  void Shut();  // stops the workers and drops shared and the download
  void StartWorkers();
  // Stops the workers and hands them, the file and the data to the reaper.
  void StopWorkers();
  // Runs a worker's loop; an allocation failure in it fails the stream
  // instead of ending the process. The loops see only their Shared: they may
  // outlive the stream.
  static void RunWorker(Shared& s, void (*loop)(Shared&));
  bool Failed();  // ends a failed stream: stops it and reports it (script thread)
  static void ReaderLoop(Shared& s);
  static void DemuxLoop(Shared& s);
  static void VideoLoop(Shared& s);
  static void ConvertLoop(Shared& s);
  static void AudioLoop(Shared& s);

  // Script thread, inside Pump.
  void WaitForWorkers();
  [[noreturn]] static void LockstepTimedOut();
  // True when the seek was carried out (false: refused).
  bool CarryOutSeek(double target, double now, std::vector<StreamEvent>& out);
  // Shows what is due at `position`; script data that is due goes to out (null: stays queued).
  void Present(double position, std::vector<StreamEvent>* out);
  bool Presenting() const;
  void StepStatus(double now, std::vector<StreamEvent>& out);
  void UpdateRunning(double now);
  bool Drained(double now) const;  // under shared->m
};

}  // namespace movra::media
