#include "platform/media/preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <new>
#include <utility>
#include <vector>

#include "platform/flv/amf0.h"
#include "platform/media/demux.h"
#include "platform/media/stream.h"

namespace movra::media {
namespace {

// Tags looked at from the start for the metadata and the decoder's
// configuration; both come first in the files this player meets.
constexpr int kHeadTags = 64;
// One decoding thread: a preview decodes one key frame at a time, and every
// further frame thread would keep buffers of its own.
constexpr int kPreviewThreads = 1;
// Shrunk to a preview's size (some 160 pixels wide), a key frame decoded
// without the loop filter differs from a whole decoding by a tenth of a
// level on average, and decodes 10-13 % faster.
constexpr bool kPreviewLoopFilter = false;
// The last tag of a whole file stands one frame or so before its end.
constexpr double kEndSlack = 0.5;

struct KeyTag {
  TagItem tag;
  double time = 0;
};

bool IsVideoKey(const TagItem& t) {
  if (t.header.type != static_cast<std::uint8_t>(flv::TagType::kVideo) || t.data.empty()) return false;
  const int frame_type = t.data[0] >> 4;
  const bool key = frame_type == 1 || frame_type == 4;
  // An AVC sequence header is configuration, not a picture.
  const bool avc = (t.data[0] & 0x0f) == static_cast<std::uint8_t>(flv::VideoCodec::kAvc);
  return key && !(avc && (t.data.size() < 2 || t.data[1] != 1));
}

}  // namespace

struct PreviewDecoder::Work {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t data_start = 0;
  std::optional<double> duration;
  std::optional<std::vector<flv::KeyFrame>> index;
  std::optional<VideoPacket> config;  // the AVC sequence header
  DrawSize draw;
  VideoDecoder decoder{kPreviewThreads, kPreviewLoopFilter};
  std::list<std::pair<std::int64_t, std::shared_ptr<const Picture>>> cache;  // by file offset, newest first

  ~Work() {
    if (fd >= 0) ::close(fd);
  }

  bool Open(const std::string& address) {
    fd = OpenRegularFile(LocalPathOf(address));
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    TagFile file(fd);
    if (!file.ReadHeader()) return false;
    data_start = file.position();
    TagItem tag;
    for (int i = 0; i < kHeadTags && file.Next(size, true, tag) == TagFile::Result::kTag; ++i) {
      const auto type = static_cast<flv::TagType>(tag.header.type);
      if (type == flv::TagType::kScript && !index && !duration) {
        if (auto script = ToScriptData(tag); script && script->name == "onMetaData") {
          const amf0::Metadata m = amf0::ExtractMetadata(script->value);
          duration = m.duration;
          if (m.keyframes && !m.keyframes->empty()) index = m.keyframes;
        }
      } else if (type == flv::TagType::kVideo && !config && tag.data.size() >= 2 &&
                 (tag.data[0] & 0x0f) == static_cast<std::uint8_t>(flv::VideoCodec::kAvc) && tag.data[1] == 0) {
        config = ToVideoPacket(tag, tag.header.timestamp / 1000.0);
      } else if (IsVideoKey(tag)) {
        break;  // pictures have begun: what comes first has come
      }
    }
    return true;
  }

  // The first key frame at or after offset, no further than kSearchBytes on.
  std::optional<KeyTag> KeyAt(std::uint64_t offset) {
    TagFile file(fd);
    if (!file.ReadHeader()) return std::nullopt;
    file.Seek(offset);
    TagItem tag;
    while (file.position() < offset + kSearchBytes && file.Next(size, true, tag) == TagFile::Result::kTag) {
      if (!IsVideoKey(tag)) continue;
      const double t = tag.header.timestamp / 1000.0;
      return KeyTag{std::move(tag), t};
    }
    return std::nullopt;
  }

  // The last key frame at or before seconds among those from `from` on,
  // within kSearchBytes. None when the file ends before that time: a file
  // cut short has no picture there.
  std::optional<KeyTag> LastKeyBefore(std::uint64_t from, double seconds) {
    TagFile file(fd);
    if (!file.ReadHeader()) return std::nullopt;
    file.Seek(from);
    std::optional<KeyTag> best;
    TagItem tag;
    double last = -1;
    for (;;) {
      if (file.position() >= from + kSearchBytes) return best;
      if (file.Next(size, true, tag) != TagFile::Result::kTag) {
        return last + kEndSlack >= seconds ? std::move(best) : std::nullopt;
      }
      const double t = last = tag.header.timestamp / 1000.0;
      if (t > seconds) return best;
      if (IsVideoKey(tag)) best = KeyTag{std::move(tag), t};
    }
  }

  // The key frame at or before seconds: by the index, else by a search near
  // the byte the time implies (one step further back when that overshot).
  // The index's key frame at or before seconds (its file position), when
  // the file has an index; nullopt also for a position outside the file.
  std::optional<std::uint64_t> Indexed(double seconds) const {
    auto after = std::upper_bound(index->begin(), index->end(), seconds,
                                  [](double s, const flv::KeyFrame& k) { return s < k.time; });
    if (after == index->begin()) after = std::next(after);  // before the first key: the first
    const flv::KeyFrame& k = *std::prev(after);
    if (k.position < data_start || k.position >= size) return std::nullopt;
    return k.position;
  }

