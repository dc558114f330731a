#include "platform/media/demux.h"

#include <unistd.h>

#include <cerrno>

namespace movra::media {

std::int64_t StitchOffset(std::int64_t last_ms, std::int64_t mapped_ms) {
  if (last_ms < 0) return 0;
  std::int64_t step = mapped_ms - last_ms;
  if (step < -kMaxBackStepMs || step > kMaxForwardStepMs) return last_ms + kStitchStepMs - mapped_ms;
  return 0;
}

double Timeline::Map(std::uint32_t raw_ms) {
  std::int64_t mapped = std::int64_t(raw_ms) + offset_ms;
  std::int64_t fix = StitchOffset(last_ms, mapped);
  offset_ms += fix;
  mapped += fix;
  if (mapped > last_ms) last_ms = mapped;
  return double(mapped) / 1000.0;
}

bool TagFile::ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const {
  while (n > 0) {
    ssize_t got = pread(fd_, dst, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= std::size_t(got);
    offset += std::uint64_t(got);
  }
  return true;
}

bool TagFile::ReadHeader() {
  std::uint8_t bytes[flv::kFileHeaderSize];
  if (!ReadAt(0, bytes, sizeof bytes)) return false;
  auto header = flv::ParseFileHeader(flv::Bytes(bytes, sizeof bytes));
  if (!header) return false;
  // A data offset that points into the header or far away is not trusted.
  std::uint64_t start = header->data_offset;
  if (start < flv::kFileHeaderSize || start > (1u << 20)) start = flv::kFileHeaderSize;
  position_ = start + flv::kPreviousTagSizeSize;
  return true;
}

TagFile::Result TagFile::Next(std::uint64_t limit, bool limit_is_end, TagItem& out) {
  const Result short_result = limit_is_end ? Result::kEnd : Result::kWait;
  if (position_ + flv::kTagHeaderSize > limit) return short_result;
  std::uint8_t head[flv::kTagHeaderSize];
  if (!ReadAt(position_, head, sizeof head)) return Result::kEnd;  // cut below the limit
  auto header = flv::ParseTagHeader(flv::Bytes(head, sizeof head));
  if (!header) return Result::kEnd;
  std::uint64_t end = position_ + flv::kTagHeaderSize + header->data_size;
  if (end > limit) return short_result;  // never allocate past what exists
  out.header = *header;
  out.offset = position_;
  out.data.resize(header->data_size);
  if (header->data_size && !ReadAt(position_ + flv::kTagHeaderSize, out.data.data(), out.data.size()))
    return Result::kEnd;
  // The trailing previous-tag size is not needed: the header gives the size.
  position_ = end + flv::kPreviousTagSizeSize;
  return Result::kTag;
}

std::optional<VideoPacket> ToVideoPacket(const TagItem& tag, double time) {
  if (tag.header.filtered) return std::nullopt;
  auto v = flv::ParseVideoTag(flv::Bytes(tag.data));
  if (!v) return std::nullopt;
  VideoPacket p;
  p.time = time;
  p.codec_id = v->codec_id;
  p.frame_type = v->frame_type;
  p.avc_packet_type = v->avc_packet_type;
  p.composition_time = v->composition_time;
  p.vp6_adjustment = v->vp6_adjustment;
  p.payload.assign(v->payload.begin(), v->payload.end());
  return p;
}

std::optional<AudioPacket> ToAudioPacket(const TagItem& tag, double time) {
  if (tag.header.filtered) return std::nullopt;
  auto a = flv::ParseAudioTag(flv::Bytes(tag.data));
  if (!a) return std::nullopt;
  AudioPacket p;
  p.time = time;
  p.format = a->format;
  p.sample_rate = a->sample_rate();
  p.stereo = a->stereo;
  p.sixteen_bit = a->sixteen_bit;
  p.aac_packet_type = a->aac_packet_type;
  p.payload.assign(a->payload.begin(), a->payload.end());
  return p;
}

std::optional<ScriptData> ToScriptData(const TagItem& tag) {
  if (tag.header.filtered) return std::nullopt;
  auto decoded = amf0::DecodeScriptTag(flv::Bytes(tag.data));
  if (!decoded.ok()) return std::nullopt;
  ScriptData s;
  s.name = std::move(decoded.value().name);
  s.value = std::move(decoded.value().value);
  s.amf0 = tag.data;
  return s;
}

}  // namespace movra::media
