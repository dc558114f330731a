// A progressive download of an http or https address into an unnamed
// temporary file, so memory does not grow with the file: the stream's reader
// reads what has arrived with pread while the rest comes in.
//
// Threads: the transfer runs on a thread of the download's own (libcurl);
// progress() and the calls below may be made from any thread. The destructor
// stops the transfer and waits for the thread (libcurl checks every second at
// most, and the time-outs bound a silent server).
//
// Failure: no temporary file gives a null Start(); a refused or unreachable
// address, an HTTP status outside 200..299, or a connection that stalls or
// breaks ends the download with failed set and what arrived kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace movra::media {

// A connection must be made within this many seconds, and a transfer that
// brings less than a byte a second for kStallSeconds is given up.
inline constexpr long kConnectSeconds = 10;
inline constexpr long kStallSeconds = 20;

// An http: or https: address (any letter case).
bool IsHttpAddress(const std::string& address);

class Download {
 public:
  struct Progress {
    std::uint64_t bytes = 0;  // arrived, readable from fd() below this offset
    std::uint64_t total = 0;  // the announced length, 0 when not announced
    bool done = false;        // nothing more will arrive
    bool failed = false;      // ended by an error (then done too)
    long status = 0;          // the HTTP status, 0 before one came
  };

  // on_progress: called on the download's thread after data or the end
  // arrived (not under any lock of the download's).
  static std::unique_ptr<Download> Start(const std::string& url, std::function<void()> on_progress);
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  int fd() const;  // owned; open until destruction
  Progress progress() const;

 private:
  struct State;
  explicit Download(std::shared_ptr<State> state);
  std::shared_ptr<State> s_;
};

}  // namespace movra::media
