// Tag framing, resync, truncation and progressive reading over hand-built files.
#include <gtest/gtest.h>

#include "tests/flv/flv_bytes.h"

namespace movra::flv {
namespace {

using namespace movra::flv::test;
using Stop = TagReader::Stop;

// The literals are split after the hex escape because a and b are hex digits and would be read
// into it. kA holds 5 data bytes, so it takes 11 + 5 + 4 = 20 bytes with its header and trailer;
// kB takes 18 and kC 19.
const Buf kA = TagBytes(9, 0, "\x12" "aaaa");
const Buf kB = TagBytes(8, 10, "\x2E" "bb");
const Buf kC = TagBytes(9, 40, "\x22" "ccc");

// A reader that is told it has the whole file must settle at once that a short header is not FLV.
// A reader of a growing file must ask for more, since the missing bytes may still come.
TEST(FlvHeader, ShortOrForeignFilesAreNotFlv) {
  const Buf good = HeaderBytes() + kA;
  for (std::size_t n = 0; n < kFileHeaderSize; ++n) {
    TagReader whole(AsBytes(good.substr(0, n)), true);
    EXPECT_FALSE(whole.Next());
    EXPECT_EQ(whole.stop(), Stop::kNotFlv) << n;
    TagReader growing(AsBytes(good.substr(0, n)), false);
    EXPECT_FALSE(growing.Next());
    EXPECT_EQ(growing.stop(), Stop::kNeedMore) << n;
  }
  for (const char* sig : {"FLW", "flv", "\0\0\0"}) {
    Buf bad = good;
    // The explicit count of 3 is needed for the signature made of zero bytes, which as a C string
    // would be empty and would shorten the file instead of overwriting the signature.
    bad.replace(0, 3, sig, 3);
    TagReader r(AsBytes(bad));
    EXPECT_FALSE(r.Next());
    EXPECT_EQ(r.stop(), Stop::kNotFlv);
  }
}

// Header fields other than the signature never change where the tags are.
TEST(FlvHeader, OddFieldsStillReadTheTags) {
  struct Case {
    const char* name;
    Buf header;
    // Bytes between the header and the first tag that the walk passes over. It stays 0 when the
    // stated offset is unusable and the tags follow the usual 13 bytes.
    std::uint64_t skipped;
  };
  Buf version2 = HeaderBytes();
  // Byte 3 comes right after the three signature letters and holds the version.
  version2[3] = 2;
  const Case cases[] = {
      {"offset 0", HeaderBytes(5, 0), 0},
      {"offset 5", HeaderBytes(5, 5), 0},
      {"offset huge", HeaderBytes(5, 0xFFFFFFFF), 0},
      {"offset past end", HeaderBytes(5, 100000), 0},
      {"no a/v flags, tags anyway", HeaderBytes(0), 0},
      {"reserved flag bits", HeaderBytes(0xFF), 0},
      {"version 2", version2, 0},
      {"previous size 0 not 0", HeaderBytes(5, 9, 1234), 0},
      // An honest longer header: 7 extra bytes before PreviousTagSize0.
      {"offset 16, real", HeaderBytes(5, 16).substr(0, 9) + Buf(7, '\x7F') + U32(0), 7},
  };
  for (const Case& c : cases) {
    // Each header is followed by the same three tags, so a wrong guess at the start shows as a
    // wrong count. In the offset 16 row, 9 header bytes plus 7 filler bytes reach the stated 16,
    // then four bytes of previous size follow, which gives 7 skipped.
    const Buf file = c.header + kA + kB + kC;
    const Walk w = WalkWhole(AsBytes(file));
    EXPECT_EQ(w.offsets.size(), 3u) << c.name;
    EXPECT_EQ(w.stop, Stop::kEnd) << c.name;
    EXPECT_EQ(w.skipped, c.skipped) << c.name;
  }
  // The flags announce audio only while the one tag is video. The tag must come back all the same,
  // and the header must report its fields as written, the useless offset included.
  const Buf audio_flag_only = HeaderBytes(0x04, 0xFFFFFFFF) + kA;
  TagReader r(AsBytes(audio_flag_only));
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(r.header()->data_offset, 0xFFFFFFFFu);
  EXPECT_TRUE(r.header()->has_audio);
  EXPECT_FALSE(r.header()->has_video);
}

// One row of the framing table. A row lists only the tags that must be returned, so a tag dropped
// for a bad trailer is missing from types.
struct FramingCase {
  const char* name;
  Buf body;                       // after the 13-byte header
  std::vector<std::uint8_t> types;  // types of the tags expected, in order
  Stop stop;
  // Whether at least one resync took place; the number of resyncs is not fixed by the table.
  bool resynced;
};

// The number after the data in TagBytes is added to the correct trailer. For the tag with 3 data
// bytes the trailer should be 11 + 3 = 14, so -14 writes 0. A wrong trailer costs the tag in front
// of it, and reading goes on at the next tag that holds together. A last trailer that is merely
// cut off does not cost its tag, unlike one that is complete but wrong.
std::vector<FramingCase> FramingCases() {
  // 3001 data bytes, far more than the largest chunk of 64 used below, so this tag has to be put
  // together from many pieces.
  const Buf big = Buf(1, '\x12') + Buf(3000, 'v');
  return {
      {"valid", kA + kB + kC, {9, 8, 9}, Stop::kEnd, false},
      {"trailer +1 loses that tag", kA + TagBytes(8, 10, "\x2E" "bb", +1) + kC + kA, {9, 9, 9}, Stop::kEnd, true},
      {"trailer -1", kA + TagBytes(8, 10, "\x2E" "bb", -1) + kC + kA, {9, 9, 9}, Stop::kEnd, true},
      {"trailer 0", kA + TagBytes(8, 10, "\x2E" "bb", -14) + kC + kA, {9, 9, 9}, Stop::kEnd, true},
      {"trailer huge", kA + TagBytes(8, 10, "\x2E" "bb", 0xFFFFFF00LL) + kC + kA, {9, 9, 9}, Stop::kEnd, true},
      {"garbage between tags", kA + Buf(37, '\xAB') + kB + kC, {9, 8, 9}, Stop::kEnd, true},
      {"zeros between tags", kA + Buf(4096, '\0') + kB + kC, {9, 8, 9}, Stop::kEnd, true},
      {"unknown types are returned", TagBytes(0, 0, "x") + TagBytes(7, 0, "") + TagBytes(31, 0, "yy") + kA, {0, 7, 31, 9},
       Stop::kEnd, false},
      {"reserved type bits resync", TagBytes(0xC9, 0, "zz") + kA + kB, {9, 8}, Stop::kEnd, true},
      {"filter bit kept", TagBytes(0x28, 0, "\x2E" "enc") + kA, {8, 9}, Stop::kEnd, false},
      {"data size 0", TagBytes(8, 0, "") + TagBytes(9, 0, "") + kA, {8, 9, 9}, Stop::kEnd, false},
      {"flags byte only", TagBytes(8, 0, "\x2E") + TagBytes(9, 0, "\x12"), {8, 9}, Stop::kEnd, false},
      {"stream id not 0", TagBytes(9, 0, "\x12" "s", 0, 77) + kB, {9, 8}, Stop::kEnd, false},
      {"size 0xFFFFFF last", kA + kB + U8(9) + U24(0xFFFFFF) + Buf(20, 'q'), {9, 8}, Stop::kEnd, true},
      {"size 0xFFFFFF mid", kA + U8(9) + U24(0xFFFFFF) + U24(0) + U8(0) + U24(0) + kB + kC, {9, 8, 9}, Stop::kEnd,
       true},
      {"big tag", kA + TagBytes(9, 1, big) + kC, {9, 9, 9}, Stop::kEnd, false},
      {"bad last trailer", kA + kB + TagBytes(9, 40, "\x22" "ccc", 5), {9, 8}, Stop::kEnd, true},
      {"trailer cut off", kA + kB + kC.substr(0, kC.size() - 2), {9, 8, 9}, Stop::kEnd, false},
      {"short junk tail", kA + kB + "xyz", {9, 8}, Stop::kEnd, true},
      {"empty body", "", {}, Stop::kEnd, false},
  };
}

TEST(FlvTags, FramingTable) {
  for (const FramingCase& c : FramingCases()) {
    // The body comes straight after a good header, so what a row shows is due to its tags alone.
    const Buf file = HeaderBytes() + c.body;
    TagReader r(AsBytes(file));
    const Walk w = WalkAll(r);
    EXPECT_EQ(w.types, c.types) << c.name;
    EXPECT_EQ(w.stop, c.stop) << c.name;
    EXPECT_EQ(r.resyncs() > 0, c.resynced) << c.name;
    // The same tags when the file arrives in pieces.
    for (std::size_t chunk : {1, 5, 64}) {
      // Chunks of 1 split every field, chunks of 5 are shorter than an 11-byte tag header, and 64
      // can hold several small tags. Offsets are compared rather than types, so that finding an
      // equal tag at another place also fails.
      const Walk p = WalkInChunks(AsBytes(file), chunk);
      EXPECT_EQ(p.offsets, w.offsets) << c.name << " chunk " << chunk;
      EXPECT_EQ(p.stop, w.stop) << c.name << " chunk " << chunk;
    }
  }
}

TEST(FlvTags, FieldsAndSpans) {
  // Type byte 0x29 is the filter bit 0x20 plus type 9. The stream id has three different bytes, so
  // a swapped byte order would show.
  const Buf file = HeaderBytes() + kA + TagBytes(0x29, 0x12345678, "\x17" "x", 0, 0x0A0B0C);
  TagReader r(AsBytes(file));
  auto a = r.Next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->offset, kFirstTagOffset);
  // The size covers the flags byte and the four letters, but neither the tag header nor the
  // trailer.
  EXPECT_EQ(a->header.data_size, 5u);
  EXPECT_EQ(Buf(reinterpret_cast<const char*>(a->data.data()), a->data.size()), "\x12" "aaaa");
  auto b = r.Next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->header.type, 9);
  EXPECT_TRUE(b->header.filtered);
  EXPECT_EQ(b->header.timestamp, 0x12345678u);  // 24 bits plus the extended byte on top
  EXPECT_EQ(b->header.stream_id, 0x0A0B0Cu);
  // The first tag starts at 13 and takes 20 bytes, so the second must start at 33.
  EXPECT_EQ(b->offset, kFirstTagOffset + kA.size());
  EXPECT_FALSE(r.Next());
  // The position ends behind the last trailer, not behind the last data byte.
  EXPECT_EQ(r.position(), file.size());
}

