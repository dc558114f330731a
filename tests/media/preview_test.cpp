// The seek-bar preview's decoder: the key frame at or before a time, with
// and without the key-frame index, its cache's bound, a request that replaces
// an unanswered one, and files that give the time alone.
#include "platform/media/preview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/media/flv_edit.h"
#include "tests/media/packets.h"
#include "tests/support/test_support.h"

namespace movra::media {
namespace {

using namespace std::chrono_literals;

PreviewDecoder::Answer Wait(PreviewDecoder& p) {
  for (int i = 0; i < 1000; ++i) {
    if (auto a = p.Take()) return *a;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "no answer in 5 s";
  return {};
}

// red, blue or neither, from the picture's centre.
const char* Colour(const PreviewDecoder::Answer& a) {
  if (!a.picture) return "none";
  const std::uint32_t c = a.picture->At(a.picture->width / 2, a.picture->height / 2);
  const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
  if (r > 200 && g < 60 && b < 60) return "red";
  if (b > 200 && r < 60 && g < 60) return "blue";
  return "other";
}

TEST(Preview, TheKeyFrameAtOrBeforeTheTimeWithAndWithoutTheIndex) {
  // red_blue: red for 0-2 s, blue for 2-4 s; key frames every 12 pictures.
  for (const char* file : {"red_blue_index.flv", "red_blue.flv"}) {
    SCOPED_TRACE(file);
    PreviewDecoder p(movra::test::Fixture(file), {80, 45, true});
    const struct {
      double time;
      const char* colour;
    } cases[] = {{0, "red"}, {0.3, "red"}, {1.9, "red"}, {2.3, "red"}, {2.4, "blue"}, {2.5, "blue"}, {3.99, "blue"}, {4.0, "blue"}};
    for (const auto& c : cases) {
      p.Request(c.time);
      const auto a = Wait(p);
      EXPECT_EQ(a.time, c.time);
      EXPECT_STREQ(Colour(a), c.colour) << c.time;
      if (a.picture) {
        EXPECT_EQ(a.picture->width, 80);
        EXPECT_EQ(a.picture->height, 45);
      }
    }
  }
}

TEST(Preview, PointingBackCostsNothingAndTheCacheIsBounded) {
  // 48 s with a key frame every second and no index.
  PreviewDecoder p(movra::test::Fixture("segments_source.flv"), {64, 48, true});
  p.Request(10.5);
  ASSERT_TRUE(Wait(p).picture);
  p.Request(10.7);  // the same key frame
  ASSERT_TRUE(Wait(p).picture);
  EXPECT_EQ(p.decoded(), 1);
  for (int s = 0; s < 48; ++s) {
    p.Request(s + 0.5);
    ASSERT_TRUE(Wait(p).picture) << s;
  }
  EXPECT_EQ(p.cached(), PreviewDecoder::kCacheSize);
  const int before = p.decoded();
  p.Request(47.2);  // among the newest
  ASSERT_TRUE(Wait(p).picture);
  EXPECT_EQ(p.decoded(), before);
  p.Request(0.2);  // long gone from the cache
  ASSERT_TRUE(Wait(p).picture);
  EXPECT_EQ(p.decoded(), before + 1);
}

// Holds the preview's thread at one step of every request it decodes, one
// release at a time.
struct Gate {
  PreviewDecoder::Step at;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0, released = 0;
  void Pass(PreviewDecoder::Step step) {
    if (step != at) return;
    std::unique_lock lock(m);
    const int me = ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return released >= me; });
  }
  void AwaitHeld(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return arrived >= n; });
  }
  void Release() {
    std::lock_guard lock(m);
    ++released;
    cv.notify_all();
  }
};

// With the key-frame index, a key frame made before is given again without
// reading the file: here the file is emptied after the first picture.
TEST(Preview, AnIndexedKeyFrameMadeBeforeNeedsNoRead) {
  movra::test::TempDir dir;
  const std::string path = dir.path() + "/indexed.flv";
  movra::test::WriteFile(path, movra::test::ReadFile(movra::test::Fixture("red_blue_index.flv")));
  PreviewDecoder p(path, {80, 45, true});
  p.Request(2.5);
  ASSERT_STREQ(Colour(Wait(p)), "blue");
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  p.Request(2.6);  // the same key frame
  EXPECT_STREQ(Colour(Wait(p)), "blue");
  p.Request(0.5);  // another one: the file has nothing left
  EXPECT_STREQ(Colour(Wait(p)), "none");
}

