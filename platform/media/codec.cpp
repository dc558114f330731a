#include "platform/media/codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/flv/flv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace movra::media {
namespace {

// Decoded pictures larger than this are refused (about 64 megapixels).
constexpr std::int64_t kMaxPixels = 8192LL * 8192LL;

// Frame threads per decoder: one a core, but no more than 4. Each holds a
// context and pictures of its own (12 threads at 1280 x 720 held about 28 MB
// more than 4, in the window and in full screen alike), and 4 still decode a
// 1280 x 720 file unpaced a little faster than ffmpeg with every core.
// Pictures up to kOneThreadPixels decode on the decoder's own thread for
// playback: one thread keeps up many times over there, and frame threads
// cost a fifth to a third more CPU for handing each picture around.
constexpr std::int64_t kOneThreadPixels = 1280LL * 720LL;
int DecoderThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores, 1u, 4u));
}

// Bad packets are expected and counted; the library's own complaints go nowhere.
void QuietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// An opened libavcodec decoder and the configuration it was opened with.
struct Codec {
  AVCodecContext* ctx = nullptr;
  std::vector<std::uint8_t> config;  // what identifies the configuration
  int threads = 0;                   // 0: DecoderThreads()
  bool loop_filter = true;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  ~Codec() {
    Close();
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  void Close() {
    avcodec_free_context(&ctx);
    config.clear();
  }
  // extradata may be empty. Returns false (and stays closed) when the codec
  // is missing or refuses the configuration.
  bool Open(AVCodecID id, std::vector<std::uint8_t> key, const std::uint8_t* extra,
            std::size_t extra_size, int rate, int channels) {
    Close();
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return false;
    ctx = avcodec_alloc_context3(codec);
    if (!ctx) return false;
    if (extra_size > 0) {
      ctx->extradata = static_cast<std::uint8_t*>(
          av_mallocz(extra_size + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!ctx->extradata) return Fail();
      std::memcpy(ctx->extradata, extra, extra_size);
      ctx->extradata_size = static_cast<int>(extra_size);
    }
    ctx->pkt_timebase = AVRational{1, 1000};
    ctx->max_pixels = kMaxPixels;
    ctx->thread_count = threads > 0 ? threads : DecoderThreads();
    if (!loop_filter) ctx->skip_loop_filter = AVDISCARD_ALL;
    if (rate > 0) ctx->sample_rate = rate;
    if (channels > 0) av_channel_layout_default(&ctx->ch_layout, channels);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      // Frame threads that cannot be had (a limit on threads or address
      // space) need not cost the picture: one thread decodes too.
      if (ctx->thread_count == 1) return Fail();
      const int wanted = std::exchange(threads, 1);
      const bool ok = Open(id, std::move(key), extra, extra_size, rate, channels);
      threads = wanted;
      return ok;
    }
    config = std::move(key);
    return true;
  }
  bool Fail() {
    Close();
    return false;
  }
  // Sends payload (pts/dts in ms) and hands every finished frame to emit.
  // Returns false when the codec refused the data.
  template <typename Emit>
  bool Send(const std::uint8_t* data, std::size_t size, std::int64_t dts, std::int64_t pts,
            bool key, Emit&& emit) {
    if (!ctx) return false;
    AVPacket* send = nullptr;
    if (data) {
      if (av_new_packet(packet, static_cast<int>(size)) < 0) return false;
      if (size) std::memcpy(packet->data, data, size);
      packet->dts = dts;
      packet->pts = pts;
      if (key) packet->flags |= AV_PKT_FLAG_KEY;
      send = packet;
    }
    int r = avcodec_send_packet(ctx, send);
    bool ok = r >= 0 || r == AVERROR_EOF;
    if (r == AVERROR(EAGAIN)) {  // output pending first
      Receive(emit);
      ok = avcodec_send_packet(ctx, send) >= 0;
    }
    av_packet_unref(packet);
    return Receive(emit) && ok;
  }
  template <typename Emit>
  bool Receive(Emit&& emit) {
    bool ok = true;
    for (;;) {
      int r = avcodec_receive_frame(ctx, frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        ok = false;
        break;
      }
      emit(frame);
      av_frame_unref(frame);
    }
    return ok;
  }
  void Flush() {
    if (ctx) avcodec_flush_buffers(ctx);
  }
};

double FrameTime(const AVFrame* f, double fallback) {
  std::int64_t t = f->best_effort_timestamp;
  if (t == AV_NOPTS_VALUE) t = f->pts;
  return t == AV_NOPTS_VALUE ? fallback : double(t) / 1000.0;
}

}  // namespace

