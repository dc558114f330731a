// Reading an FLV file tag by tag from an open descriptor, and turning tags into
// the packets the decoders take. Files are read with pread only (never mapped),
// so a file cut short while it is read simply ends, and one deleted while it is
// read goes on from the still-open descriptor.
//
// Used by the stream's reader and demuxer threads, each with its own TagFile
// on the shared descriptor; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/flv/amf0.h"
#include "platform/flv/flv.h"
#include "platform/media/codec.h"

namespace movra::media {

// Keeps a file's timestamps usable: a step back of more than kMaxBackStepMs or
// ahead of more than kMaxForwardStepMs from the last tag is a discontinuity, and
// the tags after it are stitched on right after the last time. Small steps back
// (audio and video interleaved a little out of order) pass unchanged.
inline constexpr std::int64_t kMaxBackStepMs = 1000;
inline constexpr std::int64_t kMaxForwardStepMs = 10000;
inline constexpr std::int64_t kStitchStepMs = 40;

struct Timeline {
  std::int64_t offset_ms = 0;  // added to the raw timestamps
  std::int64_t last_ms = -1;   // last mapped time, -1 before the first tag
  // Mapped time of a raw tag timestamp, in seconds; updates the state.
  double Map(std::uint32_t raw_ms);
};

// Offset to add to a raw time so it continues after last_ms (0 when no jump).
std::int64_t StitchOffset(std::int64_t last_ms, std::int64_t mapped_ms);

struct TagItem {
  flv::TagHeader header;
  std::uint64_t offset = 0;           // of the tag header
  std::vector<std::uint8_t> data;     // the tag's body
};

class TagFile {
 public:
  // fd: open for reading, not owned, must outlive this object.
  explicit TagFile(int fd) : fd_(fd) {}

  // Reads and checks the file header; false for a file that is not FLV.
  // Leaves position() at the first tag.
  bool ReadHeader();

  enum class Result { kTag, kWait, kEnd };
  // The tag at position(), if all of it lies below `limit` (bytes known to be
  // readable). kWait: the tag reaches past `limit` and `limit_is_end` is false;
  // kEnd: the file ends (or is cut) before the tag does.
  Result Next(std::uint64_t limit, bool limit_is_end, TagItem& out);

  std::uint64_t position() const { return position_; }
  void Seek(std::uint64_t offset) { position_ = offset; }

 private:
  bool ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const;
  int fd_;
  std::uint64_t position_ = 0;
};

// A script-data tag: the handler it is for ("onMetaData", "onCuePoint", ...)
// and its decoded argument, every member as written (the runtime turns it
// into its own values); the raw body too.
struct ScriptData {
  std::string name;
  amf0::Value value;
  std::vector<std::uint8_t> amf0;
};

std::optional<VideoPacket> ToVideoPacket(const TagItem& tag, double time);
std::optional<AudioPacket> ToAudioPacket(const TagItem& tag, double time);
// nullopt for a tag whose data does not decode (the tag is then skipped).
std::optional<ScriptData> ToScriptData(const TagItem& tag);

}  // namespace movra::media
