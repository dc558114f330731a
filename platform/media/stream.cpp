// The stream's script-thread side: the calls, and Pump's presentation and
// status decisions. The workers are in stream_workers.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/media/stream_impl.h"

namespace movra::media {
namespace {

// Lockstep: how long a Pump waits for the workers before going on regardless,
// and how far ahead of the clock the demuxer must be to count as caught up.
constexpr auto kLockstepLimit = std::chrono::seconds(20);
constexpr double kLockstepLead = 0.2;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexValue(s[i + 1])) >= 0 &&
        (lo = HexValue(s[i + 2])) >= 0) {
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

StatusEvent Status(const char* code, const char* level = kLevelStatus) { return {code, level, {}}; }

}  // namespace

int OpenRegularFile(const std::string& path) {
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string LocalPathOf(const std::string& address) {
  std::size_t colon = address.find(':');
  bool scheme = colon != std::string::npos && colon >= 2;
  for (std::size_t i = 0; scheme && i < colon; ++i)
    scheme = std::isalpha(static_cast<unsigned char>(address[i])) || address[i] == '+' ||
             address[i] == '-' || address[i] == '.';
  if (!scheme) return address;
  std::string name = address.substr(0, colon);
  for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (name != "file") return {};
  std::string rest = address.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) {
    std::size_t slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && host != "localhost") return {};
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  std::size_t query = rest.find_first_of("?#");
  if (query != std::string::npos) rest.resize(query);
  return PercentDecoded(rest);
}

Stream::Stream(StreamOptions options) : impl_(std::make_unique<Impl>(options)) {}
Stream::~Stream() { Close(); }

void Stream::Play(const std::string& address) {
  Close();
  Impl& m = *impl_;
  m.paused = false;
  if (IsHttpAddress(address)) {
    m.MakeShared(-1);
    Shared* s = m.shared.get();
    // Taking Shared::m first: the reader cannot miss the wake-up.
    m.download = Download::Start(address, [s] {
      { std::lock_guard lock(s->m); }
      s->WakeReader();
      s->WakePump();
    });
    if (!m.download) {
      m.shared.reset();
      m.pending.push_back(Status(kPlayStreamNotFound, kLevelError));
      return;
    }
    s->fd = m.download->fd();
    s->download = m.download.get();
    m.open = true;
    m.awaiting_header = true;  // Play.Start or StreamNotFound once it is known
    return;
  }
  int fd = OpenRegularFile(LocalPathOf(address));
  TagFile probe(fd, &m.options.read);
  if (fd < 0 || !probe.ReadHeader()) {
    if (fd >= 0) close(fd);
    m.pending.push_back(Status(kPlayStreamNotFound, kLevelError));
    return;
  }
  m.MakeShared(fd);
  m.shared->demux_position = probe.position();
  m.open = true;
  m.StartPlaying();
  // Without the threads to play it, the file cannot be played.
  m.pending.push_back(m.Failed() ? Status(kPlayStreamNotFound, kLevelError) : Status(kPlayStart));
}

void Stream::Impl::MakeShared(int fd) {
  shared = std::make_unique<Shared>();
  Shared& s = *shared;
  s.fd = fd;
  s.read_layer = options.read;
  s.read = s.read_layer ? &s.read_layer : nullptr;
  s.clock = options.clock;
  s.wake = wake;
  s.generation = ++generations;
  s.buffer_time = buffer_time;
  s.draw = draw;
  // A device still opening counts: the sound is decoded and kept up with the
  // clock, and is heard from where the pictures are once the device pulls.
  s.audio_enabled = options.mixer && options.mixer->device_state() != DeviceState::kNone;
  s.sound.Reset(s.generation);
  s.sound.SetVolume(volume);
  s.lockstep = options.lockstep;
  // Called on the device's thread after each buffer; the decoder is woken
  // only once the sound is down to the refill mark. Taking Shared::m first
  // means the wake-up cannot fall between the decoder's test and its wait.
  s.sound.SetOnConsumed([&s] {
    if (s.sound.QueuedSeconds() >= kRefillSound) return;
    { std::lock_guard lock(s.m); }
    s.WakeAudio();
  });
  if (s.audio_enabled) options.mixer->Attach(&s.sound);
}

void Stream::Impl::StartPlaying() {
  buffer = {};
  wall = {};
  wall.Set(0, options.clock->Now());
  time = 0;
  picture_in_generation = false;
  shared->wake_on_picture = true;
  StartWorkers();
}

