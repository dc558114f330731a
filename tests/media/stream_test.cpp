// The stream's status order, seeking, pausing and clock, on real fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "flv_edit.h"
#include "packets.h"
#include "platform/media/reaper.h"
#include "stream_harness.h"
#include "tests/support/test_support.h"

namespace movra::media {
namespace {

using test::Harness;
using test::kFrame;
using Codes = std::vector<std::string>;

// Key-frame times as the file's own tags give them (pictures, not AVC headers).
std::vector<double> KeyTimes(const std::string& file) {
  std::vector<double> keys;
  for (const auto& p : test::ReadPackets(movra::test::Fixture(file)).video)
    if (p.key_frame() && (p.codec_id != 7 || p.avc_packet_type == 1) && !p.payload.empty() &&
        (keys.empty() || keys.back() != p.time))
      keys.push_back(p.time);
  return keys;
}

double LastTagTime(const std::string& file) {
  auto packets = test::ReadPackets(movra::test::Fixture(file));
  double last = 0;
  for (const auto& p : packets.video) last = std::max(last, p.time);
  for (const auto& p : packets.audio) last = std::max(last, p.time);
  return last;
}

const Codes kWholePlay = {kPlayStart, "onMetaData", kBufferFull, kBufferFlush, kPlayStop, kBufferEmpty};

struct FileCase {
  const char* file;
  bool sound;
};

TEST(StreamOrderTest, WholePlayOfAShortFile) {
  for (FileCase c : {FileCase{"flv1_mp3.flv", true}, FileCase{"video_only.flv", false},
                     FileCase{"audio_only.flv", true}, FileCase{"h264_aac.flv", true},
                     FileCase{"flv1_mp3.flv", false}}) {
    SCOPED_TRACE(std::string(c.file) + (c.sound ? " with sound" : " silent"));
    Harness h(c.sound);
    h.stream->Play(movra::test::Fixture(c.file));
    ASSERT_TRUE(h.RunUntil(kBufferEmpty, 200));
    EXPECT_EQ(h.trace, kWholePlay);
    // Playing took the file's length, give or take a few frames.
    EXPECT_NEAR(h.clock.Now(), 3.0, 0.25);
    // At the end time is the last tag's.
    EXPECT_NEAR(h.stream->time(), LastTagTime(c.file), 0.001);
    EXPECT_EQ(h.stream->bytes_loaded(), h.stream->bytes_total());
    struct stat st {};
    stat(movra::test::Fixture(c.file).c_str(), &st);
    EXPECT_EQ(h.stream->bytes_total(), std::uint64_t(st.st_size));
    // After the end the last picture and time stay, and nothing more comes.
    double end = h.stream->time();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(h.Step().empty());
    EXPECT_EQ(h.stream->time(), end);
  }
}

// onMetaData carries the decoded object, every member, the key-frame table too.
TEST(StreamOrderTest, MetaDataArrivesDecoded) {
  for (const char* file : {"flv1_mp3.flv", "h264_aac_index.flv"}) {
    SCOPED_TRACE(file);
    Harness h;
    h.stream->Play(movra::test::Fixture(file));
    ASSERT_TRUE(h.RunUntil(kBufferFull));
    ASSERT_EQ(h.scripts.size(), 1u);
    const amf0::Value& meta = h.scripts[0].value;
    ASSERT_TRUE(meta.has_members());
    ASSERT_TRUE(meta.Find("duration") && meta.Find("width") && meta.Find("height"));
    EXPECT_NEAR(meta.Find("duration")->number, 3.0, 0.1);
    EXPECT_EQ(meta.Find("width")->number, 160);
    EXPECT_EQ(meta.Find("height")->number, 120);
    EXPECT_TRUE(meta.Find("encoder") && meta.Find("encoder")->is_string());
    const amf0::Value* keys = meta.Find("keyframes");
    EXPECT_EQ(keys != nullptr, std::string(file).find("index") != std::string::npos);
    if (keys) {
      EXPECT_EQ(keys->Find("times")->elements.size(), KeyTimes(file).size());
    }
  }
}

TEST(StreamOrderTest, PauseAndResumeGiveNoStatusAndHoldTime) {
  Harness h;
  h.stream->Play(movra::test::Fixture("flv1_mp3.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  for (int i = 0; i < 20; ++i) h.Step();
  h.stream->Pause(true);
  double held = h.stream->time();
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(h.Step().empty());
  EXPECT_EQ(h.stream->time(), held);
  h.stream->Pause(true);  // idempotent
  h.Step();
  EXPECT_EQ(h.stream->time(), held);
  h.stream->Pause(std::nullopt);  // toggles back to playing
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_EQ(h.trace, kWholePlay);
  EXPECT_NEAR(h.clock.Now(), 3.0 + 31 * kFrame, 0.3);
}

TEST(StreamOrderTest, CloseDropsTheStreamAndKeepsThePicture) {
  Harness h;
  h.stream->Play(movra::test::Fixture("flv1_mp3.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  for (int i = 0; i < 10; ++i) h.Step();
  auto last = h.stream->picture();
  h.stream->Close();
  EXPECT_EQ(h.stream->time(), 0);
  EXPECT_EQ(h.stream->bytes_loaded(), 0u);
  EXPECT_EQ(h.stream->picture(), last);
  h.trace.clear();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(h.Step().empty());
  h.stream->Play(movra::test::Fixture("flv1_mp3.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_EQ(h.trace, kWholePlay);
}

TEST(StreamOrderTest, BufferTimeIsKeptAndOddValuesIgnored) {
  Harness h;
  EXPECT_DOUBLE_EQ(h.stream->buffer_time(), 0.1);
  h.stream->SetBufferTime(2);
  for (double odd : {-1.0, std::nan(""), HUGE_VAL}) h.stream->SetBufferTime(odd);
  EXPECT_DOUBLE_EQ(h.stream->buffer_time(), 2);
  h.stream->Play(movra::test::Fixture("h264_aac.flv"));
  h.Step();
  EXPECT_GE(h.stream->buffer_length(), 2.0);  // read that far ahead before Full
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_EQ(h.trace, kWholePlay);
}

TEST(StreamOrderTest, MissingOrUnusableFileGivesStreamNotFoundOnly) {
  movra::test::TempDir dir;
  movra::test::WriteFile(dir.File("text.flv"), "not a video at all");
  movra::test::WriteFile(dir.File("empty.flv"), "");
  for (std::string address : {dir.File("missing.flv"), dir.path(), dir.File("text.flv"),
                              dir.File("empty.flv"), std::string("ftp://127.0.0.1/a.flv"),
                              std::string("")}) {
    SCOPED_TRACE(address);
    Harness h;
    h.stream->Play(address);
    EXPECT_TRUE(h.trace.empty());  // delivered by the pump, not inside play()
    for (int i = 0; i < 10; ++i) h.Step();
    EXPECT_EQ(h.trace, Codes{kPlayStreamNotFound});
    ASSERT_EQ(h.statuses.size(), 1u);
    EXPECT_EQ(h.statuses[0].level, "error");
  }
}

TEST(StreamOrderTest, FileAddressesPlay) {
  EXPECT_EQ(LocalPathOf("/a/b c.flv"), "/a/b c.flv");
  EXPECT_EQ(LocalPathOf("file:///a/b%20c.flv"), "/a/b c.flv");
  EXPECT_EQ(LocalPathOf("FILE://localhost/a.flv"), "/a.flv");
  EXPECT_EQ(LocalPathOf("file:/a.flv"), "/a.flv");
  EXPECT_EQ(LocalPathOf("file://server/a.flv"), "");
  EXPECT_EQ(LocalPathOf("https://host/a.flv"), "");
  Harness h;
  h.stream->Play("file://" + movra::test::Fixture("video_only.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  EXPECT_EQ(h.trace[0], kPlayStart);
}

// Key frames every second (k, k+1, k+2): a seek lands on the first at or
// after the target, forwards and backwards, with or without the file's own table.
TEST(StreamSeekTest, LandsOnTheFirstKeyFrameAtOrAfterTheTarget) {
  for (const char* file : {"flv1_mp3.flv", "flv1_mp3_index.flv", "h264_aac.flv", "h264_aac_index.flv",
                           "video_only.flv"}) {
    SCOPED_TRACE(file);
    Harness h;
    h.stream->Play(movra::test::Fixture(file));
    ASSERT_TRUE(h.RunUntil(kBufferFull));
    auto keys = KeyTimes(file);
    ASSERT_GE(keys.size(), 3u);
    auto first_at_or_after = [&](double t) {
      return *std::find_if(keys.begin(), keys.end(), [&](double k) { return k >= t - 1e-9; });
    };
    struct Case { double target, lands; };
    for (Case c : {Case{keys[1] + 0.5, first_at_or_after(keys[1] + 0.5)},
                   Case{keys[0] + 0.5, first_at_or_after(keys[0] + 0.5)}, Case{keys[1], keys[1]},
                   Case{0, keys[0]}, Case{-3, keys[0]}, Case{keys[1] - 0.0005, keys[1]},
                   Case{keys[1] - 0.01, keys[1]}}) {
      SCOPED_TRACE(c.target);
      h.trace.clear();
      h.stream->Seek(c.target);
      EXPECT_TRUE(h.Step().size() >= 1);
      EXPECT_EQ(h.trace.at(0), kSeekNotify);
      EXPECT_NEAR(h.stream->time(), c.lands, 0.001);
      ASSERT_TRUE(h.RunUntil(kBufferFull, 5));
      // The first picture shown is the key frame's, and time runs on from it.
      EXPECT_NEAR(h.stream->picture()->time, c.lands, 0.09);
      for (int i = 0; i < 5; ++i) h.Step();
      EXPECT_NEAR(h.stream->time(), c.lands + 5 * kFrame, 0.09);
    }
  }
}

TEST(StreamSeekTest, PastTheLastKeyFrameIsRefusedWithTheLastReachableTime) {
  Harness h;
  h.stream->Play(movra::test::Fixture("flv1_mp3.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  for (int i = 0; i < 10; ++i) h.Step();
  double before = h.stream->time();
  h.trace.clear();
  h.statuses.clear();
  double last_key = KeyTimes("flv1_mp3.flv").back();
  h.stream->Seek(last_key + 0.3);
  h.Step();
  ASSERT_EQ(h.trace, Codes{kSeekInvalidTime});
  EXPECT_EQ(h.statuses[0].level, "error");
  ASSERT_TRUE(h.statuses[0].details);
  EXPECT_DOUBLE_EQ(*h.statuses[0].details, last_key);
  EXPECT_NEAR(h.stream->time(), before + kFrame, 0.05);  // the playhead did not move
  // The movie then seeks to the details: accepted.
  h.stream->Seek(*h.statuses[0].details);
  h.Step();
  EXPECT_EQ(h.trace.back(), kSeekNotify);
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_EQ(h.trace, (Codes{kSeekInvalidTime, kSeekNotify, kBufferFull, kBufferFlush, kPlayStop, kBufferEmpty}));
}

TEST(StreamSeekTest, SeekAfterTheEndPlaysOnWithoutASecondStart) {
  Harness h;
  h.stream->Play(movra::test::Fixture("flv1_mp3.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  h.trace.clear();
  h.stream->Seek(0);
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_EQ(h.trace, (Codes{kSeekNotify, kBufferFull, kBufferFlush, kPlayStop, kBufferEmpty}));
  // play() again gives the whole sequence.
  h.trace.clear();
  h.stream->Play(movra::test::Fixture("flv1_mp3.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferEmpty));
  EXPECT_EQ(h.trace, kWholePlay);
}

TEST(StreamSeekTest, PausedSeekShowsTheNewKeyFrameAndStaysPaused) {
  Harness h;
  h.stream->Play(movra::test::Fixture("video_only.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  h.stream->Pause(true);
  double key = KeyTimes("video_only.flv")[1];
  h.stream->Seek(key - 0.5);
  for (int i = 0; i < 10; ++i) h.Step();
  EXPECT_TRUE(h.stream->paused());
  EXPECT_NEAR(h.stream->time(), key, 0.001);
  ASSERT_TRUE(h.stream->picture());
  EXPECT_NEAR(h.stream->picture()->time, key, 0.001);
}

// No picture read before a seek is shown after it.
TEST(StreamSeekTest, NoStalePictureAfterASeek) {
  Harness h;
  h.stream->Play(movra::test::Fixture("h264_aac.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 7; ++i) h.Step();
    auto keys = KeyTimes("h264_aac.flv");
    double target = round % 2 ? keys[0] + 0.2 : keys.back() - 0.2;
    double key = *std::find_if(keys.begin(), keys.end(), [&](double k) { return k >= target; });
    h.stream->Seek(target);
    std::uint64_t shown = h.stream->pictures_shown();
    for (int i = 0; i < 8; ++i) {
      h.Step();
      if (h.stream->pictures_shown() == shown) continue;
      shown = h.stream->pictures_shown();
      EXPECT_EQ(h.stream->picture()->generation, h.stream->generation());
      EXPECT_GE(h.stream->picture()->time, key - 0.001);
    }
  }
}

// The converter holds a converted picture, waiting for room, when the seek
// comes (the lockstep wait makes sure of it): that picture is never shown.
// The seek goes back into a second that gives no picture (its key frame does
// not decode, the rest carry none), so the held picture would be the only
// candidate, and later than the new position.
TEST(StreamSeekTest, SeekWhileTheConverterHoldsAPicture) {
  auto keys = KeyTimes("flv1_mp3.flv");
  ASSERT_GE(keys.size(), 3u);
  auto raw = test::RawFlv::Parse(movra::test::ReadFile(movra::test::Fixture("flv1_mp3.flv")));
  for (auto& t : raw.tags) {
    double time = t.timestamp / 1000.0;
    if (t.type != 9 || time < keys[1] - 1e-6 || time >= keys[2] - 1e-6) continue;
    if (time < keys[1] + 1e-6) std::fill(t.body.begin() + 1, t.body.end(), '\0');  // key frame, broken
    else t.body[0] = char(0x52);  // a command frame: no picture
  }
  movra::test::TempDir dir;
  const std::string path = dir.File("gap.flv");
  movra::test::WriteFile(path, raw.Bytes());
  Harness h;
  h.stream->Play(path);
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  h.stream->Seek(keys[2]);
  ASSERT_TRUE(h.RunUntil(kBufferFull, 10));
  h.stream->Pause(true);
  for (int i = 0; i < 3; ++i) h.Step();  // the queue fills, the converter waits
  h.stream->Seek(keys[1]);
  for (int i = 0; i < 6; ++i) {
    h.Step();
    ASSERT_TRUE(h.stream->picture());
    EXPECT_EQ(h.stream->picture()->generation, h.stream->generation() - (i == 0 ? 1 : 0)) << i;
  }
}

// A file whose second half has another H.264 configuration (another size).
std::string SplicedH264(const std::string& dir) {
  auto a = test::RawFlv::Parse(movra::test::ReadFile(movra::test::Fixture("h264_aac.flv")));
  auto b = test::RawFlv::Parse(movra::test::ReadFile(movra::test::Fixture("h264_small.flv")));
  std::uint32_t end = 0;
  for (const auto& t : a.tags) end = std::max(end, t.timestamp);
  for (auto t : b.tags) {
    if (t.type == 18) continue;
    t.timestamp += end + 40;
    a.tags.push_back(t);
  }
  std::string path = dir + "/spliced.flv";
  movra::test::WriteFile(path, a.Bytes());
  return path;
}

// Seeks before Buffer.Full, at once after play: into the second
// configuration, then back into the first. Each time the decoder is given the
// configuration in force at the key frame it lands on.
TEST(StreamSeekTest, SeekOnH264BeforeBufferFullResendsTheConfiguration) {
  movra::test::TempDir dir;
  const std::string path = SplicedH264(dir.path());
  std::vector<double> keys;
  for (const auto& p : test::ReadPackets(path).video)
    if (p.key_frame() && p.avc_packet_type == 1) keys.push_back(p.time);
  ASSERT_GE(keys.size(), 5u);
  const double second = keys[keys.size() - 1];  // in the small part
  const double first = keys[1];                  // in the first part
  Harness h;
  h.stream->Play(path);
  h.stream->Seek(second);
  h.Step();
  EXPECT_EQ(h.trace, (Codes{kPlayStart, kSeekNotify}));
  ASSERT_TRUE(h.RunUntil(kBufferFull, 10));
  ASSERT_TRUE(h.stream->picture());
  EXPECT_NEAR(h.stream->picture()->time, second, 0.001);
  EXPECT_EQ(h.stream->picture()->source_width, 96);
  h.trace.clear();
  h.stream->Seek(first);
  h.Step();
  EXPECT_EQ(h.trace.at(0), kSeekNotify);
  ASSERT_TRUE(h.RunUntil(kBufferFull, 10));
  EXPECT_NEAR(h.stream->picture()->time, first, 0.001);
  EXPECT_EQ(h.stream->picture()->source_width, 160);
  // And the picture is the file's, not a decoder's grey: testsrc is colourful.
  const Picture& p = *h.stream->picture();
  std::uint32_t corner = p.At(2, 2), centre = p.At(p.width / 2, p.height / 2);
  EXPECT_NE(corner, centre);
}

// A thousand tiny pictures a second: time keeps the clock's pace, one picture
// shown a frame, the rest dropped on the way.
TEST(StreamClockTest, PicturesFarDenserThanFramesKeepThePace) {
  Harness h(false);
  h.stream->Play(movra::test::Fixture("tiny_pictures.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  const double t0 = h.stream->time();
  const std::uint64_t shown = h.stream->pictures_shown();
  for (int i = 0; i < 50; ++i) h.Step();
  EXPECT_NEAR(h.stream->time() - t0, 2.0, 2 * kFrame);
  EXPECT_LE(h.stream->pictures_shown() - shown, 50u);
  EXPECT_GE(h.stream->pictures_shown() - shown, 45u);
}

// With an injected clock: 2 s of clock give 2 s of time, within one frame;
// paused, time stands still. With sound the clock is the sound's.
TEST(StreamClockTest, TimeFollowsTheClockAndStandsStillWhenPaused) {
  for (FileCase c : {FileCase{"video_only.flv", false}, FileCase{"flv1_mp3.flv", true},
                     FileCase{"flv1_mp3.flv", false}, FileCase{"audio_only.flv", true}}) {
    SCOPED_TRACE(std::string(c.file) + (c.sound ? " with sound" : " silent"));
    Harness h(c.sound);
    h.stream->SetBufferTime(0.5);
    h.stream->Play(movra::test::Fixture(c.file));
    ASSERT_TRUE(h.RunUntil(kBufferFull));
    for (int i = 0; i < 5; ++i) h.Step();
    double t0 = h.stream->time();
    for (int i = 0; i < 50; ++i) h.Step();
    EXPECT_NEAR(h.stream->time() - t0, 2.0, kFrame + 1e-9);
    h.stream->Pause(true);
    double held = h.stream->time();
    for (int i = 0; i < 10; ++i) h.Step(0.1);
    EXPECT_EQ(h.stream->time(), held);
  }
}

// A stalled script thread jumps the clock past the queued pictures; once
// paused, the stream must not keep catching up.
TEST(StreamClockTest, PausedAfterAStallTimeStandsStill) {
  for (bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "with sound" : "silent");
    Harness h(sound);
    h.stream->Play(movra::test::Fixture("flv1_mp3.flv"));
    ASSERT_TRUE(h.RunUntil(kBufferFull));
    for (int i = 0; i < 5; ++i) h.Step();
    h.Step(2.0);
    h.stream->Pause(true);
    const double held = h.stream->time();
    for (int i = 0; i < 10; ++i) h.Step(0.1);
    EXPECT_EQ(h.stream->time(), held);
  }
}

// Reads through a layer that counts the bytes, like the stream's own preads.
struct CountedReads {
  std::atomic<std::uint64_t> bytes{0};
  ReadAt Layer() {
    return [this](int fd, std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
      std::size_t done = 0;
      while (done < n) {
        ssize_t got = pread(fd, dst + done, n - done, off_t(offset + done));
        if (got <= 0) break;
        done += std::size_t(got);
      }
      bytes += done;
      return done;
    };
  }
};

// A ten-minute file: playing its first seconds reads a small part of it
// (reading follows playback), yet it counts as loaded whole; seeks near its
// end read near the target and land on the key frame a whole index gives;
// past the last key frame the seek is refused with that key frame's time.
TEST(StreamReadingTest, ALongFileIsReadAsItPlaysAndSeeksReadNearTheirTarget) {
  const std::string file = "long_10min.flv";
  struct stat st {};
  ASSERT_EQ(stat(movra::test::Fixture(file).c_str(), &st), 0);
  const auto size = std::uint64_t(st.st_size);
  const std::vector<double> keys = KeyTimes(file);
  ASSERT_GT(keys.size(), 500u);
  auto landing = [&](double target) {
    return *std::find_if(keys.begin(), keys.end(), [&](double k) { return k + 0.001 >= target; });
  };
  CountedReads reads;
  Harness h(false);
  {
    StreamOptions o;
    o.clock = &h.clock;
    o.mixer = &h.mixer;
    o.lockstep = true;
    o.read = reads.Layer();
    h.stream = std::make_unique<Stream>(o);
  }
  h.stream->Play(movra::test::Fixture(file));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  for (int i = 0; i < 100; ++i) h.Step();  // four seconds
  EXPECT_EQ(h.stream->bytes_loaded(), size);
  EXPECT_EQ(h.stream->bytes_total(), size);
  EXPECT_LT(reads.bytes.load(), size / 10) << "of " << size;

  for (double target : {431.8, 500.05, 590.6, 12.5}) {
    SCOPED_TRACE(target);
    const std::uint64_t before = reads.bytes;
    h.trace.clear();
    h.stream->Seek(target);
    h.Step();
    ASSERT_EQ(h.trace, Codes{kSeekNotify});
    EXPECT_NEAR(h.stream->time(), landing(target), 0.001);
    ASSERT_TRUE(h.RunUntil(kBufferFull, 10));
    for (int i = 0; i < 25; ++i) h.Step();
    EXPECT_NEAR(h.stream->time(), landing(target) + 1, 0.1);
    EXPECT_LT(reads.bytes - before, size / 10);
  }

  const std::uint64_t before = reads.bytes;
  h.trace.clear();
  h.statuses.clear();
  h.stream->Seek(keys.back() + 0.3);
  h.Step();
  ASSERT_EQ(h.trace, Codes{kSeekInvalidTime});
  ASSERT_TRUE(h.statuses[0].details);
  EXPECT_DOUBLE_EQ(*h.statuses[0].details, keys.back());
  EXPECT_LT(reads.bytes - before, size / 10);
}

// A read layer that, once armed, holds the first read of a worker (any
// thread but the one that armed it) until it is opened.
struct GatedReads {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false, holding = false, open = false, released = false;
  std::thread::id own = std::this_thread::get_id();
  ReadAt Layer() {
    return [this](int fd, std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
      {
        std::unique_lock lock(m);
        if (armed && std::this_thread::get_id() != own) {
          armed = false;
          holding = true;
          cv.notify_all();
          cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
          holding = false;
          released = true;
        }
      }
      const ssize_t got = pread(fd, dst, n, off_t(offset));
      return got > 0 ? std::size_t(got) : std::size_t(0);
    };
  }
};

// This process's threads whose names start with "movra-" (the workers).
int Workers() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    n += std::getline(comm, line) && line.rfind("movra-", 0) == 0;
  }
  return n;
}

// Closing (a new file handed over reloads the movie) does not wait for the
// workers: one held in a read keeps neither the close nor the next file
// waiting. The reaper joins it once it lets go, and no worker is left.
TEST(StreamCloseTest, AWorkerHeldInAReadHoldsUpNeitherTheCloseNorTheNextFile) {
  GatedReads gate;
  ManualClock clock;
  StreamOptions o;
  o.clock = &clock;
  o.read = gate.Layer();
  auto stream = std::make_unique<Stream>(o);
  {
    std::lock_guard lock(gate.m);
    gate.armed = true;
  }
  stream->Play(movra::test::Fixture("h264_aac.flv"));
  {
    std::unique_lock lock(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.holding; }));
  }
  stream->Close();
  stream->Play(movra::test::Fixture("flv1_mp3.flv"));
  for (int i = 0; i < 2000 && !stream->picture(); ++i) {
    clock.Advance(0.005);
    stream->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(stream->picture()) << "the next file shows no picture";
  stream.reset();
  {
    std::lock_guard lock(gate.m);
    EXPECT_TRUE(gate.holding) << "the close waited for the held worker";
    EXPECT_FALSE(gate.released);
    gate.open = true;
  }
  gate.cv.notify_all();
  WaitForReaped();
  EXPECT_TRUE(gate.released);
  EXPECT_EQ(Workers(), 0);
}

// How often each of this process's threads named `name` went to sleep (a
// worker waiting on its condition variable and woken counts one each time).
long Sleeps(const std::string& name) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

// The workers are woken for batches: the demuxer once the decoders have taken
// a good part of the full queues, the reader once the demuxer has come well
// closer, the sound decoder once the device has taken it down to the refill
// mark; not for each packet (25 pictures and 21.5 sound packets a second here).
TEST(StreamWakeTest, WorkersAreWokenForBatchesNotForEachPacket) {
  Harness h;
  h.stream->Play(movra::test::Fixture("long_10min.flv"));
  ASSERT_TRUE(h.RunUntil(kBufferFull));
  for (int i = 0; i < 50; ++i) h.Step();
  // Woken for each packet (the picture decoder also for each picture it
  // could not hand on), they slept about 30, 70, 40 and 50 times a second;
  // woken for batches about 1, 9, 9 and 30 (a sleep on the lock counts too).
  const std::map<std::string, double> most = {
      {"movra-reader", 10}, {"movra-demux", 25}, {"movra-audio", 25}, {"movra-video", 45}};
  // A busy machine only adds sleeps (a worker preempted while it holds a
  // lock puts the others to sleep on it), so the fewest of up to three
  // measurements is the one to judge; a wake for each packet exceeds the
  // limits in every one.
  std::map<std::string, double> fewest;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::map<std::string, long> before;
    for (const auto& [w, limit] : most) before[w] = Sleeps(w);
    constexpr int kSeconds = 10;
    for (int i = 0; i < kSeconds * 25; ++i) h.Step();
    bool all_under = true;
    for (const auto& [w, limit] : most) {
      const double per_second = double(Sleeps(w) - before[w]) / kSeconds;
      std::printf("%s: %.1f sleeps a second\n", w.c_str(), per_second);
      fewest[w] = attempt == 0 ? per_second : std::min(fewest[w], per_second);
      all_under = all_under && fewest[w] < limit;
    }
    if (all_under) break;
  }
  for (const auto& [w, limit] : most) EXPECT_LT(fewest[w], limit) << w;
}

}  // namespace
}  // namespace movra::media
