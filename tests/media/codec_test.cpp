// Decoders and conversion on the packets of real ffmpeg-made files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "packets.h"
#include "platform/flv/flv.h"
#include "platform/media/codec.h"
#include "tests/support/test_support.h"

namespace movra::media {
namespace {

using test::ReadPackets;

std::vector<Picture> DecodeAll(const std::vector<VideoPacket>& packets, DrawSize size,
                               VideoDecoder& dec) {
  std::vector<Picture> out;
  for (const auto& p : packets) dec.Decode(p, size, [&](Picture&& pic) { out.push_back(std::move(pic)); });
  dec.Drain(size, [&](Picture&& pic) { out.push_back(std::move(pic)); });
  return out;
}

struct Sound {
  double seconds = 0;
  double rms = 0;
  double crossings_per_second = 0;  // left channel, sign changes
};

Sound Measure(const std::vector<PcmChunk>& chunks) {
  double sum = 0;
  long n = 0, crossings = 0;
  int last = 0;
  for (const auto& c : chunks) {
    for (std::size_t i = 0; i < c.samples.size(); i += kOutputChannels) {
      int s = c.samples[i];
      sum += double(s) * s;
      ++n;
      int sign = s > 200 ? 1 : s < -200 ? -1 : 0;
      if (sign && last && sign != last) ++crossings;
      if (sign) last = sign;
    }
  }
  Sound r;
  r.seconds = double(n) / kOutputRate;
  r.rms = n ? std::sqrt(sum / double(n)) : 0;
  r.crossings_per_second = r.seconds > 0 ? crossings / r.seconds : 0;
  return r;
}

struct VideoCase { const char* file; int width, height; };

TEST(VideoDecoderTest, EveryCodecGivesPicturesOfItsSize) {
  for (VideoCase c : {VideoCase{"flv1_mp3.flv", 160, 120}, VideoCase{"h264_aac.flv", 160, 120},
                      VideoCase{"flashsv.flv", 160, 120}, VideoCase{"flashsv2.flv", 160, 120}}) {
    SCOPED_TRACE(c.file);
    auto packets = ReadPackets(movra::test::Fixture(c.file));
    ASSERT_GT(packets.video.size(), 50u);
    VideoDecoder dec;
    auto pictures = DecodeAll(packets.video, DrawSize{}, dec);
    EXPECT_EQ(dec.errors(), 0);
    // Every frame of a 3 s, 25 fps file comes out, in presentation order.
    EXPECT_GE(pictures.size(), 74u);
    for (std::size_t i = 1; i < pictures.size(); ++i) EXPECT_LE(pictures[i - 1].time, pictures[i].time);
    EXPECT_EQ(pictures.front().width, c.width);
    EXPECT_EQ(pictures.front().height, c.height);
    EXPECT_EQ(pictures.front().stride, c.width * 4);
  }
}

// Playback decodes small pictures on one thread; a picture larger than 1280 x
// 720 has the codec reopened with frame threads at the next key frame, after
// the pictures it held back for reordering (B-frames) came out.
TEST(VideoDecoderTest, LargePicturesTakeFrameThreadsAtAKeyFrameLosingNoPicture) {
  struct Case { const char* file; bool frame_threads; };
  const bool cores = std::thread::hardware_concurrency() > 1;
  for (Case c : {Case{"h264_aac.flv", false}, Case{"h264_720p.flv", false}, Case{"h264_900p_bframes.flv", cores}}) {
    SCOPED_TRACE(c.file);
    auto packets = ReadPackets(movra::test::Fixture(c.file));
    VideoDecoder one(1), chosen;
    const auto expected = DecodeAll(packets.video, DrawSize{64, 36, false}, one);
    std::vector<Picture> got;
    int most_threads = 0;
    for (const auto& p : packets.video) {
      chosen.Decode(p, DrawSize{64, 36, false}, [&](Picture&& pic) { got.push_back(std::move(pic)); });
      most_threads = std::max(most_threads, chosen.threads());
    }
    chosen.Drain(DrawSize{64, 36, false}, [&](Picture&& pic) { got.push_back(std::move(pic)); });
    EXPECT_EQ(chosen.errors(), 0);
    EXPECT_EQ(most_threads > 1, c.frame_threads);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].time, expected[i].time) << i;
      ASSERT_EQ(got[i].pixels.size(), expected[i].pixels.size());
      EXPECT_EQ(0, std::memcmp(got[i].pixels.data(), expected[i].pixels.data(), got[i].pixels.size())) << i;
    }
  }
}