// A download: plays once the file header has come, and is not found when the
// download ends before it, or it is not FLV.
bool Stream::Impl::HeaderArrived(std::vector<StreamEvent>& out) {
  auto known = [&] {
    Download::Progress p = download->progress();
    return p.bytes >= flv::kFileHeaderSize || p.done;
  };
  if (options.lockstep) {  // the trace must not depend on how fast the server is
    std::unique_lock lock(shared->m);
    if (!shared->pump_cv.wait_for(lock, kLockstepLimit, known)) LockstepTimedOut();
  }
  Download::Progress p = download->progress();
  if (p.bytes < flv::kFileHeaderSize && !p.done) return false;
  TagFile probe(shared->fd);
  if (p.bytes < flv::kFileHeaderSize || !probe.ReadHeader()) {
    Shut();
    out.push_back(Status(kPlayStreamNotFound, kLevelError));
    return false;
  }
  awaiting_header = false;
  shared->demux_position = probe.position();
  out.push_back(Status(kPlayStart));
  StartPlaying();
  return true;
}

void Stream::Close() {
  Impl& m = *impl_;
  m.pending.clear();
  m.seek_target.reset();
  m.time = 0;
  m.Shut();
}

bool Stream::Impl::Failed() {
  {
    std::lock_guard lock(shared->m);
    if (!shared->failed) return false;
  }
  Shut();
  return true;
}

void Stream::Impl::Shut() {
  if (!open) return;
  StopWorkers();
  open = false;
  awaiting_header = false;
}

void Stream::Pause(std::optional<bool> paused) {
  Impl& m = *impl_;
  m.paused = paused ? *paused : !m.paused;
  m.UpdateRunning(m.options.clock->Now());
}

void Stream::Seek(double seconds) {
  if (impl_->open) impl_->seek_target = seconds;
}

void Stream::SetBufferTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return;
  Impl& m = *impl_;
  m.buffer_time = seconds;
  if (!m.shared) return;
  std::lock_guard lock(m.shared->m);
  m.shared->buffer_time = seconds;
  m.shared->WakeDemux();
}

void Stream::SetVolume(int volume) {
  impl_->volume = volume;
  if (impl_->shared) impl_->shared->sound.SetVolume(volume);
}

void Stream::SetWake(std::function<void()> wake) {
  if (!impl_->open) impl_->wake = std::move(wake);
}

void Stream::SetDrawSize(DrawSize size) {
  Impl& m = *impl_;
  // Paused, the picture on screen does not change by itself: one that has an
  // older offset added is converted again, so a brightness changed while
  // paused looks as it would have.
  if (m.paused && m.picture && m.picture->source && m.picture->offset != size.offset) {
    Picture again;
    if (m.converter.Convert(*m.picture->source, size, again)) {
      if (size.offset != std::array<int, 4>{}) again.source = m.picture->source;
      m.picture = std::make_shared<const Picture>(std::move(again));
      ++m.pictures_shown;
    }
  }
  impl_->draw = size;
  if (!impl_->shared) return;
  std::lock_guard lock(impl_->shared->m);
  impl_->shared->draw = size;
}

std::vector<StreamEvent> Stream::Pump() {
  Impl& m = *impl_;
  std::vector<StreamEvent> out;
  out.swap(m.pending);
  if (!m.open) return out;
  if (m.awaiting_header && !m.HeaderArrived(out)) return out;
  if (m.options.lockstep) m.WaitForWorkers();
  if (m.Failed()) {
    out.push_back(Status(kPlayStreamNotFound, kLevelError));
    return out;
  }
  const double now = m.options.clock->Now();
  if (m.seek_target) {
    double target = *m.seek_target;
    m.seek_target.reset();
    // What the workers do after the seek shows from the next Pump on, so
    // the trace does not depend on how fast they are.
    if (m.CarryOutSeek(target, now, out)) return out;
  }
  SoundReading sound = m.shared->sound.Reading();
  double position = MasterPosition(m.wall, sound, now);
  if (m.wall.running && !SoundPosition(sound, now)) m.shared->sound.DropBefore(position);
  m.Present(position, &out);
  m.StepStatus(now, out);
  return out;
}

