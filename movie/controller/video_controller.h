// VideoController: the player movie's controller of one video. One per load
// of the movie, kept in the root variable `videoController`; Layout and the
// controls reach it there. It owns the segment clips (one per segment of the
// video, a local file being one segment) with their streams, drives the
// control bar's looks, and tells the host the playback state through the
// external call "ReportStatus" (1 ended, 2 playing, 3 paused).
//
// Operations keep the names and the order of steps of the movie's design;
// fields that may be "unset" are std::optional, never a stand-in 0.
// Display instances are reached by name through null-safe handles, so a
// missing instance makes a step do nothing.
//
// Threads: the script thread only (frame, mouse, button, stream and host
// events arrive one at a time). Ownership: the root holds the controller;
// the controller holds its segments and their streams; handlers it attaches
// hold it weakly. Failure: nothing throws; a stream that cannot open shows
// the notice in the message panel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "movie/common/root_bound.h"
#include "platform/runtime/handle.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"
#include "platform/runtime/shared_object.h"
#include "platform/stream/net_stream.h"

namespace movra::movie {

class Layout;

// The notice of a resumed file: where it goes on, in minutes and seconds.
std::u16string ResumeNotice(double seconds);

// The build's settings for the web player's services; empty unless set.
std::u16string BuiltPlayListService();
std::u16string BuiltSegmentService();

// The file-identifier scrambler: its source alphabet (68 characters) and the
// 16-bit generator's constants. The service side uses the same.
extern const std::u16string_view kScrambleAlphabet;
extern const unsigned kScrambleMultiplier;
extern const unsigned kScrambleIncrement;

// A segment's download state (`loadflag`).
inline constexpr int kLoadClosed = 0;     // new, closed or abandoned
inline constexpr int kLoadRequested = 1;  // asked to play and held; a file without metadata stays here
inline constexpr int kLoadMetadata = 2;   // its metadata has arrived
inline constexpr int kLoadComplete = 3;   // the whole file has been read

// A segment's `gotime` while no seek is pending.
inline constexpr double kNoSeek = -1;

// The looks (frames) of the play buttons start_mc, start1_mc and di.
inline constexpr int kLookStart = 1;
inline constexpr int kLookPause = 2;   // playing: a click pauses
inline constexpr int kLookPlay = 3;    // paused: a click resumes
inline constexpr int kLookReplay = 6;  // also labelled "r"
inline constexpr const char16_t* kLookReplayLabel = u"r";
inline constexpr const char16_t* kLookDisabled = u"kkk";  // every control of the bar has it
// speed_mc and back_mc: frame 1 active, else disabled.
inline constexpr int kLookActive = 1;

// What "ReportStatus" tells the host.
inline constexpr int kReportEnded = 1;
inline constexpr int kReportPlaying = 2;
inline constexpr int kReportPaused = 3;

// Depths inside video_mc: the shown segment's clip on top; segment i's copy
// at kSegmentDepth - i below it.
inline constexpr int kShownDepth = 2000;
inline constexpr int kSegmentDepth = 1000;

// nsseek's flag: commit (download if needed) or preview while dragging.
inline constexpr int kSeekCommit = 1;
inline constexpr int kSeekPreview = 0;
// key_times's flag: the key frame at or after the time, or the one before.
inline constexpr int kSnapNext = 1;
inline constexpr int kSnapBefore = 0;
// show_txt_mc's flag for the password prompt (frame 2 of txt_mc).
inline constexpr int kPanelPrompt = 2;

// The pause badge sits this far in from the left and above the bar.
inline constexpr double kBadgeOffset = 42;

// A time in seconds as the time display shows it ("MM:SS").
std::u16string ClockText(double t);

// One segment of the video: its clip (a copy of video_mc.mc) and stream, and
// the per-segment state the controller keeps beside it.
struct Segment {
  rt::ClipPtr mc;
  int iii = 0;
  std::optional<std::u16string> fileid;
  std::u16string flvURL;
  std::shared_ptr<stream::NetConnection> nc;
  std::shared_ptr<stream::NetStream> ns;
  std::shared_ptr<rt::Sound> sou;
  int loadflag = kLoadClosed;
  double starttime = 0;
  double t = 0;
  double gotime = kNoSeek;
  std::optional<std::vector<double>> times, filepositions;
  std::optional<double> firstime;
  std::optional<int> firstiii;
  double oldbytesTotal = 0;
  std::optional<double> loadtimea;
  double loadtimeb = 0, sizel = 0, speed = 0;
  std::optional<int> oldmc;  // index of the segment shown before a switch to this one
};

class VideoController : public RootBound {
 public:
  static std::shared_ptr<VideoController> Make(rt::Runtime& rt) { return MakeEventSource<VideoController>(rt); }
  explicit VideoController(rt::Runtime& rt) : RootBound(rt) {}

