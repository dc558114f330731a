// Fuzzes the media engine's path from file bytes to pictures and sound: tag
// reading, packet building, both decoders and the conversions. The stream's
// tag reader must find exactly the tags the FLV reader finds, whether the
// bytes are there at once or arrive in pieces.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/flv/flv.h"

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
  std::vector<std::uint64_t> expected;
  movra::flv::TagReader reader(movra::flv::Bytes(data, size));
  while (auto tag = reader.Next()) expected.push_back(tag->offset);
  // In pieces: the readable limit grows by a step taken from the input.
  std::uint64_t step = size ? 1 + data[size - 1] % 64 : 1;
  {
    TagFile pieces(fd);
    std::size_t i = 0;
    std::uint64_t limit = step;
    TagItem tag;
    if (pieces.ReadHeader()) {
      for (;;) {
        auto r = pieces.Next(std::min<std::uint64_t>(limit, size), limit >= size, tag);
        if (r == TagFile::Result::kEnd) break;
        if (r == TagFile::Result::kWait) {
          limit += step;
          continue;
        }
        if (i >= expected.size() || expected[i] != tag.offset) std::abort();
        ++i;
      }
      if (i != expected.size()) std::abort();
    }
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