// Only while the clock runs: the first picture after a start or seek is
// Pump's (Ready), and a paused or buffering stream's clock stands still.
bool Stream::Impl::Presenting() const {
  return open && !awaiting_header && !seek_target && !paused && wall.running && picture_in_generation;
}

std::optional<double> Stream::NextPictureDue() {
  Impl& m = *impl_;
  if (!m.Presenting()) return std::nullopt;
  if (m.options.lockstep) m.WaitForWorkers();  // the answer must not depend on the workers' speed
  Shared& s = *m.shared;
  MasterPosition(m.wall, s.sound.Reading(), m.options.clock->Now());  // brings the clock up to the sound
  std::lock_guard lock(s.m);
  // At the clock's own pace, which following the sound may make a little fast or slow.
  for (const Picture& p : s.pictures)
    if (p.generation == s.generation) return m.wall.When(p.due - kPictureEarly);
  s.wake_on_picture = true;  // the converter says when one comes
  return std::nullopt;
}

bool Stream::PresentDue() {
  Impl& m = *impl_;
  if (!m.Presenting()) return false;
  if (m.options.lockstep) m.WaitForWorkers();
  const double position = MasterPosition(m.wall, m.shared->sound.Reading(), m.options.clock->Now());
  const std::uint64_t before = m.pictures_shown;
  m.Present(position, nullptr);
  return m.pictures_shown != before;
}

bool Stream::Ready() const {
  const Impl& m = *impl_;
  if (!m.pending.empty() || m.seek_target) return true;
  if (!m.open || m.picture_in_generation) return false;
  std::lock_guard lock(m.shared->m);
  return !m.shared->pictures.empty();
}

double Stream::time() const { return impl_->time; }
double Stream::buffer_time() const { return impl_->buffer_time; }
bool Stream::paused() const { return impl_->paused; }
std::shared_ptr<const Picture> Stream::picture() const { return impl_->picture; }
std::uint64_t Stream::pictures_shown() const { return impl_->pictures_shown; }

double Stream::buffer_length() const {
  if (!impl_->shared) return 0;
  std::lock_guard lock(impl_->shared->m);
  return std::max(0.0, impl_->shared->buffered_until - impl_->time);
}

std::uint64_t Stream::bytes_loaded() const {
  if (!impl_->shared) return 0;
  std::lock_guard lock(impl_->shared->m);
  return impl_->shared->bytes_loaded;
}

std::uint64_t Stream::bytes_total() const {
  if (!impl_->shared) return 0;
  std::lock_guard lock(impl_->shared->m);
  return impl_->shared->bytes_total;
}

std::uint64_t Stream::generation() const {
  if (!impl_->shared) return 0;
  std::lock_guard lock(impl_->shared->m);
  return impl_->shared->generation;
}

// ------------------------------------------------------------- Pump's parts

void Stream::Impl::UpdateRunning(double now) {
  bool run = open && !paused && !buffer.buffering && !buffer.ended;
  wall.Run(run, now);
  if (shared) shared->sound.SetRunning(run);
}

void Stream::Impl::WaitForWorkers() {
  Shared& s = *shared;
  const double position = wall.At(options.clock->Now());
  std::unique_lock lock(s.m);
  // Idle decoders count as caught up only while the demuxer cannot feed them
  // more: a decoder with frame threads goes idle holding pictures back. With
  // the picture queue full, the converter must be holding its next frame
  // (or have none to make), so a seek always meets it holding one.
  bool caught_up = s.pump_cv.wait_for(lock, kLockstepLimit, [&] {
    if (s.failed) return true;
    bool blocked = !s.demux_eof && !s.DemuxRoom();
    bool demux = s.demux_eof || blocked || s.buffered_until >= position + s.buffer_time + kLockstepLead;
    bool video = (s.PicturesFull() && (s.convert_holding || s.PicturesIdle())) ||
                 (s.PicturesIdle() && (s.video_drained || blocked));
    bool audio = !s.audio_enabled || (s.audio_full && s.sound.QueuedSeconds() >= kRefillSound) ||
                 (s.audio.empty() && !s.audio_busy && (s.audio_drained || blocked));
    return s.loaded_all && (s.download || s.reader_resting) && demux && video && audio;
  });
  if (!caught_up) LockstepTimedOut();
}

// A trace taken after a time-out would depend on the machine's speed.
void Stream::Impl::LockstepTimedOut() {
  std::fprintf(stderr, "lockstep: the stream's workers did not catch up within %lld s\n",
               static_cast<long long>(kLockstepLimit.count()));
  std::abort();
}