  std::optional<KeyTag> Find(double seconds) {
    if (index) {
      const auto at = Indexed(seconds);
      return at ? KeyAt(*at) : std::nullopt;
    }
    const std::uint64_t span = size - data_start;
    double fraction = duration && *duration > 0 ? std::clamp(seconds / *duration, 0.0, 1.0) : 0.0;
    std::uint64_t guess = data_start + static_cast<std::uint64_t>(fraction * double(span));
    std::uint64_t from = guess > data_start + kSearchBytes / 2 ? guess - kSearchBytes / 2 : data_start;
    for (int tries = 0; tries < 2; ++tries) {
      if (auto key = LastKeyBefore(from, seconds)) return key;
      if (from == data_start) break;
      from = from > data_start + kSearchBytes ? from - kSearchBytes : data_start;
    }
    return std::nullopt;
  }

  std::shared_ptr<const Picture> Cached(std::int64_t at) {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->first != at) continue;
      cache.splice(cache.begin(), cache, it);
      return cache.front().second;
    }
    return nullptr;
  }

  void Keep(std::int64_t at, std::shared_ptr<const Picture> picture) {
    cache.emplace_front(at, std::move(picture));
    if (cache.size() > kCacheSize) cache.pop_back();
  }

  std::shared_ptr<const Picture> Decode(const KeyTag& key) {
    auto packet = ToVideoPacket(key.tag, key.time);
    if (!packet) return nullptr;
    const bool avc = packet->codec_id == static_cast<std::uint8_t>(flv::VideoCodec::kAvc);
    if (avc && !config) return nullptr;
    std::shared_ptr<Picture> out;
    auto take = [&out](Picture&& p) {
      if (!out) out = std::make_shared<Picture>(std::move(p));
    };
    decoder.Flush();
    if (avc) decoder.Decode(*config, draw, take);
    decoder.Decode(*packet, draw, take);
    decoder.Drain(draw, take);
    return out;
  }
};

PreviewDecoder::PreviewDecoder(const std::string& address, DrawSize size, std::function<void()> wake,
                               StepHook hook)
    : wake_up_(std::move(wake)), hook_(std::move(hook)), work_(std::make_unique<Work>()) {
  work_->draw = size;
  try {
    thread_ = std::thread([this, address] {
      if (!work_->Open(address) && work_->fd >= 0) ::close(std::exchange(work_->fd, -1));
      Run();
    });
  } catch (const std::exception&) {  // no thread to be had: nothing is previewed
  }
}

PreviewDecoder::~PreviewDecoder() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PreviewDecoder::Request(double seconds) {
  {
    std::lock_guard lock(mutex_);
    asked_ = seconds;
    ++serial_;
    answer_.reset();
  }
  wake_.notify_one();
}

std::optional<PreviewDecoder::Answer> PreviewDecoder::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(answer_, std::nullopt);
}

bool PreviewDecoder::HasAnswer() const {
  std::lock_guard lock(mutex_);
  return answer_.has_value();
}

int PreviewDecoder::decoded() const {
  std::lock_guard lock(mutex_);
  return decoded_;
}

std::size_t PreviewDecoder::cached() const {
  std::lock_guard lock(mutex_);
  return cached_;
}

void PreviewDecoder::Run() {
  for (;;) {
    double seconds = 0;
    std::uint64_t serial = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || asked_; });
      if (stop_) return;
      seconds = *std::exchange(asked_, std::nullopt);
      serial = serial_;
    }
    Answer answer{seconds, nullptr};
    bool made = false;
    if (work_->fd >= 0 && std::isfinite(seconds)) {
      try {
        // With an index, a key frame already made is found without reading.
        std::optional<std::uint64_t> indexed;
        if (work_->index) indexed = work_->Indexed(seconds);
        if (indexed) answer.picture = work_->Cached(static_cast<std::int64_t>(*indexed));
        std::optional<KeyTag> key;
        if (!answer.picture && (!work_->index || indexed)) key = work_->Find(seconds);
        if (key) {
          // Kept by where the key frame stands in the file.
          const auto key_at = static_cast<std::int64_t>(indexed ? *indexed : key->tag.offset);
          answer.picture = work_->Cached(key_at);
          if (!answer.picture) {
            if (hook_) hook_(Step::kFound);
            bool stale = false;
            {
              std::lock_guard lock(mutex_);
              stale = serial != serial_;
            }
            if (stale) continue;  // the pointer has moved on
            if (hook_) hook_(Step::kDecoding);
            answer.picture = work_->Decode(*key);
            made = answer.picture != nullptr;
            if (made) work_->Keep(key_at, answer.picture);
          }
        }
      } catch (const std::bad_alloc&) {
        answer.picture = nullptr;  // the time alone; the player goes on
      }
    }
    bool answered = false;
    {
      std::lock_guard lock(mutex_);
      if (made) ++decoded_;
      cached_ = work_->cache.size();
      answered = serial == serial_;
      if (answered) answer_ = std::move(answer);
    }
    if (answered && wake_up_) wake_up_();
  }
}

}  // namespace movra::media
