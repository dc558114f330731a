// The invoke requests the host sends the movie, built with the XML DOM:
//   <invoke name="Playback" returntype="xml"><arguments><string>PATH</string>
//   <number>DURATION</number></arguments></invoke>
// and the same with name "ToggleFullScreenMode" and no arguments. Both throw
// CComError when no DOM document can be created or a DOM call fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win/types.h"

struct PlaybackArgs {
  std::u16string path;  // as long as the system allows, not cut to a fixed buffer
  double duration;
};

std::u16string BuildPlaybackRequest(const PlaybackArgs& args);
std::u16string BuildToggleRequest();
// Playback of an address, whose duration the host cannot read: the path only.
std::u16string BuildAddressPlaybackRequest(std::u16string_view address);
// The same for the desktop's calls: name, and one number when given.
std::u16string BuildCallRequest(std::u16string_view name, std::optional<double> number = std::nullopt);
// The number of a call's reply (<number>N</number>); unset for anything else.
std::optional<double> ParseNumberReply(const std::u16string& reply);
// The text of a <number>: a finite decimal number and nothing else.
std::optional<double> ParseNumberText(const std::u16string& text);

// The duration as "%f" writes it: fixed point, six decimals, a point.
std::u16string FormatDuration(double seconds);
// _wtoi: leading white space, an optional sign, decimal digits up to the
// first other character; 0 when there are none (saturating, never overflowing).
int ParseStatus(const std::u16string& text);
