// Seek points of a file, from its tags read in order (the stream's reader,
// ahead of playback), and, beyond what has been read so, found by bisecting
// the file on tag times: a seek reads near its target, never the whole file
// up to it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/media/sync.h"

namespace movra::media {

// Seek points for files without video: at most one per this many seconds.
inline constexpr double kAudioSeekStep = 0.5;

// Follows tags in file order: their times, the codec configurations in force
// and the seek points they make.
struct PointScan {
  Timeline timeline;
  std::shared_ptr<const VideoPacket> video_config;
  std::shared_ptr<const AudioPacket> audio_config;
  double last_audio_point = -1e9;
  bool saw_video = false;
  struct Made {
    std::optional<SeekPoint> key;    // a video key frame
    std::optional<SeekPoint> audio;  // a point of the audio-only kind
  };
  Made Take(const TagItem& tag);
};

// Where the tags read so far end, and the scan's state there.
struct ScanEnd {
  std::uint64_t offset = 0;  // the next tag's
  std::uint64_t size = 0;    // of the file
  PointScan scan;
  bool video = false;        // points are key frames (else audio points)
  std::optional<double> last_point;  // the last point before offset
};

struct FoundPoint {
  std::optional<SeekPoint> point;  // the first at or after the target
  double last_valid = 0;           // when there is none: the last point's time
};
// Times after `from` are taken to rise (each tag's own time, shifted as the
// timeline is at `from`): the search settles on the last tag before the
// target within kBisectSpan bytes and reads on from there.
inline constexpr std::uint64_t kBisectSpan = 64u << 10;
FoundPoint FindSeekPoint(int fd, const ReadAt* read, const ScanEnd& from, double target);

}  // namespace movra::media
