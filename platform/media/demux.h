// Reading an FLV file tag by tag from an open descriptor, and turning tags into
// the packets the decoders take. Files are read with pread only (never mapped),
// so a file cut short while it is read simply ends, and one deleted while it is
// read goes on from the still-open descriptor.
//
// Used by the stream's reader and demuxer threads, each with its own TagFile
// on the shared descriptor; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <functional>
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

// How a file's bytes are read: up to n bytes at offset, returning how many
// (fewer at the end of the file). Empty: pread. Tests count the bytes with it.
using ReadAt = std::function<std::size_t(int fd, std::uint64_t offset, std::uint8_t* dst, std::size_t n)>;
// Through read when set (and not empty), else with pread.
std::size_t ReadBytes(int fd, const ReadAt* read, std::uint64_t offset, std::uint8_t* dst, std::size_t n);

// The stream's tag reader: flv::TagReader's framing rule (trailer check,
// bounded resync) over a window of the file read with pread, so the stream
// finds exactly the tags the reader finds over the whole file. The window
// holds what the rule still needs: one tag and the next header, or the span a
// resync is scanning (at most about twice flv::kResyncWindow).
class TagFile {
 public:
  // fd: open for reading, not owned, must outlive this object; so must read.
  explicit TagFile(int fd, const ReadAt* read = nullptr) : fd_(fd), read_(read && *read ? read : nullptr) {}

  // Reads and checks the file header; false for a file that is not FLV.
  // Leaves position() at the first tag.
  bool ReadHeader();

  enum class Result { kTag, kWait, kEnd };
  // The next tag at or after position(), deciding only on bytes below `limit`
  // (bytes known to be readable). kWait: a decision needs bytes past `limit`
  // and `limit_is_end` is false; kEnd: the file ends (or is cut), or no tag
  // sequence was found again within the resync window.
  Result Next(std::uint64_t limit, bool limit_is_end, TagItem& out);

  std::uint64_t position() const { return reader_.position(); }
  // Goes on at offset (a key frame's tag); a wrong offset resyncs.
  void Seek(std::uint64_t offset) { reader_.Seek(offset); }
  std::uint32_t resyncs() const { return reader_.resyncs(); }

 private:
  // Reads [window end, to) onto the window, first dropping what lies before
  // `keep_from`. Returns the end actually reached (short: the file was cut).
  std::uint64_t Grow(std::uint64_t keep_from, std::uint64_t to);
  std::size_t Read(std::uint64_t offset, std::uint8_t* dst, std::size_t n);
  int fd_;
  const ReadAt* read_;
  flv::TagReader reader_{flv::Bytes(), false};
  std::vector<std::uint8_t> window_;
  std::uint64_t base_ = 0;  // file offset of window_[0]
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
