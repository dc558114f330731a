// Stream events, properties and metadata as the movie sees them, on a manual
// clock with the decoders in lockstep (so every run gives the same trace).
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "stream_movie.h"
#include "tests/support/test_support.h"

namespace movra::stream::test {
namespace {

using movra::test::Fixture;

TEST(StreamEvents, WholePlayOfAShortFile) {
  StreamMovie m;
  ASSERT_TRUE(m.loaded);
  m.ns->setBufferTime(2);
  m.ns->play(rt::Value(text::ToUtf16(Fixture("flv1_mp3.flv"))));
  EXPECT_TRUE(m.trace.empty());  // never inside play()
  ASSERT_TRUE(m.RunUntil("NetStream.Play.Stop", 200)) << m.Trace();
  m.h.step(10);
  EXPECT_EQ(m.Trace(), "NetStream.Play.Start\nonMetaData\nNetStream.Buffer.Full\n"
                       "NetStream.Buffer.Flush\nNetStream.Play.Stop\nNetStream.Buffer.Empty\n");
  for (auto& info : m.infos) {
    EXPECT_EQ(info->keys().size(), 2u);
    EXPECT_EQ(info->get(u"level").toString(), u"status");
  }
  EXPECT_NE(m.infos.front(), m.infos.back());
  double size = static_cast<double>(movra::test::ReadFile(Fixture("flv1_mp3.flv")).size());
  EXPECT_EQ(m.ns->get(u"bytesLoaded").toNumber(), size);
  EXPECT_EQ(m.ns->get(u"bytesTotal").toNumber(), size);
  EXPECT_NEAR(m.ns->get(u"time").toNumber(), 3.0, 0.05);  // the last tag's time
  EXPECT_EQ(m.ns->get(u"bufferTime").toNumber(), 2);
  EXPECT_EQ(m.ns->get(u"bufferLength").toNumber(), 0);
  m.ns->set(u"time", 7);  // read-only
  EXPECT_NE(m.ns->get(u"time").toNumber(), 7);
}

// Outside lockstep (the real window), what a stream has ready does not wait
// for the next frame: a play() in a frame script gets Play.Start at the end
// of that tick, after the script, and the first picture wakes the runtime and
// is taken at the next tick, with no frame run and no time passed.
TEST(StreamEvents, StartAndFirstPictureArriveBetweenFrames) {
  BackendOptions o;
  o.sound = false;
  StreamMovie m(o);
  ASSERT_TRUE(m.loaded);
  m.h.step();
  std::mutex mutex;
  std::condition_variable cv;
  int wakes = 0;
  m.h.runtime().setWake([&] {
    std::lock_guard lock(mutex);
    ++wakes;
    cv.notify_all();
  });
  std::size_t inside = 99;
  m.h.root()->on(u"onEnterFrame", [&] {
    m.ns->play(rt::Value(text::ToUtf16(Fixture("flv1_mp3.flv"))));
    inside = m.trace.size();
    m.h.root()->on(u"onEnterFrame", [] {});
  });
  m.h.step();
  EXPECT_EQ(inside, 0u);  // never inside play()
  // At the end of the tick: Play.Start first, and whatever else the workers
  // had ready by then (on a fast machine the metadata and Buffer.Full too).
  ASSERT_FALSE(m.trace.empty());
  EXPECT_EQ(m.trace[0], "NetStream.Play.Start");
  const uint64_t frames = m.h.runtime().framesRun();
  bool shown = false;
  for (int round = 0; round < 50 && !shown; ++round) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return wakes > 0; })) << "no wake";
    wakes = 0;
    lock.unlock();
    m.h.runtime().tick();  // the clock stands: no frame is due
    shown = m.ns->engine().picture() != nullptr;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(m.h.runtime().framesRun(), frames);
  m.h.runtime().setWake(nullptr);
}

// Plays `name` until the buffer is full and a few frames more.
void StartPlaying(StreamMovie& m, const char* name = "flv1_mp3.flv") {
  ASSERT_TRUE(m.loaded);
  m.ns->play(rt::Value(text::ToUtf16(Fixture(name))));
  ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Full", 100)) << m.Trace();
  m.h.step(5);
}

TEST(StreamEvents, PauseStandsStillAndSendsNothing) {
  StreamMovie m;
  StartPlaying(m);
  std::size_t before = m.trace.size();
  m.ns->pause(true);
  double t = m.ns->time();
  m.h.step(25);
  EXPECT_EQ(m.ns->time(), t);
  m.ns->pause(true);  // idempotent
  m.h.step(5);
  EXPECT_EQ(m.ns->time(), t);
  m.ns->pause();  // toggles: plays again
  m.h.step(10);
  EXPECT_GT(m.ns->time(), t + 0.2);
  m.ns->pause();  // toggles: paused
  double t2 = m.ns->time();
  m.h.step(10);
  EXPECT_EQ(m.ns->time(), t2);
  m.ns->pause(false);
  m.h.step(10);
  EXPECT_GT(m.ns->time(), t2 + 0.2);
  EXPECT_EQ(m.Trace(before), "");
}

