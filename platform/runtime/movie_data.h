// The parsed movie: header, symbol library, timelines. Built by the movie
// file reader (movie_file.h) or by the readable-source compiler
// (movie_source.h); shared read-only by every clip made from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/geometry.h"

namespace movra::rt {

struct GradientStop {
  double at = 0;  // 0..1
  Argb color = 0xFF000000;
};

struct Paint {
  enum class Kind : uint8_t { kNone, kSolid, kLinear, kRadial };
  Kind kind = Kind::kNone;
  Argb color = 0xFF000000;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // linear: from, to; radial: centre, (radius, unused)
  std::vector<GradientStop> stops;
};

// One path command; points in the symbol's pixels.
struct PathOp {
  enum class Kind : uint8_t { kMove, kLine, kQuad, kClose };
  Kind kind = Kind::kMove;
  double x = 0, y = 0, cx = 0, cy = 0;  // cx, cy: control point of kQuad
};

struct ShapeDef {
  enum class Kind : uint8_t { kRect, kRoundRect, kEllipse, kPath };
  Kind kind = Kind::kRect;
  double x = 0, y = 0, w = 0, h = 0, radius = 0;  // ellipse: box x, y, w, h
  std::vector<PathOp> path;
  Paint fill;
  double strokeWidth = 0;
  Argb strokeColor = 0xFF000000;
};

struct TextDef {
  double x = 0, y = 0, w = 100, h = 20;
  std::u16string font = u"Arial";
  double size = 12;
  Argb color = 0xFF000000;
  uint8_t align = 0;  // 0 left, 1 centre, 2 right
  bool bold = false, wordWrap = false, multiline = false, html = false;
  bool input = false, password = false, selectable = false;
  int maxChars = 0;  // 0: no limit
  std::u16string variable;
  std::u16string text;
};

struct VideoDef {
  double x = 0, y = 0, w = 160, h = 120;
};

// Something a frame shows. `id` is the same in every frame over which one
// placed thing persists, so the runtime keeps that instance (and its state)
// when the playhead moves between those frames.
struct Item {
  enum class Kind : uint8_t { kShape, kText, kVideo, kClip };
  Kind kind = Kind::kShape;
  uint32_t id = 0;
  int depth = 1;  // the file's depth; scripts see depth - 16384
  std::u16string name;
  uint32_t symbol = 0;  // kClip: index into MovieData::symbols
  double x = 0, y = 0, xscale = 100, yscale = 100, rotation = 0, alpha = 100;
  uint32_t shape = 0;  // kShape: index into MovieData::shapes
  TextDef text;
  VideoDef video;
};

struct FrameDef {
  std::u16string label;   // empty: none
  std::u16string script;  // name of a native frame script, empty: none
  std::vector<Item> items;
};

struct SymbolDef {
  std::u16string name;       // library name (linkage), may be empty
  std::u16string className;  // native class bound to instances, may be empty
  bool button = false;       // frames 1..3 are the up, over and down looks
  std::vector<FrameDef> frames;
};

struct MovieData {
  uint16_t version = 1;
  std::u16string name;  // identity of the movie; scopes its settings store
  double width = 480, height = 360, rate = 25;
  Argb background = 0xFFFFFFFF;
  std::vector<ShapeDef> shapes;
  std::vector<SymbolDef> symbols;  // symbols[0] is the main timeline
};

using MovieDataPtr = std::shared_ptr<const MovieData>;

}  // namespace movra::rt