// Colour bars (75 %): grey, yellow, cyan, green, magenta, red, blue. An odd
// width is converted one column wider into the row padding: the bars stay
// where they belong, the last column of the picture included.
TEST(VideoDecoderTest, ColourBarsConvertedAtTheDrawnSize) {
  auto packets = ReadPackets(movra::test::Fixture("colorbars.flv"));
  for (DrawSize size : {DrawSize{140, 100, true}, DrawSize{141, 101, true}, DrawSize{141, 100, false}}) {
    SCOPED_TRACE(size.width);
    VideoDecoder dec;
    std::vector<Picture> pictures;
    for (std::size_t i = 0; i < 3 && i < packets.video.size(); ++i)
      dec.Decode(packets.video[i], size, [&](Picture&& p) { pictures.push_back(std::move(p)); });
    ASSERT_FALSE(pictures.empty());
    const Picture& p = pictures.front();
    ASSERT_EQ(p.width, size.width);
    ASSERT_EQ(p.height, size.height);
    EXPECT_GE(p.stride, p.width * 4);
    EXPECT_GE(p.pixels.size(), std::size_t(p.stride) * p.height);
    EXPECT_EQ(p.source_width, 320);
    const std::uint32_t bars[7] = {0xbfbfbf, 0xbfbf00, 0x00bfbf, 0x00bf00, 0xbf00bf, 0xbf0000, 0x0000bf};
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(i);
      // The middle of each bar, and the last column for the blue one.
      for (int x : {(2 * i + 1) * size.width / 14, i == 6 ? size.width - 1 : -1}) {
        if (x < 0) continue;
        std::uint32_t px = p.At(x, 30);
        EXPECT_EQ(px >> 24, 0xffu);
        for (int shift : {16, 8, 0}) {
          int got = int(px >> shift) & 0xff, want = int(bars[i] >> shift) & 0xff;
          EXPECT_NEAR(got, want, 24) << "x " << x << " channel shift " << shift;
        }
      }
    }
    // Bytes in memory are B, G, R, A (what QImage::Format_ARGB32 reads).
    const std::uint8_t* yellow = p.pixels.data() + 30 * p.stride + 30 * 4;
    EXPECT_LT(yellow[0], 40);
    EXPECT_GT(yellow[2], 150);
    EXPECT_EQ(yellow[3], 255);
  }
}

// A coarse small picture (every few rows scaled) looks like the smooth one,
// top to bottom: the bars, and the different colours under them.
TEST(VideoDecoderTest, ACoarsePictureLooksLikeTheSmoothOne) {
  auto packets = ReadPackets(movra::test::Fixture("colorbars.flv"));
  ASSERT_FALSE(packets.video.empty());
  auto first = [&](const DrawSize& size) {
    VideoDecoder dec;
    std::vector<Picture> pictures;
    dec.Decode(packets.video[0], size, [&](Picture&& p) { pictures.push_back(std::move(p)); });
    dec.Drain(size, [&](Picture&& p) { pictures.push_back(std::move(p)); });
    return pictures.empty() ? Picture{} : std::move(pictures.front());
  };
  const Picture smooth = first(DrawSize{70, 30, true});
  const Picture coarse = first(DrawSize{70, 30, true, {}, true});
  ASSERT_EQ(coarse.width, 70);
  ASSERT_EQ(coarse.height, 30);
  ASSERT_EQ(smooth.height, 30);
  int off = 0, rows_apart = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 70; ++x) {
      const std::uint32_t a = smooth.At(x, y), b = coarse.At(x, y);
      for (int shift : {16, 8, 0}) off += std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) > 40;
    }
    // The bottom rows differ from the top ones: rows were not all read from the top.
    rows_apart += smooth.At(5, y) != smooth.At(5, 2);
  }
  EXPECT_GT(rows_apart, 3);
  EXPECT_LT(off, 70 * 30 * 3 / 20);  // edges may move by a row
}

struct AudioCase { const char* file; double seconds; double hz; };

TEST(AudioDecoderTest, EveryFormatGivesTheToneAtTheOutputRate) {
  for (AudioCase c : {AudioCase{"flv1_mp3.flv", 3, 440}, AudioCase{"h264_aac.flv", 3, 440},
                      AudioCase{"flv1_nellymoser.flv", 3, 440}, AudioCase{"flv1_adpcm.flv", 3, 440},
                      AudioCase{"speex.flv", 3, 440}, AudioCase{"pcm_s16le.flv", 3, 440},
                      AudioCase{"pcm_s16be.flv", 3, 440}, AudioCase{"tone.flv", 4, 1000}}) {
    SCOPED_TRACE(c.file);
    auto packets = ReadPackets(movra::test::Fixture(c.file));
    ASSERT_FALSE(packets.audio.empty());
    AudioDecoder dec;
    std::vector<PcmChunk> chunks;
    for (const auto& p : packets.audio) dec.Decode(p, [&](PcmChunk&& ch) { chunks.push_back(std::move(ch)); });
    EXPECT_EQ(dec.errors(), 0);
    Sound s = Measure(chunks);
    EXPECT_NEAR(s.seconds, c.seconds, 0.25);
    EXPECT_GT(s.rms, 1000);
    // A tone of f Hz changes sign 2f times a second; a byte-order mix-up gives noise.
    EXPECT_NEAR(s.crossings_per_second, 2 * c.hz, 0.15 * c.hz);
  }
}

