// The web player's play-list client: the request for a video, the reply
// that fills the segment tables and starts playback, and the scrambler that
// hides the file identifier in the reply.
#include <cmath>

#include "movie/controller/video_controller.h"
#include "movie/json/json.h"
#include "movie/layout/layout.h"
#include "platform/runtime/external.h"

#ifndef MOVRA_PLAYLIST_SERVICE
#define MOVRA_PLAYLIST_SERVICE ""
#endif
#ifndef MOVRA_SEGMENT_SERVICE
#define MOVRA_SEGMENT_SERVICE ""
#endif
#ifndef MOVRA_SCRAMBLE_MULTIPLIER
// The multiplier, the increment and the order of the alphabet together fix the table that `cg_hun`
// builds. A change to one of them makes `cg_fun` read other characters from the same reply.
#define MOVRA_SCRAMBLE_MULTIPLIER 40693
#endif
#ifndef MOVRA_SCRAMBLE_INCREMENT
#define MOVRA_SCRAMBLE_INCREMENT 17497
#endif

namespace movra::movie {

const std::u16string_view kScrambleAlphabet =
    u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/\\:._-";
const unsigned kScrambleMultiplier = MOVRA_SCRAMBLE_MULTIPLIER;
const unsigned kScrambleIncrement = MOVRA_SCRAMBLE_INCREMENT;

namespace {

// 68 characters and the closing zero. An edit that adds or drops a character stops the build here.
static_assert(sizeof(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/\\:._-") / sizeof(char16_t) ==
              69);

// Counts sends, including the first: the counter goes 3, 2, 1, and the failure is shown when it
// reaches 0.
constexpr int kTries = 3;
constexpr double kRanBelow = 9999;
constexpr double kStateRange = 65536;
constexpr const char16_t* kConnectFailed = u"连接失败，请稍后重试。";
constexpr const char16_t* kBadConfiguration = u"你的配置有误，请检查。";

// Widens char by char, so the built-in addresses must be plain ASCII.
std::u16string Ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// Two characters read as a hexadecimal number; NaN unless both are digits.
double Hex2(const std::u16string& s, std::size_t at) {
  if (s.size() < at + 2) return std::nan("");
  int v = 0;
  for (std::size_t k = at; k < at + 2; ++k) {
    const char16_t ch = s[k];
    int d = ch >= u'0' && ch <= u'9' ? ch - u'0' : ch >= u'a' && ch <= u'f' ? ch - u'a' + 10
                                                 : ch >= u'A' && ch <= u'F' ? ch - u'A' + 10 : -1;
    if (d < 0) return std::nan("");
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::u16string BuiltPlayListService() { return Ascii(MOVRA_PLAYLIST_SERVICE); }
std::u16string BuiltSegmentService() { return Ascii(MOVRA_SEGMENT_SERVICE); }

// Advances the 16-bit state in `randomSeed` and returns it as a fraction from 0 up to, but not
// including, 1. With the default constants a state of 0 becomes 17497 and gives about 0.267. The
// unsigned arithmetic may wrap without harm, as only the low 16 bits are kept.
double VideoController::ran() {
  const auto state = static_cast<unsigned>(rt::ToInt32(randomSeed)) & 0xFFFFu;
  randomSeed = static_cast<double>((state * kScrambleMultiplier + kScrambleIncrement) & 0xFFFFu);
  return randomSeed / kStateRange;
}

// Builds `cg_str`, the alphabet in an order fixed by `randomSeed`, by moving one picked character
// at a time out of `rest`. After state 0 the first pick is floor(0.267 x 68) = 18, the letter "s".
// It uses up the seed, so the seed must be set again before each table.
void VideoController::cg_hun() {
  cg_str.clear();
  std::u16string rest(kScrambleAlphabet);
  for (std::size_t k = 0; k < kScrambleAlphabet.size(); ++k) {
    const auto p = static_cast<std::size_t>(ran() * static_cast<double>(rest.size()));
    cg_str += rest[p];
    rest.erase(p, 1);
  }
}

// Turns a list of positions, each closed by "*", into characters of `cg_str`: with "s" first in
// the table, "0*0*" gives "ss". Text after the last "*" is ignored.
std::u16string VideoController::cg_fun(const std::u16string& b) const {
  std::u16string out;
  std::size_t from = 0;
  for (std::size_t star = b.find(u'*'); star != std::u16string::npos; star = b.find(u'*', from)) {
    const double p = rt::StringToNumber(b.substr(from, star - from));
    // A piece that names no character of the alphabet adds nothing.
    if (p >= 0 && p < static_cast<double>(cg_str.size()) && p == std::floor(p)) out += cg_str[static_cast<std::size_t>(p)];
    from = star + 1;
  }
  return out;
}

void VideoController::actlist() {
  R(u"bar_mc.start_mc").gotoAndStop(rt::Value(kLookStart));
  R(u"bar_mc.start1_mc").gotoAndStop(rt::Value(kLookStart));
  R(u"di").gotoAndStop(rt::Value(kLookStart));
  // A later reply replaces the video an earlier one started.
  for (auto& sg : mc_array) {
    // The stream is closed before its clip goes, and the table is emptied before `starVideo`
    // starts on the new video.
    if (sg->ns) sg->ns->close();
    if (sg->mc) sg->mc->removeMovieClip();
  }
  mc_array.clear();
  starVideo();
}

void VideoController::getPlayList() {
  if (playListService.empty() || segmentService.empty()) {
    show_txt_mc(kBadConfiguration);
    playerr();
    return;
  }
  // 1
  auto request = std::make_shared<rt::LoadVars>(rt_);
  // The counter lives on the request object, so overlapping calls count their tries apart.
  request->set(u"n", rt::Value(kTries));
  request->set(u"ran", rt::Value(std::floor(rt_->random() * kRanBelow)));
  // 2
  std::u16string path = u"/player/getPlayList/VideoIDS/" + rootVar(u"VideoIDS").toString() + u"/version/" +
                        rootVar(u"Verson").toString() + u"/source/" + rootVar(u"source").toString() +
                        u"/password/" + rt::Escape(rootVar(u"passwordstr").toString());
  if (rootVar(u"Type").toString() == u"Folder") {
    path += u"/Type/" + rootVar(u"Type").toString() + u"/Fid/" + rootVar(u"Fid").toString() + u"/Pt/" +
            rootVar(u"Pt").toString();
    // `Ob` is optional and is left out of the path when undefined.
    if (!rootVar(u"Ob").isUndefined()) path += u"/Ob/" + rootVar(u"Ob").toString();
  }
  videoidURL = playListService + path;
  // 3: the request object receives its own reply; each call has its own.
  std::weak_ptr<VideoController> weak = std::static_pointer_cast<VideoController>(self());
  // The request holds this function, so a strong capture of the request would keep it alive
  // through itself.
  std::weak_ptr<rt::LoadVars> weakRequest = request;
  // A copy, because a later call overwrites `videoidURL` while this request may still have tries
  // left.
  const std::u16string url = videoidURL;
  request->set(u"onData", rt::Value(rt::MakeFunction([weak, weakRequest, url](const rt::Args& a) {
    auto me = weak.lock();
    auto req = weakRequest.lock();
    if (!me || !req) return;
    // One more try of the same request, or the failure when none is left.
    auto retry = [&](bool messageFirst) {
      req->set(u"n", rt::Value(req->get(u"n").toNumber() - 1));
      if (req->get(u"n").toNumber() > 0) {
        // A send that is refused at once is treated as a reply without data, which comes back here
        // with one try fewer; the counter ends the recursion.
        if (!req->sendAndLoad(url, req)) req->call(u"onData");
        return;
      }
      if (messageFirst) me->show_txt_mc(kConnectFailed);
      me->playerr();
      if (!messageFirst) me->show_txt_mc(kConnectFailed);
    };
    // 1
    const rt::Value str = a.empty() ? rt::Value() : a[0];
    if (str.isUndefined() || str.toString().empty()) return retry(true);
    // 2: a reply that is not JSON ends here, silently
    rt::Value reply;
    try {
      reply = JSON::parse(str.toString());
    } catch (const JSONError&) {
      return;
    }
    // 3
    me->setRootVar(u"UserID", reply.get(u"user").get(u"id"));
    auto data = reply.get(u"data").as<rt::Array>();
    // An empty list counts as a failed try. A reply whose `data` is missing or not an array is not
    // retried and goes on to `afterPlayList` with no entry applied.
    if (data && data->length() == 0) return retry(false);
    // 4-5
    me->stp_yxb = u"flv";
    if (data) {
      // Each entry clears the tables and sets the fields again, so after several entries the last
      // one stands.
      for (const rt::Value& entry : data->items()) me->applyEntry(entry, reply);
    }
    me->afterPlayList();
  })));
  if (!request->sendAndLoad(videoidURL, request)) request->call(u"onData");
}

// Loads one entry into the controller. The order is fixed: the seed before `cg_hun`, the table
// before `cg_fun`, and the folder's `show_next` before the layout pass that reads it.
void VideoController::applyEntry(const rt::Value& entry, const rt::Value& reply) {
  // 1-2
  time_array.clear();
  size_array.clear();
  double sumTime = 0, sumSize = 0;
  if (auto segs = entry.get(u"segs").get(*stp_yxb).as<rt::Array>()) {
    for (const rt::Value& sg : segs->items()) {
      const double secs = sg.get(u"seconds").toNumber();
      const double size = sg.get(u"size").toNumber();
      // A segment without a usable length still takes a place, so both tables keep the same index.
      // Lengths of 400, none and 380 give three places and a total of 780.
      time_array.push_back(std::isfinite(secs) ? std::optional<double>(secs) : std::nullopt);
      size_array.push_back(size);
      if (std::isfinite(secs)) sumTime += secs;
      if (std::isfinite(size)) sumSize += size;
    }
  }
  alltime = sumTime;
  allsize = sumSize;
  settimetxt(0, *alltime);
  // 3-5
  title = entry.get(u"title").toString();
  randomSeed = entry.get(u"seed").toNumber();
  setRootVar(u"ct", entry.get(u"ct"));
  setRootVar(u"cs", entry.get(u"cs"));
  cg_hun();
  setRootVar(u"nameid", entry.get(u"userid"));
  // 6
  const rt::Value id = entry.get(u"fileid");
  // A string is unscrambled; another value, such as the number -6, is kept as its text, so that
  // the refusal check below can read it as a code.
  if (id.isString()) fileid = cg_fun(id.toString());
  else if (id.isNullish()) fileid.reset();
  else fileid = id.toString();
  setRootVar(u"videoiduncode", entry.get(u"videoid"));
  // 7
  if (rootVar(u"Type").toString() == u"Folder") {
    setRootVar(u"VideoIDS", rootVar(u"videoiduncode"));
    const double total = reply.get(u"folder").get(u"total").toNumber();
    setRootVar(u"Foldertotal", rt::Value(total));
    // `Pt` counts from 0: with a total of 5, position 4 is the last, and there is no next video to
    // offer.
    if (rootVar(u"Pt").toNumber() == total - 1) setRootVar(u"show_next", rt::Value(u"0"));
  }
  // 8-9
  if (auto lay = layout()) lay->wacthstag();
  logo1 = entry.get(u"logo").toString();
  // 10: a refusal
  if (fileid && rt::StringToNumber(*fileid) < 0) {
    const double code = rt::StringToNumber(*fileid);
    const std::u16string error = entry.get(u"error").toString();
    // These two codes open the password prompt and leave the player waiting for an answer; other
    // negative codes show the error and call `playerr`.
    if (code == -6 || code == -7) {
      show_txt_mc(error, kPanelPrompt);
    } else {
      show_txt_mc(error);
      playerr();
    }
    // Without an identifier `afterPlayList` does not start playback.
    fileid.reset();
  }
}

void VideoController::afterPlayList() {
  // 6
  rt_->externalInterface().call(u"onPlayerStart", {rootVar(u"VideoIDS"), rootVar(u"Fid"), rootVar(u"Pt"),
                                                   rootVar(u"Ob")});
  // 7
  if (fileid) {
    // Reads characters 0-1 and 6-7 as hexadecimal: "0300020A" gives 3 and 10, so `maxiii` becomes
    // 10. A short or non-hexadecimal identifier gives NaN, which fails both tests and leaves
    // `maxiii` as it was.
    const double F = Hex2(*fileid, 0);
    const double S = Hex2(*fileid, 6);
    if (F >= 2 && S > 1) maxiii = static_cast<int>(S);
  }
  // 8-9
  settimetxt(0, alltime.value_or(0));
  if (fileid) {
    // Sent before `actlist`, so listeners run while the earlier segments are still in place and
    // before the new video starts.
    dispatch(u"AfterPlaylist");
    actlist();
  }
}

}  // namespace movra::movie
