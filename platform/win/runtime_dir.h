// The per-user runtime folder that carries the window system across the
// processes of one user: window sockets, named mutexes, registered messages.
// It is $XDG_RUNTIME_DIR/movra when that folder is the user's own (owner,
// mode 0700, not a link), else movra-runtime in the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache), made 0700 and checked the same way; never a
// name in a folder other users share. A folder that fails the checks is not
// used at all.
#pragma once

#include <optional>
#include <string>

namespace movra::win {

// The folder, created on first use; nullopt (errno set) when no safe one exists.
// Thread-safe; looked up again when XDG_RUNTIME_DIR changes.
std::optional<std::string> UserRuntimeDir();

// True when path is a directory owned by the caller, not a link, mode 0700.
bool IsPrivateDir(const std::string& path);

// The user's temporary folder, without a trailing '/': $TMPDIR when it is a
// directory of the user's that nobody else can write into (not a link), else
// "tmp" in the runtime folder, made 0700 (the own one, where stale files of
// dead processes are swept). nullopt (errno set) when neither is usable.
std::optional<std::string> UserTempDir();
// The runtime folder's own "tmp" (not created here); nullopt without one.
std::optional<std::string> OwnTempDir();

}  // namespace movra::win
