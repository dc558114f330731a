/*
 * Walks the start of an FLV file with consecutive reads: the file header, the four bytes after it
 * and the first tag's header. A script tag is then searched, through a mapping from the start of
 * the file, for the duration name and the number behind it. The reads depend on the file position,
 * the mapping does not. A first tag of sound or picture gives 0.0, and other tag types throw.
 */
#include "host/flv/flv_duration.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr BYTE kTagAudio = 8;
constexpr BYTE kTagVideo = 9;
constexpr BYTE kTagScript = 18;
// 9 bytes of file header, 4 of previous tag size and 11 of tag header.
constexpr DWORD kFirstTagDataOffset = 24;
constexpr std::string_view kDurationName = "duration";
constexpr std::size_t kValueOffset = 9;   // name, then the type byte, then the value
constexpr std::size_t kValueSize = 8;

// Releases the mapping and its view on every way out.
class MappedSpan {
 public:
  MappedSpan(HANDLE file, DWORD length) {
    // Zero sizes make the mapping as long as the file is now; an empty file cannot be mapped and
    // leaves both members null.
    mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ != nullptr) view_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, length);
  }
  ~MappedSpan() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
  }
  // A copy would unmap the view and close the handle a second time.
  MappedSpan(const MappedSpan&) = delete;
  MappedSpan& operator=(const MappedSpan&) = delete;

  const char* data() const { return static_cast<const char*>(view_); }

 private:
  HANDLE mapping_ = nullptr;
  LPVOID view_ = nullptr;
};

double BigEndianDouble(const char* p) {
  std::uint64_t bits = 0;
  // The first byte is the most significant, so 40 5E followed by six zero bytes reads as 120.0.
  for (std::size_t i = 0; i < kValueSize; ++i) bits = (bits << 8) | static_cast<BYTE>(p[i]);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double DurationFromScriptTag(HANDLE file, const BYTE* tag_header) {
  // The size is a 24-bit big-endian number: bytes 0, 1, 44 give 300, and the span is then 324
  // bytes. The largest value cannot overflow a DWORD.
  const DWORD data_size = tag_header[1] * 65536u + tag_header[2] * 256u + tag_header[3];
  const DWORD length = data_size + kFirstTagDataOffset;
  MappedSpan span(file, length);
  // A tag that claims more data than the file holds ends here, because a view cannot reach past
  // the end of a read-only mapping.
  if (span.data() == nullptr) throw CTesvoPlayerException();

  std::string bytes;
  bytes.reserve(length);
  bytes.assign(span.data(), length);
  const std::size_t p = bytes.find(kDurationName);
  if (p == std::string::npos) return 0.0;
  // A match whose value would lie past the span reads as no duration: the
  // bytes beyond the first tag are not ours to read.
  if (length - p < kValueOffset + kValueSize) return 0.0;
  return BigEndianDouble(bytes.data() + p + kValueOffset);
}

}  // namespace

double ProbeFlvDuration(HANDLE file) {
  BYTE header[9] = {};
  DWORD read = 0;
  if (ReadFile(file, header, sizeof header, &read, nullptr) && read < sizeof header) {
    throw CTesvoPlayerException();
  }
  BYTE previous_size[4] = {};
  read = 0;
  if (ReadFile(file, previous_size, sizeof previous_size, &read, nullptr) &&
      read < sizeof previous_size) {
    throw CTesvoPlayerException();
  }
  if (header[0] != 'F' || header[1] != 'L' || header[2] != 'V') throw CTesvoPlayerException();

  BYTE tag_header[11] = {};
  read = 0;
  if (!ReadFile(file, tag_header, sizeof tag_header, &read, nullptr) ||
      read < sizeof tag_header) {
    throw CTesvoPlayerException();
  }
  switch (tag_header[0]) {
    case kTagAudio:
    case kTagVideo:
      return 0.0;
    case kTagScript:
      return DurationFromScriptTag(file, tag_header);
    default:
      throw CTesvoPlayerException();
  }
}
