/*
 * Runs handed-over jobs one at a time, in order, on a single thread started by the first job. Add
 * queues and counts under m_, Run takes from the front, and Wait compares the two counters.
 */
#include "platform/media/reaper.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace movra::media {
namespace {

class Reaper {
 public:
  ~Reaper() {
    {
      std::lock_guard lock(m_);
      ending_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Add(std::function<void()> job) {
    {
      std::lock_guard lock(m_);
      if (!ending_ && Started()) {
        jobs_.push_back(std::move(job));
        ++given_;
        cv_.notify_all();
        return;
      }
    }
    // Runs in the caller with m_ released and uncounted, so Wait has nothing to wait for.
    job();  // no thread to be had, or past the end of the process
  }

  void Wait() {
    std::unique_lock lock(m_);
    // With given_ at 5 this waits for done_ to reach 5; a sixth job added meanwhile does not
    // prolong it.
    const std::uint64_t until = given_;
    cv_.wait(lock, [&] { return done_ >= until || !thread_.joinable(); });
  }

 private:
  bool Started() {  // under m_
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void Run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // ending, and nothing left
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Released so that Add, even from within the job, does not block.
      lock.unlock();
      job();
      job = nullptr;  // what it owned goes before the next
      lock.lock();
      ++done_;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t given_ = 0, done_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

Reaper& TheReaper() {
  static Reaper reaper;
  return reaper;
}

}  // namespace

void Reap(std::function<void()> job) { TheReaper().Add(std::move(job)); }

void WaitForReaped() { TheReaper().Wait(); }

}  // namespace movra::media
