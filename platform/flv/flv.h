// FLV container reading: the file header, the tag sequence and the audio and
// video tag headers. Pure functions over byte spans: nothing here allocates
// from a size or count read in the file, and nothing reads outside the span it
// is given. Script-data tags (onMetaData) are decoded by amf0.h.
//
// Threads: no shared state; a TagReader belongs to whoever drives it (the
// stream's reader thread), the free functions may run anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace movra::flv {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kFileHeaderSize = 9;
inline constexpr std::size_t kTagHeaderSize = 11;
inline constexpr std::size_t kPreviousTagSizeSize = 4;
// Where the first tag header is looked for: the 9-byte header, then the
// previous-tag size 0. See TagReader for why the header's DataOffset is not used.
inline constexpr std::size_t kFirstTagOffset = kFileHeaderSize + kPreviousTagSizeSize;
// How far past a bad position the reader looks for the tag sequence again:
// enough to step over the largest tag the 24-bit size allows.
inline constexpr std::uint64_t kResyncWindow = (1u << 24) + kTagHeaderSize + 2 * kPreviousTagSizeSize;

enum class TagType : std::uint8_t { kAudio = 8, kVideo = 9, kScript = 18 };

struct FileHeader {
  std::uint8_t version = 0;
  bool has_audio = false;
  bool has_video = false;
  std::uint32_t data_offset = 0;  // as written; see TagReader for how far it is trusted
};

// "FLV" signature and 9 bytes; nullopt otherwise. Version and flags are
// reported as written: a file whose flags deny audio or video may still carry them.
std::optional<FileHeader> ParseFileHeader(Bytes bytes);

struct TagHeader {
  std::uint8_t type = 0;          // low 5 bits of the type byte (8, 9, 18 or unknown)
  bool filtered = false;          // bit 5: encrypted/filtered payload, not decodable here
  std::uint32_t data_size = 0;    // 24 bits
  std::uint32_t timestamp = 0;    // milliseconds: 24 bits plus the extended byte as bits 24..31
  std::uint32_t stream_id = 0;    // 24 bits, 0 in valid files
};

// The 11-byte tag header; nullopt when fewer bytes are given.
std::optional<TagHeader> ParseTagHeader(Bytes bytes);

enum class VideoCodec : std::uint8_t {
  kJpeg = 1, kSorensonH263 = 2, kScreenVideo = 3, kVp6 = 4, kVp6Alpha = 5,
  kScreenVideo2 = 6, kAvc = 7,
};

enum class AvcPacketType : std::uint8_t { kSequenceHeader = 0, kNalu = 1, kEndOfSequence = 2 };

struct VideoTag {
  std::uint8_t frame_type = 0;   // 1 key, 2 inter, 3 disposable inter, 4 generated key, 5 info/command
  std::uint8_t codec_id = 0;     // VideoCodec value, or unknown
  bool key_frame() const { return frame_type == 1 || frame_type == 4; }
  // AVC only: packet type and composition time offset (signed 24 bits, ms).
  std::uint8_t avc_packet_type = 0;
  std::int32_t composition_time = 0;
  // VP6 / VP6 alpha only: the adjustment byte that precedes the frame.
  std::uint8_t vp6_adjustment = 0;
  Bytes payload;  // the codec data after the headers above (inside the tag's span)
  // A picture a decoder can start from: a key frame carrying frame data (not
  // an AVC sequence header or end of sequence, not a flags-only tag).
  bool seekable() const;
};

// A video tag's data; nullopt when too short for its headers (AVC 5 bytes,
// VP6 2 bytes, others 1). The payload may be empty.
std::optional<VideoTag> ParseVideoTag(Bytes data);

enum class AudioFormat : std::uint8_t {
  kPcmPlatform = 0, kAdpcm = 1, kMp3 = 2, kPcmLittle = 3, kNellymoser16k = 4,
  kNellymoser8k = 5, kNellymoser = 6, kG711ALaw = 7, kG711MuLaw = 8, kAac = 10,
  kSpeex = 11, kMp3_8k = 14, kDeviceSpecific = 15,
};

enum class AacPacketType : std::uint8_t { kSequenceHeader = 0, kRaw = 1 };

struct AudioTag {
  std::uint8_t format = 0;        // AudioFormat value, or unknown
  std::uint8_t rate_index = 0;    // 0 5.5 kHz, 1 11 kHz, 2 22 kHz, 3 44 kHz
  bool sixteen_bit = false;
  bool stereo = false;
  std::uint8_t aac_packet_type = 0;  // AAC only
  Bytes payload;
  // Nominal sample rate in Hz from the flags and the format (Nellymoser 8/16 kHz,
  // MP3 8 kHz, G.711 8 kHz, Speex 16 kHz override the rate bits; AAC's real
  // rate is in its sequence header, the flags say 44.1 kHz).
  int sample_rate() const;
};

// An audio tag's data; nullopt when too short for its headers (AAC 2 bytes,
// others 1). The payload may be empty.
std::optional<AudioTag> ParseAudioTag(Bytes data);

// One tag found by TagReader.
struct Tag {
  TagHeader header;
  std::uint64_t offset = 0;  // file offset of the tag header
  Bytes data;                // the tag's data, inside the span given to the reader
};

