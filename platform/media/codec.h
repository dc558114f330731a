// Decoding of FLV audio and video payloads, and conversion of what comes out:
// pictures straight to the size they are drawn at (or, enlarged to the screen,
// left at their own size to be enlarged where drawn), sound to the one output
// format of the sound sinks. Used by the stream's worker threads (one decoder
// per thread, never shared); the tests drive them directly.
//
// Failure never escapes a packet: a payload that does not decode is dropped and
// counted, the decoder stays usable for the next one. A decoder is opened from
// the configuration the packets carry (codec id, sample rate and channels, the
// AVC/AAC sequence header); when that changes the old decoder is closed first,
// and data for a codec whose configuration has not arrived is dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace movra::media {

// One compressed video frame, copied out of its FLV tag.
struct VideoPacket {
  std::uint64_t generation = 0;   // seek generation it was read in
  double time = 0;                // decode time on the stream's timeline, seconds
  std::uint8_t codec_id = 0;      // flv::VideoCodec value
  std::uint8_t frame_type = 0;    // 1 key ... 5 info/command
  std::uint8_t avc_packet_type = 0;
  std::int32_t composition_time = 0;  // ms, AVC only
  std::uint8_t vp6_adjustment = 0;
  std::vector<std::uint8_t> payload;
  bool key_frame() const { return frame_type == 1 || frame_type == 4; }
};

// One compressed audio packet, copied out of its FLV tag.
struct AudioPacket {
  std::uint64_t generation = 0;
  double time = 0;
  std::uint8_t format = 0;        // flv::AudioFormat value
  int sample_rate = 0;            // nominal, from the tag flags
  bool stereo = false;
  bool sixteen_bit = false;
  std::uint8_t aac_packet_type = 0;
  std::vector<std::uint8_t> payload;
};

// Where and how a picture is drawn. Sizes outside 1..kMaxDrawSide are clamped.
struct DrawSize {
  int width = 0;     // 0: the picture's own size
  int height = 0;
  bool smoothing = true;  // bilinear scaling; false: nearest pixel
  // Added to each byte of every pixel (blue, green, red, alpha), kept
  // within 0..255: a brightness drawn with no further cost.
  std::array<int, 4> offset{};
  // A small picture of a large frame (a preview): only every few rows are
  // scaled, at a little aliasing, for a few times less work.
  bool coarse = false;
  // false: a picture that would be enlarged to more than kMaxEnlargedBytes
  // (full screen) stays at its decoded size and is scaled where it is drawn,
  // so the pictures kept do not grow with the screen.
  bool enlarge = true;
  bool operator==(const DrawSize&) const = default;
};
inline constexpr int kMaxDrawSide = 8192;
inline constexpr std::int64_t kMaxEnlargedBytes = 1 << 20;