// The same landing with and without a key-frame table in the metadata.
class SeekLanding : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(StreamEvents, SeekLanding, testing::Values("flv1_mp3.flv", "flv1_mp3_index.flv"));

TEST_P(SeekLanding, SeekInsideTheFileLandsOnTheNextKeyFrame) {
  StreamMovie m;
  StartPlaying(m, GetParam());
  std::size_t before = m.trace.size();
  double t = m.ns->time();
  m.ns->seek(1.5);
  EXPECT_EQ(m.trace.size(), before);  // never inside seek()
  EXPECT_EQ(m.ns->time(), t);         // the old position until carried out
  m.h.step();
  EXPECT_EQ(m.Trace(before), "NetStream.Seek.Notify\n");
  m.h.step(2);
  EXPECT_NEAR(m.ns->time(), 2.05, 0.09);  // key frames at 0.05, 1.05, 2.05
  // Paused, a seek still moves the picture and stays paused.
  m.ns->pause(true);
  m.ns->seek(0.5);
  m.h.step(3);
  EXPECT_NEAR(m.ns->time(), 1.05, 0.001);
  m.h.step(10);
  EXPECT_NEAR(m.ns->time(), 1.05, 0.001);
  EXPECT_EQ(m.Trace(before), "NetStream.Seek.Notify\nNetStream.Buffer.Full\n"
                             "NetStream.Seek.Notify\nNetStream.Buffer.Full\n");
}

TEST(StreamEvents, SeekPastTheReachableKeyFramesIsRefusedWithDetails) {
  StreamMovie m;
  StartPlaying(m);
  std::size_t before = m.trace.size();
  std::size_t infos = m.infos.size();
  m.ns->seek(100);
  m.h.step();
  EXPECT_EQ(m.Trace(before), "NetStream.Seek.InvalidTime\n");
  auto info = m.infos.at(infos);
  EXPECT_EQ(info->get(u"level").toString(), u"error");
  ASSERT_TRUE(info->get(u"details").isNumber());
  double details = info->get(u"details").toNumber();
  EXPECT_NEAR(details, 2.05, 0.001);  // the last key frame
  // What the movie then does: seek to the details.
  m.ns->seek(details);
  m.h.step(3);
  EXPECT_EQ(m.Trace(before),
            "NetStream.Seek.InvalidTime\nNetStream.Seek.Notify\nNetStream.Buffer.Full\n");
  EXPECT_NEAR(m.ns->time(), 2.05, 0.09);
}

TEST(StreamEvents, SeekToTheStartAfterTheEndPlaysAgainWithoutASecondStart) {
  StreamMovie m;
  StartPlaying(m);
  ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Empty", 200)) << m.Trace();
  std::size_t before = m.trace.size();
  m.ns->seek(0);
  ASSERT_TRUE(m.RunUntil("NetStream.Play.Stop", 200)) << m.Trace(before);
  m.h.step(10);
  EXPECT_EQ(m.Trace(before), "NetStream.Seek.Notify\nNetStream.Buffer.Full\nNetStream.Buffer.Flush\n"
                             "NetStream.Play.Stop\nNetStream.Buffer.Empty\n");
}

// A file cut short ends cleanly, as a whole file does.
TEST(StreamEvents, FileCutShortEndsWithStopAndEmpty) {
  movra::test::TempDir dir;
  std::string bytes = movra::test::ReadFile(Fixture("flv1_mp3.flv"));
  std::string cut = dir.File("cut.flv");
  movra::test::WriteFile(cut, bytes.substr(0, bytes.size() / 2 + 7));
  StreamMovie m;
  ASSERT_TRUE(m.loaded);
  m.ns->play(rt::Value(text::ToUtf16(cut)));
  ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Empty", 200)) << m.Trace();
  EXPECT_EQ(m.Trace(), "NetStream.Play.Start\nonMetaData\nNetStream.Buffer.Full\n"
                       "NetStream.Buffer.Flush\nNetStream.Play.Stop\nNetStream.Buffer.Empty\n");
  EXPECT_GT(m.ns->time(), 1.0);
  EXPECT_LT(m.ns->time(), 2.0);
}

TEST(StreamEvents, MissingFileGivesStreamNotFoundAlone) {
  StreamMovie m;
  ASSERT_TRUE(m.loaded);
  movra::test::TempDir dir;
  m.ns->play(rt::Value(text::ToUtf16(dir.File("missing.flv"))));
  m.h.step(20);
  EXPECT_EQ(m.Trace(), "NetStream.Play.StreamNotFound\n");
  EXPECT_EQ(m.infos.at(0)->get(u"level").toString(), u"error");
  EXPECT_EQ(m.ns->time(), 0);
}

