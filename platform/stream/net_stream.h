// The runtime's streams: NetConnection, NetStream, the picture a Video shows
// and the sound a display object's gain stage controls, over the media engine.
//
// Movie code uses them as it would the platform's objects:
//   auto nc = NetConnection::Make(rt);  nc->connect(nullptr);
//   auto ns = NetStream::Make(nc);      ns->setBufferTime(2);
//   video->attachVideo(ns);  video->setSmoothing(true);
//   video->attachAudio(ns);  Sound(&rt, video).setVolume(0);
//   ns->set(u"onStatus", MakeFunction([](const Args& a) { a[0].get(u"code"); }));
//   ns->set(u"onMetaData", ...);  ns->play(u"/path/a.flv");  ns->pause(true);
// Read-only properties by name: time, bytesLoaded, bytesTotal, bufferLength,
// bufferTime (assignments to them are ignored).
//
// Threads: every call on the script thread. Status records and script data
// (onMetaData, onCuePoint, ...) reach the movie only from the runtime's tick,
// just before a frame runs or, once they exist, at the end of a tick between
// frames (not in lockstep, whose traces keep them at frame ticks); never
// inside play/seek/pause. The first picture after a start or seek wakes the
// runtime (an empty post), so it shows without waiting for a frame; the
// pictures after it are shown at their own times between frames too (the
// runtime ticks when the next is due), while the stream plays and one of the
// Videos attached to it can be seen (on the stage, it and its parents
// visible): not while paused, buffering, seeking, hidden or closed.
//
// Ownership: a stream belongs to the load of the movie that made it; a new
// loadMovie/startMovie closes it for good. The sound device and the clock
// are per runtime (StreamBackend), shared by its streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/flv/amf0.h"
#include "platform/media/clock.h"
#include "platform/media/sound.h"
#include "platform/media/stream.h"
#include "platform/runtime/runtime.h"

namespace movra::stream {

struct BackendOptions {
  // Makes the sound device; null: the process's one device on SDL2's default
  // output (a runtime with an injected clock gets a device of its own). A
  // device that does not start leaves the streams silent on their clock; one
  // still opening leaves them on their clock until it pulls.
  std::function<std::unique_ptr<media::SoundSink>(const media::Clock&)> make_sink;
  bool sound = true;       // false: no device at all
  bool lockstep = false;   // tests: each frame waits (bounded) for the decoders
};

// Per runtime: the clock the streams follow (the runtime's own when one was
// injected, else the steady clock) and the sound mixer with its device: the
// process's, kept open across reloads, unless options or the clock ask for one
// of the runtime's own. Nothing here waits for a device to open or close.
class StreamBackend {
 public:
  // Installs a backend for rt unless it has one; returns rt's backend.
  static std::shared_ptr<StreamBackend> Install(rt::Runtime& rt, BackendOptions options);
  // rt's backend, made with default options on first use.
  static std::shared_ptr<StreamBackend> Of(rt::Runtime& rt);

  StreamBackend(rt::Runtime& rt, BackendOptions options);
  ~StreamBackend();
  StreamBackend(const StreamBackend&) = delete;
  StreamBackend& operator=(const StreamBackend&) = delete;

  const media::Clock& clock() const { return *clock_; }
  media::SoundMixer& mixer() { return *mixer_; }
  bool lockstep() const { return lockstep_; }
  bool sound_device() const { return mixer_->device_running(); }
  // Script thread: brings an injected clock's reading over to the streams.
  void SyncClock();

 private:
  class MirrorClock;
  rt::Clock* rt_clock_ = nullptr;
  std::unique_ptr<media::Clock> clock_;
  media::SoundMixer own_mixer_;
  media::SoundMixer* mixer_ = &own_mixer_;  // own_mixer_ or the process's
  std::unique_ptr<media::SoundSink> sink_;
  bool lockstep_ = false;
};

class NetConnection : public rt::Object {
 public:
  static std::shared_ptr<NetConnection> Make(rt::Runtime& rt);
  explicit NetConnection(rt::Runtime& rt) : rt_(rt) {}
  // connect(null): local files and progressive addresses. Anything else
  // names a media server, which this player does not speak: false.
  bool connect(const rt::Value& server);
  bool connected() const { return connected_; }
  rt::Runtime& runtime() const { return rt_; }
  rt::Value get(std::u16string_view name) const override;

 private:
  rt::Runtime& rt_;
  bool connected_ = false;
};

class NetStream : public rt::Object,
                  public rt::VideoSource,
                  public rt::AudioSource,
                  public rt::FrameClient {
 public:
  // Registers the stream with the runtime's frame tick.
  static std::shared_ptr<NetStream> Make(const std::shared_ptr<NetConnection>& nc);
  NetStream(rt::Runtime& rt, std::shared_ptr<NetConnection> nc);
  ~NetStream() override;

  // Non-numbers, negatives and NaN are ignored.
  void setBufferTime(const rt::Value& seconds);
  // A local path, a file: address or an http(s) address (downloaded as it
  // plays). Ignored on an unconnected connection.
  void play(const rt::Value& address);
  void pause(std::optional<bool> paused = std::nullopt);
  void seek(double seconds);
  void close();

  double time() const;
  double bytesLoaded() const;
  double bytesTotal() const;
  double bufferLength() const;
  double bufferTime() const;

  rt::Value get(std::u16string_view name) const override;
  void set(std::u16string_view name, rt::Value v) override;
  void dropReferences() override;

  // VideoSource: the stream's picture at the size it is drawn.
  rt::PicturePtr currentPicture(int width, int height) override;
  void setSmoothing(bool smoothing) override { smoothing_ = smoothing; }
  void setOffset(const rt::PixelOffset& offset) override { offset_ = offset; }
  void attachedTo(const std::shared_ptr<rt::Video>& video) override;
  // AudioSource: the gain stage the sound goes through (none: the global volume).
  void audioAttached(std::shared_ptr<rt::GainStage> stage) override;
  void audioDetached(const rt::GainStage* stage) override;
  // FrameClient.
  void beforeFrame() override;
  void movieUnloaded() override;
  bool ready() const override;
  double msUntilPicture() override;
  void presentPictures() override;

  const media::Stream& engine() const { return *stream_; }

 private:
  void applyVolume();
  void deliver(const media::StreamEvent& event);
  bool usable() const { return !unloaded_; }
  bool seen();  // one of the Videos showing this stream can be seen

  rt::Runtime& rt_;
  std::shared_ptr<NetConnection> nc_;
  std::shared_ptr<StreamBackend> backend_;
  std::unique_ptr<media::Stream> stream_;
  std::shared_ptr<rt::GainStage> gain_;
  int volume_ = 100;
  bool smoothing_ = false;
  rt::PixelOffset offset_{};
  bool unloaded_ = false;
  media::DrawSize draw_;
  std::uint64_t shown_ = 0;  // pictures_shown() of the picture converted last
  rt::PicturePtr picture_;
  std::vector<std::weak_ptr<rt::Video>> videos_;  // that were attached to it
};

// The onMetaData (or other script data) argument as the movie's values:
// objects with every member, ECMA arrays as Arrays (length = entry count),
// strict arrays as Arrays, dates as milliseconds, unresolved references unset.
rt::Value ToRuntimeValue(const amf0::Value& value);

// An engine picture as the runtime's, sharing its rows rather than copying them.
rt::PicturePtr ToRuntimePicture(std::shared_ptr<const media::Picture> picture);

}  // namespace movra::stream