std::uint32_t Picture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  std::uint32_t v;
  std::memcpy(&v, pixels.data() + std::size_t(y) * stride + std::size_t(x) * 4, 4);
  return v;
}

// ---------------------------------------------------------------- video

DecodedFrame::DecodedFrame(DecodedFrame&& other) noexcept
    : generation(other.generation), time(other.time), frame_(other.frame_) {
  other.frame_ = nullptr;
}

DecodedFrame& DecodedFrame::operator=(DecodedFrame&& other) noexcept {
  if (this != &other) {
    Release();
    generation = other.generation;
    time = other.time;
    frame_ = other.frame_;
    other.frame_ = nullptr;
  }
  return *this;
}

DecodedFrame::~DecodedFrame() { Release(); }

void DecodedFrame::Release() {
  auto* f = static_cast<AVFrame*>(frame_);
  av_frame_free(&f);
  frame_ = nullptr;
}

namespace {

// Adds the offset to each byte of the picture's rows (blue, green, red,
// alpha), saturating: as a table per channel would, at a fraction of its cost.
void AddOffset(std::uint8_t* rows, std::size_t bytes, const std::array<int, 4>& offset) {
  std::uint8_t up[4], down[4];
  for (int k = 0; k < 4; ++k) {
    up[k] = std::uint8_t(std::clamp(offset[k], 0, 255));
    down[k] = std::uint8_t(std::clamp(-offset[k], 0, 255));
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  std::uint32_t up4, down4;
  std::memcpy(&up4, up, 4);
  std::memcpy(&down4, down, 4);
  const __m128i add = _mm_set1_epi32(int(up4)), sub = _mm_set1_epi32(int(down4));
  for (; i + 16 <= bytes; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + i));
    v = _mm_subs_epu8(_mm_adds_epu8(v, add), sub);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + i), v);
  }
#endif
  for (; i < bytes; ++i) {
    const int k = int(i & 3);
    rows[i] = std::uint8_t(std::clamp(int(rows[i]) + up[k] - down[k], 0, 255));
  }
}

}  // namespace

struct PictureConverter::State {
  SwsContext* sws = nullptr;
  ~State() { sws_freeContext(sws); }
};

PictureConverter::PictureConverter() : s_(std::make_unique<State>()) {}
PictureConverter::~PictureConverter() = default;

