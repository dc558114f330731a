// The File menu's list of the files played last, newest first, kept in the
// per-user registry as one value, so every change is one atomic save that all
// the user's players see (the menu reads the list each time it opens). A
// value that does not hold such a list reads as an empty one; a failed save
// changes nothing else. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/win/window.h"

inline constexpr int kRecentFiles = 10;
// The items' commands: ID_FILE_MRU_FILE1 + 0 .. 9.
inline constexpr UINT ID_FILE_MRU_FILE1 = 57616;
inline constexpr UINT ID_FILE_MRU_CLEAR = 32791;
inline constexpr const char16_t* kRecentFilesKey =
    u"Software\\Local AppWizard-Generated Applications\\MovraPlayer\\Recent File List";
inline constexpr const char16_t* kRecentFilesValue = u"Files";

std::vector<std::u16string> LoadRecentFiles();
// Puts path first (moving it up when it is listed), keeping the newest 10.
void AddRecentFile(const std::u16string& path);
void RemoveRecentFile(const std::u16string& path);
void ClearRecentFiles();

// The menu text of entry index (0 based): "&1 NAME" .. "&9 NAME", "&0 NAME",
// with '&' doubled, characters that cannot be shown replaced and the middle
// of a long name left out.
std::u16string RecentMenuText(int index, const std::u16string& path);
// Replaces the list in the File menu (before Exit) with files: a separator,
// the files and the item that clears them; nothing when files is empty.
void FillRecentMenu(HMENU file_menu, const std::vector<std::u16string>& files);
