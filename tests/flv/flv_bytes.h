// Byte-level builders for FLV and AMF0 test inputs: small, exact, and able to
// write what no muxer would (wrong sizes, bad markers, absurd counts).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/flv/flv.h"

namespace movra::flv::test {

using Buf = std::string;

inline Bytes AsBytes(const Buf& b) { return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}; }

inline Buf U8(unsigned v) { return Buf(1, static_cast<char>(v)); }
inline Buf U16(unsigned v) { return U8(v >> 8) + U8(v); }
inline Buf U24(std::uint32_t v) { return U8(v >> 16) + U8(v >> 8) + U8(v); }
inline Buf U32(std::uint32_t v) { return U8(v >> 24) + U24(v); }
inline Buf F64(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return U32(static_cast<std::uint32_t>(bits >> 32)) + U32(static_cast<std::uint32_t>(bits));
}

// AMF0 values.
inline Buf Num(double d) { return U8(0x00) + F64(d); }
inline Buf Bool(bool b) { return U8(0x01) + U8(b ? 1 : 0); }
inline Buf Name(const Buf& s) { return U16(static_cast<unsigned>(s.size())) + s; }
inline Buf Str(const Buf& s) { return U8(0x02) + Name(s); }
inline Buf LongStr(const Buf& s) { return U8(0x0C) + U32(static_cast<std::uint32_t>(s.size())) + s; }
inline Buf Null() { return U8(0x05); }
inline Buf Undef() { return U8(0x06); }
inline Buf Ref(unsigned i) { return U8(0x07) + U16(i); }
inline Buf Date(double ms, unsigned tz = 0) { return U8(0x0B) + F64(ms) + U16(tz); }
inline Buf End() { return U16(0) + U8(0x09); }

using Members = std::vector<std::pair<Buf, Buf>>;
inline Buf MemberBytes(const Members& members) {
  Buf out;
  for (const auto& [name, value] : members) out += Name(name) + value;
  return out;
}
inline Buf Obj(const Members& m) { return U8(0x03) + MemberBytes(m) + End(); }
inline Buf Ecma(const Members& m) { return U8(0x08) + U32(static_cast<std::uint32_t>(m.size())) + MemberBytes(m) + End(); }
inline Buf Strict(const std::vector<Buf>& elements) {
  Buf out = U8(0x0A) + U32(static_cast<std::uint32_t>(elements.size()));
  for (const Buf& e : elements) out += e;
  return out;
}

// FLV framing.
inline Buf HeaderBytes(unsigned flags = 0x05, std::uint32_t data_offset = 9, std::uint32_t prev0 = 0) {
  return Buf("FLV") + U8(1) + U8(flags) + U32(data_offset) + U32(prev0);
}
// A tag and its trailer; trailer_delta shifts the trailing size away from the right one.
inline Buf TagBytes(unsigned type_byte, std::uint32_t ts, const Buf& data, std::int64_t trailer_delta = 0,
               std::uint32_t stream_id = 0) {
  const auto size = static_cast<std::uint32_t>(data.size());
  return U8(type_byte) + U24(size) + U24(ts & 0xFFFFFF) + U8(ts >> 24) + U24(stream_id) + data +
         U32(static_cast<std::uint32_t>(11 + size + trailer_delta));
}
inline Buf ScriptTagBytes(const Buf& name, const Buf& value) { return TagBytes(18, 0, Str(name) + value); }

// A valid little file: onMetaData, then key and inter video frames with audio between.
inline Buf SmallFile() {
  const Buf meta = Ecma({{"duration", Num(0.2)}, {"width", Num(16)}, {"height", Num(8)}});
  return HeaderBytes() + ScriptTagBytes("onMetaData", meta) + TagBytes(9, 0, "\x12" "key0") +
         TagBytes(8, 0, "\x2E" "mp3") + TagBytes(9, 40, "\x22" "in1") + TagBytes(8, 26, "\x2E" "mp3!") +
         TagBytes(9, 80, "\x12" "key2") + TagBytes(9, 120, "\x22" "in3");
}

// Offsets of the tags a reader returns, and where it stopped.
struct Walk {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint8_t> types;
  TagReader::Stop stop = TagReader::Stop::kNone;
  std::uint64_t skipped = 0;
};

inline Walk WalkAll(TagReader& r) {
  Walk w;
  while (auto t = r.Next()) {
    w.offsets.push_back(t->offset);
    w.types.push_back(t->header.type);
  }
  w.stop = r.stop();
  w.skipped = r.skipped_bytes();
  return w;
}

inline Walk WalkWhole(Bytes b) {
  TagReader r(b, true);
  return WalkAll(r);
}

// The same file handed over in pieces of `chunk` bytes, the last one marked complete.
inline Walk WalkInChunks(Bytes b, std::size_t chunk) {
  TagReader r(b.first(0), false);
  Walk w;
  for (std::size_t n = 0;;) {
    n = std::min(b.size(), n + chunk);
    r.Extend(b.first(n), n == b.size());
    Walk part = WalkAll(r);
    w.offsets.insert(w.offsets.end(), part.offsets.begin(), part.offsets.end());
    w.types.insert(w.types.end(), part.types.begin(), part.types.end());
    w.stop = part.stop;
    w.skipped = part.skipped;
    if (n == b.size()) return w;
  }
}

}  // namespace movra::flv::test
