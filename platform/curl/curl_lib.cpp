/*
 * Loads libcurl on the first call of Curl() and fills a table of its functions, once for all
 * threads; a failed attempt is not repeated.
 */
#include <dlfcn.h>

#include <mutex>

#include "platform/curl/curl_lib.h"

namespace movra::net {
namespace {

template <typename F>
bool Take(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

}  // namespace

const CurlLib* Curl() {
  static CurlLib lib;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* so = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!so) return;
    CURLcode (*global_init)(long) = nullptr;
    // The chain stops at the first missing symbol, so global_init runs only when its own pointer
    // and the whole table are filled.
    loaded = Take(so, "curl_global_init", global_init) && Take(so, "curl_easy_init", lib.easy_init) &&
             Take(so, "curl_easy_setopt", lib.easy_setopt) && Take(so, "curl_easy_perform", lib.easy_perform) &&
             Take(so, "curl_easy_getinfo", lib.easy_getinfo) && Take(so, "curl_easy_cleanup", lib.easy_cleanup) &&
             global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return loaded ? &lib : nullptr;
}

}  // namespace movra::net
