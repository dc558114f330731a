// Test helper: an FLV file as raw tags, to be bent out of shape and written back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace movra::media::test {

// Splits an FLV file into tags that a test can change, drop or add, and joins them again. Parse
// doesn't keep the stored size fields; Bytes works them out anew from each body, so a resized body
// still gives a file with matching sizes. The functions after the struct build script-tag bodies
// with the same big-endian writer, Be.
struct RawTag {
  std::uint8_t type = 0;
  std::uint32_t timestamp = 0;
  std::string body;
};

struct RawFlv {
  std::string header;  // the 9 header bytes
  std::vector<RawTag> tags;

  static RawFlv Parse(const std::string& file) {
    RawFlv f;
    f.header = file.substr(0, 9);
    // Skips the 9 header bytes and the 4-byte size field ahead of the first tag.
    std::size_t at = 13;
    auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(file[i])); };
    while (at + 11 <= file.size()) {
      RawTag t;
      t.type = std::uint8_t(byte(at) & 0x1f);
      std::uint32_t size = byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
      t.timestamp = byte(at + 4) << 16 | byte(at + 5) << 8 | byte(at + 6) | byte(at + 7) << 24;
      // A body that runs past the end stops the parse, so no partial tag is kept.
      if (at + 11 + size > file.size()) break;
      t.body = file.substr(at + 11, size);
      f.tags.push_back(std::move(t));
      at += 11 + size + 4;
    }
    return f;
  }

  std::string Bytes() const {
    std::string out = header;
    Be(out, 0, 4);
    for (const auto& t : tags) {
      out += char(t.type);
      Be(out, t.body.size(), 3);
      Be(out, t.timestamp & 0xffffff, 3);
      out += char(t.timestamp >> 24);
      Be(out, 0, 3);
      out += t.body;
      // The trailing size counts the 11-byte tag header too: a 20-byte body gives 31.
      Be(out, 11 + t.body.size(), 4);
    }
    return out;
  }

  static void Be(std::string& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xff);
  }
};

// AMF0 pieces for hand-made script data.
inline std::string Amf0String(const std::string& s) {
  std::string out = "\x02";
  RawFlv::Be(out, s.size(), 2);
  return out + s;
}

inline std::string Amf0Number(double d) {
  // Built by count, since the literal "\0" would convert to an empty string and lose the marker.
  std::string out(1, '\0');
  std::uint64_t bits;
  static_assert(sizeof bits == sizeof d);
  __builtin_memcpy(&bits, &d, 8);
  RawFlv::Be(out, bits, 8);
  return out;
}

// An onMetaData body: ECMA array of numbers, with `count` as the stored hint.
inline std::string Amf0MetaData(const std::vector<std::pair<std::string, double>>& entries,
                                std::uint32_t count) {
  std::string out = Amf0String("onMetaData") + "\x08";
  RawFlv::Be(out, count, 4);
  for (const auto& [name, value] : entries) {
    RawFlv::Be(out, name.size(), 2);
    out += name + Amf0Number(value);
  }
  // The explicit length keeps the two zero bytes of the empty name before the end marker.
  return out + std::string("\x00\x00\x09", 3);
}

}  // namespace movra::media::test
