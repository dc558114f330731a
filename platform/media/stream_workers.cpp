// The stream's worker threads: reader, demuxer, picture and sound decoders.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/media/memory.h"
#include "platform/media/reaper.h"
#include "platform/media/stream_impl.h"

namespace movra::media {
namespace {

// The reader publishes its progress every this many tags.
constexpr int kReaderBatch = 64;

// A failed fstat and an empty file both give 0. The size is asked for again at each use, so a file
// that grows or is cut while it plays is seen with its current length.
std::uint64_t FileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
}

// Counts the struct as well as the payload, so packets with little data still weigh on
// kMaxQueueBytes. DemuxLoop adds this amount and the decoder loops take the same amount off.
std::size_t PacketBytes(const VideoPacket& p) { return p.payload.size() + sizeof p; }
std::size_t PacketBytes(const AudioPacket& p) { return p.payload.size() + sizeof p; }

template <typename Queue>
double Span(const Queue& q) {
  return q.size() < 2 ? 0 : q.back().time - q.front().time;
}

}  // namespace

// The longer of the two queues decides, so one full kind stops reading even while the other is
// empty. With a buffer_time of 3 the span limit is 3.25 s, with 0.1 it is 1 s. The byte bound is
// tested before a packet is added, so the last one may overshoot it.
bool Shared::Room() const {
  if (queued_bytes >= kMaxQueueBytes || video.size() + audio.size() >= kMaxQueuePackets)
    return false;
  return std::max(Span(video), Span(audio)) < QueueSeconds();
}

bool Shared::DemuxRoom() const {
  if (!demux_full) return Room();
  if (queued_bytes >= kMaxQueueBytes - kMaxQueueBytes / 8 ||
      video.size() + audio.size() >= kMaxQueuePackets - kMaxQueuePackets / 8)
    return false;
  return std::max(Span(video), Span(audio)) < QueueSeconds() - kQueueRefill;
}

void Shared::Restart(const SeekPoint& point) {
  video.clear();
  audio.clear();
  frames.clear();
  pictures.clear();
  scripts.clear();
  queued_bytes = 0;
  demux_full = false;
  demux_position = point.offset;
  demux_timeline = point.timeline;
  demux_eof = false;
  video_drained = audio_drained = false;
  buffered_until = point.time;
  position = -1;
  sound.Reset(generation);
  // A seek can land before the demuxer has met the codec configuration.
  if (point.video_config) {
    video.push_back(*point.video_config);
    video.back().generation = generation;
    video.back().time = point.time;
  }
  if (point.audio_config && audio_enabled) {
    audio.push_back(*point.audio_config);
    audio.back().generation = generation;
    audio.back().time = point.time;
  }
  WakeAll();
}

