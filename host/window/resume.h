// Where each of the last 100 files played was left, by path, size and
// modification time (a changed file starts from its beginning), kept as one
// value of the per-user registry, so every change is one atomic save. Only
// positions more than 30 s from both ends are kept. UI thread only.
#pragma once

#include <optional>
#include <string>

inline constexpr int kResumeFiles = 100;
inline constexpr double kResumeMargin = 30;  // seconds from either end
inline constexpr const char16_t* kResumeKey = u"Software\\Local AppWizard-Generated Applications\\MovraPlayer\\Resume";
inline constexpr const char16_t* kResumeValue = u"Positions";

struct PlayedFile {
  std::u16string path;
  unsigned long long size = 0;
  long long mtime = 0;
};

// The file as it is now; unset when it cannot be asked.
std::optional<PlayedFile> StampOf(const std::u16string& path);
// Where the file was left, when that is worth resuming in a video of duration seconds.
std::optional<double> LoadResumePosition(const PlayedFile& file, double duration);
// Keeps position for the file, newest first, or forgets the file when the
// position is within 30 s of either end (a file played to its end starts
// from the beginning next time).
void SaveResumePosition(const PlayedFile& file, double position, double duration);