// Each tag has one data byte and takes 11 + 1 + 4 = 16 bytes, which makes the offsets easy to work
// out: tag i starts at 13 + 16 * i.
TEST(FlvTags, ManyTinyTagsAndSeek) {
  Buf file = HeaderBytes();
  for (int i = 0; i < 100000; ++i) file += TagBytes(8, i, "\x2E");
  Walk w = WalkWhole(AsBytes(file));
  EXPECT_EQ(w.offsets.size(), 100000u);
  // A seek to a wrong offset finds the next tag.
  TagReader r(AsBytes(file));
  // Tag 500 starts at 8013, so this lands at 8016, inside its header. The reader must not return
  // tag 500 from there but go on to tag 501 at 8029.
  r.Seek(w.offsets[500] + 3);
  auto t = r.Next();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->offset, w.offsets[501]);
  // A seek backwards to an exact tag start must return that very tag, whatever was read or
  // resynced before.
  r.Seek(w.offsets[7]);
  EXPECT_EQ(r.Next()->offset, w.offsets[7]);
}

// Garbage longer than the resync window ends the reading instead of scanning on.
TEST(FlvTags, ResyncIsBoundedInBytes) {
  // Every filler byte is a valid video type, so the type byte alone cannot rule out a position.
  // The filler is 100 bytes longer than the window, which puts the good tags behind it out of
  // reach.
  const Buf file = HeaderBytes() + kA + Buf(kResyncWindow + 100, '\x09') + kB + kC;
  TagReader r(AsBytes(file));
  const Walk w = WalkAll(r);
  EXPECT_EQ(w.types, std::vector<std::uint8_t>{9});
  // Giving up is reported apart from a normal end, so a caller can tell that data was left unread.
  EXPECT_EQ(w.stop, Stop::kLost);
}

