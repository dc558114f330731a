// Stand-in for the FLV tag parsing of platform/flv until that lands: just the
// calls the media engine makes, enough for well-formed and truncated fixtures.
#include "platform/flv/flv.h"

namespace movra::flv {
namespace {
// Decodes FLV's big-endian fields: the file header, the tag header, and the leading bytes of a
// video or audio body, whose remainder becomes the payload. Be checks no bounds, so each parser
// tests the length first and returns nullopt when the fields it needs are not all there.
std::uint32_t Be(Bytes b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + std::size_t(i)];
  return v;
}
}  // namespace

std::optional<FileHeader> ParseFileHeader(Bytes b) {
  if (b.size() < kFileHeaderSize || b[0] != 'F' || b[1] != 'L' || b[2] != 'V') return std::nullopt;
  FileHeader h;
  h.version = b[3];
  h.has_audio = b[4] & 4;
  h.has_video = b[4] & 1;
  h.data_offset = Be(b, 5, 4);
  return h;
}

std::optional<TagHeader> ParseTagHeader(Bytes b) {
  if (b.size() < kTagHeaderSize) return std::nullopt;
  TagHeader h;
  h.type = b[0] & 0x1f;
  h.filtered = b[0] & 0x20;
  h.data_size = Be(b, 1, 3);
  // The eighth byte sits above the other three: 01 00 00 followed by 02 gives 0x02010000.
  h.timestamp = Be(b, 4, 3) | (std::uint32_t(b[7]) << 24);
  h.stream_id = Be(b, 8, 3);
  return h;
}

std::optional<VideoTag> ParseVideoTag(Bytes d) {
  if (d.empty()) return std::nullopt;
  VideoTag t;
  // The high half is the frame type, the low half the codec: 0x17 gives 1 and 7.
  t.frame_type = d[0] >> 4;
  t.codec_id = d[0] & 15;
  std::size_t at = 1;
  if (t.codec_id == 7) {
    if (d.size() < 5) return std::nullopt;
    t.avc_packet_type = d[1];
    std::uint32_t c = Be(d, 2, 3);
    // Shifting up and back down spreads the 24-bit sign, so ff ff d8 becomes -40.
    t.composition_time = std::int32_t(c << 8) >> 8;
    at = 5;
  } else if (t.codec_id == 4 || t.codec_id == 5) {
    if (d.size() < 2) return std::nullopt;
    t.vp6_adjustment = d[1];
    at = 2;
  }
  t.payload = d.subspan(at);
  return t;
}

std::optional<AudioTag> ParseAudioTag(Bytes d) {
  if (d.empty()) return std::nullopt;
  AudioTag t;
  t.format = d[0] >> 4;
  t.rate_index = (d[0] >> 2) & 3;
  t.sixteen_bit = d[0] & 2;
  t.stereo = d[0] & 1;
  std::size_t at = 1;
  // Only format 10 has a second byte before its payload; a body of just those two bytes gives an
  // empty payload.
  if (t.format == 10) {
    if (d.size() < 2) return std::nullopt;
    t.aac_packet_type = d[1];
    at = 2;
  }
  t.payload = d.subspan(at);
  return t;
}

int AudioTag::sample_rate() const {
  // The formats named here fix their own rate whatever rate_index says; the others use the table,
  // where index 3 gives 44100.
  switch (AudioFormat(format)) {
    case AudioFormat::kNellymoser16k: return 16000;
    case AudioFormat::kNellymoser8k: case AudioFormat::kMp3_8k: return 8000;
    case AudioFormat::kSpeex: return 16000;
    default: break;
  }
  static const int rates[] = {5512, 11025, 22050, 44100};
  return rates[rate_index & 3];
}

}  // namespace movra::flv
