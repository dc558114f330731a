// A movie for the pointer tests of the window surfaces: the button "btn",
// 40 x 40 at (10, 10), and the plain clip "clip", 40 x 40 at (100, 10).
#pragma once

namespace movra::test {

inline constexpr char kPointerMovie[] = R"(
movie name="pointer" width=480 height=360 rate=25
symbol knob button
  frame 1
    rect 0 0 40 40 fill=#FF0000
end
symbol plain
  frame 1
    rect 0 0 40 40 fill=#00FF00
end
main
  frame 1
    place knob btn x=10 y=10
    place plain clip x=100 y=10
end)";

}  // namespace movra::test
