// Crash-safe small files (the registry, the settings store).
// A save goes to a temporary file in the same folder (O_EXCL, 0600), every
// write, the fsync and the close are checked, then it is renamed over the old
// name and the folder is synced. Any failure removes the temporary file and
// leaves the old file as it was. A file that does not parse is set aside under
// a new name, never rewritten in place.
// Thread-safe as far as the file system is; callers serialise saves of one path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace movra::fs {

// Replaces path with bytes atomically. On failure returns false with errno set
// and the old file untouched.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);

enum class ReadStatus { kOk, kMissing, kTooLarge, kError };

// Reads a whole regular file of at most max_bytes. Never blocks on a FIFO.
ReadStatus ReadSmallFile(const std::string& path, std::size_t max_bytes, std::string& out);

// Renames path to "<path>.corrupt-<seconds since epoch>[-n]"; returns the new name,
// or nullopt if it could not be moved.
std::optional<std::string> SetAside(const std::string& path);

// Removes temporary files left beside path by saves that were cut short, of
// processes that are gone (a live one's save may still be under way).
void SweepTemporaries(const std::string& path);

// Creates dir and its parents with the given mode for the parts it creates.
bool MakeDirectories(const std::string& dir, unsigned mode);

namespace testing {
// Ends the process with SIGKILL at the nth later save of a path containing
// path_part, once the new contents are written and before they replace the
// old file: a crash at the worst moment, for tests.
void KillAtSave(std::string path_part, int nth);
}  // namespace testing

}  // namespace movra::fs
