/*
 * Pulls FLV tags out of an open descriptor through a sliding byte window and turns their bodies
 * into decoder packets or script data. ReadHeader places the tag reader and the window at the
 * first tag; Next then shows the window to the reader, and Grow moves or extends it whenever the
 * reader needs other bytes. A finished tag is copied out, so it stays valid when the window moves
 * on. The packet functions take their time from the caller, not from the tag header.
 */
#include "platform/media/demux.h"

#include <unistd.h>

#include <cerrno>

namespace movra::media {

// Steps of exactly -1000 or +10000 ms still pass. With last_ms 5000 and mapped_ms 200 the step is
// -4800, so the result is 5000 + 40 - 200 = 4840 and the tag lands at 5040.
std::int64_t StitchOffset(std::int64_t last_ms, std::int64_t mapped_ms) {
  if (last_ms < 0) return 0;
  std::int64_t step = mapped_ms - last_ms;
  if (step < -kMaxBackStepMs || step > kMaxForwardStepMs) return last_ms + kStitchStepMs - mapped_ms;
  return 0;
}

double Timeline::Map(std::uint32_t raw_ms) {
  std::int64_t mapped = std::int64_t(raw_ms) + offset_ms;
  std::int64_t fix = StitchOffset(last_ms, mapped);
  // The correction accumulates, so the tags after a jump keep the same shift and their spacing.
  offset_ms += fix;
  mapped += fix;
  // Only moves forward: after a small step back, the next step is still measured from the highest
  // time reached.
  if (mapped > last_ms) last_ms = mapped;
  return double(mapped) / 1000.0;
}

namespace {

// The window grows by at least this much a read: about a tag of a common
// file, so a file cut while it plays ends near the cut.
constexpr std::uint64_t kWindowStep = 16u << 10;

// Repeats short reads until n bytes are in. End of file and a read error look alike to the caller:
// a count below n.
std::size_t Pread(int fd, std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd, dst + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += std::size_t(got);
  }
  return done;
}

}  // namespace

std::size_t ReadBytes(int fd, const ReadAt* read, std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  return read ? (*read)(fd, offset, dst, n) : Pread(fd, offset, dst, n);
}

std::size_t TagFile::Read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  return ReadBytes(fd_, read_, offset, dst, n);
}

bool TagFile::ReadHeader() {
  std::uint8_t bytes[flv::kFileHeaderSize];
  if (Read(0, bytes, sizeof bytes) != sizeof bytes) return false;
  auto header = flv::ParseFileHeader(flv::Bytes(bytes, sizeof bytes));
  if (!header) return false;
  reader_.SetHeader(*header);
  reader_.Seek(flv::kFirstTagOffset);
  window_.clear();
  base_ = flv::kFirstTagOffset;
  return true;
}

std::uint64_t TagFile::Grow(std::uint64_t keep_from, std::uint64_t to) {
  // keep_from equal to the window's end is not a seek: the branch below then erases everything and
  // reading continues from there.
  if (keep_from < base_ || keep_from > base_ + window_.size()) {  // a seek elsewhere
    window_.clear();
    base_ = keep_from;
  } else if (keep_from > base_) {
    window_.erase(window_.begin(), window_.begin() + std::ptrdiff_t(keep_from - base_));
    base_ = keep_from;
  }
  const std::uint64_t have = base_ + window_.size();
  if (to <= have) return have;
  const std::size_t old = window_.size();
  window_.resize(old + std::size_t(to - have));
  // Trims the window to what was really read, so its size never covers unread bytes.
  window_.resize(old + Read(have, window_.data() + old, std::size_t(to - have)));
  return base_ + window_.size();
}

TagFile::Result TagFile::Next(std::uint64_t limit, bool limit_is_end, TagItem& out) {
  for (;;) {
    const std::uint64_t from = reader_.needed_from();
    // Passing the same offset twice only moves the window; nothing is read yet.
    if (from < base_ || from > base_ + window_.size()) Grow(from, from);
    const std::uint64_t have = base_ + window_.size();
    reader_.Window(flv::Bytes(window_), base_, limit_is_end && have >= limit);
    if (auto tag = reader_.Next()) {
      out.header = tag->header;
      out.offset = tag->offset;
      out.data.assign(tag->data.begin(), tag->data.end());
      return Result::kTag;
    }
    if (reader_.stop() != flv::TagReader::Stop::kNeedMore) return Result::kEnd;
    if (have >= limit) return limit_is_end ? Result::kEnd : Result::kWait;
    // Read on: at least a step, and at least double what is kept, so a long
    // tag or a resync costs a bounded number of reads.
    const std::uint64_t keep_from = reader_.needed_from();
    const std::uint64_t kept = have > keep_from ? have - keep_from : 0;
    // With 100 KiB kept this asks for 200 KiB in total; with 4 KiB kept the 16 KiB step wins,
    // giving 20 KiB.
    const std::uint64_t to = std::min(limit, std::max(have + kWindowStep, keep_from + 2 * kept));
    if (Grow(keep_from, to) < to) {  // cut below the limit: this is the end
      // Goes round once more with the lowered limit, so the reader can judge the remaining bytes
      // as final before kEnd is returned.
      limit = base_ + window_.size();
      limit_is_end = true;
    }
  }
}

// The generation stays 0 here, and composition_time is carried along without being added to time.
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
  // Copied, not moved, because the tag remains the caller's.
  s.amf0 = tag.data;
  return s;
}

}  // namespace movra::media
