// FLV container reading: the file header, the tag sequence and the audio and
// video tag headers. Pure functions over byte spans; nothing here allocates
// from a size read in the file or reads outside the span it is given.
// Script-data tags (onMetaData) are decoded by amf0.h.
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

enum class TagType : std::uint8_t { kAudio = 8, kVideo = 9, kScript = 18 };

struct FileHeader {
  std::uint8_t version = 0;
  bool has_audio = false;
  bool has_video = false;
  std::uint32_t data_offset = 0;  // as written; the reader decides how far to trust it
};

// "FLV" signature and 9 bytes; nullopt otherwise.
std::optional<FileHeader> ParseFileHeader(Bytes bytes);

struct TagHeader {
  std::uint8_t type = 0;          // raw type byte, low 5 bits (8, 9, 18 or unknown)
  bool filtered = false;          // bit 5: encrypted/filtered payload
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
};

// A video tag's data; nullopt when too short for its headers.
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
  // MP3 8 kHz, Speex 16 kHz override the rate bits).
  int sample_rate() const;
};

// An audio tag's data; nullopt when too short for its headers.
std::optional<AudioTag> ParseAudioTag(Bytes data);

// One tag found in a byte span by TagReader.
struct Tag {
  TagHeader header;
  std::uint64_t offset = 0;  // file offset of the tag header
  Bytes data;                // the tag's data, inside the span given to the reader
};

// Walks the tags of a whole file or of a prefix of it (progressive download).
// Stops at the first tag that does not fit the bytes given; a later call with
// a longer span can go on from where it stopped. Never allocates.
class TagReader {
 public:
  // bytes: the file from offset 0 (or a prefix of it).
  explicit TagReader(Bytes bytes);

  bool header_ok() const { return header_.has_value(); }
  const std::optional<FileHeader>& header() const { return header_; }

  // The next complete tag, or nullopt at the end of the bytes (or of a valid prefix).
  std::optional<Tag> Next();

  // Offset where the next tag header is expected.
  std::uint64_t position() const { return position_; }
  void Seek(std::uint64_t offset) { position_ = offset; }

  // Gives the reader a longer prefix of the same file.
  void Extend(Bytes bytes) { bytes_ = bytes; }

 private:
  Bytes bytes_;
  std::optional<FileHeader> header_;
  std::uint64_t position_ = 0;
};

struct KeyFrame {
  double time = 0;             // seconds
  std::uint64_t position = 0;  // file offset of the tag header
};

// The key-frame table built by scanning the video tags of a file (or prefix).
std::vector<KeyFrame> ScanKeyFrames(Bytes file);

}  // namespace movra::flv
