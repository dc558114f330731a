// Wire format and shared pieces of the cross-process window transport
// (internal). Both ends run on one machine, so fields are native-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace movra::win::detail {

inline constexpr std::uint32_t kRequestMagic = 0x3157564Du;  // "MVW1"
inline constexpr std::uint32_t kReplyMagic = 0x3152564Du;    // "MVR1"
inline constexpr std::uint32_t kMaxPayload = 64u * 1024u;
inline constexpr int kReadDeadlineMs = 2000;  // for a request to arrive whole

struct Request {
  std::uint32_t magic;
  std::uint32_t op;
  std::uint32_t message;
  std::uint32_t flags;
  std::uint64_t wparam;
  std::uint64_t lparam;
  std::uint64_t tag;  // COPYDATASTRUCT.dwData
  std::uint32_t timeout_ms;
  std::uint32_t payload;  // bytes that follow (WM_COPYDATA only)
};
static_assert(sizeof(Request) == 48);

enum class ReplyStatus : std::uint32_t { kOk = 0, kRefused, kTimeout, kHung, kGone, kBadRequest };

struct Reply {
  std::uint32_t magic;
  std::uint32_t status;
  std::int64_t result;
};
static_assert(sizeof(Reply) == 16);

// Reads or writes exactly n bytes of a non-blocking socket before the
// deadline (NowMs() based; -1: none). With pump set, messages sent to the
// calling thread run while it waits.
bool ReadExactly(int fd, void* data, std::size_t n, std::int64_t deadline, bool pump);
bool WriteExactly(int fd, const void* data, std::size_t n, std::int64_t deadline);

// The uid of a connected socket's peer.
std::optional<unsigned> PeerUid(int fd);

// "<dir>/p-<prefix>.lock" and friends.
std::string LockPath(const std::string& dir, const std::string& prefix);

// True while the process that owns prefix lives; when it is gone its files
// are removed (its lock is taken first, so two cleaners do not race a live one).
bool ProcessAlive(const std::string& dir, const std::string& prefix);

// This process's own prefix ("<pid>-<token>"), empty before its first window.
std::string OwnPrefix();

}  // namespace movra::win::detail
