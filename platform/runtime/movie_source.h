// The readable source of a movie, compiled to the movie file at build time
// (tools/movie) and used directly by tests.
//
//   movie name="player" width=480 height=360 rate=25 background=#FFFFFF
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

#include <string>
#include <string_view>

#include "platform/runtime/movie_data.h"

namespace movra::rt {

// Null with "line N: message" on a syntax or reference error.
MovieDataPtr CompileMovieSource(std::string_view source, std::string* error);

}  // namespace movra::rt
