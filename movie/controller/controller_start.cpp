// Starting playback: the segment clips and their streams, stream status and
// metadata, the end of a segment and of the video.
#include <cmath>
#include <cstdio>

#include "movie/controller/video_controller.h"
#include "movie/layout/layout.h"
#include "platform/runtime/external.h"

namespace movra::movie {
namespace {

constexpr double kBufferSeconds = 2;
constexpr double kLastStartMargin = 15;  // a download never starts in a segment's last 15 s

// Pads to two digits and grows when needed: 10 gives "0A", 255 gives "FF", 256 gives "100". The
// mask caps the text at six digits, so it always fits buf with its terminator.
std::u16string TwoHex(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(i) & 0xFFFFFFu);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// Unset when v is not an array, which MetaData relies on to tell "no table yet" from an empty
// table. Items go through toNumber one by one, so the result keeps the array's length and order.
std::optional<std::vector<double>> NumberArray(const rt::Value& v) {
  auto arr = v.as<rt::Array>();
  if (!arr) return std::nullopt;
  std::vector<double> out;
  out.reserve(arr->length());
  for (const auto& item : arr->items()) out.push_back(item.toNumber());
  return out;
}

// Truncation as the platform's int(): NaN and infinities give 0.
double Trunc(double v) { return static_cast<double>(rt::ToInt32(v)); }

}  // namespace

// Builds one Segment per part of the video, then requests segment 0 and asks for playback.
// Segments are appended, so mc_array has to be empty on entry: the index i captured by the stream
// handlers must match the position in the array.
void VideoController::starVideo() {
  auto root = _root2.lock();
  if (!root) return;
  // 1
  setRootVar(u"ftime", rt::Value(std::floor(rt_->dateMs() / 1000)));
  isplaying = true;
  rt::Handle templ = R(u"video_mc.mc");
  rt::Handle backdrop = R(u"video_mc.di");
  // 2
  for (int i = 0; i < maxiii; ++i) {
    auto sg = std::make_shared<Segment>();
    if (auto t = templ.clip()) sg->mc = t->duplicateMovieClip(u"mc" + rt::NumberToString(i), kSegmentDepth - i);
    mc_array.push_back(sg);
    const std::u16string two = TwoHex(i);
    if (maxiii > 1) {
      const std::u16string id = fileid.value_or(u"");
      // The segment's number replaces characters 8 and 9 of the id: "ABCDEFGH00XYZ" becomes
      // "ABCDEFGH0AXYZ" for segment 10. An id of ten characters or fewer ends after the two
      // digits.
      sg->fileid = id.substr(0, 8) + two + (id.size() > 10 ? id.substr(10) : u"");
      sg->flvURL = segmentAddress ? segmentAddress(i, two)
                                  : segmentService + u"/player/getFlvPath/sid/" +
                                        rootVar(u"ReportSID").toString() + u"_" + two + u"/st/" +
                                        stp_yxb.value_or(u"") + u"/fileid/" + *sg->fileid;
    } else {
      sg->fileid = fileid;
      sg->flvURL = rootVar(u"flvURL").toString();
    }
    sg->starttime = 0;
    sg->loadflag = kLoadClosed;
    sg->iii = i;
    sg->nc = stream::NetConnection::Make(*rt_);
    // Connecting to null is how a NetStream is set up to play plain files by address instead of
    // streams from a media server.
    sg->nc->connect(rt::Value(nullptr));
    sg->ns = stream::NetStream::Make(sg->nc);
    sg->ns->setBufferTime(rt::Value(kBufferSeconds));
    auto video = sg->mc ? sg->mc->video(u"video") : nullptr;
    if (video) {
      video->attachVideo(sg->ns);
      video->setSmoothing(true);
    }
    sg->gotime = kNoSeek;
    sg->oldbytesTotal = 0;
    if (video) {
      // Routing the audio through the clip lets the Sound made for that clip set its volume. It
      // starts at 0, so a segment fetched ahead stays silent until it is taken over.
      video->attachAudio(sg->ns);
      sg->sou = std::make_shared<rt::Sound>(rt_, video);
      sg->sou->setVolume(0);
    }
    // The controller owns the segment, the segment its stream, and the stream these handlers. A
    // strong pointer in them would close that circle and keep the controller alive for good.
    std::weak_ptr<VideoController> weak = std::static_pointer_cast<VideoController>(self());
    sg->ns->set(u"name1", rt::Value(sg->mc));
    sg->ns->set(u"i", rt::Value(i));
    sg->ns->set(u"onMetaData", rt::Value(rt::MakeFunction([weak, i](const rt::Args& a) {
      if (auto me = weak.lock()) me->MetaData(a.empty() ? rt::Value() : a[0], i);
    })));
    sg->ns->set(u"onStatus", rt::Value(rt::MakeFunction([weak, i](const rt::Args& a) {
      if (auto me = weak.lock()) me->Status(a.empty() ? rt::Value() : a[0], i);
    })));
    if (sg->mc) {
      sg->mc->setWidth(backdrop.width());
      sg->mc->setHeight(backdrop.height());
      sg->mc->setVisible(false);
    }
    // The entry must exist before any status event arrives, because Status indexes the array
    // without a check. 0 stands for "no seek has been refused yet".
    if (details_array.size() <= static_cast<std::size_t>(i)) details_array.resize(static_cast<std::size_t>(i) + 1);
    details_array[static_cast<std::size_t>(i)] = 0;
  }
  // 3-4
  enableSeekBar(false);
  playLooks(rt::Value(kLookDisabled));
  R(u"bar_mc.speed_mc").gotoAndStop(rt::Value(kLookDisabled));
  R(u"bar_mc.back_mc").gotoAndStop(rt::Value(kLookDisabled));
  R(u"firstPlay_mc").setVisible(false);
  R(u"firstmovie").setVisible(true);
  R(u"firstmovie").gotoAndPlay(rt::Value(1));
  R(u"video_mc.imgmc").setVisible(false);
  // 5-6
  waitload = 0;
  if (!mc_array.empty() && mc_array[0]->mc) mc_array[0]->mc->swapDepths(kShownDepth);
  currentI = 0;
  pauseflag = 1;
  Bufferflag = 1;
  down(0, 0);
  // 7-8
  if (R(u"firstmovie.mc").visible()) R(u"tempdi").setVisible(true);
  // Segment 0 has just moved to kShownDepth and would cover imgmc, so the image goes to the next
  // free depth above every clip there.
  if (auto area = R(u"video_mc").clip(); area)
    if (auto img = area->clip(u"imgmc")) img->swapDepths(area->getNextHighestDepth());
  dispatch(u"beforePlayStart");
  playVideo();
}

// Makes segment i the loading one, with t (seconds within the segment) as its start and as its
// pending seek, and forgets the measures of an earlier download. An index without a segment
// changes nothing.
void VideoController::down(int i, double t) {
  Segment* sg = seg(i);
  if (!sg) return;
  // 1
  if (const auto d = duration(i); d && t > *d - kLastStartMargin) t = *d - kLastStartMargin;
  t = Trunc(t);
  // 2
  sg->starttime = t;
  downI = i;
  sg->loadflag = kLoadRequested;
  sg->t = t;
  sg->gotime = t;
  sg->firstime.reset();
  sg->firstiii.reset();
  sg->loadtimea.reset();
  sg->oldbytesTotal = 0;
  // 3
  if (sg->ns) {
    // play() starts the download and the pause right after it holds the picture, so data arrives
    // without the segment running.
    sg->ns->play(rt::Value(sg->flvURL));
    sg->ns->pause(true);
  }
}

// Touches no stream: it only records that playback is wanted. That is why it can follow down(),
// whose stream is still held.
void VideoController::playVideo() {
  pauseflag = 0;
  waitplay = 1;
}

// May run more than once for a segment. The key frame tables are kept once times is set, the load
// state advances only from kLoadRequested, and the frame size is taken from every usable record.
void VideoController::MetaData(const rt::Value& obj, int i) {
  Segment* sg = seg(i);
  if (!sg) return;
  const std::u16string winType = rootVar(u"winType").toString();
  const bool ownPlayer =
      rootVar(u"winType").isUndefined() || winType == u"exterior" || winType == u"BDskin";
  // 1-2
  if (i == 0 && !sg->filepositions && ownPlayer) setlog(2, 1);
  if (!sg->times) {
    sg->times = NumberArray(obj.get(u"keyframes").get(u"times"));
    sg->filepositions = NumberArray(obj.get(u"keyframes").get(u"filepositions"));
    if (details_array.size() <= static_cast<std::size_t>(i)) details_array.resize(static_cast<std::size_t>(i) + 1);
    details_array[static_cast<std::size_t>(i)] = 0;
  }
  // 3-4
  addPlayerDynamicReport(u"3001", i);
  // The test keeps a repeated record from setting a finished segment back to kLoadMetadata or
  // replacing its duration.
  if (sg->loadflag == kLoadRequested) {
    sg->loadflag = kLoadMetadata;
    const double d = obj.get(u"duration").toNumber();
    std::optional<double> known = std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    // Metadata without a duration: a single file takes the host's, which the
    // host read from the file's last tag; else it waits for the stream's end.
    if (!known && maxiii == 1 && alltime && *alltime > 0) known = alltime;
    durationEntry(i) = known;
    waitload = 0;
  }
  // 5: a record without a usable frame size keeps the last one
  if (auto lay = layout()) {
    const double w = obj.get(u"width").toNumber();
    const double h = obj.get(u"height").toNumber();
    if (std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0) {
      lay->v_width = w;
      lay->v_height = h;
    }
    lay->wacthstag();
  }
}

// Receives the events of all segments' streams, told apart by i. Buffer events and the seek notice
// mostly set flags, while a missing file, a refused seek and a stop are acted on here. Bufferflag
// is shared by the segments, so the latest event decides it.
void VideoController::Status(const rt::Value& obj, int i) {
  const std::u16string code = obj.get(u"code").toString();
  const std::u16string level = obj.get(u"level").toString();
  if (code == u"NetStream.Play.Start") report(kReportPlaying);
  if (code == u"NetStream.Buffer.Empty" && level == u"status") {
    Bufferflag = 1;
    addPlayerDynamicReport(u"3003", i);
  }
  if (code == u"NetStream.Buffer.Full" && level == u"status") {
    Bufferflag = 0;
    samettt = 0;
  }
  if (code == u"NetStream.Play.StreamNotFound" && level == u"error") {
    if (Segment* d = loading()) d->firstime = 0;
    if (Segment* c = shown()) c->gotime = kNoSeek;
    waitplay = 0;
    addPlayerDynamicReport(u"2001", i);
    isplaying = false;
    // The first test asks whether currentI is set, not whether it is nonzero, so segment 0 passes.
    // A failure in a segment that is not shown puts up no notice.
    if (currentI && i == *currentI) show_txt_mc(u"连接失败，请稍后重试");
  }
  if (code == u"NetStream.Seek.Notify") seekokflag = 1;
  // The seek went past what has been downloaded, and details carries the last time that can be
  // reached. If 60 is refused with 42.5, gotime becomes 42.5 and the stream seeks there; the value
  // also stays in details_array for the Stop test below.
  if (code == u"NetStream.Seek.InvalidTime" && level == u"error") {
    const double details = obj.get(u"details").toNumber();
    if (Segment* sg = seg(i); sg && std::isfinite(details)) {
      details_array[static_cast<std::size_t>(i)] = details;
      sg->gotime = details;
      if (sg->ns) sg->ns->seek(details);
    }
  }
  if (code == u"NetStream.Play.Stop") {
    Segment* sg = seg(i);
    if (!sg) return;
    const double g = sg->gotime;
    const double d = details_array[static_cast<std::size_t>(i)];
    // A stop while a seek is pending at or before the refused limit is not the segment's end.
    // Comparing whole hundredths hides rounding noise: 42.5 against 42.5 is 4250 <= 4250 and is
    // ignored, while a pending 60 gives 6000 and goes on.
    const bool pendingBeforeLast = g != kNoSeek && rt::ToInt32(g * 100) <= rt::ToInt32(d * 100);
    // The same once the seek has settled: a stream standing at or before the limit has not ended.
    // The d != 0 part leaves out segments that never had a seek refused.
    const bool stopAfterRefused = g == kNoSeek && sg->ns && sg->ns->time() <= d && d != 0;
    if (pendingBeforeLast || stopAfterRefused) return;
    NetStream_Play_Stop();
  }
}

// Decides what the stop of the shown segment means: go on to the next segment, end the video, or
// schedule a new download.
void VideoController::NetStream_Play_Stop() {
  Segment* c = shown();
  if (!c) return;
  const int ci = *currentI;
  // A segment without metadata stays at 1 and never reaches 3; its stop with
  // every byte read is its end all the same, not a download that broke off.
  const bool bareAndRead = c->loadflag == kLoadRequested && c->ns && c->ns->bytesLoaded() > 0 &&
                           c->ns->bytesLoaded() == c->ns->bytesTotal();
  if (c->loadflag == kLoadComplete || bareAndRead) {
    addPlayerDynamicReport(u"3002", ci);
    if (ci < maxiii - 1) {
      Segment* next = seg(ci + 1);
      // Only a next segment that has its metadata and was fetched from its beginning can simply be
      // released. Otherwise nsseek goes to the whole-video time where it begins: after segments of
      // 300 s and 200 s, that is 500.
      if (next && next->loadflag >= kLoadMetadata && next->starttime == 0) {
        // No release comes for a segment taken over this way: it is heard from here.
        if (next->sou) next->sou->setVolume(100);
        if (next->ns) next->ns->pause(false);
        if (next->mc) {
          next->mc->swapDepths(kShownDepth);
          next->mc->setVisible(true);
        }
        if (c->ns) c->ns->pause(true);
        // The outgoing stream is paused but not closed, and its clip stays visible beneath the new
        // one. Weak references to both are kept because currentI is about to move on.
        waitseek0 = 2;
        waitseekns = c->ns;
        waitseekmc = c->mc;
        currentI = ci + 1;
      } else if (auto T = durationBefore(ci + 1)) {
        nsseek(*T, kSeekCommit);
      }
    } else {
      // A duration still unknown is where the stream ended.
      auto& own = durationEntry(ci);
      // own refers to the entry in time_array, so this stores the duration before playover
      // announces the end.
      if (!own && c->ns) own = c->ns->time();
      endflag = 1;
      playover();
    }
  } else {
    // The download broke off: fetch it again from here in five frames.
    const double P = durationBefore(ci).value_or(0) + (c->ns ? c->ns->time() : 0);
    c->loadflag = kLoadClosed;
    c->loadtimea.reset();
    c->oldbytesTotal = 0;
    if (c->ns) c->ns->close();
    c->firstime.reset();
    c->firstiii.reset();
    closswait = 5;
    closstime = P;
  }
}

// VideoOver comes last because in folder mode it can restart the movie; the host and the event's
// listeners hear of the end before that.
void VideoController::playover() {
  report(kReportEnded);
  addPlayerDynamicReport(u"3008", 0);
  dispatch(u"afterPlayOver");
  VideoOver();
}

void VideoController::VideoOver() {
  isplaying = false;
  playLooks(rt::Value(kLookReplay));
  R(u"bar_mc.speed_mc").gotoAndStop(rt::Value(kLookDisabled));
  R(u"bar_mc.back_mc").gotoAndStop(rt::Value(kLookDisabled));
  if (rootVar(u"Type").toString() == u"Folder") {
    const double pt = rootVar(u"Pt").toNumber();
    const double last = rootVar(u"Foldertotal").toNumber() - 1;
    // Pt counts from 0. With Foldertotal 3, last is 2: from Pt 1 the movie moves to 2 and
    // show_next becomes "0"; at Pt 2 it stays on the replay look. A value that is not a number
    // fails the comparison, so nothing advances.
    if (pt < last) {
      setRootVar(u"Pt", rt::Value(pt + 1));
      if (pt + 1 == last) setRootVar(u"show_next", rt::Value(u"0"));
      setRootVar(u"show_pre", rt::Value(u"1"));
      clossfun();
      restartMovie();
    }
  }
}

void VideoController::restartMovie() {
  auto root = _root2.lock();
  if (!root) return;
  // Clips are collected first because removing one changes the list being walked. Depths below 0
  // belong to clips placed by the timeline, which must stay.
  std::vector<rt::ClipPtr> made;
  for (const auto& [depth, child] : root->children())
    if (auto clip = std::dynamic_pointer_cast<rt::MovieClip>(child); clip && depth >= 0) made.push_back(clip);
  for (auto& clip : made) clip->removeMovieClip();
  root->gotoAndPlay(rt::Value(1));
}

// Playback is paused before the event goes out, so its listeners find the video already held.
void VideoController::playerr() {
  pauseVideo();
  dispatch(u"PlayErr");
}

}  // namespace movra::movie
