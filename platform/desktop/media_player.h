// The player as the desktop's media players are reached: the name
// org.mpris.MediaPlayer2.movraplayer on the session bus with the root and
// player interfaces, so media keys and the desktop's player controls work.
// Calls arrive on the UI thread and go to the owner's MediaPlayerControl;
// the owner tells what changed with UpdateMediaPlayer, which signals the
// properties that differ. A bus is only used when the session names one.
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace movra::desktop {

enum class PlaybackStatus { Stopped, Playing, Paused };

struct MediaPlayerState {
  PlaybackStatus status = PlaybackStatus::Stopped;
  // What plays: a local path or a web address; empty for nothing.
  std::u16string location;
  std::u16string title;
  // Counts the loads, so each has its own track.
  std::uint64_t track = 0;
  std::optional<double> lengthSeconds;
  double volume = 1;  // 0..1
};

class MediaPlayerControl {
 public:
  virtual ~MediaPlayerControl() = default;
  virtual void Raise() = 0;
  virtual void Quit() = 0;
  // play: true play, false pause, unset the other of the two.
  virtual void PlayOrPause(std::optional<bool> play) = 0;
  virtual void Stop() = 0;
  // False when the player could not take a seek now (still waiting for
  // the file's data, or a seek of its own pending).
  virtual bool SeekBy(double seconds) = 0;
  virtual std::optional<double> PositionSeconds() = 0;
  virtual double Volume() = 0;  // 0..1
  virtual void SetVolume(double volume) = 0;
  // A local path or a web address; false when it cannot be played.
  virtual bool Open(const std::u16string& location) = 0;
};

// Takes the name; false (with one line on standard error when a bus was
// there) when it cannot. The control outlives the publication.
bool PublishMediaPlayer(MediaPlayerControl* control);
void UpdateMediaPlayer(const MediaPlayerState& state);
// Gives the name back; the control is no longer called.
void WithdrawMediaPlayer();

}  // namespace movra::desktop
