// What a stream reports to the script thread: status records and script data.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/media/demux.h"

namespace movra::media {

inline constexpr const char* kPlayStart = "NetStream.Play.Start";
inline constexpr const char* kPlayStop = "NetStream.Play.Stop";
inline constexpr const char* kPlayStreamNotFound = "NetStream.Play.StreamNotFound";
inline constexpr const char* kBufferFull = "NetStream.Buffer.Full";
inline constexpr const char* kBufferEmpty = "NetStream.Buffer.Empty";
inline constexpr const char* kBufferFlush = "NetStream.Buffer.Flush";
inline constexpr const char* kSeekNotify = "NetStream.Seek.Notify";
inline constexpr const char* kSeekInvalidTime = "NetStream.Seek.InvalidTime";

inline constexpr const char* kLevelStatus = "status";
inline constexpr const char* kLevelError = "error";

// One onStatus record.
struct StatusEvent {
  std::string code;
  std::string level;               // "status" or "error"
  std::optional<double> details;   // Seek.InvalidTime: the latest time a seek can reach
};

// A status record or a script-data tag reached by the playhead (onMetaData etc.).
using StreamEvent = std::variant<StatusEvent, ScriptData>;

}  // namespace movra::media