void Stream::Impl::ReaderLoop(Shared& s) {
  TagFile file(s.fd, s.read);
  TagItem tag;
  PointScan scan;
  std::vector<SeekPoint> keys, audio_points;
  bool ok = file.ReadHeader();
  // What can be read: the file as it is, or what a download has brought.
  Download::Progress arrived;
  auto available = [&] {
    if (s.download) arrived = s.download->progress();
    else arrived.bytes = arrived.total = FileSize(s.fd), arrived.done = true;
  };
  if (!s.download) {  // a local file counts as loaded whole, as it is
    std::lock_guard lock(s.m);
    s.bytes_total = s.bytes_loaded = FileSize(s.fd);
    s.loaded_all = true;
    s.index_end.offset = file.position();
    s.index_end.size = s.bytes_total;
    s.WakeDemux();
  }
  for (int n = 1; ok; ++n) {
    available();
    auto result = file.Next(arrived.bytes, arrived.done, tag);
    bool waiting = result == TagFile::Result::kWait;
    ok = result == TagFile::Result::kTag || waiting;
    double last_time = s.index_time;
    if (result == TagFile::Result::kTag) {
      PointScan::Made made = scan.Take(tag);
      if (made.key) keys.push_back(std::move(*made.key));
      if (made.audio) audio_points.push_back(std::move(*made.audio));
      last_time = double(scan.timeline.last_ms) / 1000.0;
    }
    // A local file: published every batch, and whenever the reader is far
    // enough ahead of the demuxer to rest.
    bool rest = false;
    if (ok && !waiting && !s.download) {
      std::lock_guard lock(s.m);
      rest = !(s.buffered_until + kIndexAhead > last_time) || s.demux_beyond_index;
    }
    if (ok && !waiting && !rest && n % kReaderBatch) continue;
    std::unique_lock lock(s.m);
    if (s.stop) return;
    if (s.download) {
      s.bytes_loaded = arrived.bytes;
      s.bytes_total = std::max(arrived.total, arrived.bytes);
      s.loaded_all = !ok;
    } else {
      s.bytes_total = s.bytes_loaded = FileSize(s.fd);
    }
    s.keys.insert(s.keys.end(), keys.begin(), keys.end());
    s.audio_points.insert(s.audio_points.end(), audio_points.begin(), audio_points.end());
    keys.clear();
    audio_points.clear();
    s.index_end.offset = file.position();
    s.index_end.size = s.bytes_total;
    s.index_end.scan = scan;
    s.index_end.video = !s.keys.empty() || scan.saw_video;
    const auto& points = s.index_end.video ? s.keys : s.audio_points;
    if (!points.empty()) s.index_end.last_point = points.back().time;
    s.index_time = last_time;
    s.index_done = !ok;
    s.reader_resting = !ok;
    s.WakeDemux();
    s.WakePump();
    if (waiting) {  // until the download brings more, or ends
      const Download::Progress seen = arrived;
      s.reader_cv.wait(lock, [&] {
        if (s.stop) return true;
        Download::Progress now = s.download->progress();
        return now.bytes != seen.bytes || now.done != seen.done;
      });
    } else if (ok && !s.download && !s.IndexWanted()) {  // until the demuxer comes near
      s.reader_resting = true;
      s.WakePump();
      s.reader_cv.wait(lock, [&] { return s.stop || s.IndexRefillWanted(); });
      s.reader_resting = false;
    }
  }
}

void Stream::Impl::DemuxLoop(Shared& s) {
  TagFile file(s.fd, s.read);
  file.ReadHeader();  // checked by play(); the reader needs it before a seek
  TagItem tag;
  Timeline timeline;
  std::uint64_t generation = ~std::uint64_t(0);
  std::uint64_t waited_for = 0;  // bytes_loaded when the last tag did not fit yet
  for (;;) {
    std::uint64_t limit;
    bool all;
    {
      std::unique_lock lock(s.m);
      if (!s.Room()) s.demux_full = true;
      s.demux_cv.wait(lock, [&] {
        return s.stop || s.generation != generation ||
               (!s.demux_eof && s.DemuxRoom() && (s.loaded_all || s.bytes_loaded > waited_for));
      });
      s.demux_full = false;
      if (s.stop) return;
      if (s.generation != generation) {
        generation = s.generation;
        file.Seek(s.demux_position);
        timeline = s.demux_timeline;
        waited_for = 0;
        continue;
      }
      limit = s.loaded_all ? s.bytes_total : s.bytes_loaded;  // no allocation past the file
      all = s.loaded_all;
    }
    auto result = file.Next(limit, all, tag);
    std::lock_guard lock(s.m);
    if (s.generation != generation) continue;  // a seek came in while reading
    if (s.reader_resting && s.IndexRefillWanted()) s.WakeReader();
    if (result == TagFile::Result::kWait) {
      waited_for = limit;
      continue;
    }
    if (result == TagFile::Result::kEnd) {
      s.demux_eof = true;
      s.WakeVideo();
      s.WakeAudio();
      s.WakePump();
      continue;
    }
    double t = timeline.Map(tag.header.timestamp);
    switch (flv::TagType(tag.header.type)) {
      case flv::TagType::kVideo:
        if (auto p = ToVideoPacket(tag, t)) {
          p->generation = generation;
          s.saw_video = true;
          s.queued_bytes += PacketBytes(*p);
          s.video.push_back(std::move(*p));
          s.buffered_until = std::max(s.buffered_until, t);
          if (s.video.size() == 1) s.WakeVideo();  // it waits for packets only on an empty queue
        }
        break;
      case flv::TagType::kAudio:
        s.buffered_until = std::max(s.buffered_until, t);
        if (!s.audio_enabled) break;
        if (auto p = ToAudioPacket(tag, t)) {
          p->generation = generation;
          s.queued_bytes += PacketBytes(*p);
          s.audio.push_back(std::move(*p));
          if (s.audio.size() == 1) s.WakeAudio();
        }
        break;
      case flv::TagType::kScript:
        if (auto d = ToScriptData(tag)) s.scripts.emplace_back(t, std::move(*d));
        break;
      default: break;  // unknown tag types are skipped whole
    }
    s.WakePump();
  }
}

