#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/net/curl_http.h"
#include "platform/runtime/external.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"
#include "tests/runtime/runtime_test_util.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "platform/text/utf.h"

namespace movra::rt {
namespace {

using testing::Start;

// Sets just the clock; a test adds the container, HTTP client, opener or decoder it needs before
// making the Runtime.
Services With(Clock* c) {
  Services s;
  s.clock = c;
  return s;
}

// The box is mid grey, 128 in each channel, so the colour test can work out the result of a
// transform set on the clip that holds it.
const char* kTwoClips = R"(
symbol box
  frame 1
    rect 0 0 10 10 fill=#808080
end
symbol holder
  frame 1
    place box other
end
main
  frame 1
    place holder video_mc
end)";

TEST(Sound, GainsMultiplyDownTheClipsAndWithTheGlobalVolume) {
  ManualClock clock;
  Runtime rt(With(&clock));
  Start(rt, R"(
symbol box
  frame 1
    rect 0 0 10 10 fill=#808080
end
symbol holder
  frame 1
    place box seg
end
main
  frame 1
    place holder video_mc
end)");
  auto holder = rt.root()->clip(u"video_mc");
  auto seg = holder->clip(u"seg");
  // The gain is the product of the global volume and the volumes of the clip and its parents, each
  // divided by 100.
  auto gain = seg->gainStage();
  // A Sound made with a null clip controls the global volume.
  Sound global(&rt, nullptr);
  Sound clip(&rt, seg);
  Sound clip2(&rt, seg);
  global.setVolume(40);
  EXPECT_FLOAT_EQ(gain->gain.load(), 0.4f);
  clip.setVolume(50);
  EXPECT_EQ(clip2.getVolume().toNumber(), 50);  // one volume per clip
  EXPECT_FLOAT_EQ(gain->gain.load(), 0.2f);
  // The volume belongs to the clip and outlasts this temporary Sound. 1000 counts as a factor of
  // 10, so the gain is 0.4 * 0.5 * 10 = 2.
  Sound(&rt, holder).setVolume(1000);  // not clamped
  EXPECT_FLOAT_EQ(gain->gain.load(), 2.0f);
  global.setVolume(0);
  EXPECT_FLOAT_EQ(gain->gain.load(), 0.0f);
  EXPECT_EQ(global.getVolume().toNumber(), 0);
  // The fraction is dropped, not rounded: 99.9 reads back as 99.
  global.setVolume(99.9);
  EXPECT_EQ(global.getVolume().toNumber(), 99);
  seg->duplicateMovieClip(u"seg2", 5)->removeMovieClip();
  // A Sound whose clip has been removed from the stage answers undefined instead of a number.
  auto gone = holder->duplicateMovieClip(u"h2", 7);
  Sound onGone(&rt, gone);
  gone->removeMovieClip();
  EXPECT_TRUE(onGone.getVolume().isUndefined());
}

// A clip that makes its gain stage before it is placed (its class runs
// first) gets its parent's volume once it is on the stage.
TEST(Sound, AStageMadeBeforeItsClipIsPlacedTakesItsParentsVolume) {
  ManualClock clock;
  Runtime rt(With(&clock));
  std::shared_ptr<GainStage> gain;
  // The class runs before the clip has a parent, so the stage made here cannot know the volumes
  // above it yet. Keeping the pointer lets the test read the same stage after placement.
  rt.natives().symbolClass(u"Speaker", [&](MovieClip& self) { gain = self.gainStage(); });
  Start(rt, R"(
symbol speaker class=Speaker
  frame 1
    rect 0 0 10 10 fill=#808080
end
symbol holder
  frame 1
  frame 2
    place speaker seg
end
main
  frame 1
    place holder video_mc
end)");
  auto holder = rt.root()->clip(u"video_mc");
  // Holds the clip on its empty first frame, so that both volumes are set before the speaker
  // exists.
  holder->stop();
  Sound(&rt, nullptr).setVolume(40);
  Sound(&rt, holder).setVolume(50);
  rt.runScript([&] { holder->gotoAndStop(Value(2)); });
  // The pointer is still null if the class never ran, so this must come before it is used. The
  // expected gain is 0.4 * 0.5 = 0.2, with the speaker's own volume untouched.
  ASSERT_TRUE(gain);
  EXPECT_FLOAT_EQ(gain->gain.load(), 0.2f);
}

TEST(Color, SetTransformKeepsMissingFieldsAndAffectsChildren) {
  ManualClock clock;
  Runtime rt(With(&clock));
  Start(rt, kTwoClips);
  auto video = rt.root()->clip(u"video_mc");
  Color c(video);
  auto rec = MakeObject();
  // The fields ending in a are multipliers in percent, and those ending in b are amounts added
  // afterwards.
  for (auto k : {u"ra", u"ga", u"ba", u"aa"}) rec->set(k, 100);
  for (auto k : {u"rb", u"gb", u"bb", u"ab"}) rec->set(k, 128);
  c.setTransform(*rec);
  auto half = MakeObject();
  // Multipliers are kept in steps of 1/256: 99.7 percent of 256 is 255.232, kept as 255, which
  // reads back as 99.609375. The fields this record lacks keep their earlier values.
  half->set(u"ra", 99.7);
  c.setTransform(*half);
  auto t = c.getTransform();
  EXPECT_DOUBLE_EQ(t->get(u"ra").toNumber(), 99.609375);
  EXPECT_EQ(t->get(u"gb").toNumber(), 128);
  auto box = video->clip(u"other");
  ASSERT_TRUE(box);
  // The box has no transform of its own; worldColorTransform brings in the one set on its parent.
  Argb seen = box->worldColorTransform().apply(0xFF808080);
  EXPECT_EQ(Green(seen), 255);  // 128 + 128, clipped
  EXPECT_EQ(Red(seen), 255);
}

TEST(EventDispatcher, PerTypeListsLastAddedFirstNoDuplicates) {
  // This test has no Runtime, so it makes its own Heap, declared first so that it is destroyed
  // after the objects below.
  Heap heap;
  auto source = MakeObject();
  EventDispatcher::initialize(source);
  std::vector<std::string> seen;
  auto f1 = MakeFunction([&](Object* self, const Args& a) {
    seen.push_back("f1");
    EXPECT_EQ(self, source.get());
    // The event is created with just its type, and the target has been filled in with the source
    // by the time a listener sees it.
    EXPECT_EQ(a.at(0).get(u"target").object(), source);
  });
  auto obj = MakeObject();
  // An object listener gets two calls for each event: first handleEvent, then its method named
  // after the event type.
  obj->set(u"handleEvent", MakeFunction([&] { seen.push_back("handle"); }));
  obj->set(u"pause", MakeFunction([&] { seen.push_back("method"); }));
  source->set(u"pauseHandler", MakeFunction([&] { seen.push_back("own"); }));
  source->call(u"addEventListener", {u"pause", f1});
  source->call(u"addEventListener", {u"pause", obj});
  source->call(u"addEventListener", {u"pause", f1});  // moves to the end
  source->call(u"addEventListener", {u"other", f1});
  // The one visible key is pauseHandler; the methods that initialize adds are hidden too.
  EXPECT_TRUE(source->keys().size() == 1);  // the lists are hidden
  source->call(u"dispatchEvent", {EventDispatcher::event(u"pause")});
  // The source's own pauseHandler runs first, then the list from its end. Adding f1 again moved it
  // behind obj, so it is called before obj's two methods.
  EXPECT_EQ(seen, (std::vector<std::string>{"own", "f1", "handle", "method"}));
  seen.clear();
  source->call(u"removeEventListener", {u"pause", f1});
  source->call(u"removeEventListener", {u"pause", MakeObject()});  // unknown: ignored
  // The static form must behave like the method called by name above.
  EventDispatcher::dispatchEvent(*source, EventDispatcher::event(u"pause"));
  EXPECT_EQ(seen, (std::vector<std::string>{"own", "handle", "method"}));
}

// The container side of the control, answering the movie's requests.
struct Container : ExternalContainer {
  // Set after construction, because the Runtime needs the container first and the container needs
  // the Runtime to call back.
  Runtime* rt = nullptr;
  std::vector<std::u16string> requests;
  // The returned text becomes the result of the movie's call; returning nothing makes that result
  // null.
  std::optional<std::u16string> flashCall(const std::u16string& request) override {
    requests.push_back(request);
    std::u16string name;
    Args args;
    EXPECT_TRUE(DecodeInvoke(request, name, args));
    if (name == u"initFlashInstance") {
      // The host answers by calling into the movie before it returns.
      auto reply = rt->externalInterface().callFunction(
          EncodeInvoke(u"Playback", {u"C:\\v.flv", 12.5}));
      // This is the callback's return value, true, in its encoded form.
      EXPECT_EQ(reply, u"<true/>");
      return u"<string>ok</string>";
    }
    return std::nullopt;
  }
};

TEST(ExternalInterface, CallsNestAndValuesRoundTrip) {
  ManualClock clock;
  Container host;
  Services s = With(&clock);
  s.container = &host;
  Runtime rt(s);
  host.rt = &rt;
  Start(rt, "main\n  frame 1\nend\n");
  std::vector<std::string> order;
  auto root = rt.root();
  rt.externalInterface().addCallback(u"Playback", nullptr, MakeFunction([&](const Args& a) {
    order.push_back("Playback");
    root->set(u"flvURL", a.at(0));
    root->set(u"alltime", a.at(1));
    return Value(true);
  }));
  // A value that is not a function cannot be registered as a callback.
  EXPECT_FALSE(rt.externalInterface().addCallback(u"x", nullptr, Value(1)));
  order.push_back("send");
  Value r = rt.externalInterface().call(u"initFlashInstance");
  order.push_back("returned");
  EXPECT_EQ(r.toString(), u"ok");
  // Playback appears between the other two, which shows that the container's call ran inside the
  // movie's own call and not after it.
  EXPECT_EQ(order, (std::vector<std::string>{"send", "Playback", "returned"}));
  EXPECT_EQ(root->get(u"flvURL").toString(), u"C:\\v.flv");
  EXPECT_EQ(root->get(u"alltime").toNumber(), 12.5);
  // The arguments element is written even when there are no arguments.
  EXPECT_EQ(host.requests[0], u"<invoke name=\"initFlashInstance\" returntype=\"xml\"><arguments></arguments></invoke>");
  EXPECT_TRUE(rt.externalInterface().call(u"ReportStatus", {2}).isNull());
  EXPECT_EQ(host.requests[1], u"<invoke name=\"ReportStatus\" returntype=\"xml\"><arguments><number>2</number></arguments></invoke>");
  // A name with no callback gives no reply, and neither does a request with an unknown entity in
  // its text.
  EXPECT_FALSE(rt.externalInterface().callFunction(EncodeInvoke(u"Nope", {})));
  EXPECT_FALSE(rt.externalInterface().callFunction(u"<invoke name=\"Playback\"><arguments><string>a&bogus;</string></arguments></invoke>"));
  // The text uses all five predefined XML entities, and each must arrive as its plain character.
  // Two arguments are sent because the callback reads both.
  auto undefinedReply = rt.externalInterface().callFunction(
      u"<invoke name=\"Playback\" returntype=\"xml\"><arguments><string>&lt;&quot;x&apos;&gt;&amp;</string><number>-1.5</number></arguments></invoke>");
  EXPECT_EQ(root->get(u"flvURL").toString(), u"<\"x'>&");
  auto nested = MakeArray({1, u"a", Value(), nullptr, false});
  auto back = DecodeValue(EncodeValue(nested));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as<Array>()->length(), 5u);
  // Undefined and null have to stay distinct through the encoding.
  EXPECT_TRUE(back->as<Array>()->at(2).isUndefined());
  EXPECT_TRUE(back->as<Array>()->at(3).isNull());
  // An index this large is refused, so a short text cannot ask for an array of ten million
  // entries. An index that is not a number is refused too.
  EXPECT_FALSE(DecodeValue(u"<array><property id=\"9999999\"><null/></property></array>"));
  EXPECT_FALSE(DecodeValue(u"<array><property id=\"x\"><null/></property></array>"));
  // A hundred arrays are opened and none is closed; decoding must end in a refusal.
  std::u16string deep;
  for (int i = 0; i < 100; ++i) deep += u"<array><property id=\"0\">";
  EXPECT_FALSE(DecodeValue(deep));
}

