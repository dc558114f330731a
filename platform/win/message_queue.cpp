// Per-thread message queues: posted messages, calls sent from other threads
// (and, through the transport, from other processes), the loop functions, and
// the headless driver's wait.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/win/window_driver.h"
#include "platform/win/window_internal.h"

namespace movra::win {
namespace detail {
namespace {

// A thread that has not looked at its queue for this long counts as hung.
constexpr std::int64_t kHungAfterMs = 5000;

struct SentCall {
  std::function<LRESULT()> fn;
  std::mutex mutex;
  std::condition_variable cv;
  enum State { kQueued, kRunning, kDone, kDropped } state = kQueued;
  LRESULT result = 0;
  std::weak_ptr<ThreadQueue> reply_to;
};

}  // namespace

struct ThreadQueue {
  ThreadQueue() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), thread(std::this_thread::get_id()) {
    Touch();
  }
  ~ThreadQueue() { ::close(fd); }

  // Every wake is counted before its write, and a read takes off what it
  // read: the count is never below the descriptor's, so a readable
  // descriptor is always read by the next look, even while its waker is
  // still between the two (a flag set after the write left the descriptor
  // readable and unread meanwhile, and the waits between spun); a look at a
  // quiet queue costs no system call.
  void Wake() {
    unread.fetch_add(1, std::memory_order_acq_rel);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
  void Drain() {
    if (unread.load(std::memory_order_acquire) == 0) return;
    std::uint64_t v = 0;
    if (::read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return;  // a waker between the two
    unread.fetch_sub(v, std::memory_order_acq_rel);
  }
  void Touch() { last_seen_ms.store(NowMs()); }
  bool HasWork() {
    std::lock_guard lock(mutex);
    return !posted.empty() || !sent.empty() || quit;
  }
  bool IsHung() const { return !waiting.load() && NowMs() - last_seen_ms.load() > kHungAfterMs; }

  std::mutex mutex;
  std::deque<std::shared_ptr<SentCall>> sent;
  std::deque<MSG> posted;
  bool quit = false;
  bool dead = false;
  int quit_code = 0;
  const int fd;
  const std::thread::id thread;
  std::atomic<std::int64_t> last_seen_ms{0};
  std::atomic<bool> waiting{false};
  std::atomic<std::uint64_t> unread{0};
};

namespace {

void Finish(SentCall& call, SentCall::State state, LRESULT result) {
  std::shared_ptr<ThreadQueue> reply_to;
  {
    std::lock_guard lock(call.mutex);
    call.state = state;
    call.result = result;
    reply_to = call.reply_to.lock();
  }
  call.cv.notify_all();
  if (reply_to) reply_to->Wake();
}

// Owns the thread's queue; on thread exit, calls still queued are dropped so
// their senders stop waiting.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    std::deque<std::shared_ptr<SentCall>> left;
    {
      std::lock_guard lock(queue->mutex);
      queue->dead = true;
      left.swap(queue->sent);
    }
    for (auto& call : left) Finish(*call, SentCall::kDropped, 0);
  }
};

thread_local QueueHolder t_holder;

bool Matches(const MSG& m, HWND window, UINT first, UINT last) {
  if (window != nullptr && m.hwnd != window) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// Takes (or copies, for PM_NOREMOVE) the first matching posted message.
bool TakePosted(ThreadQueue& q, MSG* out, HWND window, UINT first, UINT last, bool remove) {
  std::lock_guard lock(q.mutex);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, 0, {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

}  // namespace

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<ThreadQueue> CurrentQueue(bool create) {
  if (!t_holder.queue && create) t_holder.queue = std::make_shared<ThreadQueue>();
  return t_holder.queue;
}

DWORD QueueThreadId(const ThreadQueue& queue) {
  return static_cast<DWORD>(std::hash<std::thread::id>{}(queue.thread) & 0x7FFFFFFF) | 1;
}

bool IsCurrentThread(const ThreadQueue& queue) { return queue.thread == std::this_thread::get_id(); }

// A thread posting to itself is not waiting: its loop looks at the queue
// before it waits again (QueueHasWork), so only other threads wake it.
void PostToQueue(ThreadQueue& queue, const MSG& msg) {
  {
    std::lock_guard lock(queue.mutex);
    queue.posted.push_back(msg);
  }
  if (!IsCurrentThread(queue)) queue.Wake();
}

CallStatus CallOnThread(const std::shared_ptr<ThreadQueue>& queue, std::function<LRESULT()> fn,
                        DWORD timeout_ms, bool abort_if_hung, LRESULT& result) {
  if (!queue) return CallStatus::kGone;
  if (IsCurrentThread(*queue)) {
    result = fn();
    return CallStatus::kOk;
  }
  if (abort_if_hung && queue->IsHung()) return CallStatus::kHung;
  auto call = std::make_shared<SentCall>();
  call->fn = std::move(fn);
  std::shared_ptr<ThreadQueue> mine = CurrentQueue(false);
  call->reply_to = mine;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->dead) return CallStatus::kGone;
    queue->sent.push_back(call);
  }
  queue->Wake();

  const std::int64_t deadline = timeout_ms == INFINITE ? -1 : NowMs() + timeout_ms;
  for (;;) {
    if (mine) mine->Drain();
    {
      std::unique_lock lock(call->mutex);
      if (call->state == SentCall::kDone) {
        result = call->result;
        return CallStatus::kOk;
      }
      if (call->state == SentCall::kDropped) return CallStatus::kGone;
      const std::int64_t left = deadline < 0 ? -1 : deadline - NowMs();
      if (deadline >= 0 && left <= 0) {
        if (call->state == SentCall::kQueued) call->state = SentCall::kDropped;
        return CallStatus::kTimeout;
      }
      if (!mine) {
        if (left < 0) call->cv.wait(lock);
        else call->cv.wait_for(lock, std::chrono::milliseconds(left));
        continue;
      }
    }
    // Calls sent to this thread meanwhile run here, so two threads sending
    // to each other do not deadlock.
    PumpSentMessages();
    const std::int64_t left = deadline < 0 ? -1 : std::max<std::int64_t>(0, deadline - NowMs());
    pollfd p{mine->fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

CallStatus QueueOnThread(const std::shared_ptr<ThreadQueue>& queue, std::function<LRESULT()> fn,
                         bool abort_if_hung) {
  if (!queue) return CallStatus::kGone;
  if (abort_if_hung && queue->IsHung()) return CallStatus::kHung;
  auto call = std::make_shared<SentCall>();
  call->fn = std::move(fn);
  {
    std::lock_guard lock(queue->mutex);
    if (queue->dead) return CallStatus::kGone;
    queue->sent.push_back(std::move(call));
  }
  queue->Wake();
  return CallStatus::kOk;
}

}  // namespace detail

int PumpSentMessages() {
  using namespace detail;
  std::shared_ptr<ThreadQueue> q = CurrentQueue(false);
  if (!q) return 0;
  int ran = 0;
  for (;;) {
    q->Touch();
    std::shared_ptr<SentCall> call;
    {
      std::lock_guard lock(q->mutex);
      if (q->sent.empty()) break;
      call = std::move(q->sent.front());
      q->sent.pop_front();
    }
    {
      std::lock_guard lock(call->mutex);
      if (call->state != SentCall::kQueued) continue;  // its sender gave up
      call->state = SentCall::kRunning;
    }
    Finish(*call, SentCall::kDone, call->fn());
    ++ran;
  }
  return ran;
}

int MessageQueueDescriptor() { return detail::CurrentQueue(true)->fd; }

bool QueueHasWork() {
  std::shared_ptr<detail::ThreadQueue> q = detail::CurrentQueue(false);
  return q && q->HasWork();
}

void WindowDriver::Wait(int queue_fd, int timeout_ms) {
  pollfd p{queue_fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {
  }
}

}  // namespace movra::win

using movra::win::detail::CurrentQueue;
using movra::win::detail::ThreadQueue;

BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue(true);
  for (;;) {
    q->Drain();
    movra::win::PumpSentMessages();
    if (movra::win::detail::TakePosted(*q, msg, window, first, last, true)) {
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    q->waiting = true;
    movra::win::GetWindowDriver().Wait(q->fd, -1);
    q->waiting = false;
    q->Touch();
  }
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue(true);
  q->Drain();
  movra::win::PumpSentMessages();
  const bool got = movra::win::detail::TakePosted(*q, msg, window, first, last, (remove & PM_REMOVE) != 0);
  // A look must not hide what it leaves: whoever waits on the queue's
  // descriptor (a wait in progress further up this thread) still wakes for it.
  if (q->HasWork()) q->Wake();
  return got;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr || !IsWindow(msg->hwnd)) return 0;
  return movra::win::detail::CallCurrentProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace movra::win {

bool RunModalLoop(const std::function<bool()>& done) {
  MSG msg{};
  while (!done()) {
    if (!::GetMessageW(&msg, nullptr, 0, 0)) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace movra::win

void PostQuitMessage(int exit_code) {
  std::shared_ptr<ThreadQueue> q = CurrentQueue(true);
  {
    std::lock_guard lock(q->mutex);
    q->quit = true;
    q->quit_code = exit_code;
  }
  q->Wake();
}

namespace movra::win {
namespace {
std::atomic<WindowDriver*> g_driver{nullptr};
}  // namespace

WindowDriver& GetWindowDriver() {
  static WindowDriver* headless = new WindowDriver;
  WindowDriver* d = g_driver.load();
  return d ? *d : *headless;
}

void SetWindowDriver(WindowDriver* driver) { g_driver.store(driver); }

}  // namespace movra::win
