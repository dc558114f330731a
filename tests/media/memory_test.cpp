// Freed memory goes back to the system: the allocator's own pass, and a
// closed stream asking for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/media/memory.h"
#include "stream_harness.h"
#include "tests/support/test_support.h"

namespace movra::media {
namespace {

using Clock = std::chrono::steady_clock;

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Waits until a pass has run after `before` passes; false after 5 s.
bool PassAfter(std::uint64_t before) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (FreedMemoryReturns() <= before) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What a decoder's thread leaves behind: its arena full of freed blocks below
// one small block still in use, which the allocator alone never gives back.
TEST(FreedMemoryTest, FreedBlocksBelowABlockInUseGoBack) {
#if defined(MOVRA_ASAN)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory its own way";
#endif
  constexpr int kBlocks = 640;  // 40 MB in blocks of 64 KB
  std::vector<char*> kept(1);
  const long before = ResidentKb();
  long full = 0;
  std::thread([&] {
    std::vector<char*> blocks;
    blocks.reserve(kBlocks + 1);
    for (int i = 0; i <= kBlocks; ++i) {
      blocks.push_back(new char[64 * 1024]);
      for (int k = 0; k < 64 * 1024; k += 4096) blocks.back()[k] = 1;  // touched, so resident
    }
    kept[0] = blocks.back();  // the last, above them all
    blocks.pop_back();
    full = ResidentKb();
    for (char* b : blocks) delete[] b;
  }).join();
  ASSERT_GT(full - before, 30 * 1024);
  const long freed = ResidentKb();
  const std::uint64_t passes = FreedMemoryReturns();
  ReturnFreedMemory();
  ASSERT_TRUE(PassAfter(passes));
  EXPECT_LT(ResidentKb(), freed - 30 * 1024) << "before " << before << " KB, full " << full << " KB";
  delete[] kept[0];
}

// Every stream that ends (closed, or replaced by the next file) asks once its
// workers and decoders are gone; asks close together share one pass.
TEST(FreedMemoryTest, AClosedStreamAsksForAPass) {
  for (const char* file : {"h264_aac.flv", "flv1_mp3.flv"}) {
    test::Harness h;
    h.stream->Play(movra::test::Fixture(file));
    ASSERT_TRUE(h.RunUntil(kBufferFull)) << file;
    const std::uint64_t passes = FreedMemoryReturns();
    h.stream->Close();
    EXPECT_TRUE(PassAfter(passes)) << file;
  }
}

// The most bytes of pictures alive over 20 frames of h264_aac.flv (160 x
// 120) drawn at `size`, and the width of the picture shown then.
std::pair<std::int64_t, int> PicturesDrawnAt(DrawSize size) {
  const std::int64_t before = PixelBuffer::LiveBytes();
  std::int64_t most = 0;
  int width = 0;
  {
    test::Harness h;
    h.stream->SetDrawSize(size);
    h.stream->Play(movra::test::Fixture("h264_aac.flv"));
    EXPECT_TRUE(h.RunUntil(kBufferFull));
    for (int i = 0; i < 20; ++i) {
      h.Step();
      most = std::max(most, PixelBuffer::LiveBytes() - before);
    }
    if (h.stream->picture()) width = h.stream->picture()->width;
  }
  EXPECT_EQ(PixelBuffer::LiveBytes(), before);
  return {most, width};
}

// Alive are the pictures queued and the one shown, no more: large pictures
// are queued by their bytes (one waits at 1920 x 1080 and at 1280 x 720; by
// count alone four would), others by count (four at the default window's
// size), and the converter holds the next decoded frame, not its picture,
// until there is room (a picture converted ahead was one more alive).
TEST(FreedMemoryTest, PicturesAliveAreTheQueuedOnesAndTheOneShown) {
  const struct {
    int w, h, alive;
  } cases[] = {{1920, 1080, 2}, {1280, 720, 2}, {400, 300, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::int64_t picture = std::int64_t(c.w) * c.h * 4;
    auto [most, width] = PicturesDrawnAt({c.w, c.h, true});
    EXPECT_EQ(width, c.w);
    EXPECT_GE(most, 2 * picture);  // they are drawn at that size
    EXPECT_LE(most, c.alive * picture) << most / double(picture) << " pictures";
  }
}

// Left to be enlarged where they are drawn (the player's full screen), they
// stay at the decoded size however large the screen: the queue and the ones
// kept hold less than a tenth of one picture at 1920 x 1080.
TEST(FreedMemoryTest, PicturesEnlargedWhereDrawnStayAtTheirOwnSize) {
  DrawSize full{1920, 1080, true};
  full.enlarge = false;
  auto [most, width] = PicturesDrawnAt(full);
  EXPECT_EQ(width, 160);
  EXPECT_GT(most, 0);
  EXPECT_LT(most, 1920LL * 1080 * 4 / 10) << most << " bytes";
}

}  // namespace
}  // namespace movra::media
