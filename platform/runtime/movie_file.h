// The movie file: the player movie as bytes.
//
// Layout (little-endian):
//   "MVRM"  u16 format version  u16 flags (0)  u32 payload length  u32 CRC-32 of payload
//   payload: header (name, stage width and height, frame rate, background,
//   main-timeline frame count), the shape table, the symbol table (symbol 0
//   is the main timeline; each has frames with label, native script name and
//   items: shapes, texts, videos, placed symbols with depth, name, transform).
// Strings are u32 byte length + UTF-8. Every count is checked against the
// bytes left, every index against its table, and symbols may not contain
// themselves, so a damaged file cannot make the reader or the runtime loop.
#pragma once

#include <string>
#include <string_view>

#include "platform/runtime/movie_data.h"

namespace movra::rt {

constexpr long kMaxMovieBytes = 64L << 20;
constexpr uint16_t kMovieFormatVersion = 1;

std::string WriteMovie(const MovieData& movie);
// The 16-byte file header for a payload (for tools that build files by hand).
std::string MovieHeaderFor(std::string_view payload);
// Null with a message for a truncated, damaged or foreign file.
MovieDataPtr ReadMovie(std::string_view bytes, std::string* error);

}  // namespace movra::rt
