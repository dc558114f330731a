#include "host/flv/flv_duration.h"

#include <cstdint>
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

bool ReadAt(HANDLE file, std::uint64_t at, BYTE* buffer, DWORD size) {
  LONG high = static_cast<LONG>(at >> 32);
  if (SetFilePointer(file, static_cast<LONG>(at & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS) {
    return false;
  }
  DWORD read = 0;
  return ReadFile(file, buffer, size, &read, nullptr) && read == size;
}

// Metadata without a duration: the time stamp of the last tag, reached from
// the end of the file through the trailing previous-tag size, in two small
// reads. A trailer that does not lead to a whole tag (a file cut short or
// still growing) gives 0.0, as no duration.
double DurationFromLastTag(HANDLE file) {
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return 0.0;
  const std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;
  constexpr std::uint64_t kFirstTag = 13;
  constexpr DWORD kTagHeaderSize = 11;
  BYTE trailer[4] = {};
  if (size < kFirstTag + kTagHeaderSize + sizeof trailer ||
      !ReadAt(file, size - sizeof trailer, trailer, sizeof trailer)) {
    return 0.0;
  }
  const std::uint64_t last_size = (static_cast<std::uint64_t>(trailer[0]) << 24) | (trailer[1] << 16) |
                                  (trailer[2] << 8) | trailer[3];
  if (last_size < kTagHeaderSize || last_size > size - sizeof trailer - kFirstTag) return 0.0;
  BYTE tag[kTagHeaderSize] = {};
  if (!ReadAt(file, size - sizeof trailer - last_size, tag, sizeof tag)) return 0.0;
  const std::uint64_t data_size = (tag[1] << 16) | (tag[2] << 8) | tag[3];
  const BYTE type = tag[0] & 0x1F;
  if ((type != kTagAudio && type != kTagVideo && type != kTagScript) || data_size + kTagHeaderSize != last_size) {
    return 0.0;
  }
  const std::uint32_t ms = (static_cast<std::uint32_t>(tag[7]) << 24) | (tag[4] << 16) | (tag[5] << 8) | tag[6];
  return ms / 1000.0;
}

double DurationFromScriptTag(HANDLE file, const BYTE* tag_header) {
  const DWORD data_size = tag_header[1] * 65536u + tag_header[2] * 256u + tag_header[3];
  const DWORD length = data_size + kFirstTagDataOffset;
  MappedSpan span(file, length);
  if (span.data() == nullptr) throw CTesvoPlayerException();

  std::string bytes;
  bytes.reserve(length);
  bytes.assign(span.data(), length);
  const std::size_t p = bytes.find(kDurationName);
  // A match whose value would lie past the span reads as no duration: the
  // bytes beyond the first tag are not ours to read.
  if (p == std::string::npos || length - p < kValueOffset + kValueSize) return DurationFromLastTag(file);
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