  // ---- initialisation ----
  void init(const rt::ClipPtr& scope);

  // ---- starting playback, status and metadata ----
  void starVideo();
  void down(int i, double t);
  void playVideo();
  void MetaData(const rt::Value& obj, int i);
  void Status(const rt::Value& obj, int i);
  void NetStream_Play_Stop();
  void playover();
  void VideoOver();
  void playerr();

  // ---- seeking ----
  struct Location {
    int iii = 0;
    double s1 = 0;
    int ok = 0;
  };
  // Unset when a duration on the way is not known yet.
  std::optional<Location> checkinload(double s);
  double key_times(double time, int iii, int flag);
  void nsseek(double s, int flag);
  void DragFun();
  // A step of `seconds` from where the shown stream is, committed like a
  // release on the seek bar and landing on a key frame in the step's
  // direction (at or after going forward, at or before going back). Nothing
  // while the bar would not take a press (a seek pending, waiting for data,
  // a drag) or before the duration is known: false then.
  bool seekBy(double seconds);
  // Seeks to whole-video time `seconds` once the stream plays, with the
  // resume notice for about 3 s (controller_resume.cpp).
  void resumeAt(double seconds);
  // Whole-video time of the shown stream; unset when nothing is shown.
  std::optional<double> position() const;

  // ---- per-frame update ----
  void EnterFrame();
  void settimetxt(double tim1, double tim2);
  void resetbtn();
  void MouseMove();
  void MouseDown() { MouseMove(); }

  // ---- pause, resume, stop, replay ----
  void setPause(bool t);
  void pauseVideo();
  void replayVideo();
  void clossfun();
  void show_txt_mc(const std::u16string& str, int flag = 0);

  // ---- settings and embedding parameters ----
  void shareobj_fun();
  void sound_fun();
  void color_fun();
  // The brightness panel's: the video brightened by lightnum, stored.
  void setcolor();
  void otherinit();

  // ---- play-list service (movie/services/playlist.cpp) ----
  // Asks the play-list service for the video VideoIDS (with passwordstr);
  // the reply fills the segment tables and starts playback. Without the
  // service's and the segment files' addresses nothing is sent: the
  // configuration notice is shown and playback fails.
  void getPlayList();
  void actlist();
  void cg_hun();
  double ran();
  std::u16string cg_fun(const std::u16string& b) const;

  // ---- report hooks (they transmit nothing) ----
  void replayport() {}
  void addPlayerStaticReport() {}
  void addPlayerDynamicReport(const std::u16string& code, int num);
  void send_v_time(const rt::ObjectPtr& obj);
  void sendflag(double, double) {}
  void setlog(double, double) {}