bool Stream::Impl::CarryOutSeek(double target, double now, std::vector<StreamEvent>& out) {
  {
    Shared& s = *shared;
    std::unique_lock lock(s.m);
    const auto& points = s.keys.empty() ? s.audio_points : s.keys;
    SeekChoice choice = ChooseSeekPoint(points, target);
    std::optional<SeekPoint> found;
    if (choice.ok) {
      found = points[choice.index];
    } else if (!s.download && !s.index_done) {
      // Past the points read so far: found near the target in the file, on
      // this thread (a bounded read), while the workers go on.
      const ScanEnd from = s.index_end;
      lock.unlock();
      FoundPoint f = FindSeekPoint(s.fd, s.read, from, target);
      lock.lock();
      found = std::move(f.point);
      choice.last_valid = f.last_valid;
    }
    if (!found) {  // the playhead stays where it is
      out.push_back(StatusEvent{kSeekInvalidTime, kLevelError, choice.last_valid});
      return false;
    }
    const SeekPoint point = *found;
    s.demux_beyond_index = point.offset > s.index_end.offset;
    s.generation = ++generations;
    s.Restart(point);
    s.wake_on_picture = true;
    time = point.time;
    wall.Reset(point.time, now);
  }
  buffer = {};
  picture_in_generation = false;
  out.push_back(Status(kSeekNotify));
  UpdateRunning(now);
  return true;
}

void Stream::Impl::Present(double position, std::vector<StreamEvent>* out) {
  Shared& s = *shared;
  std::lock_guard lock(s.m);
  // Whatever reached the queue, nothing read before the last seek is shown.
  std::erase_if(s.pictures, [&](const Picture& p) { return p.generation != s.generation; });
  s.position = position;
  s.position_at = options.clock->Now();
  s.position_running = wall.running;
  std::vector<double> times;
  for (const auto& p : s.pictures) times.push_back(p.due);
  PictureChoice choice = ChoosePicture(times, position);
  // The first picture after a start or seek is shown at once, paused or not;
  // once paused, no later one is (after a stall the clock may be far ahead).
  if (!picture_in_generation && !s.pictures.empty()) choice.show = true;
  else if (paused) choice.show = false;
  if (choice.show) {
    for (std::size_t i = 0; i < choice.drop; ++i) s.pictures.pop_front();
    picture = std::make_shared<const Picture>(std::move(s.pictures.front()));
    s.pictures.pop_front();
    ++pictures_shown;
    picture_in_generation = true;
    time = picture->time;
    if (s.convert_holding) s.WakeConvert();  // room for the frame it holds
  }
  // Without pictures (sound only, or the pictures have ended) time is the clock.
  bool no_more_pictures = s.video_drained && s.pictures.empty() && s.PicturesIdle();
  if (!picture_in_generation || no_more_pictures) {
    double clock_time = std::min(position, s.buffered_until);
    if (clock_time > time) time = clock_time;
  }
  while (out && !s.scripts.empty() && s.scripts.front().first <= std::max(position, time) + kPictureEarly) {
    out->emplace_back(std::move(s.scripts.front().second));
    s.scripts.pop_front();
  }
}

bool Stream::Impl::Drained(double now) const {
  const Shared& s = *shared;
  if (!s.demux_eof || !s.pictures.empty() || !s.video_drained || !s.PicturesIdle()) return false;
  if (!s.audio_enabled) return true;
  if (!s.audio.empty() || !s.audio_drained || s.audio_busy) return false;
  // Sound a stalled device never takes is given up once the clock runs on without it.
  return s.sound.Empty() || (wall.running && !SoundPosition(s.sound.Reading(), now));
}

void Stream::Impl::StepStatus(double now, std::vector<StreamEvent>& out) {
  std::vector<const char*> codes;
  {
    Shared& s = *shared;
    std::lock_guard lock(s.m);
    BufferInput in;
    in.position = std::max(time, wall.At(now));
    in.buffered_until = s.buffered_until;
    in.buffer_time = s.buffer_time;
    in.input_ended = s.demux_eof;
    in.queues_full = !s.Room();
    in.drained = Drained(now);
    StepBuffer(buffer, in, codes);
  }
  for (const char* code : codes) out.push_back(Status(code));
  if (!codes.empty()) UpdateRunning(now);
}

}  // namespace movra::media