// Every cut of a small file: the tags whose data is complete, nothing else.
TEST(FlvTags, TruncationAtEveryCutPoint) {
  const Buf file = SmallFile();
  const Walk full = WalkWhole(AsBytes(file));
  ASSERT_EQ(full.offsets.size(), 7u);
  // The ends of each tag's data and of its trailer, taken from the uncut file. They are the
  // yardstick for every cut below.
  std::vector<std::uint64_t> data_end, trailer_end;
  {
    // A second pass is needed because the ends depend on each tag's data size, which is read here
    // from the tag itself.
    TagReader r(AsBytes(file));
    while (auto t = r.Next()) {
      data_end.push_back(t->offset + kTagHeaderSize + t->header.data_size);
      trailer_end.push_back(data_end.back() + 4);
    }
  }
  // The loop includes the full size, so the uncut file is checked by the same rules as the cuts.
  for (std::size_t n = 0; n <= file.size(); ++n) {
    const Bytes cut = AsBytes(file).first(n);
    std::size_t want = 0, want_growing = 0;
    for (std::size_t i = 0; i < data_end.size(); ++i) {
      // Each true comparison adds one. A whole file yields a tag once its data is there; a growing
      // one waits for the trailer too. A first tag at 13 with 5 data bytes has its data end at 29
      // and its trailer at 33, so a cut at 30 counts it for the whole reader only.
      want += data_end[i] <= n;
      want_growing += trailer_end[i] <= n;
    }
    const Walk w = WalkWhole(cut);
    EXPECT_EQ(w.offsets.size(), want) << n;
    // A cut inside a tag is still an ordinary end; only a cut inside the file header makes the
    // file not FLV.
    EXPECT_EQ(w.stop, n < kFileHeaderSize ? Stop::kNotFlv : Stop::kEnd) << n;
    TagReader growing(cut, false);
    const Walk g = WalkAll(growing);
    EXPECT_EQ(g.offsets.size(), want_growing) << n;
    // Even at the full size a growing reader asks for more, because it has no way to know that
    // nothing follows.
    EXPECT_EQ(g.stop, Stop::kNeedMore) << n;
    // The result is not compared; the scan only has to come through every cut.
    ScanKeyFrames(cut);
  }
}