void Stream::Impl::VideoLoop(Shared& s) {
  VideoDecoder decoder;  // a threaded one joins its threads as it ends: on the reaper's time
  std::uint64_t generation = ~std::uint64_t(0);
  auto push = [&](DecodedFrame&& frame) {
    std::unique_lock lock(s.m);
    s.video_cv.wait(lock, [&] {
      return s.stop || s.generation != frame.generation || s.frames.size() < kMaxFrames;
    });
    if (s.stop || s.generation != frame.generation) return;
    s.frames.push_back(std::move(frame));
    if (s.frames.size() == 1) s.WakeConvert();
    s.WakePump();
  };
  for (;;) {
    VideoPacket packet;
    bool drain = false;
    {
      std::unique_lock lock(s.m);
      s.video_busy = false;
      s.WakePump();
      s.video_cv.wait(lock, [&] {
        return s.stop || !s.video.empty() || (s.demux_eof && !s.video_drained);
      });
      if (s.stop) return;
      if (!s.video.empty()) {
        packet = std::move(s.video.front());
        s.video.pop_front();
        s.queued_bytes -= std::min(s.queued_bytes, PacketBytes(packet));
      } else {
        drain = true;
        packet.generation = s.generation;
      }
      s.video_busy = true;
      if (!drain) s.WakeDemuxForRoom();
    }
    if (packet.generation != generation) {
      decoder.Flush();
      generation = packet.generation;
    }
    if (!drain) {
      decoder.DecodeFrames(packet, push);
      continue;
    }
    decoder.DrainFrames(push);
    std::lock_guard lock(s.m);
    if (s.generation == generation && s.video.empty()) s.video_drained = true;
    s.WakePump();
  }
}

// Converts decoded frames on a thread of its own, so decoding goes on meanwhile.
void Stream::Impl::ConvertLoop(Shared& s) {
  PictureConverter converter;
  Cadence cadence;
  std::uint64_t cadence_of = ~std::uint64_t(0);  // the generation the cadence follows
  for (;;) {
    DecodedFrame frame;
    DrawSize draw;
    {
      std::unique_lock lock(s.m);
      s.convert_busy = false;
      s.WakePump();
      s.convert_cv.wait(lock, [&] { return s.stop || !s.frames.empty(); });
      if (s.stop) return;
      const bool full = s.frames.size() >= kMaxFrames;
      frame = std::move(s.frames.front());
      s.frames.pop_front();
      s.convert_busy = true;
      if (full) s.WakeVideo();  // room for the frame the decoder holds
      // A picture whose successor is due already would only be dropped when
      // presented: it is not converted (files of tiny pictures 1 ms apart).
      auto superseded = [&] {
        return !s.frames.empty() && s.frames.front().generation == frame.generation &&
               s.frames.front().time <= s.DuePosition(s.clock->Now());
      };
      if (superseded()) continue;
      // The frame waits for room in the queue, not its picture: a picture
      // converted ahead would be one more whole picture held (3.7 MB at
      // 1280 x 720), and converting takes a few milliseconds of the tens
      // the queued ones give.
      s.convert_holding = true;
      s.WakePump();
      s.convert_cv.wait(lock, [&] {
        return s.stop || s.generation != frame.generation || !s.PicturesFull();
      });
      s.convert_holding = false;
      if (s.stop) return;
      if (s.generation != frame.generation || superseded()) continue;
      draw = s.draw;  // the size it is drawn at now
    }
    Picture picture;
    if (!converter.Convert(frame, draw, picture)) continue;
    if (picture.generation != cadence_of) {
      cadence_of = picture.generation;
      cadence.Reset();
    }
    picture.due = cadence.Place(picture.time);
    if (draw.offset != std::array<int, 4>{}) picture.source = std::make_shared<const DecodedFrame>(std::move(frame));
    std::unique_lock lock(s.m);
    if (s.stop || s.generation != picture.generation) continue;
    // Nor do the queued pictures that this one or a later one supersedes wait
    // for the presentation to drop them: they would hold up the queue.
    const double due = s.DuePosition(s.clock->Now());
    while (s.pictures.size() >= 2 && s.pictures[1].time <= due) s.pictures.pop_front();
    if (!s.pictures.empty() && s.pictures.back().time <= due && picture.time <= due) s.pictures.pop_back();
    s.pictures.push_back(std::move(picture));
    s.WakePump();
    const bool first = std::exchange(s.wake_on_picture, false);
    lock.unlock();
    if (first && s.wake) s.wake();
  }
}