// A box that the container shows while the movie waits in its call runs
// the window's messages, ticks included: the movie stands still until the
// call returns (no frame, no posted work, no tick asked for), then goes on.
TEST(ExternalInterface, TicksWhileTheMovieWaitsInACallDoNothing) {
  ManualClock clock;
  struct Boxing : ExternalContainer {
    Runtime* rt = nullptr;
    ManualClock* clock = nullptr;
    std::vector<std::string> seen;
    std::optional<std::u16string> flashCall(const std::u16string&) override {
      for (int i = 0; i < 5; ++i) {
        clock->advance(40);
        rt->tick();
        // Records the frame count and the wait for the next tick; a wait of -1 means that no tick
        // is wanted.
        seen.push_back(std::to_string(rt->framesRun()) + " " + std::to_string(rt->msUntilTick()));
      }
      return std::nullopt;
    }
  } host;
  Services s = With(&clock);
  s.container = &host;
  Runtime rt(s);
  host.rt = &rt;
  host.clock = &clock;
  Start(rt, "main\n  frame 1\n  frame 2\nend\n");
  rt.tick();
  const uint64_t before = rt.framesRun();
  bool posted = false;
  // Queued before the call, so the five ticks inside the call have work they could wrongly run.
  rt.post([&] { posted = true; });
  rt.runScript([&] { rt.externalInterface().call(u"initFlashInstance"); });
  const std::string still = std::to_string(before) + " -1";
  EXPECT_EQ(host.seen, (std::vector<std::string>(5, still)));
  EXPECT_FALSE(posted);
  // The clock moved 5 * 40 = 200 ms during the call, so a tick is due at once. That tick runs the
  // posted work and a single frame, with no catching up for the lost time.
  EXPECT_EQ(rt.msUntilTick(), 0);
  rt.tick();
  EXPECT_TRUE(posted);
  EXPECT_EQ(rt.framesRun(), before + 1);
}

