// The desktop's media controls (media keys, the panel's player): each call
// is the movie's own path, asked through its callbacks; Stop pauses, which
// keeps the place as the pause button does (the player has no stop of its
// own). What they show follows the movie's reports.
#include <algorithm>
#include <cmath>

#include "host/app/player_app.h"
#include "host/window/player_dlg.h"

namespace {

class MediaControl : public movra::desktop::MediaPlayerControl {
 public:
  explicit MediaControl(CTesvoPlayerDlg& dlg) : dlg_(dlg) {}

  void Raise() override {
    dlg_.ShowWindow(SW_RESTORE);
    dlg_.SetForegroundWindow();
  }
  void Quit() override { dlg_.PostMessage(WM_CLOSE, 0, 0); }
  void PlayOrPause(std::optional<bool> play) override {
    Call(u"Pause", play ? std::optional<double>(*play ? 0 : 1) : std::nullopt);
  }
  void Stop() override { Call(u"Pause", 1); }
  bool SeekBy(double seconds) override { return Call(u"SeekBy", seconds).value_or(0) != 0; }
  std::optional<double> PositionSeconds() override { return Call(u"GetPosition"); }
  double Volume() override {
    const std::optional<double> v = Call(u"GetVolume");
    return v ? std::clamp(*v / 100, 0.0, 1.0) : dlg_.m_mediaState.volume;
  }
  void SetVolume(double volume) override { Call(u"SetVolume", volume * 100); }
  bool Open(const std::u16string& location) override {
    if (!IsWebAddress(location) && (location.empty() || location[0] != u'/' ||
                                    ::GetFileAttributesW(location.c_str()) != FILE_ATTRIBUTE_NORMAL))
      return false;
    theApp.OpenDocumentFile(location.c_str());
    return true;
  }

 private:
  std::optional<double> Call(std::u16string_view name, std::optional<double> number = std::nullopt) {
    try {
      return ParseNumberReply(dlg_.m_flash.CallFunction(BuildCallRequest(name, number)));
    } catch (...) {
      return std::nullopt;  // no movie to ask: nothing happens
    }
  }
  CTesvoPlayerDlg& dlg_;
};

}  // namespace

void CTesvoPlayerDlg::PublishMediaPlayer() {
  m_media = std::make_unique<MediaControl>(*this);
  if (!movra::desktop::PublishMediaPlayer(m_media.get())) m_media.reset();
}

void CTesvoPlayerDlg::MediaLoaded(const std::u16string& location, std::optional<double> length) {
  m_mediaState.location = location;
  m_mediaState.title = TitleName();
  m_mediaState.lengthSeconds = length;
  ++m_mediaState.track;
  m_mediaState.status = movra::desktop::PlaybackStatus::Stopped;  // until the movie says it plays
  movra::desktop::UpdateMediaPlayer(m_mediaState);
}

void CTesvoPlayerDlg::MediaStatus(int status) {
  using movra::desktop::PlaybackStatus;
  m_mediaState.status = status == 2 ? PlaybackStatus::Playing : status == 3 ? PlaybackStatus::Paused : PlaybackStatus::Stopped;
  movra::desktop::UpdateMediaPlayer(m_mediaState);
}

void CTesvoPlayerDlg::MediaVolume(double volume) {
  if (!std::isfinite(volume)) return;
  m_mediaState.volume = std::clamp(volume / 100, 0.0, 1.0);
  movra::desktop::UpdateMediaPlayer(m_mediaState);
}