TEST(Preview, ANewRequestReplacesOneNotYetAnswered) {
  // Moved on before the first key frame is decoded: it never is; moved on
  // while it is decoded: its picture is kept but never answered.
  for (auto step : {PreviewDecoder::Step::kFound, PreviewDecoder::Step::kDecoding}) {
    const bool during = step == PreviewDecoder::Step::kDecoding;
    SCOPED_TRACE(during ? "while decoding" : "before decoding");
    Gate gate{step};
    PreviewDecoder p(movra::test::Fixture("red_blue_index.flv"), {80, 45, true}, nullptr,
                     [&gate](PreviewDecoder::Step s) { gate.Pass(s); });
    p.Request(0.5);
    gate.AwaitHeld(1);
    p.Request(3.5);
    gate.Release();
    gate.AwaitHeld(2);  // the second request is under way: the first is done with
    EXPECT_FALSE(p.Take()) << "an answer to the replaced request";
    EXPECT_EQ(p.decoded(), during ? 1 : 0);
    gate.Release();
    const auto a = Wait(p);
    EXPECT_EQ(a.time, 3.5);
    EXPECT_STREQ(Colour(a), "blue");
    EXPECT_EQ(p.decoded(), during ? 2 : 1);
  }
}

TEST(Preview, FilesThatGiveTheTimeAlone) {
  movra::test::TempDir dir;
  const std::string whole = movra::test::ReadFile(movra::test::Fixture("red_blue_index.flv"));
  const std::string cut = dir.path() + "/cut.flv";  // ends in the red half; its index goes on
  movra::test::WriteFile(cut, whole.substr(0, whole.size() * 2 / 5));
  const std::string cut_plain = dir.path() + "/cut_plain.flv";
  const std::string plain = movra::test::ReadFile(movra::test::Fixture("red_blue.flv"));
  movra::test::WriteFile(cut_plain, plain.substr(0, plain.size() * 2 / 5));
  // Every video payload after its first bytes overwritten: nothing decodes.
  auto raw = media::test::RawFlv::Parse(movra::test::ReadFile(movra::test::Fixture("red_blue.flv")));
  for (auto& t : raw.tags) {
    if (t.type == 9 && t.body.size() > 5 && t.body[1] == 1) {
      for (std::size_t i = 5; i < t.body.size(); ++i) t.body[i] = char(0xff);
    }
  }
  const std::string broken = dir.path() + "/broken.flv";
  movra::test::WriteFile(broken, raw.Bytes());
  const std::string text = dir.path() + "/text.flv";
  movra::test::WriteFile(text, "not a video at all");

  const struct {
    std::string file;
    double time;
  } cases[] = {
      {cut, 3.5}, {cut_plain, 3.5}, {broken, 1.0}, {text, 1.0},
      {dir.path() + "/missing.flv", 1.0}, {dir.path(), 1.0}, {"http://127.0.0.1:1/x.flv", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    PreviewDecoder p(c.file, {80, 45, true});
    p.Request(c.time);
    const auto a = Wait(p);
    EXPECT_EQ(a.time, c.time);
    EXPECT_FALSE(a.picture);
  }
  // The cut files still show what they hold.
  for (const std::string& file : {cut, cut_plain}) {
    PreviewDecoder p(file, {80, 45, true});
    p.Request(0.2);
    EXPECT_STREQ(Colour(Wait(p)), "red") << file;
  }
}

// The preview decodes without the loop filter: at full size its key frame
// differs from the one playback decodes, shrunk to the preview's size by
// less than a level on average.
TEST(Preview, KeyFramesDecodeWithoutTheLoopFilterAtNoVisibleCost) {
  const std::string file = movra::test::Fixture("h264_900p_bframes.flv");  // deblocked by its encoder
  const auto packets = test::ReadPackets(file);
  auto played = [&](const DrawSize& size) {
    VideoDecoder decoder(1);
    std::shared_ptr<Picture> out;
    auto take = [&out](Picture&& p) {
      if (!out) out = std::make_shared<Picture>(std::move(p));
    };
    for (const VideoPacket& p : packets.video) {
      decoder.Decode(p, size, take);
      if (p.key_frame() && p.avc_packet_type == 1) break;
    }
    decoder.Drain(size, take);
    return out;
  };
  auto previewed = [&](const DrawSize& size) {
    PreviewDecoder p(file, size);
    p.Request(0);
    return Wait(p).picture;
  };
  auto difference = [](const Picture& a, const Picture& b) {
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        for (int shift = 0; shift < 24; shift += 8)
          sum += std::abs(int((a.At(x, y) >> shift) & 0xff) - int((b.At(x, y) >> shift) & 0xff));
    return sum / (3.0 * a.width * a.height);
  };
  for (const DrawSize& size : {DrawSize{1600, 900}, DrawSize{160, 90, true, {}, true}}) {
    SCOPED_TRACE(size.width);
    const std::shared_ptr<const Picture> whole = played(size), preview = previewed(size);
    ASSERT_TRUE(whole && preview);
    ASSERT_EQ(whole->width, preview->width);
    ASSERT_EQ(whole->height, preview->height);
    const double d = difference(*whole, *preview);
    if (size.width == 1600) {
      EXPECT_GT(d, 0);  // the filter was left out
    } else {
      EXPECT_LT(d, 1.0);
    }
  }
}

}  // namespace
}  // namespace movra::media
