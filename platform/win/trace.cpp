/*
 * Appends one line per event to the file MOVRA_TRACE names; the path is read once, on first use,
 * and the descriptor then stays open for the process.
 */
#include "platform/win/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace movra::win {
namespace {

int TraceFd() {
  static const int fd = [] {
    const char* path = std::getenv("MOVRA_TRACE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

bool TraceEnabled() { return TraceFd() >= 0; }

void Trace(std::string_view event, std::string_view detail) {
  const int fd = TraceFd();
  if (fd < 0) return;
  std::string line(event);
  line += ' ';
  // A newline in the detail becomes a space, keeping one event on one line.
  for (char c : detail) line += c == '\n' ? ' ' : c;
  line += '\n';
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const ssize_t n = ::write(fd, line.data(), line.size());
  static_cast<void>(n);
}

}  // namespace movra::win
