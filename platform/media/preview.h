// Pictures of single moments of a file, for a preview beside playback. A
// preview has a descriptor, tag reader, decoder and worker thread of its own:
// the playing stream's position, queues and clock are never touched.
//
// Request and Take are called on one thread (the script thread); the reading
// and decoding run on the preview's own thread. A request replaces one that
// has not been answered yet, so a pointer moving over the seek bar costs one
// decode at a time. The answer to a time is the key frame at or before it:
// found through the metadata's key-frame index when the file has one (the
// index is checked against the file's size and the tag found there), else by
// a search of at most kSearchBytes forward from the byte the time implies.
// The last kCacheSize pictures are kept by their key frame, so pointing back
// and forth costs nothing. A file that does not open, a key frame that does
// not decode or a time past what the file holds gives an answer without a
// picture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/media/codec.h"

namespace movra::media {

class PreviewDecoder {
 public:
  static constexpr std::size_t kCacheSize = 32;
  static constexpr std::uint64_t kSearchBytes = 2u << 20;

  struct Answer {
    double time = 0;  // the time asked for
    std::shared_ptr<const Picture> picture;  // null: show the time alone
  };

  // Tests: called on the preview's thread once a request's key frame is
  // found, and again just before it is decoded, so a test can hold the work
  // at either point.
  enum class Step { kFound, kDecoding };
  using StepHook = std::function<void(Step)>;

  // address: a local path or file: address (anything else answers with no
  // picture). size: what pictures are converted to (width 0: the source's).
  // wake: called on the preview's thread when an answer is ready.
  PreviewDecoder(const std::string& address, DrawSize size, std::function<void()> wake = nullptr,
                 StepHook hook = nullptr);
  ~PreviewDecoder();  // ends the thread; an answer being made is dropped
  PreviewDecoder(const PreviewDecoder&) = delete;
  PreviewDecoder& operator=(const PreviewDecoder&) = delete;

  void Request(double seconds);
  // The answer to the latest request, once, when it is ready.
  std::optional<Answer> Take();
  // Whether Take has an answer to give.
  bool HasAnswer() const;

  // For tests: pictures decoded (not taken from the cache) and kept.
  int decoded() const;
  std::size_t cached() const;

 private:
  struct Work;
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<double> asked_;        // waiting for the thread
  std::uint64_t serial_ = 0;           // of the latest request
  std::optional<Answer> answer_;       // for the latest request
  bool stop_ = false;
  int decoded_ = 0;
  std::size_t cached_ = 0;
  std::function<void()> wake_up_;
  StepHook hook_;
  std::unique_ptr<Work> work_;         // the thread's own
  std::thread thread_;
};

}  // namespace movra::media