TEST(LoadVars, RepliesArriveAsEventsOnTheScriptThread) {
  // Any other path, such as /empty, gets the answer unchanged from its defaults, which the test
  // expects to be a success with no body.
  test::LoopbackHttpServer server([](const std::string& target) {
    test::HttpAnswer answer;
    if (target.rfind("/reply", 0) == 0) answer.body = "title=%E6%B5%8B&n=3";
    else if (target.rfind("/fail", 0) == 0) answer.status = 500;
    return answer;
  });
  net::CurlHttpClient http;
  ManualClock clock;
  Services s = With(&clock);
  s.http = &http;
  Runtime rt(s);
  Start(rt, "main\n  frame 1\nend\n");
  auto script = std::this_thread::get_id();
  struct Result { bool done = false; Value data; };
  // The handler writes to out by reference, so each Result must live until its reply has come. The
  // test keeps no hold on lv or target after this returns, so the pending request has to keep the
  // target alive.
  auto request = [&](const std::string& path, Result& out) {
    auto lv = std::make_shared<LoadVars>(&rt);
    lv->set(u"n", 3);
    lv->set(u"ran", 42);
    lv->set(u"pw", u"a b&");
    auto target = MakeObject();
    target->set(u"onData", MakeFunction([&out, script](const Args& a) {
      EXPECT_EQ(std::this_thread::get_id(), script);
      out.done = true;
      out.data = a.empty() ? Value() : a[0];
    }));
    ASSERT_TRUE(lv->sendAndLoad(text::ToUtf16(server.url(path)), target, u"GET"));
  };
  Result ok, empty, fail, refused;
  request("/reply", ok);
  EXPECT_FALSE(ok.done);  // never inside the call
  // Waits in real time, at most 500 * 5 ms = 2.5 s of sleep, and ticks because that is when the
  // handler runs on this thread.
  for (int i = 0; i < 500 && !ok.done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rt.tick();
  }
  ASSERT_TRUE(ok.done);
  // onData receives the body as it came, with the percent escapes still in it.
  EXPECT_EQ(ok.data.toString(), u"title=%E6%B5%8B&n=3");
  // The variables are sent with the last one set first, and a space is written as %20, not as a
  // plus sign.
  EXPECT_EQ(server.requests().back(), "GET /reply?pw=a%20b%26&ran=42&n=3 HTTP/1.1");
  request("/empty", empty);
  request("/fail", fail);
  auto lv = std::make_shared<LoadVars>(&rt);
  auto target = MakeObject();
  target->on(u"onData", [&] { refused.done = true; });
  // Nothing is expected to listen on this port, so the connection fails; the handler must still be
  // called.
  lv->sendAndLoad(u"http://127.0.0.1:1/none", target);
  for (int i = 0; i < 1000 && !(empty.done && fail.done && refused.done); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rt.tick();
  }
  ASSERT_TRUE(empty.done && fail.done && refused.done);
  // An empty body is a success and gives an empty string, while a status of 500 gives undefined,
  // so a script can tell the two apart.
  EXPECT_TRUE(empty.data.isString());
  EXPECT_EQ(empty.data.toString(), u"");
  EXPECT_TRUE(fail.data.isUndefined());
  EXPECT_FALSE(lv->sendAndLoad(u"http://x/", target, u"POST"));
  // Without onData: the pairs become members, then onLoad(true).
  auto plain = std::make_shared<LoadVars>(&rt);
  Value loaded;
  plain->set(u"onLoad", MakeFunction([&](const Args& a) { loaded = a.at(0); }));
  // The same object sends the request and receives the reply. Its members are decoded, unlike the
  // text given to onData, and are strings: n is "3".
  ASSERT_TRUE(plain->sendAndLoad(text::ToUtf16(server.url("/reply")), plain));
  for (int i = 0; i < 500 && loaded.isUndefined(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rt.tick();
  }
  EXPECT_TRUE(loaded.toBool());
  EXPECT_EQ(plain->get(u"title").toString(), u"测");
  EXPECT_EQ(plain->get(u"n").toString(), u"3");
}

// A reply over the size limit, or a request over its time, fails as a
// transfer does; what fits arrives whole. The client made without limits
// keeps the build's settings.
TEST(CurlHttp, RepliesOverTheirSizeOrTheirTimeFail) {
  // The size limit is taken from the build's settings, so the two cases at its edge stay right if
  // that setting changes.
  const std::size_t built = net::BuiltHttpLimits().replyBytes;
  test::LoopbackHttpServer server([built](const std::string& target) {
    test::HttpAnswer answer;
    // Answers later than the time the small client allows, so that request must fail although its
    // one-byte body would fit.
    if (target == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::size_t size = target == "/16" ? 16 : target == "/17" ? 17 : target == "/built" ? built
                             : target == "/over" ? built + 1 : 1;
    answer.body.assign(size, 'x');
    return answer;
  });
  // Turns the callback into a plain return value. Waiting on the future before returning keeps the
  // promise alive for the callback that refers to it.
  auto get = [&](net::CurlHttpClient& client, const std::string& path) {
    std::promise<HttpReply> reply;
    client.get(server.url(path), [&reply](HttpReply r) { reply.set_value(std::move(r)); });
    return reply.get_future().get();
  };
  // The first limit is the body size in bytes and is inclusive: 16 passes and 17 fails.
  net::CurlHttpClient small(net::HttpLimits{16, 10, 1});
  const struct {
    const char* path;
    bool ok;
  } cases[] = {{"/16", true}, {"/17", false}, {"/slow", false}};
  for (const auto& c : cases) {
    const HttpReply r = get(small, c.path);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(r.body.size(), 16u);
    }
  }
  net::CurlHttpClient standard;
  // A body of exactly the built limit arrives whole, and one byte more makes the request fail.
  EXPECT_EQ(get(standard, "/built").body.size(), built);
  EXPECT_FALSE(get(standard, "/over").ok);
}

// Applies the same address test as a real opener would need and keeps the accepted addresses, so
// the test can count what got through.
struct RecordingOpener : UrlOpener {
  std::vector<std::string> opened;
  bool open(const std::string& url) override {
    if (!IsOpenableUrl(url)) return false;
    opened.push_back(url);
    return true;
  }
};

TEST(GetUrl, OnlyWebAddressesReachTheOpener) {
  ManualClock clock;
  RecordingOpener opener;
  Services s = With(&clock);
  s.opener = &opener;
  Runtime rt(s);
  EXPECT_TRUE(GetUrl(rt, u"https://example.invalid/go.gif?t=3&a=1&bd=-1", u"_blank"));
  // These are a local file, a text that a command could read as an option, a script address, and
  // web addresses broken by a space or a newline.
  for (auto bad : {u"file:///etc/passwd", u"-oProxyCommand=x", u"javascript:alert(1)",
                   u"http://a b", u"http://a\nb"})
    EXPECT_FALSE(GetUrl(rt, bad, u"_blank"));
  EXPECT_EQ(opener.opened.size(), 1u);
  // /bin/true stands in for the command that opens addresses, so no browser starts. The opener
  // checks the address itself, so "--help" never reaches the command.
  DesktopOpener real("/bin/true");
  EXPECT_TRUE(real.open("http://example.invalid/"));
  EXPECT_FALSE(real.open("--help"));
}

// Accepts just the text PIC and returns a 4 x 2 picture of opaque red; a null result stands for
// bytes that cannot be decoded.
struct FakeDecoder : PictureDecoder {
  PicturePtr decode(const std::string& bytes) override {
    if (bytes != "PIC") return nullptr;
    auto p = std::make_shared<Picture>();
    p->width = 4;
    p->height = 2;
    p->pixels.assign(8, 0xFFFF0000);
    return p;
  }
};

TEST(MovieClipLoader, PictureBecomesTheClipContentThenOnLoadInit) {
  test::TempDir dir;
  test::WriteFile(dir.File("logo.png"), "PIC");
  test::WriteFile(dir.File("bad.png"), "???");
  ManualClock clock;
  FakeDecoder decoder;
  Services s = With(&clock);
  s.pictures = &decoder;
  Runtime rt(s);
  Start(rt, "main\n  frame 1\nend\n");
  auto holder = rt.root()->createEmptyMovieClip(u"imgmc", 1);
  auto loader = std::make_shared<MovieClipLoader>(&rt);
  auto listener = MakeObject();
  std::vector<std::string> events;
  // The handler resizes the clip, which works only if the picture is already its content, since
  // the scale is worked out from the picture's size.
  listener->set(u"onLoadInit", MakeFunction([&](const Args& a) {
    events.push_back("init");
    auto c = a.at(0).as<MovieClip>();
    c->setWidth(330);
    c->setHeight(66);
  }));
  listener->set(u"onLoadError", MakeFunction([&](const Args&) { events.push_back("error"); }));
  loader->addListener(listener);
  // The call accepts the request without sending an event; the listener hears of it in the next
  // tick.
  ASSERT_TRUE(loader->loadClip(text::ToUtf16(dir.File("logo.png")), holder));
  EXPECT_TRUE(events.empty());
  rt.tick();
  EXPECT_EQ(events, (std::vector<std::string>{"init"}));
  EXPECT_DOUBLE_EQ(holder->width(), 330);
  // The picture is 4 wide, so a width of 330 means a scale of 330 / 4 * 100 = 8250 percent.
  EXPECT_DOUBLE_EQ(holder->xscale(), 330.0 / 4 * 100);
  // The first file is read but not decoded and the second does not exist. Both end in onLoadError,
  // one event for each request, within a single tick.
  loader->loadClip(text::ToUtf16(dir.File("bad.png")), holder);
  loader->loadClip(text::ToUtf16(dir.File("missing.png")), holder);
  rt.tick();
  EXPECT_EQ(events, (std::vector<std::string>{"init", "error", "error"}));
}

}  // namespace
}  // namespace movra::rt
