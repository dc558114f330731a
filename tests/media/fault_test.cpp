// Faults a stream must survive: files cut short, cut or deleted while playing,
// corrupt packets, timestamps that jump, odd metadata.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "flv_edit.h"
#include "platform/media/codec.h"
#include "platform/media/demux.h"
#include "stream_harness.h"
#include "tests/support/test_support.h"

namespace movra::media {
namespace {

using test::Harness;
using test::RawFlv;
using Codes = std::vector<std::string>;

const Codes kEnd = {kBufferFlush, kPlayStop, kBufferEmpty};

bool EndsCleanly(const Codes& trace) {
  return trace.size() >= 3 && Codes(trace.end() - 3, trace.end()) == kEnd;
}

// Plays a file to its end (or `frames` frames) and checks time never ran back.
void PlayThrough(Harness& h, const std::string& path, int frames = 300) {
  h.stream->Play(path);
  double last = 0;
  for (int i = 0; i < frames && !(h.trace.size() && h.trace.back() == kBufferEmpty && EndsCleanly(h.trace)); ++i) {
    h.Step();
    EXPECT_GE(h.stream->time(), last);
    last = h.stream->time();
  }
}

std::string FixtureBytes(const char* name) { return movra::test::ReadFile(movra::test::Fixture(name)); }

TEST(StreamFaultTest, FilesCutShortPlayWhatTheyHoldAndEnd) {
  std::string whole = FixtureBytes("flv1_mp3.flv");
  movra::test::TempDir dir;
  std::string path = dir.File("cut.flv");
  for (std::size_t cut : {std::size_t(0), std::size_t(5), std::size_t(9), std::size_t(13), std::size_t(20),
                          std::size_t(200), std::size_t(4000), whole.size() / 2, whole.size() - 3}) {
    SCOPED_TRACE(cut);
    movra::test::WriteFile(path, whole.substr(0, cut));
    Harness h;
    PlayThrough(h, path);
    if (cut < 9) {
      EXPECT_EQ(h.trace, Codes{kPlayStreamNotFound});
      continue;
    }
    EXPECT_EQ(h.trace.front(), kPlayStart);
    EXPECT_TRUE(EndsCleanly(h.trace));
    EXPECT_EQ(h.stream->bytes_loaded(), cut);
  }
}

// Steps until the stream has a picture, for as long as a busy machine may
// take to decode one (lockstep's wait per step is bounded).
bool ShowsAPicture(Harness& h) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!h.stream->picture() && std::chrono::steady_clock::now() < end) h.Step();
  return h.stream->picture() != nullptr;
}

// Plays clip from the start: Play.Start, then a picture.
bool PlaysAfresh(Harness& h, const std::string& clip) {
  h.trace.clear();
  h.stream->Play(clip);
  return ShowsAPicture(h) && h.trace.front() == kPlayStart;
}

// Leaves the process `room` bytes of address space beyond what it uses (the
// soft limit only, so it can be lifted again).
bool LeaveAddressSpace(rlim_t room) {
  // One malloc arena for every thread: each further arena would reserve
  // 64 MiB of address space whenever a thread first allocates, so what fits
  // under the limit would depend on which thread allocated first.
  ::mallopt(M_ARENA_MAX, 1);
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return false;
  const bool read = std::fscanf(statm, "%ld", &pages) == 1;
  std::fclose(statm);
  const rlim_t soft = rlim_t(pages) * ::sysconf(_SC_PAGESIZE) + room;
  const rlimit limit{soft, RLIM_INFINITY};
  return read && ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// Plays, takes away the address space a 256 MiB picture needs, asks for one,
// then plays again; 0 when the stream failed as one not found and the next played.
int FailAPictureAndPlayAgain(const std::string& clip) {
  Harness h;
  if (!PlaysAfresh(h, clip)) return 1;  // every thread of a stream and its stack are made once
  if (!LeaveAddressSpace(96u << 20)) return 3;
  h.stream->SetDrawSize({kMaxDrawSide, kMaxDrawSide});
  if (!h.RunUntil(kPlayStreamNotFound)) return 4;
  if (h.statuses.back().level != kLevelError) return 5;
  Harness next;
  return PlaysAfresh(next, clip) ? 0 : 6;
}

// Plays where no stream's threads fit (each takes a stack of 8 MiB), then
// with the room back; 0 when the first was not found and the second played.
int FailTheThreadsAndPlayAgain(const std::string& clip) {
  Harness h;
  if (!LeaveAddressSpace(4u << 20)) return 1;
  h.stream->Play(clip);
  h.Step();
  if (h.trace != Codes{kPlayStreamNotFound}) return 2;
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &none) != 0) return 3;
  return PlaysAfresh(h, clip) ? 0 : 4;
}

