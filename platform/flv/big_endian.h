// Big-endian field reads for the FLV and AMF0 readers. The caller has checked
// that the bytes are there; these never check.
#pragma once

#include <bit>
#include <cstdint>

namespace movra::flv::be {

inline std::uint32_t U16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
inline std::uint32_t U24(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}
inline std::uint32_t U32(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 24) | U24(p + 1); }
// Signed 24 bits (AVC composition time).
inline std::int32_t S24(const std::uint8_t* p) {
  const std::uint32_t v = U24(p);
  return static_cast<std::int32_t>(v ^ 0x800000u) - 0x800000;
}
inline double Double(const std::uint8_t* p) {
  const std::uint64_t bits = (std::uint64_t{U32(p)} << 32) | U32(p + 4);
  return std::bit_cast<double>(bits);
}

}  // namespace movra::flv::be
