// The Help menu: the list of keys and mouse actions, and the About box with
// the player's name, version and the libraries it runs on. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/types.h"

inline constexpr UINT ID_HELP_KEYS = 32790;
inline constexpr UINT ID_APP_ABOUT = 57664;

// The player's version, and (name, version) of each library, asked for when
// the About box opens (some are loaded only then). Set once by the
// program's entry.
using LibraryVersions = std::function<std::vector<std::pair<std::string, std::string>>()>;
void SetAboutInfo(std::string version, LibraryVersions versions);

std::u16string AboutText();
std::u16string KeysText();
