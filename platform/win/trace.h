// The test trace: when MOVRA_TRACE names a file, the window system, the
// control and the host append one line per observable event to it
// ("EVENT DETAIL"): titles, message boxes, requests, placements, check
// marks. End-to-end tests read it instead of polling pixels. Any thread;
// each line is written whole and flushed.
#pragma once

#include <string>
#include <string_view>

namespace movra::win {

bool TraceEnabled();
void Trace(std::string_view event, std::string_view detail);

}  // namespace movra::win
