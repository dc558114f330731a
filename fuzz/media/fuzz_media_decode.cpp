// Fuzzes the media engine's path from file bytes to pictures and sound: tag
// reading, packet building, both decoders and the conversions.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/media/codec.h"
#include "platform/media/demux.h"

using namespace movra::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("fuzz-flv", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  TagFile file(fd);
  if (file.ReadHeader()) {
    VideoDecoder video;
    AudioDecoder audio;
    Timeline timeline;
    TagItem tag;
    const DrawSize draw{48, 36, true};
    for (int n = 0; n < 400 && file.Next(size, true, tag) == TagFile::Result::kTag; ++n) {
      double t = timeline.Map(tag.header.timestamp);
      if (auto v = ToVideoPacket(tag, t); v && tag.header.type == 9) video.Decode(*v, draw, [](Picture&&) {});
      if (auto a = ToAudioPacket(tag, t); a && tag.header.type == 8) audio.Decode(*a, [](PcmChunk&&) {});
      if (tag.header.type == 18) ToScriptData(tag);
    }
    video.Drain(draw, [](Picture&&) {});
  }
  close(fd);
  return 0;
}
