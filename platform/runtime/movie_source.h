// The readable source of a movie, compiled to the movie file at build time
// (tools/movie) and used directly by tests.
//
//   movie name="player" width=480 height=360 rate=25 background=#FFFFFF
//   include "look/bar.mvs"     (that file's lines, read through the loader; outside symbols)
//   symbol knob [button] [class=NativeName] [linkage=exportName]
//     frame 1 [label=up] [script=native_name]
//       rect X Y W H [radius=R] fill=PAINT [stroke=W,#RRGGBB] [depth=N]
//       ellipse X Y W H fill=PAINT
//       path "M x y L x y Q cx cy x y Z" fill=PAINT
//       text NAME X Y W H [font=Arial] [size=12] [color=#RRGGBB] [align=left|center|right]
//            [bold] [wrap] [multiline] [html] [input] [password] [maxchars=N] [var=NAME] [text="..."]
//       video NAME X Y W H
//       place SYMBOL NAME [depth=N] [x=] [y=] [xscale=] [yscale=] [rotation=] [alpha=]
//     frame 2-4 ...            (one block shown over frames 2 to 4; its items persist there)
//   end
//   main                       (the main timeline; frames as above)
//   end
// PAINT: #RRGGBB[@alpha%] | linear(x1,y1,x2,y2,#RRGGBB[@a]:at,...) | radial(cx,cy,r,...)
// Items without depth= get 1, 2, 3... in order. "#" starts a comment line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/movie_data.h"

namespace movra::rt {

// Reads an included file for the compiler: `name` as written in the file
// whose key is `from` (empty for the top source). Sets *key, the file's
// identity (a file is read once; one still being read is a cycle), and
// *text. False when the file cannot be read.
using IncludeLoader =
    std::function<bool(const std::string& from, const std::string& name, std::string* key, std::string* text)>;

// Includes from files: a name is taken relative to the folder of the file
// that names it (of `topFile` for the top source); keys are absolute paths.
IncludeLoader FileIncludes(const std::string& topFile);

// Null with "line N: message" on a syntax or reference error; inside an
// include "line N: NAME: line M: message". Without a loader an include is an
// error. *included gets the keys of the files read, each after the files
// it includes.
MovieDataPtr CompileMovieSource(std::string_view source, std::string* error, const IncludeLoader& loader = {},
                                std::vector<std::string>* included = nullptr);

}  // namespace movra::rt
