#include "platform/media/seek_find.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace movra::media {

PointScan::Made PointScan::Take(const TagItem& tag) {
  Made made;
  const Timeline before = timeline;
  const double t = timeline.Map(tag.header.timestamp);
  if (tag.header.type == std::uint8_t(flv::TagType::kVideo)) {
    saw_video = true;
    auto v = flv::ParseVideoTag(flv::Bytes(tag.data));
    if (v && v->codec_id == std::uint8_t(flv::VideoCodec::kAvc) && v->avc_packet_type == 0)
      if (auto p = ToVideoPacket(tag, t)) video_config = std::make_shared<const VideoPacket>(std::move(*p));
    if (v && v->seekable() && !tag.header.filtered) made.key = SeekPoint{t, tag.offset, before, video_config, audio_config};
  } else if (tag.header.type == std::uint8_t(flv::TagType::kAudio)) {
    auto a = flv::ParseAudioTag(flv::Bytes(tag.data));
    if (a && a->format == std::uint8_t(flv::AudioFormat::kAac) && a->aac_packet_type == 0)
      if (auto p = ToAudioPacket(tag, t)) audio_config = std::make_shared<const AudioPacket>(std::move(*p));
    if (a && t - last_audio_point >= kAudioSeekStep) {
      made.audio = SeekPoint{t, tag.offset, before, video_config, audio_config};
      last_audio_point = t;
    }
  }
  return made;
}

namespace {

struct Probe {
  std::uint64_t offset;
  double time;
};

std::uint32_t U24(const std::uint8_t* p) { return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]; }
std::uint32_t U32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | U24(p + 1); }

// A tag header of a known type on stream 0 at p (n bytes readable).
bool LooksLikeTag(const std::uint8_t* p, std::size_t n) {
  if (n < flv::kTagHeaderSize || (p[0] & 0xC0) != 0) return false;
  const std::uint8_t type = p[0] & 0x1F;
  return (type == 8 || type == 9 || type == 18) && U24(p + 8) == 0;
}

// Blocks read to find a tag in the middle of a file: from the first size on,
// doubled up to the last when no whole tag lies in them.
constexpr std::size_t kProbeBlock = 16u << 10;
constexpr std::size_t kMaxProbeBlock = 1u << 20;

// The first tag at or after offset framed as the reader frames a resync (its
// trailer right and another tag or the end of the file after it), read from
// one block: a size field of random bytes never makes it read further.
std::optional<Probe> TagAt(int fd, const ReadAt* read, std::uint64_t offset, std::uint64_t size,
                           std::int64_t offset_ms) {
  for (std::size_t block = kProbeBlock; offset < size; block *= 2) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(block, size - offset));
    std::vector<std::uint8_t> bytes(want);
    const std::size_t n = ReadBytes(fd, read, offset, bytes.data(), want);
    const std::uint8_t* b = bytes.data();
    for (std::size_t at = 0; at + flv::kTagHeaderSize <= n; ++at) {
      if (!LooksLikeTag(b + at, n - at)) continue;
      const std::uint32_t data = U24(b + at + 1);
      const std::size_t trailer = at + flv::kTagHeaderSize + data;
      if (trailer + flv::kPreviousTagSizeSize > n) continue;
      if (U32(b + trailer) != flv::kTagHeaderSize + data) continue;
      const std::size_t next = trailer + flv::kPreviousTagSizeSize;
      if (offset + next != size && !LooksLikeTag(b + next, n - next)) continue;
      const std::uint32_t raw = U24(b + at + 4) | std::uint32_t(b[at + 7]) << 24;
      return Probe{offset + at, double(std::int64_t(raw) + offset_ms) / 1000.0};
    }
    if (n < want || want == size - offset || block >= kMaxProbeBlock) break;
  }
  return std::nullopt;
}

}  // namespace

FoundPoint FindSeekPoint(int fd, const ReadAt* read, const ScanEnd& from, double target) {
  if (!std::isfinite(target) || target < 0) target = 0;
  const std::int64_t offset_ms = from.scan.timeline.offset_ms;
  // Bisect: lo always starts a tag before the target (or is where the
  // tags read so far end), hi lies past it.
  std::uint64_t lo = from.offset, hi = from.size;
  bool jumped = false;
  while (hi > lo && hi - lo > kBisectSpan) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    auto probe = TagAt(fd, read, mid, from.size, offset_ms);
    if (!probe || probe->offset >= hi || probe->time + kSeekSlack >= target) {
      hi = mid;
    } else {
      lo = probe->offset;
      jumped = true;
    }
  }
  FoundPoint found;
  std::optional<double> last = from.last_point;
  // Reads on from lo to the first point at or after the target; at the end
  // of the file without one, from earlier and earlier starts for the last.
  for (std::uint64_t start = lo;;) {
    TagFile file(fd, read);
    if (!file.ReadHeader()) break;
    file.Seek(start);
    PointScan scan = from.scan;
    if (start != from.offset) scan.timeline = Timeline{offset_ms, -1};
    TagItem tag;
    std::optional<double> seen;
    while (file.Next(from.size, true, tag) == TagFile::Result::kTag) {
      PointScan::Made made = scan.Take(tag);
      std::optional<SeekPoint>& p = from.video ? made.key : made.audio;
      if (!p) continue;
      if (p->time + kSeekSlack >= target) {
        found.point = std::move(p);
        return found;
      }
      seen = p->time;
    }
    if (seen) {
      found.last_valid = *seen;
      return found;
    }
    if (!jumped || start <= from.offset) break;
    const std::uint64_t span = std::max<std::uint64_t>(from.size - start, kBisectSpan);
    start = start - from.offset > span ? start - span : from.offset;
    if (start == from.offset) jumped = false;
  }
  found.last_valid = last.value_or(0);
  return found;
}

}  // namespace movra::media