// Decodes where the decoder's frame threads do not fit: on this thread
// alone, so nothing else competes for the room; 0 when pictures come all the
// same.
int DecodeWithoutFrameThreads(const std::string& clip) {
  const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
  TagFile file(fd);
  if (fd < 0 || !file.ReadHeader()) return 3;
  std::vector<VideoPacket> packets;
  TagItem tag;
  const auto end = std::uint64_t(::lseek(fd, 0, SEEK_END));
  while (packets.size() < 30 && file.Next(end, true, tag) == TagFile::Result::kTag) {
    if (tag.header.type != 9) continue;
    if (auto p = ToVideoPacket(tag, tag.header.timestamp / 1000.0)) packets.push_back(std::move(*p));
  }
  VideoDecoder decoder(4);  // small pictures would decode on one thread anyway
  if (!LeaveAddressSpace(16u << 20)) return 1;  // less than two 8 MiB thread stacks
  int pictures = 0;
  for (const auto& p : packets) decoder.Decode(p, {64, 48, true}, [&](Picture&&) { ++pictures; });
  decoder.Drain({64, 48, true}, [&](Picture&&) { ++pictures; });
  return pictures > 0 ? 0 : 2;
}

// A worker that cannot get memory, or a stream that cannot get its threads,
// ends as one that cannot be played; the process goes on, and a stream that
// fits plays afterwards.
TEST(StreamFaultTest, AnAllocationOrAThreadThatFailsEndsTheStreamAndTheNextOnePlays) {
#if defined(MOVRA_ASAN)
  GTEST_SKIP() << "the sanitizer's allocator reserves more address space than any limit leaves";
#endif
  // Each case in a process of its own, started afresh: a forked child would
  // inherit the stacks the library keeps of threads that ended before it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string clip = movra::test::Fixture("h264_aac.flv");
  EXPECT_EXIT(std::_Exit(FailAPictureAndPlayAgain(clip)), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(FailTheThreadsAndPlayAgain(clip)), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(DecodeWithoutFrameThreads(clip)), ::testing::ExitedWithCode(0), "");
}

TEST(StreamFaultTest, FileCutWhilePlayingStopsCleanly) {
  movra::test::TempDir dir;
  std::string path = dir.File("cut.flv");
  std::string whole = FixtureBytes("flv1_mp3.flv");
  movra::test::WriteFile(path, whole);
  Harness h;
  h.stream->Play(path);
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  for (int i = 0; i < 5; ++i) h.Step();
  ASSERT_EQ(truncate(path.c_str(), off_t(whole.size() / 2)), 0);
  for (int i = 0; i < 200 && !EndsCleanly(h.trace); ++i) h.Step();
  EXPECT_TRUE(EndsCleanly(h.trace));
  EXPECT_LT(h.stream->time(), 2.2);  // ended near the cut, not at the old end
  // A seek into the part that is gone ends again, without a hang.
  h.trace.clear();
  h.stream->Seek(2.0);
  for (int i = 0; i < 50 && !EndsCleanly(h.trace); ++i) h.Step();
  EXPECT_TRUE(EndsCleanly(h.trace));
}