// G.711 as its encoders write it, for the formats no FLV writer at hand makes.
std::uint8_t MuLaw(int s) {
  const int sign = s < 0 ? 0x80 : 0;
  s = std::min(std::abs(s), 32635) + 0x84;
  int exp = 7;
  for (int mask = 0x4000; !(s & mask) && exp > 0; mask >>= 1) --exp;
  return std::uint8_t(~(sign | exp << 4 | ((s >> (exp + 3)) & 0x0f)));
}
std::uint8_t ALaw(int s) {
  const int mask = s >= 0 ? 0xd5 : 0x55;
  s = (s >= 0 ? s : -s - 1) >> 3;
  int seg = 0;
  while (seg < 8 && s > (0x1f << seg)) ++seg;
  if (seg >= 8) return std::uint8_t(0x7f ^ mask);
  return std::uint8_t((seg << 4 | ((s >> (seg < 2 ? 1 : seg)) & 0x0f)) ^ mask);
}

// The formats an FLV file may name without a fixture of their own: 8-bit
// PCM and both G.711 laws, made here as 3 s of a 440 Hz tone.
TEST(AudioDecoderTest, TheRawFormatsGiveTheTone) {
  struct Raw { flv::AudioFormat format; int rate; std::uint8_t (*encode)(int); };
  for (Raw c : {Raw{flv::AudioFormat::kPcmLittle, 22050, [](int s) { return std::uint8_t(128 + s / 256); }},
                Raw{flv::AudioFormat::kPcmPlatform, 11025, [](int s) { return std::uint8_t(128 + s / 256); }},
                Raw{flv::AudioFormat::kG711ALaw, 8000, ALaw}, Raw{flv::AudioFormat::kG711MuLaw, 8000, MuLaw}}) {
    SCOPED_TRACE(int(c.format));
    AudioDecoder dec;
    std::vector<PcmChunk> chunks;
    for (int packet = 0; packet < 30; ++packet) {
      AudioPacket p;
      p.time = packet * 0.1;
      p.format = std::uint8_t(c.format);
      p.sample_rate = c.rate;
      for (int i = 0; i < c.rate / 10; ++i) {
        const double t = double(packet * (c.rate / 10) + i) / c.rate;
        p.payload.push_back(c.encode(int(std::lround(12000 * std::sin(2 * M_PI * 440 * t)))));
      }
      dec.Decode(p, [&](PcmChunk&& ch) { chunks.push_back(std::move(ch)); });
    }
    EXPECT_EQ(dec.errors(), 0);
    Sound s = Measure(chunks);
    EXPECT_NEAR(s.seconds, 3, 0.25);
    EXPECT_GT(s.rms, 1000);
    EXPECT_NEAR(s.crossings_per_second, 2 * 440, 0.15 * 440);
  }
}

TEST(DecoderFaultTest, CorruptPacketsAreSkippedAndLaterOnesStillDecode) {
  for (const char* file : {"flv1_mp3.flv", "h264_aac.flv", "flashsv.flv", "flashsv2.flv"}) {
    SCOPED_TRACE(file);
    auto packets = ReadPackets(movra::test::Fixture(file));
    std::srand(7);
    for (std::size_t i = 1; i < packets.video.size(); i += 3) {
      auto& bytes = packets.video[i].payload;
      for (int k = 0; k < 8 && !bytes.empty(); ++k) bytes[std::size_t(std::rand()) % bytes.size()] ^= 0xff;
      if (i % 2) bytes.resize(bytes.size() / 3);
    }
    packets.video.push_back(packets.video.front());  // a stray config or key frame at the end
    VideoDecoder dec;
    auto pictures = DecodeAll(packets.video, DrawSize{64, 48, false}, dec);
    EXPECT_GT(pictures.size(), 10u);
    for (const auto& p : pictures) EXPECT_EQ(p.width * p.height * 4, int(p.pixels.size()));
  }
  for (const char* file : {"flv1_mp3.flv", "h264_aac.flv", "flv1_nellymoser.flv", "flv1_adpcm.flv", "speex.flv"}) {
    SCOPED_TRACE(file);
    auto packets = ReadPackets(movra::test::Fixture(file));
    for (std::size_t i = 1; i < packets.audio.size(); i += 2) {
      auto& bytes = packets.audio[i].payload;
      for (std::size_t k = 0; k < bytes.size(); k += 3) bytes[k] ^= 0x5a;
      if (i % 4 == 1) bytes.resize(bytes.size() / 5);
    }
    AudioDecoder dec;
    std::size_t frames = 0;
    for (const auto& p : packets.audio) dec.Decode(p, [&](PcmChunk&& ch) { frames += ch.frames(); });
    EXPECT_GT(frames, std::size_t(kOutputRate / 2));
  }
}

