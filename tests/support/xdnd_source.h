// A small drag-and-drop source over XDND (version 5), as a file manager is:
// offers one text/uri-list over the middle of a top-level window, drops it
// and serves the selection when the target asks for it.
#pragma once

#include <string>

namespace movra::test {

// True when the target took the drop (XdndStatus accepted, then
// XdndFinished); why says where it stopped otherwise. At most 10 s.
bool XdndDrop(const std::string& display, unsigned long target, const std::string& uri_list, std::string* why);

}  // namespace movra::test
