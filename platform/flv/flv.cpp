/*
 * Decodes the file header, tag headers and audio and video sub-headers of an FLV byte span, walks
 * its tag sequence and builds the table of key frames to seek by. Payloads and tag data are spans
 * into the input, so they are valid only while those bytes live. TagReader::Next drives the walk:
 * CheckTag judges the tag at position_, Resync hunts for the next good one after a bad one, and
 * stop_ says why no tag came back. ScanKeyFrames collects key frames with a TagReader, and
 * ChooseKeyFrames checks a metadata table against that result.
 */
#include "platform/flv/flv.h"

#include <cmath>

#include "platform/flv/big_endian.h"

namespace movra::flv {
namespace {

// These masks split a tag's first byte: 0x29 is type 9 with the filter bit set, and either of the
// top two bits makes CheckTag refuse the tag.
constexpr std::uint8_t kTypeMask = 0x1F;
constexpr std::uint8_t kFilterBit = 0x20;
constexpr std::uint8_t kReservedBits = 0xC0;

bool KnownType(std::uint8_t type) {
  return type == static_cast<std::uint8_t>(TagType::kAudio) ||
         type == static_cast<std::uint8_t>(TagType::kVideo) ||
         type == static_cast<std::uint8_t>(TagType::kScript);
}

}  // namespace

std::optional<FileHeader> ParseFileHeader(Bytes bytes) {
  // The size test must come first: it covers each index read below, up to byte 8.
  if (bytes.size() < kFileHeaderSize || bytes[0] != 'F' || bytes[1] != 'L' || bytes[2] != 'V') {
    return std::nullopt;
  }
  FileHeader h;
  h.version = bytes[3];
  h.has_audio = (bytes[4] & 0x04) != 0;
  h.has_video = (bytes[4] & 0x01) != 0;
  h.data_offset = be::U32(&bytes[5]);
  return h;
}

std::optional<TagHeader> ParseTagHeader(Bytes bytes) {
  if (bytes.size() < kTagHeaderSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  TagHeader h;
  h.type = p[0] & kTypeMask;
  h.filtered = (p[0] & kFilterBit) != 0;
  h.data_size = be::U24(p + 1);
  // The fourth byte holds the top eight bits, so 00 00 10 01 reads as 0x01000010. Widening it
  // first keeps a value of 0x80 or more out of an int's sign bit.
  h.timestamp = be::U24(p + 4) | (std::uint32_t{p[7]} << 24);
  h.stream_id = be::U24(p + 8);
  return h;
}

bool VideoTag::seekable() const {
  if (!key_frame() || payload.empty()) return false;
  return codec_id != static_cast<std::uint8_t>(VideoCodec::kAvc) ||
         avc_packet_type == static_cast<std::uint8_t>(AvcPacketType::kNalu);
}

std::optional<VideoTag> ParseVideoTag(Bytes data) {
  if (data.empty()) return std::nullopt;
  VideoTag v;
  // A first byte of 0x17 gives frame type 1 and codec 7, an AVC key frame.
  v.frame_type = data[0] >> 4;
  v.codec_id = data[0] & 0x0F;
  std::size_t header = 1;
  switch (static_cast<VideoCodec>(v.codec_id)) {
    case VideoCodec::kAvc:
      header = 5;
      if (data.size() < header) return std::nullopt;
      v.avc_packet_type = data[1];
      v.composition_time = be::S24(&data[2]);
      break;
    case VideoCodec::kVp6:
    case VideoCodec::kVp6Alpha:
      header = 2;
      if (data.size() < header) return std::nullopt;
      v.vp6_adjustment = data[1];
      break;
    default:
      break;
  }
  // The size checks above keep header within data, which subspan requires; equal sizes give an
  // empty payload.
  v.payload = data.subspan(header);
  return v;
}

int AudioTag::sample_rate() const {
  switch (static_cast<AudioFormat>(format)) {
    case AudioFormat::kNellymoser16k:
    case AudioFormat::kSpeex:
      return 16000;
    case AudioFormat::kNellymoser8k:
    case AudioFormat::kG711ALaw:
    case AudioFormat::kG711MuLaw:
    case AudioFormat::kMp3_8k:
      return 8000;
    default: {
      static constexpr int kRates[4] = {5512, 11025, 22050, 44100};
      // The mask keeps the index inside the table even if rate_index was set by hand.
      return kRates[rate_index & 3];
    }
  }
}

std::optional<AudioTag> ParseAudioTag(Bytes data) {
  if (data.empty()) return std::nullopt;
  AudioTag a;
  a.format = data[0] >> 4;
  // For example, 0xAF is format 10, rate index 3, sixteen bit, stereo.
  a.rate_index = (data[0] >> 2) & 3;
  a.sixteen_bit = (data[0] & 0x02) != 0;
  a.stereo = (data[0] & 0x01) != 0;
  std::size_t header = 1;
  if (a.format == static_cast<std::uint8_t>(AudioFormat::kAac)) {
    header = 2;
    if (data.size() < header) return std::nullopt;
    a.aac_packet_type = data[1];
  }
  a.payload = data.subspan(header);
  return a;
}

TagReader::TagReader(Bytes bytes, bool complete) : bytes_(bytes), complete_(complete) {}

void TagReader::Window(Bytes bytes, std::uint64_t base, bool complete) {
  bytes_ = bytes;
  base_ = base;
  complete_ = complete;
  // resyncing_ and scan_ are left alone, so a scan that ran short resumes where it stopped.
  // kNotFlv and kLost also survive new bytes.
  if (stop_ == Stop::kNeedMore) stop_ = Stop::kNone;
}

void TagReader::Seek(std::uint64_t offset) {
  position_ = offset;
  resyncing_ = false;
  // A seek revives a reader that was lost or at the end, but cannot turn a non-FLV file into a
  // readable one.
  if (stop_ != Stop::kNotFlv) stop_ = Stop::kNone;
}

// Whether a tag at `at` is framed right. strict (resync candidates): also a
// known type and stream id 0. *end: where the next tag header is expected.
TagReader::Check TagReader::CheckTag(std::uint64_t at, bool strict, std::uint64_t* end) const {
  const std::uint64_t size = this->end();
  // Testing at > size first keeps the unsigned subtraction from wrapping. Too few bytes is final
  // in a complete file and merely undecided in a prefix.
  if (at > size || size - at < kTagHeaderSize) return complete_ ? Check::kBad : Check::kShort;
  const std::uint8_t* p = At(at);
  if ((p[0] & kReservedBits) != 0) return Check::kBad;
  if (strict && (!KnownType(p[0] & kTypeMask) || be::U24(p + 8) != 0)) return Check::kBad;
  const std::uint32_t data_size = be::U24(p + 1);
  // A tag at 13 with 5 data bytes has data_end 29 and trailer_end 33, and its trailer must read
  // 16.
  const std::uint64_t data_end = at + kTagHeaderSize + data_size;
  const std::uint64_t trailer_end = data_end + kPreviousTagSizeSize;
  if (trailer_end > size) {
    if (!complete_) return Check::kShort;
    if (data_end > size) return Check::kBad;
    *end = size;  // the file ends inside the trailer: the data is whole
    return Check::kGood;
  }
  if (be::U32(At(data_end)) != kTagHeaderSize + data_size) return Check::kBad;
  *end = trailer_end;
  return Check::kGood;
}

// A resync candidate: a strict tag followed by another, or by the end of the file.
TagReader::Check TagReader::CheckCandidate(std::uint64_t at) const {
  std::uint64_t end = 0;
  const Check first = CheckTag(at, true, &end);
  if (first != Check::kGood) return first;
  if (complete_ && end == this->end()) return Check::kGood;
  std::uint64_t next_end = 0;
  // kShort here makes Resync wait for the second tag instead of accepting or dropping the
  // candidate early.
  return CheckTag(end, true, &next_end);
}

// Scans for the tag sequence after a bad position_. False when it needs more
// bytes (stop_ kNeedMore) or gave up (kEnd at the end of a complete file,
// kLost when the window ran out first).
bool TagReader::Resync() {
  // Start a scan only once: a call that resumes after kNeedMore must keep scan_ and not count
  // another resync.
  if (!resyncing_) {
    resyncing_ = true;
    scan_ = position_ + 1;
    ++resyncs_;
  }
  const std::uint64_t size = end();
  // position_ stays put during the scan, so the limit is the same however many calls the scan
  // takes.
  const std::uint64_t limit = position_ + kResyncWindow;
  for (; scan_ < limit; ++scan_) {
    if (scan_ >= size || size - scan_ < kTagHeaderSize) {
      if (!complete_) {
        stop_ = Stop::kNeedMore;
        return false;
      }
      skipped_ += size > position_ ? size - position_ : 0;
      position_ = size;
      resyncing_ = false;
      stop_ = Stop::kEnd;
      return false;
    }
    const Check c = CheckCandidate(scan_);
    if (c == Check::kGood) {
      skipped_ += scan_ - position_;
      position_ = scan_;
      resyncing_ = false;
      return true;
    }
    // scan_ is not advanced, so this same candidate is judged again when more bytes arrive.
    if (c == Check::kShort) {
      stop_ = Stop::kNeedMore;
      return false;
    }
  }
  resyncing_ = false;
  stop_ = Stop::kLost;
  return false;
}

std::optional<Tag> TagReader::Next() {
  if (stop_ == Stop::kNotFlv || stop_ == Stop::kLost) return std::nullopt;
  if (!header_) {
    // A window that starts past offset 0 cannot supply the file header, so SetHeader must be
    // called before Next in that case.
    header_ = base_ == 0 ? ParseFileHeader(bytes_) : std::nullopt;
    if (!header_) {
      const bool undecided = !complete_ && bytes_.size() < kFileHeaderSize;
      stop_ = undecided ? Stop::kNeedMore : Stop::kNotFlv;
      return std::nullopt;
    }
  }
  for (;;) {
    // An unfinished scan goes first, since position_ is already known to be bad.
    if (resyncing_ && !Resync()) return std::nullopt;
    if (complete_ && position_ >= end()) {
      stop_ = Stop::kEnd;
      return std::nullopt;
    }
    std::uint64_t end = 0;
    const Check c = CheckTag(position_, false, &end);
    if (c == Check::kShort) {
      stop_ = Stop::kNeedMore;
      return std::nullopt;
    }
    if (c == Check::kBad) {
      if (!Resync()) return std::nullopt;
      // Resync has moved position_ to a good tag; going round again lets CheckTag compute where
      // that tag ends.
      continue;
    }
    Tag tag;
    // Dereferencing is fine because kGood means all 11 header bytes are present.
    tag.header = *ParseTagHeader(Bytes(At(position_), kTagHeaderSize));
    tag.offset = position_;
    tag.data = Bytes(At(position_ + kTagHeaderSize), tag.header.data_size);
    position_ = end;
    stop_ = Stop::kNone;
    return tag;
  }
}

std::vector<KeyFrame> ScanKeyFrames(Bytes file, bool complete, std::uint64_t* scanned_to) {
  std::vector<KeyFrame> table;
  TagReader reader(file, complete);
  while (const auto tag = reader.Next()) {
    if (tag->header.type != static_cast<std::uint8_t>(TagType::kVideo) || tag->header.filtered) continue;
    const auto video = ParseVideoTag(tag->data);
    if (video && video->seekable()) table.push_back({tag->header.timestamp / 1000.0, tag->offset});
  }
  // In a prefix this is the start of the first tag not yet whole, so key frames from there on are
  // not in the table.
  if (scanned_to != nullptr) *scanned_to = reader.position();
  return table;
}

namespace {

bool Ordered(const std::vector<KeyFrame>& table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Equal times are allowed but equal positions are not; tables of zero or one entry pass.
    if (table[i].time < table[i - 1].time || table[i].position <= table[i - 1].position) return false;
  }
  return true;
}

// The metadata's times less the scanned ones, if the two tables agree over
// the scanned part; nullopt if they do not.
std::optional<double> OffsetFromScan(const std::vector<KeyFrame>& table, const std::vector<KeyFrame>& scanned,
                                     std::uint64_t scanned_to) {
  constexpr double kTolerance = 0.001 + 1e-9;
  double offset = 0;
  std::size_t matched = 0;
  for (const KeyFrame& k : table) {
    // Entries from here on cannot be compared yet. Stopping at the first one relies on positions
    // increasing, which Ordered has to establish beforehand.
    if (k.position >= scanned_to) break;
    if (matched == scanned.size() || scanned[matched].position != k.position) return std::nullopt;
    // The sign is scanned minus metadata, the amount to add to the metadata: 2.023 scanned against
    // 2.000 gives 0.023. Later pairs are held against the first difference, so slow drift cannot
    // add up unnoticed.
    const double d = scanned[matched].time - k.time;
    if (matched == 0) {
      offset = d;
    } else if (std::fabs(d - offset) > kTolerance) {
      return std::nullopt;
    }
    ++matched;
  }
  // A scanned key frame that the metadata lacks rejects the table too.
  if (matched != scanned.size()) return std::nullopt;
  return offset;
}

}  // namespace

KeyFrameTable ChooseKeyFrames(const std::optional<std::vector<KeyFrame>>& from_metadata,
                              const std::vector<KeyFrame>& scanned, std::uint64_t scanned_to) {
  if (from_metadata && !from_metadata->empty() && Ordered(*from_metadata)) {
    if (const auto offset = OffsetFromScan(*from_metadata, scanned, scanned_to)) {
      KeyFrameTable chosen{*from_metadata, true};
      // The shift also reaches entries beyond the scanned part, putting the whole table on one
      // clock.
      for (KeyFrame& k : chosen.entries) k.time += *offset;
      return chosen;
    }
  }
  return {scanned, false};
}

}  // namespace movra::flv