// Walks the tags of a whole file or of a growing prefix of it (progressive
// download). Never allocates; keeps only offsets into the span it was given.
//
// First tag: always looked for at offset 13. Version 1 defines DataOffset as
// 9 and writers put 9 there; values below 9 cannot be right, 0xFFFFFFFF or
// anything past the end is garbage, and a larger value that is honest leaves
// non-tag bytes at 13, which the resync below steps over. So DataOffset is
// never used to jump; PreviousTagSize0 is not checked either.
//
// A tag is accepted when its trailing previous-tag size equals 11 + its data
// size. On a mismatch, a type byte with reserved bits set, or a tag running
// past the end of a complete file, the reader scans forward byte by byte, at
// most kResyncWindow bytes, for a position where a tag (type 8, 9 or 18,
// stream id 0) is followed by a consistent trailer and a second such tag (or
// by the end of the file). Tags of unknown type with a consistent trailer are
// returned as they are, for the caller to skip. In a complete file the last
// tag is returned when its data is complete even if its trailer is cut off.
//
// Progressive use: with complete = false, Next() returns nullopt as soon as a
// decision needs bytes not yet given (stop() == kNeedMore); Extend() with a
// longer prefix of the same file lets it go on. The tags found are the same
// whether the file arrives in pieces or at once.
class TagReader {
 public:
  enum class Stop { kNone, kNeedMore, kEnd, kNotFlv, kLost };

  // bytes: the file from offset 0, or a prefix of it; complete: it is the whole file.
  explicit TagReader(Bytes bytes, bool complete = true);

  // Gives the reader a longer prefix of the same file (the old span may go away).
  void Extend(Bytes bytes, bool complete) { Window(bytes, 0, complete); }
  // The same for a window of the file: bytes are the file from offset base on
  // (base at or below needed_from()); complete: the window reaches the end.
  // Offsets stay file offsets, so a reader over a window that slides along a
  // large file finds exactly the tags it would find over the whole file.
  void Window(Bytes bytes, std::uint64_t base, bool complete);
  // The first offset the reader may still look at: a window may drop what lies before.
  std::uint64_t needed_from() const { return resyncing_ ? scan_ : position_; }
  // For a reader whose window does not start at 0: the file header read elsewhere.
  void SetHeader(const FileHeader& header) { header_ = header; }

  // The file header once 9 bytes have been seen; nullopt before, or if not FLV.
  const std::optional<FileHeader>& header() const { return header_; }

  // The next tag, or nullopt with the reason in stop().
  std::optional<Tag> Next();
  Stop stop() const { return stop_; }

  // Offset where the next tag header is expected.
  std::uint64_t position() const { return position_; }
  // Goes on reading at offset (a key frame's tag, say); a wrong offset resyncs.
  void Seek(std::uint64_t offset);

  // Bytes stepped over by resyncs so far, and how many resyncs there were.
  std::uint64_t skipped_bytes() const { return skipped_; }
  std::uint32_t resyncs() const { return resyncs_; }

 private:
  enum class Check { kGood, kBad, kShort };
  Check CheckTag(std::uint64_t at, bool strict, std::uint64_t* end) const;
  Check CheckCandidate(std::uint64_t at) const;
  bool Resync();
  std::uint64_t end() const { return base_ + bytes_.size(); }  // of the bytes known
  const std::uint8_t* At(std::uint64_t offset) const { return bytes_.data() + (offset - base_); }

  Bytes bytes_;
  std::uint64_t base_ = 0;  // file offset of bytes_[0]
  bool complete_ = true;
  std::optional<FileHeader> header_;
  Stop stop_ = Stop::kNone;
  std::uint64_t position_ = kFirstTagOffset;
  bool resyncing_ = false;
  std::uint64_t scan_ = 0;  // next resync candidate while resyncing_
  std::uint64_t skipped_ = 0;
  std::uint32_t resyncs_ = 0;
};

struct KeyFrame {
  double time = 0;             // seconds (the tag's timestamp)
  std::uint64_t position = 0;  // file offset of the tag header
  bool operator==(const KeyFrame&) const = default;
};

// The key-frame table of a file (or of a prefix: the complete tags in it),
// from the video tags that VideoTag::seekable() accepts, in file order.
// Filtered (encrypted) tags are left out. An audio-only file gives an empty
// table: every audio tag is a place to start, so seeks there go by time.
// *scanned_to, if given, receives the offset up to which tags were read.
std::vector<KeyFrame> ScanKeyFrames(Bytes file, bool complete = true,
                                    std::uint64_t* scanned_to = nullptr);

// The table a stream seeks by. The metadata's table (keyframes.times and
// .filepositions) covers the whole file before it has arrived, so it wins when
// it is present and consistent: not empty, times not decreasing, positions
// increasing, and over the part scanned so far (offsets below scanned_to) its
// positions are exactly the scanned key frames' and its times theirs less one
// constant, within 1 ms. Writers put the index times on the stream's own clock
// while tag timestamps carry the start delay (23 ms of AAC priming, say); the
// table chosen is given on the tag clock, shifted by that constant (0 while
// nothing has been scanned). Otherwise the scanned table.
struct KeyFrameTable {
  std::vector<KeyFrame> entries;
  bool from_metadata = false;
};
KeyFrameTable ChooseKeyFrames(const std::optional<std::vector<KeyFrame>>& from_metadata,
                              const std::vector<KeyFrame>& scanned, std::uint64_t scanned_to);

}  // namespace movra::flv
