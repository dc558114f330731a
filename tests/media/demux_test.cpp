// The stream's tag reader against the project's FLV tag reader: the same
// tags from damaged bytes, whether the file is read at once or as it grows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/flv/flv.h"
#include "platform/media/demux.h"
#include "tests/support/test_support.h"

namespace movra::media {
namespace {

// Gives intact and damaged FLV bytes to flv::TagReader and to TagFile and expects the same tags
// from both, compared by offset and data size. TagReader works on bytes in memory, while TagFile
// reads a descriptor up to a limit, so it runs once with the whole file readable and once with a
// limit that grows as in a download.
struct Found {
  std::uint64_t offset;
  std::uint32_t size;
  bool operator==(const Found&) const = default;
};

std::vector<Found> WithTagReader(const std::string& bytes) {
  std::vector<Found> out;
  flv::TagReader reader(flv::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  while (auto tag = reader.Next()) out.push_back({tag->offset, tag->header.data_size});
  return out;
}

// step 0: the whole file at once; else the readable limit grows by `step`.
std::vector<Found> WithTagFile(const std::string& path, std::uint64_t size, std::uint64_t step) {
  std::vector<Found> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  TagFile file(fd);
  if (file.ReadHeader()) {
    TagItem tag;
    std::uint64_t limit = step ? std::min(size, step) : size;
    for (;;) {
      // The second argument says that no more bytes will come. Once it is true the loop relies on
      // getting tags or kEnd, because a further kWait could not raise the limit.
      auto r = file.Next(limit, limit >= size, tag);
      if (r == TagFile::Result::kEnd) break;
      if (r == TagFile::Result::kWait) {
        limit = std::min(size, limit + step);
        continue;
      }
      EXPECT_EQ(tag.data.size(), tag.header.data_size);
      out.push_back({tag.offset, tag.header.data_size});
    }
  }
  close(fd);
  return out;
}

// Offset of the n-th tag header of an undamaged file.
std::size_t TagOffset(const std::string& bytes, int n) {
  std::size_t at = flv::kFirstTagOffset;
  for (int i = 0; i < n; ++i) {
    // The size is three bytes, high byte first, after the type byte: 00 01 a0 gives 416. The casts
    // keep bytes from 0x80 up from turning negative where char is signed.
    auto size = (std::uint8_t(bytes[at + 1]) << 16) | (std::uint8_t(bytes[at + 2]) << 8) | std::uint8_t(bytes[at + 3]);
    at += flv::kTagHeaderSize + size + flv::kPreviousTagSizeSize;
  }
  return at;
}

TEST(StreamTagReader, AgreesWithTheFlvReaderOnDamagedFiles) {
  const std::string whole = movra::test::ReadFile(movra::test::Fixture("flv1_mp3.flv"));
  // Forty whole tags lie before this offset, which is why each case must still yield at least 40.
  const std::size_t tag40 = TagOffset(whole, 40);
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
    bool resyncs;
  };
  // Flipping 0x10 in the middle size byte changes the size by 4096; 0xff in the high byte makes it
  // at least 16711680.
  const Case cases[] = {
      {"intact", [](std::string b) { return b; }, false},
      {"one bit of a tag's size flipped", [&](std::string b) { b[tag40 + 2] ^= 0x10; return b; }, true},
      {"size made huge", [&](std::string b) { b[tag40 + 1] = char(0xff); return b; }, true},
      {"garbage between tags", [&](std::string b) { return b.insert(tag40, std::string(777, '\x09')); }, true},
      {"trailer wrong", [&](std::string b) { b[TagOffset(b, 41) - 1] ^= 0x01; return b; }, true},
      {"cut inside a tag", [&](std::string b) { return b.substr(0, tag40 + 20); }, false},
      {"cut inside a trailer", [&](std::string b) { return b.substr(0, TagOffset(b, 41) - 2); }, false},
  };
  movra::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.damage(whole);
    std::string path = dir.File("d.flv");
    movra::test::WriteFile(path, bytes);
    auto expected = WithTagReader(bytes);
    EXPECT_GE(expected.size(), 40u);
    EXPECT_EQ(WithTagFile(path, bytes.size(), 0), expected);
    EXPECT_EQ(WithTagFile(path, bytes.size(), 1000), expected);  // as a download grows
    if (c.resyncs) {
      // Two readers that both stopped at the damage would also agree, so a tag in the last quarter
      // of the file is required.
      EXPECT_GT(expected.back().offset, bytes.size() * 3 / 4);  // it played on
    }
  }
}

}  // namespace
}  // namespace movra::media