// Key frames without data (one-byte tags) give no picture and leave the
// decoder as it was: the inter frames after them still decode.
TEST(DecoderFaultTest, EmptyKeyFramesLeaveTheDecoderAlone) {
  auto packets = ReadPackets(movra::test::Fixture("flv1_mp3.flv")).video;
  ASSERT_GT(packets.size(), 10u);
  ASSERT_TRUE(packets[0].key_frame());
  ASSERT_FALSE(packets[1].key_frame());
  VideoPacket empty = packets[0];
  empty.payload.clear();
  std::vector<VideoPacket> mixed = {packets[0], empty, empty, packets[1], empty, packets[2]};
  VideoDecoder dec;
  auto pictures = DecodeAll(mixed, DrawSize{}, dec);
  EXPECT_EQ(pictures.size(), 3u);
  EXPECT_EQ(dec.errors(), 0);
}

TEST(DecoderFaultTest, NoDataDecodedWithoutOrWithStaleConfiguration) {
  auto packets = ReadPackets(movra::test::Fixture("h264_aac.flv"));
  ASSERT_EQ(packets.video.front().avc_packet_type, 0);
  ASSERT_EQ(packets.audio.front().aac_packet_type, 0);
  {
    VideoDecoder dec;  // pictures before any sequence header are dropped
    std::vector<VideoPacket> without(packets.video.begin() + 1, packets.video.end());
    EXPECT_TRUE(DecodeAll(without, DrawSize{}, dec).empty());
    EXPECT_GT(dec.errors(), 0);
  }
  {
    AudioDecoder dec;
    int chunks = 0;
    for (std::size_t i = 1; i < packets.audio.size(); ++i)
      dec.Decode(packets.audio[i], [&](PcmChunk&&) { ++chunks; });
    EXPECT_EQ(chunks, 0);
  }
  {
    // A codec change mid-stream: the H.264 configuration is not reused for
    // Sorenson data, which opens its own decoder.
    auto other = ReadPackets(movra::test::Fixture("flv1_mp3.flv"));
    std::vector<VideoPacket> mixed(packets.video.begin(), packets.video.begin() + 30);
    mixed.insert(mixed.end(), other.video.begin(), other.video.begin() + 30);
    mixed.insert(mixed.end(), packets.video.begin() + 30, packets.video.begin() + 40);
    VideoDecoder dec;
    auto pictures = DecodeAll(mixed, DrawSize{}, dec);
    EXPECT_GE(pictures.size(), 40u);
  }
}

// No encoder for VP6 exists here, so its decoders only meet made-up data.
// Both VP6 codecs have a decoder (no FLV writer at hand makes them): made-up
// key frames open it, while a codec the player has none for opens nothing.
TEST(VideoDecoderTest, BothVp6CodecsOpenADecoder) {
  for (auto [codec, opens] : {std::pair{flv::VideoCodec::kVp6, true}, std::pair{flv::VideoCodec::kVp6Alpha, true},
                              std::pair{flv::VideoCodec::kJpeg, false}}) {
    SCOPED_TRACE(int(codec));
    VideoDecoder dec;
    VideoPacket p;
    p.codec_id = std::uint8_t(codec);
    p.frame_type = 1;
    p.payload.assign(64, 0x55);
    dec.Decode(p, DrawSize{32, 32, true}, [](Picture&&) {});
    EXPECT_EQ(dec.threads() > 0, opens);
  }
}

TEST(DecoderFaultTest, MadeUpVp6DataIsRefusedQuietly) {
  for (std::uint8_t codec : {std::uint8_t(4), std::uint8_t(5), std::uint8_t(1), std::uint8_t(15)}) {
    VideoDecoder dec;
    std::srand(codec);
    for (int i = 0; i < 50; ++i) {
      VideoPacket p;
      p.codec_id = codec;
      p.frame_type = i % 10 ? 2 : 1;
      p.vp6_adjustment = std::uint8_t(std::rand());
      p.payload.resize(std::size_t(std::rand() % 300));
      for (auto& b : p.payload) b = std::uint8_t(std::rand());
      dec.Decode(p, DrawSize{32, 32, true}, [](Picture&&) {});
    }
    EXPECT_GT(dec.errors(), 0);
  }
}

}  // namespace
}  // namespace movra::media