bool PictureConverter::Convert(const DecodedFrame& frame, const DrawSize& size, Picture& p) {
  const auto* f = static_cast<const AVFrame*>(frame.frame_);
  if (!f || f->width <= 0 || f->height <= 0 || f->format < 0) return false;
  if (std::int64_t(f->width) * f->height > kMaxPixels) return false;
  int w = size.width > 0 ? std::clamp(size.width, 1, kMaxDrawSide) : f->width;
  int h = size.height > 0 ? std::clamp(size.height, 1, kMaxDrawSide) : f->height;
  if (w > kMaxDrawSide || h > kMaxDrawSide) return false;
  if (!size.enlarge && w >= f->width && h >= f->height && std::int64_t(w) * h * 4 > kMaxEnlargedBytes)
    w = f->width, h = f->height;  // enlarged where it is drawn
  // At the decoded size no filter is needed and swscale takes its fast path.
  bool scaled = w != f->width || h != f->height;
  int flags = scaled && size.smoothing ? SWS_BILINEAR : SWS_POINT;
  // Scaled to an odd width swscale falls back to plain C, three times slower:
  // a scaled picture is made one column wider and that column left unseen.
  const int made = scaled && (w & 1) ? w + 1 : w;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  // Coarse: every step-th row of each plane, still at least two per row made.
  const int step = size.coarse && scaled && desc && !(desc->flags & AV_PIX_FMT_FLAG_PAL)
                       ? std::max(1, f->height / (2 * h)) : 1;
  const int rows = f->height / step;
  const std::uint8_t* src[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
  int src_stride[4];
  for (int i = 0; i < 4; ++i) src_stride[i] = f->linesize[i] * step;
  SwsContext*& sws = s_->sws;
  sws = sws_getCachedContext(sws, f->width, rows, AVPixelFormat(f->format), made, h,
                             AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  if (!sws) return false;
  p.generation = frame.generation;
  p.time = frame.time;
  p.width = w;
  p.height = h;
  p.stride = made * 4;
  p.source_width = f->width;
  p.source_height = f->height;
  p.pixels.resize(std::size_t(p.stride) * h);
  std::uint8_t* dst[4] = {p.pixels.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {p.stride, 0, 0, 0};
  if (sws_scale(sws, src, src_stride, 0, rows, dst, dst_stride) != h) return false;
  p.offset = size.offset;
  if (p.offset != std::array<int, 4>{}) AddOffset(p.pixels.data(), p.pixels.size(), p.offset);
  // A lowered alpha needs blending, whatever the codec's pixels were.
  p.opaque = (!desc || !(desc->flags & AV_PIX_FMT_FLAG_ALPHA)) && p.offset[3] >= 0;
  return true;
}

struct VideoDecoder::State {
  Codec codec;
  PictureConverter converter;  // for Decode and Drain
  bool broken = false;  // the codec refused data: start afresh at the next key frame
  // Playback's choice (threads 0): one thread until a picture larger than
  // kOneThreadPixels comes, frame threads from the next key frame on.
  bool choose_threads = false;
  bool wants_frame_threads = false;
  std::uint64_t generation = 0;
  double last_time = 0;

  // A reference to the codec's current frame, as a DecodedFrame.
  DecodedFrame Take(AVFrame* f, double fallback_time) {
    DecodedFrame d;
    d.generation = generation;
    d.time = FrameTime(f, fallback_time);
    AVFrame* copy = av_frame_alloc();
    if (copy && av_frame_ref(copy, f) < 0) av_frame_free(&copy);
    d.frame_ = copy;
    return d;
  }
};

VideoDecoder::VideoDecoder(int threads, bool loop_filter) : s_(std::make_unique<State>()) {
  QuietLibraryLog();
  s_->choose_threads = threads == 0;
  s_->codec.threads = threads == 0 ? 1 : threads;
  s_->codec.loop_filter = loop_filter;
}
VideoDecoder::~VideoDecoder() = default;

namespace {

// The libavcodec id for an FLV video codec id; AV_CODEC_ID_NONE if unsupported.
AVCodecID VideoCodecFor(std::uint8_t id) {
  switch (flv::VideoCodec(id)) {
    case flv::VideoCodec::kSorensonH263: return AV_CODEC_ID_FLV1;
    case flv::VideoCodec::kScreenVideo: return AV_CODEC_ID_FLASHSV;
    case flv::VideoCodec::kVp6: return AV_CODEC_ID_VP6F;
    case flv::VideoCodec::kVp6Alpha: return AV_CODEC_ID_VP6A;
    case flv::VideoCodec::kScreenVideo2: return AV_CODEC_ID_FLASHSV2;
    case flv::VideoCodec::kAvc: return AV_CODEC_ID_H264;
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace

void VideoDecoder::DecodeFrames(const VideoPacket& p, const FrameSink& out) {
  if (p.frame_type == 5) return;  // info/command frame: no picture
  // No data, no picture: the codec is not asked (it would take an empty
  // packet as the end of input and be reopened at the next key frame).
  if (p.payload.empty()) return;
  AVCodecID id = VideoCodecFor(p.codec_id);
  if (id == AV_CODEC_ID_NONE) {
    ++errors_;
    return;
  }
  Codec& c = s_->codec;
  const bool avc = id == AV_CODEC_ID_H264;
  const bool vp6 = id == AV_CODEC_ID_VP6F || id == AV_CODEC_ID_VP6A;
  std::vector<std::uint8_t> key{p.codec_id};
  if (vp6) key.push_back(p.vp6_adjustment);
  if (avc) {
    if (p.avc_packet_type == 0) {  // sequence header: (re)configure only if it changed
      key.insert(key.end(), p.payload.begin(), p.payload.end());
      if (!c.ctx || key != c.config) {
        if (!c.Open(id, key, p.payload.data(), p.payload.size(), 0, 0)) ++errors_;
      }
      return;
    }
    if (p.avc_packet_type != 1) return;
    if (!c.ctx || c.config.empty() || c.config[0] != p.codec_id) {
      ++errors_;  // pictures without their configuration
      return;
    }
  } else if (!c.ctx || key != c.config) {
    const std::uint8_t* extra = vp6 ? &p.vp6_adjustment : nullptr;
    if (!c.Open(id, key, extra, vp6 ? 1 : 0, 0, 0)) {
      ++errors_;
      return;
    }
  }
  auto emit = [&](AVFrame* f) {
    ++pictures_;
    if (s_->choose_threads && std::int64_t(f->width) * f->height > kOneThreadPixels) s_->wants_frame_threads = true;
    out(s_->Take(f, p.time));
  };
  const bool more_threads = s_->wants_frame_threads && c.threads == 1;
  if ((s_->broken || more_threads) && p.key_frame()) {
    // A decoder can stay wedged after bad data; its configuration is still
    // good. Pictures held back for reordering come out before it is reopened.
    if (more_threads) {
      c.Send(nullptr, 0, 0, 0, false, emit);
      c.threads = 0;
    }
    std::vector<std::uint8_t> config = c.config;
    const std::uint8_t* extra = config.size() > 1 ? config.data() + 1 : nullptr;
    if (!c.Open(id, config, extra, config.size() > 1 ? config.size() - 1 : 0, 0, 0)) {
      ++errors_;
      return;
    }
    s_->broken = false;
  }
  s_->generation = p.generation;
  s_->last_time = p.time;
  auto dts = std::int64_t(std::llround(p.time * 1000.0));
  const int before = pictures_;
  bool sent = c.Send(p.payload.data(), p.payload.size(), dts, dts + (avc ? p.composition_time : 0),
                     p.key_frame(), emit);
  // Only H.264 holds pictures back; for the others no picture is a refusal too.
  if (!sent || (!avc && pictures_ == before)) {
    ++errors_;
    s_->broken = true;
  }
}

void VideoDecoder::DrainFrames(const FrameSink& out) {
  Codec& c = s_->codec;
  if (!c.ctx) return;
  auto emit = [&](AVFrame* f) {
    ++pictures_;
    out(s_->Take(f, s_->last_time));
  };
  c.Send(nullptr, 0, 0, 0, false, emit);
  c.Flush();  // ready for more input (a seek after the end)
}

void VideoDecoder::Decode(const VideoPacket& packet, const DrawSize& size, const Sink& out) {
  DecodeFrames(packet, [&](DecodedFrame&& frame) {
    Picture pic;
    if (s_->converter.Convert(frame, size, pic)) out(std::move(pic));
    else ++errors_;
  });
}

void VideoDecoder::Drain(const DrawSize& size, const Sink& out) {
  DrainFrames([&](DecodedFrame&& frame) {
    Picture pic;
    if (s_->converter.Convert(frame, size, pic)) out(std::move(pic));
  });
}

void VideoDecoder::Flush() { s_->codec.Flush(); }

int VideoDecoder::threads() const { return s_->codec.ctx ? s_->codec.ctx->thread_count : 0; }

// ---------------------------------------------------------------- audio

struct AudioDecoder::State {
  Codec codec;
  SwrContext* swr = nullptr;
  // Input parameters swr was set up for.
  int in_rate = 0;
  int in_format = -1;
  AVChannelLayout in_layout{};
  ~State() {
    swr_free(&swr);
    av_channel_layout_uninit(&in_layout);
  }

  bool Setup(const AVFrame* f) {
    if (swr && f->sample_rate == in_rate && f->format == in_format &&
        av_channel_layout_compare(&f->ch_layout, &in_layout) == 0)
      return true;
    swr_free(&swr);
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return false;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, kOutputChannels);
    int r = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, kOutputRate,
                                const_cast<AVChannelLayout*>(&f->ch_layout), AVSampleFormat(f->format), f->sample_rate, 0,
                                nullptr);
    av_channel_layout_uninit(&out_layout);
    if (r < 0 || swr_init(swr) < 0) {
      swr_free(&swr);
      return false;
    }
    in_rate = f->sample_rate;
    in_format = f->format;
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_copy(&in_layout, &f->ch_layout);
    return true;
  }

  bool Convert(const AVFrame* f, PcmChunk& chunk) {
    if (!Setup(f)) return false;
    int room = swr_get_out_samples(swr, f->nb_samples);
    if (room <= 0) return true;
    chunk.samples.resize(std::size_t(room) * kOutputChannels);
    std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(chunk.samples.data())};
    int got = swr_convert(swr, dst, room, const_cast<const std::uint8_t**>(f->extended_data),
                          f->nb_samples);
    if (got < 0) return false;
    chunk.samples.resize(std::size_t(got) * kOutputChannels);
    // The resampler holds a few samples back; the chunk starts that much earlier.
    chunk.time -= double(swr_get_delay(swr, 1000)) / 1000.0;
    return true;
  }
};

AudioDecoder::AudioDecoder() : s_(std::make_unique<State>()) { QuietLibraryLog(); }
AudioDecoder::~AudioDecoder() = default;

namespace {

struct AudioSetup {
  AVCodecID id = AV_CODEC_ID_NONE;
  int rate = 0;
  int channels = 0;
};

// Format 0 ("platform order") is read big-endian: that is the order the common
// FLV muxer writes under it; format 3 is the explicitly little-endian one.
AudioSetup AudioSetupFor(const AudioPacket& p) {
  AudioSetup s{AV_CODEC_ID_NONE, p.sample_rate, p.stereo ? 2 : 1};
  switch (flv::AudioFormat(p.format)) {
    case flv::AudioFormat::kPcmPlatform:
      s.id = p.sixteen_bit ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_U8;
      break;
    case flv::AudioFormat::kPcmLittle:
      s.id = p.sixteen_bit ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
      break;
    case flv::AudioFormat::kAdpcm: s.id = AV_CODEC_ID_ADPCM_SWF; break;
    case flv::AudioFormat::kMp3:
    case flv::AudioFormat::kMp3_8k: s.id = AV_CODEC_ID_MP3; break;
    case flv::AudioFormat::kNellymoser16k:
    case flv::AudioFormat::kNellymoser8k:
    case flv::AudioFormat::kNellymoser:
      s.id = AV_CODEC_ID_NELLYMOSER;
      s.channels = 1;
      break;
    case flv::AudioFormat::kG711ALaw: s.id = AV_CODEC_ID_PCM_ALAW; break;
    case flv::AudioFormat::kG711MuLaw: s.id = AV_CODEC_ID_PCM_MULAW; break;
    case flv::AudioFormat::kAac: s.id = AV_CODEC_ID_AAC; break;
    case flv::AudioFormat::kSpeex:
      s.id = AV_CODEC_ID_SPEEX;
      s.channels = 1;
      break;
    default: break;
  }
  return s;
}

}  // namespace

void AudioDecoder::Decode(const AudioPacket& p, const Sink& out) {
  AudioSetup setup = AudioSetupFor(p);
  if (setup.id == AV_CODEC_ID_NONE || setup.rate <= 0) {
    ++errors_;
    return;
  }
  Codec& c = s_->codec;
  std::vector<std::uint8_t> key{p.format};
  if (setup.id == AV_CODEC_ID_AAC) {
    if (p.aac_packet_type == 0) {
      key.insert(key.end(), p.payload.begin(), p.payload.end());
      if (!c.ctx || key != c.config) {
        if (!c.Open(setup.id, key, p.payload.data(), p.payload.size(), 0, 0)) ++errors_;
      }
      return;
    }
    if (!c.ctx || c.config.empty() || c.config[0] != p.format) {
      ++errors_;
      return;
    }
  } else {
    if (setup.id != AV_CODEC_ID_MP3) {  // MP3 frames describe themselves
      key.push_back(std::uint8_t(setup.channels));
      key.push_back(p.sixteen_bit);
      for (int shift = 0; shift < 32; shift += 8) key.push_back(std::uint8_t(setup.rate >> shift));
    }
    if ((!c.ctx || key != c.config) &&
        !c.Open(setup.id, key, nullptr, 0, setup.rate, setup.channels)) {
      ++errors_;
      return;
    }
  }
  auto ms = std::int64_t(std::llround(p.time * 1000.0));
  auto emit = [&](AVFrame* f) {
    PcmChunk chunk;
    chunk.generation = p.generation;
    chunk.time = FrameTime(f, p.time);
    if (!s_->Convert(f, chunk)) {
      ++errors_;
      return;
    }
    if (!chunk.samples.empty()) out(std::move(chunk));
  };
  if (!c.Send(p.payload.data(), p.payload.size(), ms, ms, true, emit)) ++errors_;
}

void AudioDecoder::Flush() {
  s_->codec.Flush();
  if (s_->swr) swr_init(s_->swr);  // drop samples held for resampling
}

}  // namespace movra::media
