// Test helper: a movie with a Video in a clip, on the harness's manual
// clock, whose stream events are written down as the movie sees them.
#pragma once

#include <string>
#include <vector>

#include "platform/qtdraw/harness.h"
#include "platform/stream/net_stream.h"
#include "platform/text/utf.h"

namespace movra::stream::test {

inline const char* kMovie = R"(movie name="streams" width=480 height=360 rate=25 background=#000000
symbol screen
  frame 1
    video video 0 0 320 240
end
main
  frame 1
    place screen screen_mc x=40 y=20
end
)";

struct StreamMovie {
  explicit StreamMovie(BackendOptions options = Silent(), const char* movie = kMovie) {
    // Goes in ahead of loadSource, so that the movie starts on a backend with these options.
    StreamBackend::Install(h.runtime(), std::move(options));
    std::string error;
    // A load error does not stop the constructor and its text is dropped, so a test has to check
    // loaded itself.
    loaded = h.loadSource(movie, &error);
    nc = NetConnection::Make(h.runtime());
    nc->connect(nullptr);
    ns = NetStream::Make(nc);
    // Both handlers hold this, so the object has to stay where it was built.
    ns->set(u"onStatus", rt::MakeFunction([this](const rt::Args& a) {
      auto info = a.at(0).object();
      trace.push_back(text::ToUtf8(info->get(u"code").toString()));
      infos.push_back(info);
    }));
    ns->set(u"onMetaData", rt::MakeFunction([this](const rt::Args& a) {
      trace.push_back("onMetaData");
      // Metadata goes into trace but not into infos, so the two do not share indices: after
      // onMetaData and then one status event, that event is trace[1] but infos[0].
      metadata.push_back(a.at(0));
    }));
  }
  static BackendOptions Silent() {
    BackendOptions o;
    o.sound = false;
    o.lockstep = true;
    return o;
  }
  rt::ClipPtr screen() { return h.root()->clip(u"screen_mc"); }
  std::shared_ptr<rt::Video> video() { return screen()->video(u"video"); }
  // Frames until `code` has been seen (counting from now), at most `frames`.
  bool RunUntil(const std::string& code, int frames = 300) {
    // Earlier events are not looked at: with three in trace already, the search starts at index 3.
    std::size_t from = trace.size();
    for (int i = 0; i < frames; ++i) {
      h.step();
      for (std::size_t k = from; k < trace.size(); ++k)
        if (trace[k] == code) return true;
    }
    return false;
  }
  std::string Trace(std::size_t from = 0) const {
    std::string out;
    for (std::size_t i = from; i < trace.size(); ++i) out += trace[i] + "\n";
    return out;
  }

  // Declared first and so destroyed last: the stream, the connection and the kept script values
  // are released while the harness still exists.
  qtdraw::Harness h;
  bool loaded = false;
  std::shared_ptr<NetConnection> nc;
  std::shared_ptr<NetStream> ns;
  std::vector<std::string> trace;
  std::vector<rt::ObjectPtr> infos;
  std::vector<rt::Value> metadata;
};

}  // namespace movra::stream::test