void Stream::Impl::AudioLoop(Shared& s) {
  AudioDecoder decoder;
  std::uint64_t generation = ~std::uint64_t(0);
  auto push = [&](PcmChunk&& chunk) {
    std::unique_lock lock(s.m);
    // Full: wait until the device has taken a good part, not every buffer.
    if (s.sound.QueuedSeconds() >= kMaxQueuedSound) {
      s.audio_full = true;
      s.WakePump();
      s.audio_cv.wait(lock, [&] {
        return s.stop || s.generation != chunk.generation || s.sound.QueuedSeconds() < kRefillSound;
      });
      s.audio_full = false;
    }
    if (s.stop) return;
    s.sound.Push(std::move(chunk));  // refuses a chunk from before a seek
    s.WakePump();
  };
  for (;;) {
    AudioPacket packet;
    {
      std::unique_lock lock(s.m);
      s.audio_busy = false;
      s.WakePump();
      s.audio_cv.wait(lock, [&] {
        return s.stop || !s.audio.empty() || (s.demux_eof && !s.audio_drained);
      });
      if (s.stop) return;
      if (s.audio.empty()) {  // nothing held back worth draining for sound
        s.audio_drained = true;
        s.WakePump();
        continue;
      }
      packet = std::move(s.audio.front());
      s.audio.pop_front();
      s.queued_bytes -= std::min(s.queued_bytes, PacketBytes(packet));
      s.audio_busy = true;
      s.WakeDemuxForRoom();
    }
    if (packet.generation != generation) {
      decoder.Flush();
      generation = packet.generation;
    }
    decoder.Decode(packet, push);
  }
}

void Stream::Impl::RunWorker(Shared& s, void (*loop)(Shared&)) {
  try {
    loop(s);
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(s.m);
    s.failed = s.stop = true;
    s.WakeAll();
  }
}

void Stream::Impl::StartWorkers() {
  // Named, so a look at the process's threads tells which one costs what.
  static constexpr std::pair<void (*)(Shared&), const char*> kLoops[] = {
      {&Impl::ReaderLoop, "movra-reader"}, {&Impl::DemuxLoop, "movra-demux"}, {&Impl::VideoLoop, "movra-video"},
      {&Impl::ConvertLoop, "movra-convert"}, {&Impl::AudioLoop, "movra-audio"}};
  for (const auto& entry : kLoops) {
    const auto loop = entry.first;
    const char* name = entry.second;
    try {
      workers.emplace_back([s = shared.get(), loop, name] {
        pthread_setname_np(pthread_self(), name);
        RunWorker(*s, loop);
      });
    } catch (const std::exception&) {  // no thread (or no memory for one) to be had
      std::lock_guard lock(shared->m);
      shared->failed = shared->stop = true;
      shared->WakeAll();
      return;
    }
  }
}

void Stream::Impl::StopWorkers() {
  {
    std::lock_guard lock(shared->m);
    shared->stop = true;
    shared->WakeAll();
  }
  if (options.mixer) options.mixer->Detach(&shared->sound);
  // The download goes after the workers, which read its file.
  struct Closed {
    std::vector<std::thread> workers;
    std::unique_ptr<Shared> shared;
    std::unique_ptr<Download> download;
  };
  auto closed = std::make_shared<Closed>(Closed{std::move(workers), std::move(shared), std::move(download)});
  workers.clear();
  Reap([closed] {
    for (auto& w : closed->workers) w.join();
    if (closed->download) closed->download.reset();  // closes its file
    else close(closed->shared->fd);
    closed->shared.reset();
    ReturnFreedMemory();
  });
}

}  // namespace movra::media
