// The Tools menu's file association and home-page commands. The main window
// takes them as members by deriving from CAssociationCommands and maps
// ID_TOOLS_ASSOCIATE and ID_TOOLS_HOMEPAGE to them. UI thread.
#pragma once

#include <string>

#include "platform/afx/afxwin.h"

inline constexpr UINT ID_TOOLS_ASSOCIATE = 32786;
inline constexpr UINT ID_TOOLS_HOMEPAGE = 32787;

class CAssociationCommands {
 public:
  // Writes the .flv file type for this executable into HKCU, then lets the
  // shell (the desktop) pick it up. Stops silently at a key that cannot be
  // created; shows nothing.
  void OnAssociateFlv();
  // Opens the home page in the default browser; the result is not checked.
  void OnHomePage();

 protected:
  ~CAssociationCommands() = default;
};

// The four rows for exe_path, in order, each the default REG_SZ value of its
// key; stops at the first key that cannot be created or opened. The rows
// written are saved together, in one atomic write. Returns the number of rows
// written (4 when complete; 0 when the save failed).
int WriteFlvAssociation(const std::u16string& exe_path);

// The home page, a build setting (MOVRA_HOME_PAGE).
std::u16string HomePageAddress();
