// Creating a store file that no other process may see half-written: the file
// is created exclusively (it must not exist) and, on request, comes with an
// exclusive whole-file lock already held, so that a process that waits for a
// shared lock before reading sees it only complete. The lock lasts until the
// descriptor is closed.
#pragma once

namespace platform {

// A descriptor (read and write) for a new file, or -1 with LastError() set;
// an existing file fails with the already-exists error (IsAlreadyExists).
// Where the file system can hold an unnamed file, the file is created and
// locked before it gets its name, so that no other process can open it
// unlocked; elsewhere the lock follows the creation at once. A lock that the
// file system refuses is not a failure: the file is then only created.
int CreateExclusiveLocked(const char* path, bool lock);

// True for the error of a create that found the name taken.
bool IsAlreadyExists(int err);

// Waits for no other process to hold an exclusive lock on the open file:
// 1 a shared lock could be had (it is released again) or locking is not
// supported there, 0 another process holds the file locked.
int SharedLockFree(int fd);

}  // namespace platform
