/*
 * Checks how a clip's length in seconds is read from an FLV file through a Win32 file handle.
 * Small builders assemble FLV bytes, Probe writes them to a temporary file and turns the outcome
 * into a Result, and the tables compare that with the expected failure or value. The rules under
 * test: a bad start of the file throws, a "duration" in a leading metadata tag wins, and without
 * one the last tag's time stamp counts, with 0 when the end of the file makes no sense. The last
 * test compares real files with ffprobe.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "host/flv/flv_duration.h"
#include "platform/text/utf.h"
#include "tests/support/test_support.h"

namespace {

// Byte-level FLV pieces for malformed cases.
std::string Be(std::uint64_t v, int n) {
  // Writes the low n bytes of v, highest first, as FLV stores its integers: Be(300, 2) is 01 2C.
  // Higher bits are dropped.
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// 3 signature bytes, version, flags and a 4-byte size make 9; the zero trailer that precedes the
// first tag brings it to 13, which is why the tests cut a header off with substr(13). A false size
// changes only the declared number, not the bytes.
std::string Header(const std::string& sig = "FLV", int version = 1, std::uint32_t size = 9) {
  return sig + static_cast<char>(version) + '\x05' + Be(size, 4) + Be(0, 4);
}

// 11 bytes: type, 3 of data size, 4 of time stamp (zero here) and 3 of stream id. The size is only
// declared, so a caller can claim data that does not follow.
std::string TagHeader(int type, std::uint32_t data_size) {
  return static_cast<char>(type) + Be(data_size, 3) + Be(0, 4) + Be(0, 3);
}

std::string Number(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // A type byte of 0, then the double's bits, high byte first. With the 8 letters of "duration" in
  // front, the value starts 9 bytes after the start of the name. Adding the zero as a char keeps
  // it; a string literal would end there.
  return '\x00' + Be(bits, 8);
}

// The text after its 2-byte length, with no terminator.
std::string Name(const std::string& s) { return Be(s.size(), 2) + s; }

// An onMetaData script tag with the given entries; returns the whole file.
std::string ScriptFile(const std::string& entries, std::optional<std::uint32_t> size = {}) {
  // A string marker and the name, an array marker with a count of 2, the entries, and the end mark
  // 00 00 09.
  const std::string data = '\x02' + Name("onMetaData") + '\x08' + Be(2, 4) + entries + Be(9, 3);
  // `size` replaces only the size declared in the tag header; the data and the trailer, data plus
  // the 11 header bytes, stay true.
  return Header() + TagHeader(18, size.value_or(data.size())) + data + Be(data.size() + 11, 4);
}

// Failure has its own flag because 0 is a valid answer, meaning that no duration was found.
struct Result {
  bool failed = false;
  double value = 0;
};

Result Probe(const std::string& bytes) {
  movra::test::TempDir dir;
  const std::string path = dir.File("clip.flv");
  movra::test::WriteFile(path, bytes);
  const std::u16string wide = movra::text::ToUtf16(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  Result r;
  // The exception becomes a flag here, so the handle is closed on both paths and before the
  // temporary folder goes away.
  try {
    r.value = ProbeFlvDuration(h);
  } catch (const CTesvoPlayerException&) {
    r.failed = true;
  }
  CloseHandle(h);
  return r;
}

struct Case {
  const char* what;
  std::string bytes;
  bool fails;
  double value;
};

const double kNan = std::nan("");

TEST(ProbeFlvDuration, FailureTableAndEdgeCases) {
  const std::string meta = ScriptFile(Name("duration") + Number(212.48));
  const std::string video_first = Header() + TagHeader(9, 1) + "\x12" + Be(12, 4);
  // The first tag is expected at byte 13 whatever size the header declares, and its own header
  // needs 11 more, so 23 bytes fail while 24 are enough for an audio tag. Types 8, 9 and 18 are
  // accepted. The search for the name ends with the first tag: with data size 0 that is 13 + 11 =
  // 24 bytes, and an entry behind them is not seen.
  const Case cases[] = {
      {"empty file", "", true, 0},
      {"8 bytes", Header().substr(0, 8), true, 0},
      {"12 bytes", Header().substr(0, 12), true, 0},
      {"13 bytes, no tag", Header(), true, 0},
      {"23 bytes, tag header cut", Header() + TagHeader(18, 0).substr(0, 10), true, 0},
      {"lower-case signature", Header("flv") + TagHeader(8, 0), true, 0},
      {"other signature", Header("FLX") + TagHeader(8, 0), true, 0},
      {"first tag audio", Header() + TagHeader(8, 0), false, 0.0},
      {"first tag video, metadata later", video_first + meta.substr(13), false, 0.0},
      {"metadata first", meta, false, 212.48},
      {"no duration entry", ScriptFile(Name("width") + Number(320)), false, 0.0},
      {"file shorter than the first tag's span", meta.substr(0, meta.size() - 20), true, 0},
      {"declared size far past the end", ScriptFile(Name("duration") + Number(5), 0xFFFFFF), true, 0},
      {"tag type 0", Header() + TagHeader(0, 0) + Be(11, 4), true, 0},
      {"tag type 7", Header() + TagHeader(7, 0), true, 0},
      {"tag type 31", Header() + TagHeader(31, 0), true, 0},
      {"tag type 19", Header() + TagHeader(19, 0), true, 0},
      {"version 2, header size 0", Header("FLV", 2, 0) + meta.substr(13), false, 212.48},
      {"header size 0xFFFFFFFF", Header("FLV", 1, 0xFFFFFFFF) + meta.substr(13), false, 212.48},
      {"data size 0 searches only 24 bytes", Header() + TagHeader(18, 0) + Name("duration") +
           Number(9), false, 0.0},
      {"negative duration", ScriptFile(Name("duration") + Number(-1)), false, -1.0},
      {"not a number", ScriptFile(Name("duration") + Number(kNan)), false, kNan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Probe(c.bytes);
    EXPECT_EQ(r.failed, c.fails);
    if (c.fails) continue;
    // NaN is unequal even to itself, so it needs its own check. The probe hands it through, as it
    // does a negative duration.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(r.value));
    } else {
      EXPECT_EQ(r.value, c.value);
    }
  }
}

// A tag with the given time stamp (ms, the fourth byte extending it) and its trailer.
std::string TimedTag(int type, std::uint32_t ms, const std::string& data) {
  // The low 24 bits of the time come first and the top byte after them: 0x01000005 is written 00
  // 00 05 01.
  const std::string header = static_cast<char>(type) + Be(data.size(), 3) + Be(ms & 0xFFFFFF, 3) +
                             static_cast<char>(ms >> 24) + Be(0, 3);
  return header + data + Be(data.size() + 11, 4);
}

// Metadata without a duration: the last tag's time stamp, reached from the
// trailer; a trailer that leads to no whole tag gives no duration.
TEST(ProbeFlvDuration, MetadataWithoutADurationTakesTheLastTagsTime) {
  const std::string meta = ScriptFile(Name("width") + Number(320));
  std::string tags;
  // 75 tags, 40 ms apart, with data of 30 to 36 bytes, so the way back to the last tag depends on
  // its own trailer and not on a common size.
  for (std::uint32_t ms = 0; ms <= 2960; ms += 40) tags += TimedTag(9, ms, std::string(30 + ms % 7, '\x22'));
  const std::string last = TimedTag(8, 0x01000005, "abc");  // 16777.221 s, the extended byte counts
  const std::string with_duration = ScriptFile(Name("duration") + Number(7.5));
  // Damage at the end gives 0 instead of an exception. In the cut file the last four bytes are
  // picture data, 22 22 22 22, which points far before the start. In the last row the first tag
  // takes 17 bytes and the cut second one 13, so a trailer of 30 lands exactly on the first tag,
  // whose own size is only 11 + 2 = 13.
  const Case cases[] = {
      {"video tags after the metadata", meta + tags, false, 2.96},
      {"an audio tag last, extended time stamp", meta + tags + last, false, 16777.221},
      {"a duration in the metadata wins", with_duration + tags, false, 7.5},
      {"first tag video: no metadata, no look at the end", Header() + TimedTag(9, 0, "x") + tags,
       false, 0.0},
      {"file cut inside the last tag", meta + tags.substr(0, tags.size() - 9), false, 0.0},
      {"trailer points before the first tag", meta + tags.substr(0, tags.size() - 4) + Be(0x00FFFFFF, 4), false, 0.0},
      {"trailer smaller than a tag header", meta + tags.substr(0, tags.size() - 4) + Be(7, 4), false, 0.0},
      {"trailer one byte off the tag's size", meta + tags.substr(0, tags.size() - 4) + Be(42, 4), false, 0.0},
      {"trailer leads to a tag of type 7", meta + TimedTag(7, 3000, "abcd"), false, 0.0},
      {"trailer spans two tags: the earlier one's size disagrees",
       meta + TimedTag(9, 1000, "ab") + TimedTag(9, 2000, "cd").substr(0, 13) + Be(30, 4), false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Probe(c.bytes);
    EXPECT_EQ(r.failed, c.fails);
    // The expected seconds come from whole milliseconds, so a difference in the last bits from the
    // division is allowed.
    EXPECT_DOUBLE_EQ(r.value, c.value);
  }
}

// The same on a real file whose metadata lost its duration: the last tag
// starts within a frame of ffprobe's duration.
TEST(ProbeFlvDuration, AFileWithoutADurationEntryReadsItsLength) {
  std::string bytes = movra::test::ReadFile(movra::test::Fixture("h264_aac.flv"));
  const std::size_t at = bytes.find("duration");
  ASSERT_NE(at, std::string::npos);
  // The new name is as long as the old one, so the tag sizes and trailers stay correct and only
  // the search fails.
  bytes.replace(at, 8, "xuration");
  const Result r = Probe(bytes);
  ASSERT_FALSE(r.failed);
  EXPECT_NEAR(r.value, 3.0, 0.1);
}

TEST(ProbeFlvDuration, TheFirstOccurrenceOfTheNameWinsWhereverItIs) {
  // "duration" inside a string value: the value is read from the 8 bytes at +9
  // after that occurrence, which here are the next entry's bytes.
  const std::string tail = "ABCDEFGHIJ";
  // The letter A falls where the type byte would be and is skipped unchecked; the value is made of
  // the 8 bytes B to I. The real entry with 3 comes later and is not used.
  const std::string file = ScriptFile(Name("title") + '\x02' + Name("duration") + tail +
                                      Name("duration") + Number(3));
  const std::size_t p = file.find("duration");
  double expected;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<std::uint8_t>(file[p + 9 + i]);
  std::memcpy(&expected, &bits, sizeof expected);
  const Result r = Probe(file);
  ASSERT_FALSE(r.failed);
  // Compared bit by bit, since the letters form an arbitrary double.
  EXPECT_EQ(std::memcmp(&r.value, &expected, sizeof expected), 0);
}

TEST(ProbeFlvDuration, AMatchTooCloseToTheEndOfTheSpanReadsAsNoDuration) {
  // The first tag's span ends inside the value; the bytes after the span exist
  // in the file but belong to the next tag and are not read.
  for (std::size_t keep = 8; keep < 17; ++keep) {
    // Name, type byte and value take 8 + 1 + 8 = 17 bytes, so each length from 8 to 16 leaves the
    // value incomplete.
    SCOPED_TRACE(keep);
    const std::string entry = (Name("duration") + Number(42)).substr(2);  // from the name on
    const std::string data = entry.substr(0, keep);
    // The filler after the span is not zero, so a read past the span would show as a value other
    // than 0. It also ends the file with 40 40 40 40, a trailer that leads to no tag.
    const std::string file = Header() + TagHeader(18, data.size()) + data + Be(data.size() + 11, 4) +
                             TagHeader(8, 0) + std::string(32, '\x40');
    const Result r = Probe(file);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.value, 0.0);
  }
}

// The content is valid, so the missing read access is the one reason to fail; it must throw and
// not pass for a file without a duration.
TEST(ProbeFlvDuration, AHandleThatCannotReadFails) {
  movra::test::TempDir dir;
  const std::string path = dir.File("clip.flv");
  movra::test::WriteFile(path, ScriptFile(Name("duration") + Number(1)));
  const std::u16string wide = movra::text::ToUtf16(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_THROW(ProbeFlvDuration(h), CTesvoPlayerException);
  CloseHandle(h);
}

// Peer check: ffprobe reads the same metadata duration.
TEST(ProbeFlvDuration, MatchesFfprobeOnRealFiles) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MOVRA_FIXTURE_DIR)) {
    if (entry.path().extension() != ".flv") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    int status = 0;
    const std::string out = movra::test::Run(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " +
            movra::test::ShellQuote(path),
        &status);
    // Checked before the conversion, because std::stod throws on text without a number.
    ASSERT_EQ(status, 0);
    const double expected = std::stod(out);
    const std::u16string wide = movra::text::ToUtf16(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NEAR(ProbeFlvDuration(h), expected, 0.001);
    CloseHandle(h);
    ++checked;
  }
  // Without this count the test would pass on a folder that holds no FLV files.
  EXPECT_GE(checked, 10);
}

}  // namespace
