/*
 * Streams a URL into an unnamed temporary file while other threads read what has landed. Start
 * opens the file and launches a thread in Run, which calls Transfer; during easy_perform libcurl
 * calls back Write with data and Check for a stop request. Progress is shared under m and stop is
 * atomic, while lib and curl stay with the transfer thread.
 */
#include "platform/media/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "platform/curl/curl_lib.h"

namespace movra::media {

bool IsHttpAddress(const std::string& address) {
  std::string scheme;
  // Without a colon substr takes the whole string, so a bare "http" gets this far and is refused
  // by the npos test below.
  for (char c : address.substr(0, address.find(':')))
    scheme += char(std::tolower(static_cast<unsigned char>(c)));
  return address.find(':') != std::string::npos && (scheme == "http" || scheme == "https");
}

namespace {

// An unnamed file in the temporary folder, readable and writable.
int TemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Not every filesystem supports O_TMPFILE. The fallback unlinks its name at once, and the file
  // lives until fd is closed.
  std::string name = folder + "/movra-download-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

}  // namespace

struct Download::State {
  int fd = -1;
  std::string url;
  std::function<void()> on_progress;
  std::atomic<bool> stop{false};
  const net::CurlLib* lib = nullptr;  // the download thread's, and its handle
  CURL* curl = nullptr;
  mutable std::mutex m;
  Progress progress;
  std::thread thread;

  static size_t Write(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t bytes = size * n;
    std::uint64_t at;
    {
      std::lock_guard lock(s->m);
      // Stays right after unlocking, since this thread alone advances bytes.
      at = s->progress.bytes;
    }
    for (size_t done = 0; done < bytes;) {
      // May write less than asked: if 4096 of 10000 bytes go out, the next pass starts at at +
      // 4096.
      ssize_t w = pwrite(s->fd, data + done, bytes - done, off_t(at + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 0;  // disk full: aborts the transfer
      done += size_t(w);
    }
    curl_off_t length = -1;
    s->lib->easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    {
      // Counted after the write, so a reader never sees an offset whose data is not in the file
      // yet.
      std::lock_guard lock(s->m);
      s->progress.bytes += bytes;
      if (length > 0) s->progress.total = std::uint64_t(length);
    }
    if (s->on_progress) s->on_progress();
    return bytes;
  }

  static int Check(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Nonzero makes libcurl abort easy_perform with an error.
    return static_cast<State*>(user)->stop.load() ? 1 : 0;
  }

  // A download that cannot get memory fails; the player goes on.
  void Run() {
    bool ok = false;
    long status = 0;
    try {
      ok = Transfer(status);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    {
      std::lock_guard lock(m);
      progress.status = status;
      progress.failed = !ok || status < 200 || status > 299;
      progress.done = true;
    }
    // Called after m is released, so the callback may call progress() without deadlock.
    if (on_progress) on_progress();
  }

  bool Transfer(long& status) {
    lib = net::Curl();  // loaded here, off the window's thread
    curl = lib ? lib->easy_init() : nullptr;
    bool ok = false;
    if (curl) {
      net::SetWebOptions(*lib, curl, url, kConnectSeconds);
      lib->easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
      lib->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      lib->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
      lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &State::Write);
      lib->easy_setopt(curl, CURLOPT_WRITEDATA, this);
      lib->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &State::Check);
      lib->easy_setopt(curl, CURLOPT_XFERINFODATA, this);
      // libcurl skips the Check callback unless this is 0.
      lib->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      ok = lib->easy_perform(curl) == CURLE_OK;
      lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      lib->easy_cleanup(curl);
    }
    return ok;
  }
};

Download::Download(std::shared_ptr<State> state) : s_(std::move(state)) {}

std::unique_ptr<Download> Download::Start(const std::string& url, std::function<void()> on_progress) {
  auto s = std::make_shared<State>();
  s->fd = TemporaryFile();
  if (s->fd < 0) return nullptr;
  s->url = url;
  s->on_progress = std::move(on_progress);
  try {
    // The raw pointer stays valid because the destructor joins before s_ lets go of the State.
    s->thread = std::thread([raw = s.get()] { raw->Run(); });
  } catch (const std::exception&) {  // no thread to be had: not found
    close(s->fd);
    return nullptr;
  }
  return std::unique_ptr<Download>(new Download(std::move(s)));
}

Download::~Download() {
  // The join must precede the close, as Write may use fd until the thread ends. Never destroy a
  // Download from on_progress: a thread cannot join itself.
  s_->stop = true;
  s_->thread.join();
  close(s_->fd);
}

int Download::fd() const { return s_->fd; }

Download::Progress Download::progress() const {
  std::lock_guard lock(s_->m);
  return s_->progress;
}

}  // namespace movra::media
