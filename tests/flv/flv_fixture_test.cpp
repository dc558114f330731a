// The reader against ffprobe on the ffmpeg-made fixtures: key frames, duration,
// framing, codecs; and the metadata key-frame index against the scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "platform/flv/amf0.h"
#include "tests/flv/flv_bytes.h"
#include "tests/support/test_support.h"

namespace movra::flv {
namespace {

using namespace movra::flv::test;
using movra::test::Fixture;
using movra::test::ReadFile;
using movra::test::Run;
using movra::test::ShellQuote;

struct Expect {
  const char* file;
  int video_codec;   // -1: no video tags
  int audio_format;  // -1: no audio tags
};

const Expect kFixtures[] = {
    {"flv1_mp3.flv", 2, 2},       {"flv1_mp3_index.flv", 2, 2}, {"h264_aac.flv", 7, 10},
    {"h264_aac_index.flv", 7, 10}, {"flashsv.flv", 3, -1},       {"flashsv2.flv", 6, -1},
    {"flv1_nellymoser.flv", 2, 6}, {"flv1_adpcm.flv", 2, 1},     {"speex.flv", -1, 11},
    {"pcm_s16le.flv", -1, 3},      {"pcm_s16be.flv", -1, 0},     {"audio_only.flv", -1, 2},
    {"video_only.flv", 2, -1},     {"video_only_index.flv", 2, -1}, {"colorbars.flv", 2, -1},
    {"tone.flv", 2, 2},
};

// Blank lines are dropped, so empty output gives an empty vector. Callers that take the first line
// rely on ffprobe having printed one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// An empty field between commas is kept, so later columns do not shift: "a,,b" gives three fields.
// A trailing comma adds none.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

std::string Probe(const std::string& args, const std::string& path) {
  int status = 0;
  // ShellQuote keeps the path a single word for the shell. On a nonzero status the failure is
  // recorded, yet the output is still returned, so callers may be handed empty text.
  const std::string out = Run("ffprobe -v error " + args + " " + ShellQuote(path), &status);
  EXPECT_EQ(status, 0) << args;
  return out;
}

// ffprobe's key frames: (dts seconds, packet position) for packets flagged K.
std::vector<KeyFrame> ProbeKeyFrames(const std::string& path) {
  std::vector<KeyFrame> out;
  const std::string csv = Probe("-select_streams v -show_packets -show_entries packet=dts_time,pos,flags -of csv", path);
  for (const std::string& line : Lines(csv)) {
    const auto f = Fields(line);  // packet,dts_time,pos,flags
    // The field count is tested before f[3] is read, so a short line is skipped. A file without
    // video gives no lines and thus an empty list.
    if (f.size() < 4 || f[3].find('K') == std::string::npos) continue;
    // Text that is not a number, such as N/A, becomes 0 here and would show up as a mismatch
    // against a scanned value other than 0.
    out.push_back({std::strtod(f[1].c_str(), nullptr), std::strtoull(f[2].c_str(), nullptr, 10)});
  }
  return out;
}

struct Probed {
  std::string bytes;
  amf0::Metadata metadata;
  // The start value -1 is the same mark the fixture table uses, so a file without tags of one kind
  // compares equal with no special case.
  int video_codec = -1, audio_format = -1;
  std::optional<AudioTag> first_audio;
  std::size_t tags = 0;
};

Probed ReadFixture(const char* name) {
  Probed p;
  p.bytes = ReadFile(Fixture(name));
  // The reader works on a view of p.bytes, so the string must not change or move while tags are
  // being read.
  TagReader r(AsBytes(p.bytes));
  while (auto t = r.Next()) {
    ++p.tags;
    if (t->header.type == 18) {
      const auto tag = amf0::DecodeScriptTag(t->data);
      EXPECT_TRUE(tag.ok()) << name;
      // A later onMetaData tag replaces what an earlier one gave.
      if (tag.ok() && tag.value().name == "onMetaData") p.metadata = amf0::ExtractMetadata(tag.value().value);
    } else if (t->header.type == 9) {
      const auto v = ParseVideoTag(t->data);
      EXPECT_TRUE(v) << name;
      if (v) p.video_codec = v->codec_id;
    } else if (t->header.type == 8) {
      const auto a = ParseAudioTag(t->data);
      EXPECT_TRUE(a) << name;
      // The first audio tag is kept whole for the rate and channel checks, whereas the codec
      // numbers are overwritten by each later tag.
      if (a && !p.first_audio) p.first_audio = a;
      if (a) p.audio_format = a->format;
    }
  }
  // Every trailer right, every byte accounted for.
  EXPECT_EQ(r.stop(), TagReader::Stop::kEnd) << name;
  // Reaching the end is not enough, since the reader can also get there by skipping damage. No
  // resyncs and a final position equal to the size rule that out.
  EXPECT_EQ(r.resyncs(), 0u) << name;
  EXPECT_EQ(r.position(), p.bytes.size()) << name;
  return p;
}

TEST(FlvFixtures, AgreeWithFfprobe) {
  for (const Expect& e : kFixtures) {
    SCOPED_TRACE(e.file);
    const std::string path = Fixture(e.file);
    const Probed p = ReadFixture(e.file);
    EXPECT_GT(p.tags, 10u);
    EXPECT_EQ(p.video_codec, e.video_codec);
    EXPECT_EQ(p.audio_format, e.audio_format);

    const auto scanned = ScanKeyFrames(AsBytes(p.bytes));
    const auto probed = ProbeKeyFrames(path);
    // Equal sizes are required before indexing both lists. For audio-only files both are empty and
    // the loop does nothing.
    ASSERT_EQ(scanned.size(), probed.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
      // Positions must match exactly; times get a small tolerance because ffprobe's come from
      // decimal text.
      EXPECT_EQ(scanned[i].position, probed[i].position) << i;
      EXPECT_NEAR(scanned[i].time, probed[i].time, 1e-6) << i;
    }
    if (e.video_codec >= 0) {
      // Several key frames are required so that the comparison above cannot pass on a nearly empty
      // list.
      EXPECT_GE(scanned.size(), 3u);
    }

    // With p=0 the csv writer leaves out the section name, so the number comes first on the line.
    // ProbeKeyFrames keeps that name, which is why its columns start at index 1.
    const double duration = std::strtod(Probe("-show_entries format=duration -of csv=p=0", path).c_str(), nullptr);
    // ASSERT guards the dereference below: without a duration the test stops here.
    ASSERT_TRUE(p.metadata.duration);
    EXPECT_NEAR(*p.metadata.duration, duration, 0.001);

    if (e.video_codec >= 0) {
      const auto wh = Fields(Lines(Probe("-select_streams v -show_entries stream=width,height -of csv=p=0", path))[0]);
      EXPECT_EQ(p.metadata.width, std::strtod(wh[0].c_str(), nullptr));
      EXPECT_EQ(p.metadata.height, std::strtod(wh[1].c_str(), nullptr));
    }
    if (e.audio_format >= 0) {
      ASSERT_TRUE(p.first_audio);
      const auto sr = Fields(Lines(Probe("-select_streams a -show_entries stream=sample_rate,channels -of csv=p=0", path))[0]);
      EXPECT_EQ(p.first_audio->sample_rate(), std::atoi(sr[0].c_str()));
      // The AAC flags always say stereo; the real layout is in its config.
      if (e.audio_format != 10) {
        EXPECT_EQ(p.first_audio->stereo, std::atoi(sr[1].c_str()) == 2);
      }
    }
  }
}

TEST(FlvFixtures, MetadataIndexMatchesTheScan) {
  for (const char* name : {"flv1_mp3_index.flv", "h264_aac_index.flv", "video_only_index.flv"}) {
    SCOPED_TRACE(name);
    const Probed p = ReadFixture(name);
    ASSERT_TRUE(p.metadata.keyframes);
    const auto scanned = ScanKeyFrames(AsBytes(p.bytes));
    ASSERT_EQ(p.metadata.keyframes->size(), scanned.size());
    // The index times leave out the start delay that the tag timestamps carry.
    const double delay = scanned[0].time - (*p.metadata.keyframes)[0].time;
    // The shift is taken from the first entry and must stay small, so that it cannot hide a wrong
    // index. The loop then requires the same shift to fit all the entries.
    EXPECT_LT(std::fabs(delay), 0.1);
    for (std::size_t i = 0; i < scanned.size(); ++i) {
      EXPECT_EQ((*p.metadata.keyframes)[i].position, scanned[i].position) << i;
      EXPECT_NEAR((*p.metadata.keyframes)[i].time + delay, scanned[i].time, 0.001) << i;
    }
    const KeyFrameTable whole = ChooseKeyFrames(p.metadata.keyframes, scanned, p.bytes.size());
    EXPECT_TRUE(whole.from_metadata);
    ASSERT_EQ(whole.entries.size(), scanned.size());
    // No delay is added here, unlike above: the chosen table must already be on the time scale of
    // the tags.
    for (std::size_t i = 0; i < scanned.size(); ++i) EXPECT_NEAR(whole.entries[i].time, scanned[i].time, 0.001);
    // Half downloaded: the index still agrees with what has been scanned.
    std::uint64_t to = 0;
    // The scan reports through "to" how far it got, and that takes the place of the file size in
    // the choice below. The index lists more key frames than this half contains, and those later
    // entries must not count as disagreement.
    const auto half = ScanKeyFrames(AsBytes(p.bytes).first(p.bytes.size() / 2), false, &to);
    EXPECT_LT(half.size(), scanned.size());
    EXPECT_TRUE(ChooseKeyFrames(p.metadata.keyframes, half, to).from_metadata);
  }
  // Fixtures made without an index must give no table at all, not an empty one.
  for (const char* name : {"flv1_mp3.flv", "h264_aac.flv", "audio_only.flv"}) {
    EXPECT_FALSE(ReadFixture(name).metadata.keyframes) << name;
  }
}

// Cuts of real files: every byte of the first 16 KiB, then every 4 KiB.
TEST(FlvFixtures, TruncatedAndGrowingFilesReadTheirPrefix) {
  for (const char* name : {"h264_aac_index.flv", "flv1_nellymoser.flv"}) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(Fixture(name));
    const Bytes all = AsBytes(bytes);
    const Walk full = WalkWhole(all);
    std::vector<std::uint64_t> data_end;
    TagReader r(all);
    while (auto t = r.Next()) data_end.push_back(t->offset + kTagHeaderSize + t->header.data_size);
    // The step is 1 below 16384 and 4096 from there on, so cuts inside the early tags are tried at
    // each byte without making the test slow on the rest.
    for (std::size_t n = 0; n <= bytes.size(); n += n < 16384 ? 1 : 4096) {
      const Walk w = WalkWhole(all.first(n));
      std::size_t want = 0;
      while (want < data_end.size() && data_end[want] <= n) ++want;
      // A tag counts once its data is complete, even if its four-byte trailer is cut. A tag at
      // offset 13 with 100 data bytes ends its data at 13 + 11 + 100 = 124: it is expected at n =
      // 124 and not at 123, although the trailer runs to 128.
      ASSERT_EQ(w.offsets.size(), want) << n;
      EXPECT_TRUE(std::equal(w.offsets.begin(), w.offsets.end(), full.offsets.begin())) << n;
    }
    // Pieces of 1000 bytes end in the middle of tags, so the reader has to wait for more data and
    // resume without losing or repeating a tag.
    for (std::size_t chunk : {1000, 4096, 65536}) EXPECT_EQ(WalkInChunks(all, chunk).offsets, full.offsets);
  }
}

}  // namespace
}  // namespace movra::flv
