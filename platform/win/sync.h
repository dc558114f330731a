// Named mutexes shared by the processes of one user.
//
// A named mutex is a lock file in the user's runtime folder. Every handle
// holds a shared lock on it; creating tests for an exclusive lock first, so
// "already exists" means some process holds a handle. The kernel drops the
// locks with the last descriptor, also when a process is killed, so a crash
// never leaves the mutex behind. Ownership is recorded for the creating
// handle only (initial owner); waiting on a mutex is not offered.
#pragma once

#include "platform/win/files.h"

// Returns a handle; GetLastError() is ERROR_ALREADY_EXISTS when another
// handle to the name existed, ERROR_SUCCESS when this call created it.
// Returns null with ERROR_ACCESS_DENIED when the lock file may not be opened.
// Without a usable runtime folder the mutex is local to the process.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

inline constexpr DWORD ERROR_NOT_OWNER = 288;
