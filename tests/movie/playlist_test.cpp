// The play-list client against a loopback service with canned replies,
// through the runtime's real HTTP backend: the request's path and query,
// the tries, the refusals and the password prompt, and a reply that starts
// a video of several segments.
#include <algorithm>

#include "tests/movie/web_fixture.h"

namespace movra::movie::test {
namespace {

std::string Path(const std::string& target) { return target.substr(0, target.find('?')); }
std::string Query(const std::string& target) {
  return target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
}

// ran=R&n=N with R a whole number below 9999; R.
int RanOf(const std::string& query, int n) {
  const std::string tail = "&n=" + std::to_string(n);
  EXPECT_EQ(query.substr(0, 4), "ran=") << query;
  EXPECT_GE(query.size(), tail.size());
  EXPECT_EQ(query.substr(query.size() - tail.size()), tail) << query;
  const int ran = std::stoi(query.substr(4));
  EXPECT_GE(ran, 0);
  EXPECT_LT(ran, 9999);
  return ran;
}

TEST(PlayList, TheRequestPathInPlainAndFolderMode) {
  struct Case {
    const char16_t* type;
    const char16_t* ob;  // null: unset
    const char16_t* password;
    std::string path;
  };
  const std::string base = "/player/getPlayList/VideoIDS/XMz.Q4/version/5/source/out/password/";
  const Case cases[] = {
      {nullptr, u"7", u"abc123", base + "abc123"},  // Ob without folder mode stays out
      {nullptr, nullptr, u"", base},
      {u"Folder", nullptr, u"", base + "/Type/Folder/Fid/88/Pt/1"},
      {u"Folder", u"desc", u"p w", base + "p%20w/Type/Folder/Fid/88/Pt/1/Ob/desc"},
      {nullptr, nullptr, u"密码é!", base + "%E5%AF%86%E7%A0%81%C3%A9%21"},
  };
  for (const Case& c : cases) {
    WebPlayer w;
    w.Root(u"VideoIDS", rt::Value(u"XMz.Q4"));
    w.Root(u"Fid", rt::Value(88));
    w.Root(u"Pt", rt::Value(1));
    w.Root(u"Foldertotal", rt::Value(5));
    if (c.type) w.Root(u"Type", rt::Value(c.type));
    if (c.ob) w.Root(u"Ob", rt::Value(c.ob));
    w.Root(u"passwordstr", rt::Value(c.password));
    w.Queue(200, "null");  // JSON without data: nothing to play
    w.vc->getPlayList();
    w.Settle(1);
    const auto targets = w.server.targets();
    ASSERT_EQ(targets.size(), 1u) << c.path;
    EXPECT_EQ(Path(targets[0]), c.path);
    RanOf(Query(targets[0]), 3);
    EXPECT_EQ(text::ToUtf8(w.vc->videoidURL), w.server.url(c.path));
    EXPECT_EQ(w.vc->mc_array.size(), 0u);
    // Steps 6 to 9 still run: the page is told, nothing starts.
    EXPECT_EQ(w.p.host.Count("onPlayerStart XMz.Q4 88 1 " + std::string(c.ob ? text::ToUtf8(c.ob) : "undefined")), 1)
        << w.p.host.Calls();
  }
}

TEST(PlayList, FailedAndEmptyRepliesAreTriedThreeTimesInAll) {
  struct Case {
    int status;
    const char* body;
  };
  for (const Case c : {Case{500, ""}, Case{200, ""}, Case{200, "{\"data\":[]}"}}) {
    WebPlayer w;
    for (int k = 0; k < 3; ++k) w.Queue(c.status, c.body);
    w.vc->getPlayList();
    w.Settle(3);
    const auto targets = w.server.targets();
    ASSERT_EQ(targets.size(), 3u) << c.status << c.body;
    const int ran = RanOf(Query(targets[0]), 3);
    EXPECT_EQ(RanOf(Query(targets[1]), 2), ran);
    EXPECT_EQ(RanOf(Query(targets[2]), 1), ran);
    EXPECT_EQ(Path(targets[2]), Path(targets[0]));
    EXPECT_EQ(w.Panel(), "连接失败，请稍后重试。");
    EXPECT_TRUE(w.p.R(u"txt_mc").visible());
    EXPECT_EQ(w.failures, 1);
    EXPECT_FALSE(w.vc->isplaying);
  }
  // A failure and then a good reply: the second try plays.
  WebPlayer w;
  w.Queue(500, "");
  w.Queue(200, "{\"data\":[{\"segs\":{\"flv\":[{\"seconds\":\"3\",\"size\":1}]},\"seed\":5,\"fileid\":\"" +
                   Scramble(u"0100", 5) + "\"}]}");
  w.vc->segmentAddress = [](int, const std::u16string&) { return text::ToUtf16(movra::test::Fixture("h264_aac.flv")); };
  w.vc->getPlayList();
  w.Settle(2);
  EXPECT_EQ(w.server.targets().size(), 2u);
  EXPECT_EQ(w.vc->fileid, u"0100");
  EXPECT_EQ(w.vc->mc_array.size(), 1u);
  EXPECT_EQ(w.failures, 0);
}

TEST(PlayList, AReplyThatIsNotJsonEndsSilently) {
  WebPlayer w;
  w.Queue(200, "<html>busy</html>");
  w.vc->getPlayList();
  w.Settle(1);
  w.p.h.step(20);
  EXPECT_EQ(w.server.targets().size(), 1u);  // no retry
  EXPECT_FALSE(w.p.R(u"txt_mc").visible());
  EXPECT_EQ(w.p.host.Count("onPlayerStart local undefined 0 undefined"), 0);
  EXPECT_EQ(w.failures, 0);
  EXPECT_FALSE(w.vc->stp_yxb);
}

// -6 and -7 ask for a password: the prompt, no failure; other codes show
// the service's text as a notice and fail. Either way nothing plays.
TEST(PlayList, RefusalsShowTheServiceText) {
  struct Case {
    int code;
    int frame;
    int failures;
  };
  for (const Case c : {Case{-6, 2, 0}, Case{-7, 2, 0}, Case{-3, 1, 1}}) {
    WebPlayer w;
    w.Queue(200, "{\"user\":{\"id\":42},\"data\":[{\"fileid\":" + std::to_string(c.code) +
                     ",\"error\":\"此视频需要密码\",\"userid\":\"u9\"}]}");
    w.vc->getPlayList();
    w.Settle(1);
    EXPECT_EQ(w.p.Frame(u"txt_mc"), c.frame) << c.code;
    EXPECT_EQ(w.Panel(), "此视频需要密码");
    EXPECT_TRUE(w.p.R(u"txt_mc").visible());
    EXPECT_EQ(w.failures, c.failures) << c.code;
    EXPECT_FALSE(w.vc->fileid);
    EXPECT_EQ(w.vc->mc_array.size(), 0u);
    EXPECT_EQ(w.p.h.root()->get(u"UserID").toNumber(), 42);
    EXPECT_EQ(w.p.h.root()->get(u"nameid").toString(), u"u9");
    EXPECT_EQ(w.p.host.Count("onPlayerStart local undefined 0 undefined"), 1);
  }
}

// After a password refusal the prompt's OK sends the typed password in a
// fresh request, whose reply plays.
TEST(PlayList, TheSubmittedPasswordGoesInAFreshRequest) {
  WebPlayer w;
  w.Queue(200, "{\"data\":[{\"fileid\":-6,\"error\":\"请输入密码\"}]}");
  w.vc->getPlayList();
  w.Settle(1);
  ASSERT_EQ(w.p.Frame(u"txt_mc"), 2);
  const std::string seg = movra::test::Fixture("flv1_mp3_index.flv");
  w.vc->segmentAddress = [&](int, const std::u16string&) { return text::ToUtf16(seg); };
  // Typed into the prompt's field and sent with Enter, as a user does.
  const double cx = 240, cy = 360 / 2.2;
  w.p.h.click(cx - 41 + 60, cy - 18 + 10);
  w.p.h.type(u"s3/cret");
  w.Queue(200,
          "{\"data\":[{\"segs\":{\"flv\":[{\"seconds\":2.5,\"size\":\"100\"},{\"seconds\":\"3.5\",\"size\":50}]},"
          "\"title\":\"T\",\"seed\":1234,\"fileid\":\"" +
              Scramble(u"030000020000", 1234) + "\",\"videoid\":\"XV\",\"logo\":\"L\",\"ct\":1,\"cs\":2}]}");
  w.p.h.key(13, u'\r');
  EXPECT_FALSE(w.p.R(u"txt_mc").visible());
  w.Settle(2);
  const auto targets = w.server.targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_NE(Path(targets[1]).find("/password/s3%2Fcret"), std::string::npos) << targets[1];
  RanOf(Query(targets[1]), 3);
  EXPECT_EQ(w.vc->fileid, u"030000020000");
  EXPECT_EQ(w.vc->maxiii, 2);
  EXPECT_EQ(w.vc->alltime, 6.0);  // numeric texts summed as numbers
  EXPECT_EQ(w.vc->allsize, 150.0);
  EXPECT_EQ(w.vc->title, u"T");
  EXPECT_EQ(w.vc->logo1, u"L");
  EXPECT_EQ(w.p.h.root()->get(u"videoiduncode").toString(), u"XV");
  EXPECT_EQ(w.p.h.root()->get(u"ct").toNumber(), 1);
  ASSERT_EQ(w.vc->mc_array.size(), 2u);
  EXPECT_EQ(w.vc->mc_array[1]->fileid, u"030000020100");
  EXPECT_TRUE(w.vc->isplaying);
  EXPECT_EQ(w.failures, 0);
}

// Segment counts from the identifier: the format (first two digits) must be
// 2 or more and the count (digits 7 and 8) above 1, else one segment.
TEST(PlayList, TheIdentifierGivesTheSegmentCount) {
  const std::pair<const char16_t*, int> cases[] = {
      {u"0200000300", 3}, {u"0100000300", 1}, {u"0200000100", 1}, {u"0200000000", 1}, {u"2A0000FF", 255},
      {u"02", 1},
  };
  for (const auto& [id, count] : cases) {
    WebPlayer w;
    w.vc->segmentAddress = [](int, const std::u16string&) { return u"no-such-file.flv"; };
    w.Queue(200, "{\"data\":[{\"seed\":77,\"fileid\":\"" + Scramble(id, 77) + "\"}]}");
    w.vc->getPlayList();
    w.Settle(1);
    EXPECT_EQ(w.vc->fileid, id);
    EXPECT_EQ(w.vc->maxiii, count) << text::ToUtf8(id);
  }
}

TEST(PlayList, WithoutTheServicesAddressesNothingIsSent) {
  WebPlayer w;
  w.vc->playListService.clear();
  w.vc->getPlayList();
  w.Settle(0);
  EXPECT_TRUE(w.server.targets().empty());
  EXPECT_EQ(w.Panel(), "你的配置有误，请检查。");
  EXPECT_EQ(w.failures, 1);
  w.vc->playListService = BuiltPlayListService();
  w.vc->segmentService.clear();
  w.vc->getPlayList();
  w.Settle(0);
  EXPECT_TRUE(w.server.targets().empty());
  EXPECT_EQ(w.failures, 2);
  // The movie takes the build's settings as they are (empty unless set).
  EXPECT_EQ(BuiltPlayListService(), text::ToUtf16(MOVRA_PLAYLIST_SERVICE));
  EXPECT_EQ(BuiltSegmentService(), text::ToUtf16(MOVRA_SEGMENT_SERVICE));
}

TEST(PlayList, TheScramblerFollowsItsSeed) {
  WebPlayer w;
  w.vc->randomSeed = 99;
  w.vc->cg_hun();
  const std::u16string first = w.vc->cg_str;
  EXPECT_EQ(first.size(), 68u);
  std::u16string sorted = first, alphabet(kScrambleAlphabet);
  std::sort(sorted.begin(), sorted.end());
  std::sort(alphabet.begin(), alphabet.end());
  EXPECT_EQ(sorted, alphabet);  // a permutation
  w.vc->randomSeed = 99;
  w.vc->cg_hun();
  EXPECT_EQ(w.vc->cg_str, first);
  EXPECT_EQ(w.vc->cg_fun(u"no stars"), u"");
  EXPECT_EQ(w.vc->cg_fun(u"0*67*"), first.substr(0, 1) + first.substr(67, 1));
  EXPECT_EQ(w.vc->cg_fun(u"68*-1*x*1.5*"), u"");  // nothing outside the alphabet
}

// Known outputs of the generator with the build's default constants
// (multiplier 40693, increment 17497), worked out by hand from its rule:
// state = (state x 40693 + 17497) mod 65536, p = whole part of
// state / 65536 x the characters left. From seed 99 the first state is
// 4046104 mod 65536 = 48408, p = 50 of 68: "Y".
TEST(PlayList, TheScramblerGivesItsKnownOutputs) {
  if (kScrambleMultiplier != 40693 || kScrambleIncrement != 17497)
    GTEST_SKIP() << "the build sets its own scrambler constants";
  WebPlayer w;
  w.vc->randomSeed = 99;
  EXPECT_EQ(w.vc->ran(), 48408 / 65536.0);
  EXPECT_EQ(w.vc->ran(), 3153 / 65536.0);
  EXPECT_EQ(w.vc->ran(), 3038 / 65536.0);
  const struct {
    double seed;
    const char16_t* mixed;
  } alphabets[] = {
      {0, u"sP3iEJv/tc9NmKRQ5MZWje6:ugVBXbz1fGoSrxU-FOIkl4.D\\wh7YqTn2HyLA0d_pa8C"},
      {99, u"YdeR2MXbxFkGjThJiv0:K6z48/Qy7CBqIU3oc_nt.-gZ9ODsapENA\\mPSVHWrluL15fw"},
      {65535, u"RszPZgC.HB\\N8werlDmi4n7EQT-SA6UMJykxI9pt_h05:KV3WovuXdO1LcfFYjaq/b2G"},
      {70000, u"fGxTqWL5Z:-2_KXgPpjBU3R0ouly1kQV9aDHIMh6\\mwYAbv/SNs.4eO8FtCcdi7ErzJn"},  // 16 bits of it
  };
  for (const auto& a : alphabets) {
    w.vc->randomSeed = a.seed;
    w.vc->cg_hun();
    EXPECT_EQ(text::ToUtf8(w.vc->cg_str), text::ToUtf8(a.mixed)) << a.seed;
  }
  const struct {
    double seed;
    const char16_t* scrambled;
    const char16_t* plain;
  } ids[] = {
      {1234, u"55*60*55*55*55*55*55*28*55*55*55*55*tail", u"030000020000"},
      {99, u"18*64*18*18*52*7*29*25*37*41*", u"0100AbC/_-"},
  };
  for (const auto& id : ids) {
    w.vc->randomSeed = id.seed;
    w.vc->cg_hun();
    EXPECT_EQ(text::ToUtf8(w.vc->cg_fun(id.scrambled)), text::ToUtf8(id.plain)) << id.seed;
  }
}

}  // namespace
}  // namespace movra::movie::test