TEST(StreamFaultTest, FileDeletedWhilePlayingPlaysOnAndSeeks) {
  movra::test::TempDir dir;
  std::string path = dir.File("gone.flv");
  movra::test::WriteFile(path, FixtureBytes("flv1_mp3.flv"));
  Harness h;
  h.stream->Play(path);
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_TRUE(EndsCleanly(h.trace));
  EXPECT_GT(h.stream->time(), 2.9);
  h.trace.clear();
  h.stream->Seek(0);
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_EQ(h.trace, (Codes{kSeekNotify, kBufferFull, kBufferFlush, kPlayStop, kBufferEmpty}));
}

TEST(StreamFaultTest, CorruptPacketsAreSkipped) {
  for (const char* file : {"flv1_mp3.flv", "h264_aac.flv", "flashsv.flv", "flv1_nellymoser.flv"}) {
    SCOPED_TRACE(file);
    RawFlv f = RawFlv::Parse(FixtureBytes(file));
    // Inter frames and sound packets are bent; key frames stay, so pictures go on.
    for (std::size_t i = 3; i < f.tags.size(); i += 4) {
      auto& body = f.tags[i].body;
      if (f.tags[i].type == 9 && !body.empty() && (std::uint8_t(body[0]) >> 4) == 1) continue;
      for (std::size_t k = 1; k < body.size(); k += 7) body[k] = char(body[k] ^ 0x3c);
      if (i % 8 == 3) body.resize(std::min<std::size_t>(body.size(), 1 + i % 3));
    }
    f.tags.push_back({9, f.tags.back().timestamp, ""});       // empty video tag
    f.tags.push_back({8, f.tags.back().timestamp, "\xa0"});   // audio tag with only its flags
    f.tags.push_back({31, 0, std::string(50, 'x')});          // unknown tag type
    movra::test::TempDir dir;
    movra::test::WriteFile(dir.File("bad.flv"), f.Bytes());
    Harness h;
    PlayThrough(h, dir.File("bad.flv"));
    EXPECT_EQ(h.trace, (Codes{kPlayStart, "onMetaData", kBufferFull, kBufferFlush, kPlayStop, kBufferEmpty}));
    EXPECT_GT(h.stream->pictures_shown(), 15u);
  }
}

// Time steps: a jump back, a jump of 2^31 ms ahead, the extended byte wrapping,
// all timestamps 0. Playing survives and time only goes forward.
TEST(StreamFaultTest, TimestampsThatJumpAreStitched) {
  struct Case {
    const char* name;
    std::int64_t shift;  // added to the timestamps of the second half
    bool all_zero;
  };
  for (Case c : {Case{"back 2 s", -2000, false}, Case{"ahead 2^31 ms", std::int64_t(1) << 31, false},
                 Case{"ahead 20 s", 20000, false}, Case{"all zero", 0, true}}) {
    SCOPED_TRACE(c.name);
    RawFlv f = RawFlv::Parse(FixtureBytes("flv1_mp3.flv"));
    for (std::size_t i = f.tags.size() / 2; i < f.tags.size(); ++i)
      f.tags[i].timestamp = std::uint32_t(std::max<std::int64_t>(0, f.tags[i].timestamp + c.shift));
    if (c.all_zero)
      for (auto& t : f.tags) t.timestamp = 0;
    movra::test::TempDir dir;
    movra::test::WriteFile(dir.File("jump.flv"), f.Bytes());
    Harness h;
    PlayThrough(h, dir.File("jump.flv"));
    EXPECT_TRUE(EndsCleanly(h.trace));
    if (!c.all_zero) {
      EXPECT_NEAR(h.clock.Now(), 3.0, 0.4);  // no wait for a far-off time
    }
  }
}

