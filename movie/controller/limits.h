// Limits for positions that keep a value that is not a number as it is, so
// that it reaches the setter (which ignores it) instead of turning into the
// limit: std::min(L, NaN) is L, and an unset target would put the knob at
// the end of the track.
#pragma once

namespace movra::movie {

inline double AtMost(double v, double hi) { return v > hi ? hi : v; }
inline double AtLeast(double v, double lo) { return v < lo ? lo : v; }
inline double Within(double v, double lo, double hi) { return AtLeast(AtMost(v, hi), lo); }

}  // namespace movra::movie