// The first byte holds the frame type in its upper half and the codec in its lower half: 0x17
// gives frame type 1 and codec 7.
TEST(FlvVideoTag, Table) {
  struct Case {
    const char* name;
    Buf data;
    bool ok;
    int frame_type, codec, avc_type, cts, adjust;
    std::size_t payload;
    // The two differ on purpose. A key frame without picture data, such as a lone flags byte or an
    // AVC sequence header, is a key frame but no place to seek to.
    bool key, seekable;
  };
  // Data with zero bytes is built with an explicit length, or the literal would end at the first
  // zero. The composition time is a signed 24-bit number: FF FF FE reads as -2 and 80 00 00 as
  // -0x800000. The payload starts after the codec's own bytes, four more for AVC and one more for
  // VP6, and data too short for them is refused.
  const Case cases[] = {
      {"empty", "", false, 0, 0, 0, 0, 0, 0, false, false},
      {"h263 key", "\x12" "abc", true, 1, 2, 0, 0, 0, 3, true, true},
      {"h263 flags only", "\x12", true, 1, 2, 0, 0, 0, 0, true, false},
      {"inter", "\x22" "abc", true, 2, 2, 0, 0, 0, 3, false, false},
      {"disposable", "\x32" "abc", true, 3, 2, 0, 0, 0, 3, false, false},
      {"generated key", "\x42" "abc", true, 4, 2, 0, 0, 0, 3, true, true},
      {"info frame", Buf("\x52\x00", 2), true, 5, 2, 0, 0, 0, 1, false, false},
      {"screen video", "\x13" "z", true, 1, 3, 0, 0, 0, 1, true, true},
      {"vp6", "\x14\x37" "f", true, 1, 4, 0, 0, 0x37, 1, true, true},
      {"vp6 no adjustment", "\x14", false, 0, 0, 0, 0, 0, 0, false, false},
      {"vp6 alpha", "\x25\x21" "ff", true, 2, 5, 0, 0, 0x21, 2, false, false},
      {"avc nalu, cts -2", "\x17\x01\xFF\xFF\xFE" "n", true, 1, 7, 1, -2, 0, 1, true, true},
      {"avc cts max", "\x27\x01\x7F\xFF\xFF" "n", true, 2, 7, 1, 0x7FFFFF, 0, 1, false, false},
      {"avc cts min", Buf("\x27\x01\x80\x00\x00", 5), true, 2, 7, 1, -0x800000, 0, 0, false, false},
      {"avc sequence header", Buf("\x17\x00\x00\x00\x00" "cfg", 8), true, 1, 7, 0, 0, 0, 3, true, false},
      {"avc end of sequence", Buf("\x17\x02\x00\x00\x00", 5), true, 1, 7, 2, 0, 0, 0, true, false},
      {"avc short", Buf("\x17\x01\x00\x00", 4), false, 0, 0, 0, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    const auto v = ParseVideoTag(AsBytes(c.data));
    ASSERT_EQ(v.has_value(), c.ok) << c.name;
    // Refused rows have no fields to compare, so the zeros in them are mere fillers.
    if (!v) continue;
    EXPECT_EQ(v->frame_type, c.frame_type) << c.name;
    EXPECT_EQ(v->codec_id, c.codec) << c.name;
    EXPECT_EQ(v->avc_packet_type, c.avc_type) << c.name;
    EXPECT_EQ(v->composition_time, c.cts) << c.name;
    EXPECT_EQ(v->vp6_adjustment, c.adjust) << c.name;
    EXPECT_EQ(v->payload.size(), c.payload) << c.name;
    EXPECT_EQ(v->key_frame(), c.key) << c.name;
    EXPECT_EQ(v->seekable(), c.seekable) << c.name;
  }
}

// The flags byte packs four bits of format, two of rate, one of sample size and one of channels:
// 0x2F is 0010 11 1 1, so format 2, rate 3, 16 bits, stereo.
TEST(FlvAudioTag, Table) {
  struct Case {
    const char* name;
    Buf data;
    bool ok;
    // rate is the raw two-bit field and sample_rate the true one. For some formats the format
    // decides: 0xB6 has rate bits 01, which would mean 11025, yet format 11 must give 16000.
    int format, rate, sample_rate;
    bool sixteen, stereo;
    int aac_type;
    std::size_t payload;
  };
  // AAC has a packet type byte after the flags, so its flags byte alone is refused, while for MP3
  // a lone flags byte is accepted with an empty payload.
  const Case cases[] = {
      {"empty", "", false, 0, 0, 0, false, false, 0, 0},
      {"mp3 44k stereo", "\x2F" "ab", true, 2, 3, 44100, true, true, 0, 2},
      {"mp3 22k mono", "\x2A" "ab", true, 2, 2, 22050, true, false, 0, 2},
      {"pcm 5.5k 8 bit", Buf("\x00" "ab", 3), true, 0, 0, 5512, false, false, 0, 2},
      {"pcm le 11k", "\x36" "ab", true, 3, 1, 11025, true, false, 0, 2},
      {"adpcm", "\x1A" "ab", true, 1, 2, 22050, true, false, 0, 2},
      {"nellymoser 16k", "\x42" "n", true, 4, 0, 16000, true, false, 0, 1},
      {"nellymoser 8k", "\x52" "n", true, 5, 0, 8000, true, false, 0, 1},
      {"nellymoser", "\x6A" "n", true, 6, 2, 22050, true, false, 0, 1},
      {"g711 a-law", "\x72" "n", true, 7, 0, 8000, true, false, 0, 1},
      {"g711 mu-law", "\x82" "n", true, 8, 0, 8000, true, false, 0, 1},
      {"speex: rate bits say 11k", "\xB6" "s", true, 11, 1, 16000, true, false, 0, 1},
      {"mp3 8k", "\xE2" "m", true, 14, 0, 8000, true, false, 0, 1},
      {"aac config", Buf("\xAF\x00\x12\x10", 4), true, 10, 3, 44100, true, true, 0, 2},
      {"aac raw", "\xAF\x01" "r", true, 10, 3, 44100, true, true, 1, 1},
      {"aac flags only", "\xAF", false, 0, 0, 0, false, false, 0, 0},
      {"flags only", "\x2F", true, 2, 3, 44100, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    const auto a = ParseAudioTag(AsBytes(c.data));
    ASSERT_EQ(a.has_value(), c.ok) << c.name;
    if (!a) continue;
    EXPECT_EQ(a->format, c.format) << c.name;
    EXPECT_EQ(a->rate_index, c.rate) << c.name;
    EXPECT_EQ(a->sample_rate(), c.sample_rate) << c.name;
    EXPECT_EQ(a->sixteen_bit, c.sixteen) << c.name;
    EXPECT_EQ(a->stereo, c.stereo) << c.name;
    EXPECT_EQ(a->aac_packet_type, c.aac_type) << c.name;
    EXPECT_EQ(a->payload.size(), c.payload) << c.name;
  }
}

TEST(FlvKeyFrames, ScanSkipsWhatCannotStartAPicture) {
  // Two of the eight tags qualify, the second and the last. The others are a sequence header, an
  // inter frame, a filtered key frame, a bare flags byte, an info frame and an audio tag whose
  // first byte would pass for a key frame if its type were ignored.
  const Buf file = HeaderBytes() + TagBytes(9, 0, Buf("\x17\x00\x00\x00\x00" "cfg", 8)) +
                   TagBytes(9, 0, Buf("\x17\x01\x00\x00\x00" "idr", 8)) + TagBytes(9, 40, Buf("\x27\x01\x00\x00\x00" "p", 6)) +
                   TagBytes(0x29, 80, "\x12" "enc") + TagBytes(9, 120, "\x12") + TagBytes(9, 160, "\x52\x01") +
                   TagBytes(8, 170, "\x12" "a") + TagBytes(9, 1500, "\x12" "key");
  const Walk w = WalkWhole(AsBytes(file));
  std::uint64_t to = 0;
  const auto table = ScanKeyFrames(AsBytes(file), true, &to);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0], (KeyFrame{0.0, w.offsets[1]}));
  // Tag times are in milliseconds and table times in seconds, so 1500 becomes 1.5.
  EXPECT_EQ(table[1], (KeyFrame{1.5, w.offsets.back()}));
  // The scan also reports how far it got, which here is the whole file.
  EXPECT_EQ(to, file.size());
  const Buf audio_only = HeaderBytes(4) + TagBytes(8, 0, "\x2E" "a") + TagBytes(8, 26, "\x2E" "b");
  EXPECT_TRUE(ScanKeyFrames(AsBytes(audio_only)).empty());
}