  // ---- fields (_root2: RootBound's) ----
  int maxiii = 1;
  int iii = 0;
  std::optional<int> currentI;
  std::optional<int> downI;
  std::vector<std::shared_ptr<Segment>> mc_array;
  std::vector<std::optional<double>> time_array;  // unset: not known yet
  std::vector<double> size_array;
  std::vector<double> details_array;
  std::optional<double> alltime;
  double allsize = 0;
  bool isplaying = false;
  int pauseflag = 0;
  int waitplay = 0;
  std::optional<int> waitload;
  std::optional<int> Bufferflag;
  int endflag = 0;
  int dragflag = 0;
  std::optional<int> speedflag, backflag;
  int mousettt = 0;
  std::optional<int> seekokflag;
  int seektime = 0;
  std::optional<int> samettt;
  std::optional<std::u16string> oldtime;
  std::optional<double> time;
  std::optional<double> s;
  std::optional<int> closswait;
  std::optional<double> closstime;
  std::optional<int> waitseek0;
  std::weak_ptr<stream::NetStream> waitseekns;
  std::weak_ptr<rt::MovieClip> waitseekmc;
  std::optional<double> Loaded;
  int v_time = 0;
  std::shared_ptr<rt::Sound> sound;
  std::optional<std::u16string> fileid, stp_yxb;
  std::optional<int> addPlayerStaticReportflag;
  // Where segment i (two-digit text `two`) of a several-segment video is
  // fetched: the segment-file service of the web player; tests give files.
  std::function<std::u16string(int i, const std::u16string& two)> segmentAddress;

  // play-list service
  std::u16string videoidURL;
  double randomSeed = 0;
  std::u16string cg_str;
  std::u16string title, logo1;
  // The services' base addresses (build settings; empty: the client is off).
  std::u16string playListService = BuiltPlayListService();
  std::u16string segmentService = BuiltSegmentService();

  // settings (store "ridudoz")
  std::shared_ptr<rt::SharedObject> so;
  double Volume = 100, Volume1 = 100;
  double noVolume = 0;
  double lightnum = 0;
  std::shared_ptr<rt::Color> my_color;
  rt::ObjectPtr myColorTransform;

  std::shared_ptr<Layout> layout() const;
  // The shown and the loading segment (null when there is none).
  Segment* shown() const { return seg(currentI); }
  Segment* loading() const { return seg(downI); }
  Segment* seg(std::optional<int> i) const;
  // L: the track's width minus the knob's width.
  double trackSpan() const;
  // The knob's target position, the extra field `x` of bar_mc.bar.btn.
  void setKnobTarget(double x);
  // Sum of the durations of segments [0, n); unset when one is not known.
  std::optional<double> durationBefore(int n) const;
  // Segment i's duration (`time_array[i]`); unset while not known.
  std::optional<double> duration(int i) const;
  // The entry for segment i's duration, made to exist.
  std::optional<double>& durationEntry(int i);

 private:
  void report(int status);
  // Web folder mode: the clips scripts made on the root go, and the movie
  // starts again at frame 1 (a new controller plays the folder's next video).
  void restartMovie();
  void applyLight();
  void abandon(Segment& sg);
  void attachHandlers();
  void playLooks(const rt::Value& frame);
  void enableSeekBar(bool on);
  // nsseek's steps, in its order.
  void seekBegins();
  void seekInShown(Segment& t, const Location& loc);
  void seekToDownloaded(Segment& c, Segment& t, const Location& loc);
  void seekToDownload(Segment& t, const Location& loc);
  // The per-frame update's steps, in its order.
  void frameRewindSwitched();
  void frameTotalBytes();
  void frameBars(const rt::Handle& knob);
  void frameSettle(Segment& c);
  void framePosition(Segment& c, const rt::Handle& knob, double L);
  void frameEaseKnob(const rt::Handle& knob, double L);
  void frameDeferredSeek(const rt::Handle& knob, double L);
  void frameViewing();
  void frameDrag(const rt::Handle& knob);
  void frameRelease(Segment& c);
  void frameFirstTime(Segment& d);
  void frameHold(int flag);
  void frameDownload(Segment& d);
  void frameAutoHide();
  void frameStall(Segment& c);
  void applyEntry(const rt::Value& entry, const rt::Value& reply);
  void afterPlayList();
};

}  // namespace movra::movie
