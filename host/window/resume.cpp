/*
 * Remembers where files were left and offers that place when they are played again. SavePosition
 * asks the movie for its position and either stores it at once or keeps it in m_pendingPosition
 * and posts a message to store it later. Both SavePosition and OfferResume flush the kept position
 * first, so a newer state is never overwritten by an older one. The store itself is a list, newest
 * first, read and rewritten whole for each change.
 */
#include "host/window/resume.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "host/app/player_app.h"
#include "host/bridge/requests.h"
#include "host/window/player_dlg.h"
#include "host/window/user_value.h"
#include "platform/desktop/screensaver.h"
#include "platform/text/utf.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"

namespace {

constexpr std::size_t kMaxPath = 32767;

struct Entry {
  PlayedFile file;
  double position = 0;
};

// All three must match, so a file replaced under the same path does not resume at the old one's
// place.
bool Same(const PlayedFile& a, const PlayedFile& b) { return a.path == b.path && a.size == b.size && a.mtime == b.mtime; }

// The value: per file its path, a 0, "SIZE MTIME POSITION", a 0. A value
// that does not read so is no list at all.
std::vector<Entry> Decode(const std::u16string& v) {
  std::vector<Entry> out;
  std::size_t at = 0;
  while (at < v.size() && static_cast<int>(out.size()) < kResumeFiles) {
    const std::size_t a = v.find(u'\0', at);
    // When the first 0 is missing, b becomes npos too, so one test covers both.
    const std::size_t b = a == std::u16string::npos ? a : v.find(u'\0', a + 1);
    if (b == std::u16string::npos) return {};
    Entry e;
    e.file.path = v.substr(at, a - at);
    const std::string numbers = movra::text::ToUtf8(v.substr(a + 1, b - a - 1));
    at = b + 1;
    const char* p = numbers.data();
    const char* end = p + numbers.size();
    // For "1000 1700000000 95.500" each of the first two numbers must stop at a space, and the
    // third must use up the rest. The end is tested before *r.ptr is read.
    auto r = std::from_chars(p, end, e.file.size);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return {};
    r = std::from_chars(r.ptr + 1, end, e.file.mtime);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return {};
    r = std::from_chars(r.ptr + 1, end, e.position);
    // from_chars also accepts "inf" and "nan", hence the finite test.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(e.position) || e.file.path.empty() ||
        e.file.path.size() > kMaxPath)
      return {};
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Entry> Read() {
  const auto v = ReadUserValue(kResumeKey, kResumeValue, kResumeFiles * (kMaxPath + 64));
  return v ? Decode(*v) : std::vector<Entry>{};
}

void Write(const std::vector<Entry>& entries) {
  std::u16string v;
  for (const Entry& e : entries) {
    // Size and time take at most 20 characters each, plus two spaces, which leaves 54 for the
    // position. The end - 1 limit reserves room for each space.
    char numbers[96];
    char* const end = numbers + sizeof numbers;
    // A number that does not fit (a position from a damaged store) drops its
    // entry rather than writing past the buffer.
    auto r = std::to_chars(numbers, end - 1, e.file.size);
    if (r.ec != std::errc()) continue;
    *r.ptr++ = ' ';
    r = std::to_chars(r.ptr, end - 1, e.file.mtime);
    if (r.ec != std::errc()) continue;
    *r.ptr++ = ' ';
    // Three decimals keep milliseconds: 95.5 is written as "95.500".
    r = std::to_chars(r.ptr, end, e.position, std::chars_format::fixed, 3);
    if (r.ec != std::errc()) continue;
    v += e.file.path + u'\0' + movra::text::ToUtf16(std::string_view(numbers, r.ptr)) + u'\0';
  }
  WriteUserValue(kResumeKey, kResumeValue, v);
}

// Both bounds are exclusive: in a 100 s video 30 and 70 fail and 30.5 passes. A duration of 60 s
// or less, or an unknown one of 0, never qualifies.
bool WorthResuming(double position, double duration) {
  return std::isfinite(position) && std::isfinite(duration) && position > kResumeMargin &&
         position < duration - kResumeMargin;
}

}  // namespace

std::optional<PlayedFile> StampOf(const std::u16string& path) {
  PlayedFile f{path};
  // An empty or overlong path is refused here because Decode would reject the whole store over it.
  if (path.empty() || path.size() > kMaxPath || !movra::win::FileStamp(path.c_str(), f.size, f.mtime)) return std::nullopt;
  return f;
}

std::optional<double> LoadResumePosition(const PlayedFile& file, double duration) {
  for (const Entry& e : Read())
    if (Same(e.file, file)) return WorthResuming(e.position, duration) ? std::optional<double>(e.position) : std::nullopt;
  return std::nullopt;
}

void SaveResumePosition(const PlayedFile& file, double position, double duration) {
  movra::win::RegistryBatch batch;
  std::vector<Entry> entries = Read();
  // Matched by path alone, unlike loading, so an entry for an earlier state of the file goes as
  // well. If the position is not worth keeping, nothing replaces it.
  std::erase_if(entries, [&](const Entry& e) { return e.file.path == file.path; });
  if (WorthResuming(position, duration)) entries.insert(entries.begin(), Entry{file, position});
  if (static_cast<int>(entries.size()) > kResumeFiles) entries.resize(kResumeFiles);
  Write(entries);
  batch.Commit();
}

void CTesvoPlayerDlg::SavePosition(bool later) {
  SavePendingPosition();
  if (!m_played || m_bEnded) return;
  std::optional<double> at;
  try {
    at = ParseNumberReply(m_flash.CallFunction(BuildCallRequest(u"GetPosition")));
  } catch (...) {
    return;  // no movie to ask: the last saved position stands
  }
  if (!at) return;
  if (!later) {
    SaveResumePosition(*m_played, *at, m_duration);
    return;
  }
  // File and duration are copied, since the dialog may have moved on to another file when the
  // message arrives.
  m_pendingPosition = PendingPosition{*m_played, *at, m_duration};
  PostMessage(WM_SAVEPOSITION, 0, 0);
}

void CTesvoPlayerDlg::SavePendingPosition() {
  if (!m_pendingPosition) return;
  const PendingPosition p = std::move(*m_pendingPosition);
  // Emptied before saving, so the posted message finds nothing to do if another caller has flushed
  // already.
  m_pendingPosition.reset();
  SaveResumePosition(p.file, p.at, p.duration);
}

LRESULT CTesvoPlayerDlg::OnSavePosition(WPARAM, LPARAM) {
  SavePendingPosition();
  return 0;
}

void CTesvoPlayerDlg::OfferResume() {
  // The kept position may belong to this very file, reopened; it must be stored before the lookup
  // below.
  SavePendingPosition();
  if (!m_played || m_bResumeOffered) return;
  // Set before the lookup and the call, so a file with no stored place or a failed call is not
  // tried again.
  m_bResumeOffered = true;
  if (const auto at = LoadResumePosition(*m_played, m_duration)) {
    try {
      m_flash.CallFunction(BuildCallRequest(u"ResumeAt", *at));
    } catch (...) {
    }
  }
}

void CTesvoPlayerDlg::OnClose() {
  // Asked first, while the movie can still answer; the base handler closes the dialog.
  SavePosition();
  movra::desktop::KeepScreenAwake(false);
  movra::desktop::WithdrawMediaPlayer();
  CDialog::OnClose();
}
