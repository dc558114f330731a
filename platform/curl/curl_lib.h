// libcurl for the .cpp files that drive it, loaded on first use rather than
// linked: with the two dozen libraries it brings, linking it added about
// 10 ms to every start of the player (the hand-off's too), and a local file
// needs no network. Also the options every transfer of the player's shares:
// web addresses only (redirects too, at most five), a bound on connecting,
// no signals.
#pragma once

#include <curl/curl.h>

#include <string>

namespace movra::net {

struct CurlLib {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
};

// The library, set up once; null when it cannot be loaded (every transfer
// then fails as a transfer does).
const CurlLib* Curl();

inline void SetWebOptions(const CurlLib& lib, CURL* curl, const std::string& url, long connect_seconds) {
  lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace movra::net
