// Tag reader throughput over a 100 MB FLV held in memory, beside libavformat's
// FLV demuxer reading the same bytes from memory as the peer.
//
// The file: ffmpeg makes a 4-second H.264 + AAC clip (320x240, key frame every
// second) into a temporary folder; its tags are repeated, each round's
// timestamps moved on by the clip's length, after one header and the clip's
// onMetaData, until the file holds 100 MB. Real tag sizes, real layout, and a
// file that plays from start to end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/flv/flv.h"

namespace {

namespace flv = movra::flv;
// This is a floor, not an exact size: 104,857,600 bytes, tested only between rounds in MakeFile,
// so the file overshoots by less than one round.
constexpr std::size_t kTargetSize = 100u << 20;

// Returns the whole clip as bytes, or throws. mkdtemp fills in the X's inside pattern and folder
// points into that same string, so pattern has to stay alive and unchanged while folder is in use.
std::vector<std::uint8_t> MakeClip() {
  std::string pattern = (std::filesystem::temp_directory_path() / "movra-flv-bench-XXXXXX").string();
  const char* folder = mkdtemp(pattern.data());
  if (folder == nullptr) throw std::runtime_error("mkdtemp");
  const std::string path = std::string(folder) + "/clip.flv";
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 4 -c:v libx264 -preset ultrafast -g 25 "
      "-pix_fmt yuv420p -c:a aac -b:a 64k -f flv '" + path + "'";
  const int status = std::system(cmd.c_str());
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  // Checked only after the folder is gone, so a failed ffmpeg run leaves no folder behind. A
  // missing output file yields no bytes and is caught as an empty vector.
  if (status != 0 || bytes.empty()) throw std::runtime_error("ffmpeg failed");
  return bytes;
}

// tag points at the first byte of a tag header. FLV stores the low 24 bits big-endian in bytes 4
// to 6 and the top 8 bits after them in byte 7, so 0x01020304 is written as 02 03 04 01.
void PutTimestamp(std::uint8_t* tag, std::uint32_t ts) {
  tag[4] = static_cast<std::uint8_t>(ts >> 16);
  tag[5] = static_cast<std::uint8_t>(ts >> 8);
  tag[6] = static_cast<std::uint8_t>(ts);
  tag[7] = static_cast<std::uint8_t>(ts >> 24);
}

// Walks the clip once, copying script tags straight to the output and noting the others for
// repetition. The noted tags are found again by their offset into clip, which therefore has to
// outlive both loops.
std::vector<std::uint8_t> MakeFile() {
  const std::vector<std::uint8_t> clip = MakeClip();
  std::vector<flv::Tag> media;
  std::vector<std::uint8_t> out(clip.begin(), clip.begin() + flv::kFirstTagOffset);
  flv::TagReader reader(clip);
  std::uint32_t last_ts = 0;
  while (auto tag = reader.Next()) {
    const std::size_t span = flv::kTagHeaderSize + tag->header.data_size + flv::kPreviousTagSizeSize;
    const auto* begin = clip.data() + tag->offset;
    if (tag->header.type == static_cast<std::uint8_t>(flv::TagType::kScript)) {
      out.insert(out.end(), begin, begin + span);
    } else {
      media.push_back(*tag);
      last_ts = std::max(last_ts, tag->header.timestamp);
    }
  }
  // 40 ms is one picture at 25 per second, so a round begins after the latest tag of the round
  // before. With last_ts at 3960 a round is 4000 ms, and a tag at 80 gets 8080 in round 2,
  // counting from 0.
  const std::uint32_t round_ms = last_ts + 40;
  for (std::uint32_t round = 0; out.size() < kTargetSize; ++round) {
    for (const flv::Tag& tag : media) {
      const std::size_t span = flv::kTagHeaderSize + tag.header.data_size + flv::kPreviousTagSizeSize;
      // Kept as an index because insert may reallocate out; the pointer for PutTimestamp is taken
      // afterwards.
      const std::size_t at = out.size();
      out.insert(out.end(), clip.data() + tag.offset, clip.data() + tag.offset + span);
      PutTimestamp(out.data() + at, tag.header.timestamp + round * round_ms);
    }
  }
  return out;
}

// Built on the first call and shared from then on. The benchmarks call it ahead of their timed
// loops, so making the file is not counted.
const std::vector<std::uint8_t>& File() {
  static const std::vector<std::uint8_t> file = MakeFile();
  return file;
}

void BM_TagWalk(benchmark::State& state) {
  const auto& file = File();
  std::size_t tags = 0;
  for (auto _ : state) {
    flv::TagReader reader(file);
    // Reset on each pass so that the counter reports the tags of one file, not a sum over
    // iterations.
    tags = 0;
    while (auto tag = reader.Next()) {
      ++tags;
      benchmark::DoNotOptimize(tag->header.timestamp);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["tags"] = static_cast<double>(tags);
}

// What a stream does per tag: the framing plus the audio or video header.
void BM_TagWalkAndHeaders(benchmark::State& state) {
  const auto& file = File();
  for (auto _ : state) {
    flv::TagReader reader(file);
    std::size_t keys = 0;
    while (auto tag = reader.Next()) {
      if (tag->header.type == 9) {
        const auto v = flv::ParseVideoTag(tag->data);
        keys += v && v->seekable();
      } else if (tag->header.type == 8) {
        const auto a = flv::ParseAudioTag(tag->data);
        benchmark::DoNotOptimize(a);
      }
    }
    benchmark::DoNotOptimize(keys);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_ScanKeyFrames(benchmark::State& state) {
  const auto& file = File();
  for (auto _ : state) benchmark::DoNotOptimize(flv::ScanKeyFrames(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

struct MemoryInput {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos = 0;
};

// Short reads are allowed: with 100 bytes left and 65536 asked for, this returns 100, and the next
// call returns AVERROR_EOF, the code libavformat expects at the end instead of 0.
int ReadMemory(void* opaque, std::uint8_t* buf, int size) {
  auto* in = static_cast<MemoryInput*>(opaque);
  const std::size_t n = std::min<std::size_t>(size, in->bytes->size() - in->pos);
  if (n == 0) return AVERROR_EOF;
  std::copy_n(in->bytes->data() + in->pos, n, buf);
  in->pos += n;
  return static_cast<int>(n);
}

// The peer: libavformat's FLV demuxer over the same bytes, packet by packet.
void BM_PeerLibavformat(benchmark::State& state) {
  const auto& file = File();
  const AVInputFormat* format = av_find_input_format("flv");
  for (auto _ : state) {
    MemoryInput input{&file};
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &input, ReadMemory, nullptr, nullptr);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io;
    if (avformat_open_input(&ctx, nullptr, format, nullptr) < 0) {
      state.SkipWithError("avformat_open_input failed");
      break;
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) av_packet_unref(packet);
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    // Closing the context leaves a caller-supplied pb alone, so it is freed here. The buffer is
    // taken from io because libavformat may have replaced the one allocated above.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

BENCHMARK(BM_TagWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagWalkAndHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanKeyFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerLibavformat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
