// The runtime's HTTP backend over libcurl: one worker thread performs GET
// requests in order and calls each `done` on that thread (the runtime posts
// the reply to its script thread). http and https only, within the limits
// below. Destroying the client cancels what is queued (done gets a failed
// reply) and waits for the worker.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/runtime/services.h"

namespace movra::net {

// A reply over the size, or a request over its time, is a failed reply. The
// build's limits are the settings MOVRA_WEB_REPLY_LIMIT (bytes),
// MOVRA_WEB_CONNECT_SECONDS and MOVRA_WEB_REQUEST_SECONDS.
struct HttpLimits {
  std::size_t replyBytes;
  long connectSeconds;
  long requestSeconds;
};
HttpLimits BuiltHttpLimits();

class CurlHttpClient : public rt::HttpClient {
 public:
  explicit CurlHttpClient(HttpLimits limits = BuiltHttpLimits());
  ~CurlHttpClient() override;
  void get(const std::string& url, std::function<void(rt::HttpReply)> done) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace movra::net