TEST(StreamEvents, FileAddressPlaysAndCloseStopsEverything) {
  StreamMovie m;
  ASSERT_TRUE(m.loaded);
  m.ns->play(rt::Value(u"file://" + text::ToUtf16(Fixture("flv1_mp3.flv"))));
  ASSERT_TRUE(m.RunUntil("NetStream.Buffer.Full", 100)) << m.Trace();
  m.h.step(10);
  std::size_t before = m.trace.size();
  m.ns->close();
  EXPECT_EQ(m.ns->time(), 0);
  m.h.step(100);
  EXPECT_EQ(m.Trace(before), "");
  EXPECT_EQ(m.ns->time(), 0);
  // An unconnected connection plays nothing.
  auto nc = NetConnection::Make(m.h.runtime());
  EXPECT_FALSE(nc->connect(rt::Value(u"rtmp://example.invalid/app")));
  auto ns = NetStream::Make(nc);
  ns->play(rt::Value(text::ToUtf16(Fixture("flv1_mp3.flv"))));
  m.h.step(10);
  EXPECT_EQ(ns->bytesTotal(), 0);
}

// 2 s of clock (50 frames) give 2 s of time, to within one frame; paused,
// time stands still.
TEST(StreamEvents, TimeFollowsTheInjectedClock) {
  StreamMovie m;
  StartPlaying(m, "flv1_mp3.flv");
  double t = m.ns->time();
  std::size_t before = m.trace.size();
  m.h.step(50);
  EXPECT_NEAR(m.ns->time(), t + 2, 0.04 + 1e-9);
  EXPECT_EQ(m.Trace(before), "");
  m.ns->pause(true);
  t = m.ns->time();
  m.h.advance(2000);
  m.h.step(3);
  EXPECT_EQ(m.ns->time(), t);
}

TEST(StreamEvents, MetadataReachesTheMovieWithEveryMember) {
  StreamMovie m;
  StartPlaying(m, "flv1_mp3_index.flv");
  ASSERT_EQ(m.metadata.size(), 1u);
  rt::Value md = m.metadata[0];
  EXPECT_NEAR(md.get(u"duration").toNumber(), 3.0, 0.1);
  EXPECT_EQ(md.get(u"width").toNumber(), 160);
  EXPECT_EQ(md.get(u"height").toNumber(), 120);
  EXPECT_TRUE(md.get(u"stereo").isBool());
  EXPECT_TRUE(md.get(u"encoder").isString());
  EXPECT_EQ(md.get(u"videocodecid").toNumber(), 2);
  EXPECT_EQ(md.get(u"audiocodecid").toNumber(), 2);
  auto times = md.get(u"keyframes").get(u"times").as<rt::Array>();
  auto positions = md.get(u"keyframes").get(u"filepositions").as<rt::Array>();
  ASSERT_TRUE(times && positions);
  ASSERT_EQ(times->length(), 3u);
  ASSERT_EQ(positions->length(), 3u);
  EXPECT_EQ(times->at(0).toNumber(), 0);
  EXPECT_NEAR(times->at(1).toNumber(), 1, 0.001);
  EXPECT_NEAR(times->at(2).toNumber(), 2, 0.001);
  EXPECT_GT(positions->at(1).toNumber(), positions->at(0).toNumber());
  // An ECMA array reaches the movie as an Array counting its entries.
  auto arr = md.as<rt::Array>();
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->length(), arr->keys().size());
  // Every member as written.
  for (auto key : {u"duration", u"width", u"height", u"framerate", u"videodatarate",
                   u"audiodatarate", u"audiosamplerate", u"audiosamplesize", u"filesize"})
    EXPECT_TRUE(md.get(key).isNumber()) << text::ToUtf8(key);
}

TEST(StreamValues, AmfValuesBecomeRuntimeValues) {
  amf0::Value obj;
  obj.type = amf0::Type::kObject;
  amf0::Value s;
  s.type = amf0::Type::kString;
  s.text = "caf\xc3\xa9";
  amf0::Value n;
  n.type = amf0::Type::kNull;
  amf0::Value d;
  d.type = amf0::Type::kDate;
  d.number = 1000;
  amf0::Value strict;
  strict.type = amf0::Type::kStrictArray;
  strict.elements = {s, d};
  obj.members = {{"s", s}, {"n", n}, {"d", d}, {"list", strict}, {"ref", {}}};
  obj.members.back().value.type = amf0::Type::kReference;
  rt::Value v = ToRuntimeValue(obj);
  EXPECT_EQ(v.get(u"s").toString(), u"caf\u00e9");
  EXPECT_TRUE(v.get(u"n").isNull());
  EXPECT_EQ(v.get(u"d").toNumber(), 1000);
  EXPECT_EQ(v.get(u"list").toString(), u"caf\u00e9,1000");
  EXPECT_TRUE(v.get(u"ref").isUndefined());
  EXPECT_EQ(v.object()->keys().size(), 5u);
}

}  // namespace
}  // namespace movra::stream::test
