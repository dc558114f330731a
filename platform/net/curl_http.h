// The runtime's HTTP backend over libcurl: one worker thread performs GET
// requests in order and calls each `done` on that thread (the runtime posts
// the reply to its script thread). http and https only, at most 4 MiB per
// reply, 10 s to connect and 30 s per request. Destroying the client cancels
// what is queued (done gets a failed reply) and waits for the worker.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/services.h"

namespace movra::net {

class CurlHttpClient : public rt::HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;
  void get(const std::string& url, std::function<void(rt::HttpReply)> done) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The version of the libcurl this process loads ("7.88.1"); empty when it
// cannot be loaded. Loads it, so only for when it is asked for.
std::string CurlVersion();

}  // namespace movra::net
