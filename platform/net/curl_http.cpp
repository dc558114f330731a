/*
 * Runs GET requests one at a time on a worker thread, fed by a queue under a mutex. get() appends
 * a job and wakes the worker, which performs it with a fresh curl handle and passes the reply to
 * the job's callback. The destructor, the worker loop and the progress callback share the stop
 * flag, so shutting down aborts the running transfer and fails the queued ones.
 */
#include "platform/net/curl_http.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include <curl/curl.h>

#include "platform/curl/curl_lib.h"

namespace movra::net {

HttpLimits BuiltHttpLimits() {
  return {MOVRA_WEB_REPLY_LIMIT, MOVRA_WEB_CONNECT_SECONDS, MOVRA_WEB_REQUEST_SECONDS};
}

namespace {

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool tooLarge = false;
  const std::atomic<bool>* stop = nullptr;
};

size_t Write(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * n;
  // Tested before appending, so the body never passes the limit: with 90 of 100 bytes held, 10
  // more fit and 11 end the transfer.
  if (sink->body.size() + bytes > sink->limit) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  try {
    sink->body.append(data, bytes);
  } catch (const std::bad_alloc&) {  // never through the library's C frames
    return 0;
  }
  return bytes;
}

// A nonzero return makes curl abort, so the destructor's join need not wait out the request's time
// limit.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Sink*>(user)->stop->load() ? 1 : 0;
}

rt::HttpReply Perform(const std::string& url, const HttpLimits& limits, const std::atomic<bool>& stop) {
  rt::HttpReply reply;
  const CurlLib* lib = Curl();
  CURL* curl = lib ? lib->easy_init() : nullptr;
  if (!curl) return reply;
  Sink sink;
  sink.stop = &stop;
  sink.limit = limits.replyBytes;
  SetWebOptions(*lib, curl, url, limits.connectSeconds);
  lib->easy_setopt(curl, CURLOPT_TIMEOUT, limits.requestSeconds);
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  lib->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  lib->easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  // Curl calls the progress function only with this set to 0.
  lib->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = lib->easy_perform(curl);
  long status = 0;
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  lib->easy_cleanup(curl);
  reply.ok = rc == CURLE_OK && status >= 200 && status < 300 && !sink.tooLarge;
  if (reply.ok) reply.body = std::move(sink.body);
  return reply;
}

}  // namespace

struct CurlHttpClient::Impl {
  HttpLimits limits;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<std::string, std::function<void(rt::HttpReply)>>> queue;
  std::atomic<bool> stop{false};
  std::thread worker;

  void run() {
    for (;;) {
      std::pair<std::string, std::function<void(rt::HttpReply)>> job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stop || !queue.empty(); });
        // Tests the queue, not stop: after a stop the jobs still queued are taken in turn and
        // their callbacks get a failed reply.
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      rt::HttpReply reply;
      try {
        if (!stop) reply = Perform(job.first, limits, stop);
      } catch (const std::bad_alloc&) {  // a failed request, not a failed player
        reply = {};
      }
      // Called with the mutex released, so a callback may itself call get().
      job.second(std::move(reply));
    }
  }
};

CurlHttpClient::CurlHttpClient(HttpLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  try {
    impl_->worker = std::thread([this] { impl_->run(); });
  } catch (const std::exception&) {  // no thread to be had: every request fails at once
  }
}

CurlHttpClient::~CurlHttpClient() {
  {
    // Without the mutex the worker could miss the wake between testing its condition and going to
    // sleep.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

void CurlHttpClient::get(const std::string& url, std::function<void(rt::HttpReply)> done) {
  // With no worker the callback runs on the caller's thread, before get() returns.
  if (!impl_->worker.joinable()) return done({});
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queue.emplace_back(url, std::move(done));
  }
  impl_->wake.notify_one();
}

}  // namespace movra::net