TEST(StreamFaultTest, OddMetadataIsPassedOnAndPlayingGoesOn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string body;
    int delivered;  // onMetaData events: the tag and its copy mid-file, when they decode
  };
  std::vector<Case> cases = {
      {"zero and absurd sizes", test::Amf0MetaData({{"width", 0}, {"height", 1e9}, {"duration", nan},
                                                   {"framerate", inf}, {"filesize", -1}}, 0xffffffff), 2},
      {"wrong type", test::Amf0String("onMetaData") + test::Amf0Number(42), 2},
      {"no name", test::Amf0Number(1) + test::Amf0String("onMetaData"), 0},
      {"truncated", test::Amf0MetaData({{"duration", 3}}, 1).substr(0, 20), 0},
      {"name longer than the tag", std::string("\x02\xff\xffonMeta", 9), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawFlv f = RawFlv::Parse(FixtureBytes("flv1_mp3.flv"));
    ASSERT_EQ(f.tags[0].type, 18);
    f.tags[0].body = c.body;
    f.tags.insert(f.tags.begin() + 20, f.tags[0]);  // a second one mid-file
    movra::test::TempDir dir;
    movra::test::WriteFile(dir.File("meta.flv"), f.Bytes());
    Harness h;
    h.stream->Play(dir.File("meta.flv"));
    for (int i = 0; i < 200 && !EndsCleanly(h.trace); ++i) h.Step();
    EXPECT_TRUE(EndsCleanly(h.trace));
    EXPECT_EQ(std::count(h.trace.begin(), h.trace.end(), "onMetaData"), c.delivered);
    EXPECT_GT(h.stream->pictures_shown(), 60u);
  }
  // The odd values reach the runtime as they are written.
  Harness h;
  RawFlv f = RawFlv::Parse(FixtureBytes("video_only.flv"));
  f.tags[0].body = cases[0].body;
  movra::test::TempDir dir;
  movra::test::WriteFile(dir.File("meta.flv"), f.Bytes());
  h.stream->Play(dir.File("meta.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  ASSERT_EQ(h.scripts.size(), 1u);
  const amf0::Value& meta = h.scripts[0].value;
  EXPECT_EQ(meta.Find("width")->number, 0);
  EXPECT_EQ(meta.Find("height")->number, 1e9);
  EXPECT_TRUE(std::isnan(meta.Find("duration")->number));
  EXPECT_EQ(meta.Find("filesize")->number, -1);
}

// One flipped bit in a tag's size used to end a 3 s file after 0.6 s.
TEST(StreamFaultTest, ADamagedTagSizeIsSteppedOverAndPlayingGoesOn) {
  std::string bytes = FixtureBytes("flv1_mp3.flv");
  // The header of the first tag at or after 0.6 s.
  std::size_t at = 13;
  auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(bytes[i])); };
  while ((byte(at + 4) << 16 | byte(at + 5) << 8 | byte(at + 6)) < 600)
    at += 11 + (byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3)) + 4;
  bytes[at + 2] ^= 0x10;
  movra::test::TempDir dir;
  movra::test::WriteFile(dir.File("flip.flv"), bytes);
  Harness h;
  PlayThrough(h, dir.File("flip.flv"));
  EXPECT_TRUE(EndsCleanly(h.trace));
  EXPECT_GT(h.stream->time(), 2.8);
  EXPECT_GT(h.stream->pictures_shown(), 70u);
}

TEST(StreamFaultTest, HeaderWithAnUntrustedDataOffset) {
  for (std::uint32_t offset : {0u, 3u, 0xffffffffu}) {
    SCOPED_TRACE(offset);
    std::string bytes = FixtureBytes("video_only.flv");
    for (int i = 0; i < 4; ++i) bytes[5 + i] = char(offset >> (24 - 8 * i));
    movra::test::TempDir dir;
    movra::test::WriteFile(dir.File("h.flv"), bytes);
    Harness h;
    PlayThrough(h, dir.File("h.flv"));
    EXPECT_TRUE(EndsCleanly(h.trace));
    EXPECT_GT(h.stream->pictures_shown(), 60u);
  }
}

}  // namespace
}  // namespace movra::media
