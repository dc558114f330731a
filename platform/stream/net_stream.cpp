#include "platform/stream/net_stream.h"

#include <atomic>
#include <cmath>
#include <variant>

#include "platform/text/utf.h"

namespace movra::stream {

// ---- backend --------------------------------------------------------------------

// An injected runtime clock seen from the sink's thread: the script thread
// copies its reading over (SyncClock), the sink only reads the copy.
class StreamBackend::MirrorClock final : public media::Clock {
 public:
  double Now() const override { return now_.load(); }
  void Set(double seconds) {
    if (seconds > now_.load()) now_.store(seconds);
  }

 private:
  std::atomic<double> now_{0.0};
};

namespace {
const std::string kBackendKey = "movra.stream.backend";
constexpr double kLeastWaitMs = 0.2;
}

StreamBackend::StreamBackend(rt::Runtime& rt, BackendOptions options) : lockstep_(options.lockstep) {
  rt_clock_ = rt.services().clock;
  if (rt_clock_) {
    clock_ = std::make_unique<MirrorClock>();
    SyncClock();
  } else {
    clock_ = std::make_unique<media::SteadyClock>();
  }
  if (!options.sound) return;
  if (!options.make_sink && !rt_clock_) {  // steady clocks all agree: share the device
    mixer_ = &media::TheProcessSound().mixer;
    return;
  }
  sink_ = options.make_sink ? options.make_sink(*clock_) : media::MakeSdlSink(*clock_);
  if (sink_ && !sink_->Start(own_mixer_)) sink_.reset();  // no device: silent, on the clock
}

StreamBackend::~StreamBackend() {
  if (sink_) sink_->Stop();
}

void StreamBackend::SyncClock() {
  if (rt_clock_) static_cast<MirrorClock&>(*clock_).Set(static_cast<double>(rt_clock_->nowMs()) / 1000.0);
}

std::shared_ptr<StreamBackend> StreamBackend::Install(rt::Runtime& rt, BackendOptions options) {
  auto& slot = rt.attachment(kBackendKey);
  if (!slot) slot = std::make_shared<StreamBackend>(rt, std::move(options));
  return std::static_pointer_cast<StreamBackend>(slot);
}

std::shared_ptr<StreamBackend> StreamBackend::Of(rt::Runtime& rt) { return Install(rt, {}); }

// ---- NetConnection ----------------------------------------------------------------

std::shared_ptr<NetConnection> NetConnection::Make(rt::Runtime& rt) {
  return std::make_shared<NetConnection>(rt);
}

bool NetConnection::connect(const rt::Value& server) {
  connected_ = server.isNullish();
  return connected_;
}

rt::Value NetConnection::get(std::u16string_view name) const {
  if (name == u"isConnected") return connected_;
  return Object::get(name);
}

// ---- NetStream: calls from the movie ---------------------------------------------

std::shared_ptr<NetStream> NetStream::Make(const std::shared_ptr<NetConnection>& nc) {
  auto ns = std::make_shared<NetStream>(nc->runtime(), nc);
  nc->runtime().addFrameClient(ns);
  return ns;
}

NetStream::NetStream(rt::Runtime& rt, std::shared_ptr<NetConnection> nc)
    : rt_(rt), nc_(std::move(nc)), backend_(StreamBackend::Of(rt)) {
  media::StreamOptions o;
  o.clock = &backend_->clock();
  o.mixer = &backend_->mixer();
  o.lockstep = backend_->lockstep();
  stream_ = std::make_unique<media::Stream>(o);
  // A first picture wakes the script thread (an empty post) to show it at once.
  stream_->SetWake([post = rt.poster()] { post([] {}); });
}

NetStream::~NetStream() = default;

void NetStream::setBufferTime(const rt::Value& seconds) {
  if (usable() && seconds.isNumber()) stream_->SetBufferTime(seconds.toNumber());
}

void NetStream::play(const rt::Value& address) {
  if (!usable() || !nc_ || !nc_->connected()) return;
  backend_->SyncClock();
  applyVolume();
  stream_->Play(text::ToFileName(address.toString()));  // a path keeps its bytes
}

void NetStream::pause(std::optional<bool> paused) {
  if (!usable()) return;
  backend_->SyncClock();
  stream_->Pause(paused);
}

void NetStream::seek(double seconds) {
  if (!usable()) return;
  backend_->SyncClock();
  stream_->Seek(seconds);
}

void NetStream::close() {
  backend_->SyncClock();
  stream_->Close();
}

double NetStream::time() const { return stream_->time(); }
double NetStream::bytesLoaded() const { return static_cast<double>(stream_->bytes_loaded()); }
double NetStream::bytesTotal() const { return static_cast<double>(stream_->bytes_total()); }
double NetStream::bufferLength() const { return stream_->buffer_length(); }
double NetStream::bufferTime() const { return stream_->buffer_time(); }

rt::Value NetStream::get(std::u16string_view n) const {
  if (n == u"time") return time();
  if (n == u"bytesLoaded") return bytesLoaded();
  if (n == u"bytesTotal") return bytesTotal();
  if (n == u"bufferLength") return bufferLength();
  if (n == u"bufferTime") return bufferTime();
  return Object::get(n);
}

void NetStream::set(std::u16string_view n, rt::Value v) {
  if (n == u"time" || n == u"bytesLoaded" || n == u"bytesTotal" || n == u"bufferLength" ||
      n == u"bufferTime")
    return;  // read-only
  Object::set(n, std::move(v));
}

void NetStream::dropReferences() {
  stream_->Close();
  gain_.reset();
  picture_.reset();
  nc_.reset();
  Object::dropReferences();
}

// ---- NetStream: pictures and sound -------------------------------------------

// The engine's picture is handed over, not copied: its rows are already the
// runtime's pixel format, and the runtime's picture keeps it alive.
rt::PicturePtr ToRuntimePicture(std::shared_ptr<const media::Picture> in) {
  auto out = std::make_shared<rt::Picture>();
  out->width = in->width;
  out->height = in->height;
  out->stride = in->stride;
  out->opaque = in->opaque;
  out->added = in->offset;
  out->external = reinterpret_cast<const rt::Argb*>(in->pixels.data());
  out->owner = std::move(in);
  return out;
}

// The renderer asks with the display pixels the Video covers; pictures are
// converted to that size from then on, so drawing only copies them, unless
// enlarged past a size that grows with the screen (full screen): those stay
// at their decoded size and are scaled as they are drawn.
rt::PicturePtr NetStream::currentPicture(int width, int height) {
  media::DrawSize want{width, height, smoothing_, offset_};
  want.enlarge = false;
  if (!(want == draw_)) {
    draw_ = want;
    stream_->SetDrawSize(want);
  }
  auto pic = stream_->picture();
  if (!pic) return nullptr;
  if (!picture_ || stream_->pictures_shown() != shown_) {
    shown_ = stream_->pictures_shown();
    picture_ = ToRuntimePicture(std::move(pic));
  }
  return picture_;
}

void NetStream::attachedTo(const std::shared_ptr<rt::Video>& video) {
  std::erase_if(videos_, [&](const std::weak_ptr<rt::Video>& v) { return v.expired() || v.lock() == video; });
  videos_.push_back(video);
}

bool NetStream::seen() {
  const rt::VideoSource* self = this;
  for (const auto& weak : videos_)
    if (auto v = weak.lock(); v && v->source().get() == self && v->seen()) return true;
  return false;
}

void NetStream::audioAttached(std::shared_ptr<rt::GainStage> stage) {
  gain_ = std::move(stage);
  applyVolume();
}

void NetStream::audioDetached(const rt::GainStage* stage) {
  if (gain_.get() != stage) return;
  gain_.reset();
  applyVolume();
}

// The engine's mixer stays at unity: the runtime's gain stage already holds
// the global volume times the clip chain's; unattached, the global one alone.
void NetStream::applyVolume() {
  double gain = gain_ ? gain_->gain.load() : rt_.globalVolume() / 100.0;
  int volume = static_cast<int>(std::lround(gain * 100));
  if (volume != volume_) {
    volume_ = volume;
    stream_->SetVolume(volume);
  }
}

// ---- NetStream: between frames -------------------------------------------------

void NetStream::beforeFrame() {
  if (!usable()) return;
  backend_->SyncClock();
  applyVolume();
  for (const auto& e : stream_->Pump()) {
    if (!usable()) return;  // a handler reloaded the movie
    deliver(e);
  }
}

// Lockstep traces keep every event at a frame tick.
bool NetStream::ready() const { return usable() && !backend_->lockstep() && stream_->Ready(); }

// A picture due between frames is shown at its time: the runtime ticks then
// (msUntilPicture) and the window repaints the Video's rectangle.
double NetStream::msUntilPicture() {
  if (!usable() || !seen()) return -1;
  backend_->SyncClock();
  const auto due = stream_->NextPictureDue();
  if (!due) return -1;
  // Not rounded to whole milliseconds: that alone moves each picture by up
  // to one. A due time already past still waits a little: never a busy loop.
  return std::max(kLeastWaitMs, (*due - backend_->clock().Now()) * 1000);
}

void NetStream::presentPictures() {
  if (!usable() || !seen()) return;
  backend_->SyncClock();
  stream_->PresentDue();
}

void NetStream::movieUnloaded() {
  unloaded_ = true;
  close();
}

// What the movie sees, in this order (the engine produces them; recordings of
// the platform give the same), for a whole play of a local file: Play.Start,
// onMetaData, Buffer.Full, (pictures), Buffer.Flush, Play.Stop, Buffer.Empty.
// Pause and resume send nothing. A seek sends Seek.Notify at the next frame,
// then Buffer.Full once refilled; seek(0) after the end plays again with
// Seek.Notify, Buffer.Full, Buffer.Flush, Play.Stop, Buffer.Empty (no second
// Play.Start). A seek past the last reachable key frame sends
// Seek.InvalidTime (error, details = that key frame's time) and does not move.
// A missing or foreign file sends Play.StreamNotFound (error) alone. Each
// record is a new plain object with code and level (and details).
void NetStream::deliver(const media::StreamEvent& event) {
  auto self = std::static_pointer_cast<NetStream>(Object::self());  // a handler may drop the last reference
  if (const auto* s = std::get_if<media::StatusEvent>(&event)) {
    auto info = rt::MakeObject();
    info->set(u"code", text::ToUtf16(s->code));
    info->set(u"level", text::ToUtf16(s->level));
    if (s->details) info->set(u"details", *s->details);
    rt_.runScript([&] { call(u"onStatus", {info}); });
    return;
  }
  const auto& data = std::get<media::ScriptData>(event);
  rt::Value arg = ToRuntimeValue(data.value);
  rt_.runScript([&] { call(text::ToUtf16(data.name), {arg}); });
}

}  // namespace movra::stream