// Bytes that are not cleared when allocated (a picture is overwritten whole).
// The bytes held by all buffers together are counted (pictures at screen size
// are most of the player's memory).
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(PixelBuffer&& o) noexcept : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)) {}
  PixelBuffer& operator=(PixelBuffer&& o) noexcept {
    if (this != &o) {
      Count(-static_cast<std::int64_t>(size_));
      data_ = std::move(o.data_);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~PixelBuffer() { Count(-static_cast<std::int64_t>(size_)); }
  void resize(std::size_t n) {
    if (n == size_) return;
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[n]);
    Count(static_cast<std::int64_t>(n) - static_cast<std::int64_t>(size_));
    data_ = std::move(fresh);
    size_ = n;
  }
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // Bytes held by every buffer of the process.
  static std::int64_t LiveBytes() { return live_.load(std::memory_order_relaxed); }

 private:
  static void Count(std::int64_t d) { live_.fetch_add(d, std::memory_order_relaxed); }
  static inline std::atomic<std::int64_t> live_{0};
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// A picture ready to draw. Pixels are 32 bits in memory order B, G, R, A
// (0xAARRGGBB as a native uint32 on this little-endian platform) with straight,
// not premultiplied, alpha: exactly QImage::Format_ARGB32, so a QImage can wrap
// `pixels` without a copy. Opaque codecs give alpha 255; VP6 alpha keeps its own.
class DecodedFrame;

struct Picture {
  std::uint64_t generation = 0;
  double time = 0;          // presentation time, seconds
  double due = 0;           // when it is shown: time put back on the stamps' even cadence (sync.h)
  int width = 0;
  int height = 0;
  int stride = 0;           // bytes per row (width * 4, or more when scaled to an odd width)
  int source_width = 0;     // size the codec decoded
  int source_height = 0;
  bool opaque = true;       // the codec's pixels carry no alpha: every alpha is 255
  std::array<int, 4> offset{};  // the DrawSize offset added to its pixels
  // Kept while an offset is added, so that a change of it can be converted
  // again where no new picture comes (paused).
  std::shared_ptr<const DecodedFrame> source;
  PixelBuffer pixels;
  // Pixel at (x, y) as 0xAARRGGBB.
  std::uint32_t At(int x, int y) const;
};

// The one sound format every sink takes: signed 16-bit, interleaved stereo.
inline constexpr int kOutputRate = 44100;
inline constexpr int kOutputChannels = 2;

struct PcmChunk {
  std::uint64_t generation = 0;
  double time = 0;                   // time of the first sample frame, seconds
  std::vector<std::int16_t> samples; // kOutputChannels per frame
  std::size_t frames() const { return samples.size() / kOutputChannels; }
  double duration() const { return double(frames()) / kOutputRate; }
};

// A decoded picture not yet converted: a reference to the codec's frame,
// cheap to move to another thread. Empty when default-made or moved from.
class DecodedFrame {
 public:
  DecodedFrame() = default;
  DecodedFrame(DecodedFrame&& other) noexcept;
  DecodedFrame& operator=(DecodedFrame&& other) noexcept;
  ~DecodedFrame();
  std::uint64_t generation = 0;
  double time = 0;  // presentation time, seconds

 private:
  friend class VideoDecoder;
  friend class PictureConverter;
  void Release();
  void* frame_ = nullptr;  // AVFrame, owned
};

// Converts decoded frames to pictures at the size they are drawn at. One per
// thread; keeps its scaler while sizes and formats stay the same.
class PictureConverter {
 public:
  PictureConverter();
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;
  // False (out untouched) for an empty frame, an absurd size or a format
  // swscale cannot read.
  bool Convert(const DecodedFrame& frame, const DrawSize& size, Picture& out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

class VideoDecoder {
 public:
  using Sink = std::function<void(Picture&&)>;
  using FrameSink = std::function<void(DecodedFrame&&)>;
  // threads: the codec's decoding threads; 0 chooses for playback (one,
  // frame threads for large pictures). Without the loop filter (H.264's
  // deblocking) a key frame decodes about a tenth faster, with block edges
  // that show only at full size.
  explicit VideoDecoder(int threads = 0, bool loop_filter = true);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Decodes one packet; every picture it completes goes to `out`, converted to
  // `size` (read per picture, so a resize takes effect at the next one).
  void Decode(const VideoPacket& packet, const DrawSize& size, const Sink& out);
  // End of input: hands out the pictures the codec still holds back.
  void Drain(const DrawSize& size, const Sink& out);
  // The same, handing out frames for a PictureConverter on another thread.
  void DecodeFrames(const VideoPacket& packet, const FrameSink& out);
  void DrainFrames(const FrameSink& out);
  // After a seek: forgets reference frames but keeps the configuration.
  void Flush();

  int errors() const { return errors_; }
  int pictures() const { return pictures_; }
  // The threads the open codec decodes on (0 while none is open).
  int threads() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
  int errors_ = 0;
  int pictures_ = 0;
};

class AudioDecoder {
 public:
  using Sink = std::function<void(PcmChunk&&)>;
  AudioDecoder();
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  void Decode(const AudioPacket& packet, const Sink& out);
  void Flush();

  int errors() const { return errors_; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  int errors_ = 0;
};

}  // namespace movra::media
