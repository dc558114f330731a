// The options every transfer of the player's over libcurl shares: web
// addresses only (redirects too, at most five), a bound on connecting, no
// signals. For the .cpp files that drive libcurl; include after curl.h.
#pragma once

#include <curl/curl.h>

#include <string>

namespace movra::net {

inline void SetWebOptions(CURL* curl, const std::string& url, long connect_seconds) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace movra::net
