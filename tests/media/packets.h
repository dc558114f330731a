// Test helper: every packet of an FLV fixture, read with the engine's tag reader.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/media/demux.h"

namespace movra::media::test {

// Collects a file's video, audio and script packets in file order, so that tests can compare
// playback with the file itself. A file that can't be opened, or whose header is refused, gives
// three empty lists.
struct FilePackets {
  std::vector<VideoPacket> video;
  std::vector<AudioPacket> audio;
  std::vector<ScriptData> scripts;
};

inline FilePackets ReadPackets(const std::string& path) {
  FilePackets out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  TagFile file(fd);
  if (file.ReadHeader()) {
    TagItem tag;
    Timeline timeline;
    while (file.Next(UINT64_MAX, true, tag) == TagFile::Result::kTag) {
      // Mapped before the type is looked at, so the timeline gets each tag's timestamp, script
      // tags included.
      double t = timeline.Map(tag.header.timestamp);
      if (tag.header.type == 9) {
        // A tag that doesn't convert is left out.
        if (auto p = ToVideoPacket(tag, t)) out.video.push_back(std::move(*p));
      } else if (tag.header.type == 8) {
        if (auto p = ToAudioPacket(tag, t)) out.audio.push_back(std::move(*p));
      } else if (tag.header.type == 18) {
        if (auto s = ToScriptData(tag)) out.scripts.push_back(std::move(*s));
      }
    }
  }
  close(fd);
  return out;
}

}  // namespace movra::media::test