TEST(FlvKeyFrames, ChooseTable) {
  // What the scan found in the first 1000 bytes. Each metadata row below is held against these
  // three entries.
  const std::vector<KeyFrame> scanned = {{0.0, 13}, {1.0, 500}, {2.0, 900}};
  using Meta = std::optional<std::vector<KeyFrame>>;
  struct Case {
    const char* name;
    Meta meta;
    bool metadata_wins;
  };
  // Within the scanned part the metadata must name the same positions, with none missing or extra,
  // and the times must agree to about 1 ms once a constant shift is taken out. Entries past
  // position 1000 cannot be checked against the scan, but their times must not go back and their
  // positions must rise.
  const Case cases[] = {
      {"no metadata", std::nullopt, false},
      {"empty metadata", std::vector<KeyFrame>{}, false},
      {"equal", scanned, true},
      {"times within 1 ms", std::vector<KeyFrame>{{0.0, 13}, {1.001, 500}, {1.999, 900}}, true},
      {"times shifted by a constant", std::vector<KeyFrame>{{-0.023, 13}, {0.977, 500}, {1.977, 900}}, true},
      {"time off by 2 ms", std::vector<KeyFrame>{{0.0, 13}, {1.002, 500}, {2.0, 900}}, false},
      {"all times 0", std::vector<KeyFrame>{{0.0, 13}, {0.0, 500}, {0.0, 900}}, false},
      {"position off", std::vector<KeyFrame>{{0.0, 13}, {1.0, 501}, {2.0, 900}}, false},
      {"one scanned key frame missing", std::vector<KeyFrame>{{0.0, 13}, {2.0, 900}}, false},
      {"an extra entry inside the scan", std::vector<KeyFrame>{{0.0, 13}, {0.5, 300}, {1.0, 500}, {2.0, 900}},
       false},
      {"beyond the scanned part", std::vector<KeyFrame>{{0.0, 13}, {1.0, 500}, {2.0, 900}, {3.0, 5000}}, true},
      {"times going back", std::vector<KeyFrame>{{0.0, 13}, {1.0, 500}, {2.0, 900}, {1.0, 5000}}, false},
      {"positions not rising", std::vector<KeyFrame>{{0.0, 13}, {1.0, 500}, {2.0, 900}, {3.0, 900}}, false},
  };
  for (const Case& c : cases) {
    const KeyFrameTable chosen = ChooseKeyFrames(c.meta, scanned, 1000);
    EXPECT_EQ(chosen.from_metadata, c.metadata_wins) << c.name;
    // When the metadata loses, the scan is returned unchanged. When it wins, the times may be
    // shifted, so those entries are checked separately below.
    if (!c.metadata_wins) {
      EXPECT_EQ(chosen.entries, scanned) << c.name;
    }
  }
  // A shifted index comes back on the tag clock, entries past the scan included.
  const Meta shifted = std::vector<KeyFrame>{{0.0, 13}, {1.0, 500}, {2.0, 900}, {3.0, 5000}};
  // The scanned times lie 0.05 s after the metadata's, so the unscanned entry at 3.0 must come
  // back as 3.05 with its position untouched.
  const std::vector<KeyFrame> late = {{0.05, 13}, {1.05, 500}, {2.05, 900}};
  const KeyFrameTable chosen = ChooseKeyFrames(shifted, late, 1000);
  ASSERT_TRUE(chosen.from_metadata);
  ASSERT_EQ(chosen.entries.size(), 4u);
  EXPECT_NEAR(chosen.entries[3].time, 3.05, 1e-9);
  EXPECT_EQ(chosen.entries[3].position, 5000u);
  // Early in a download the scan has seen only the first key frame.
  const std::vector<KeyFrame> first = {scanned[0]};
  // Scanned up to 400, the missing entry at 500 proves nothing. Scanned up to 600, the scan should
  // have met it, so the metadata is refuted. With nothing scanned past 13 there is nothing to
  // contradict it.
  EXPECT_TRUE(ChooseKeyFrames(Meta(scanned), first, 400).from_metadata);
  EXPECT_FALSE(ChooseKeyFrames(Meta(scanned), first, 600).from_metadata);
  EXPECT_TRUE(ChooseKeyFrames(Meta(scanned), {}, 13).from_metadata);
}

}  // namespace
}  // namespace movra::flv
