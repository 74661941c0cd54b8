// The only place that calls the operating system: files, directory listing,
// console input and sleeping. Everything above works with these handles and
// never sees errno directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The OS error number of the last call here that failed.
int LastError();
void SetLastError(int err);
// True for the too-many-open-files errors.
bool IsOutOfHandles(int err);
// True for the "another process holds it" / permission-denied error.
bool IsAccessDenied(int err);
// True for the no-space-left-on-device error.
bool IsDiskFull(int err);

// Paths given by users may separate parts with '\' or '/'; the OS gets '/'.
std::string NativePath(const char* path);
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Opens return a file descriptor, or -1 with LastError() set.
int OpenRead(const char* path);              // read-only, shared
// Read-only, shared, and only a plain file: a device, a pipe or a directory
// is refused (EINVAL) without waiting for a writer to appear.
int OpenReadRegular(const char* path);
int OpenReadWrite(const char* path);         // existing file, read and write
int CreateTruncate(const char* path);        // create or truncate, read and write
int CreateExclusive(const char* path);       // create, fails when it exists
// Create or truncate with every other user shut out: an exclusive lock taken
// without waiting. A file locked by another process fails with the
// access-denied error (IsAccessDenied).
int CreateLocked(const char* path);

// Read and Write return the byte count, or -1 on error.
long Read(int fd, void* buffer, unsigned long count);
long Write(int fd, const void* buffer, unsigned long count);
// Copies up to count bytes from the file position of from to the file
// position of to, inside the system, moving both positions on. Returns the
// bytes copied, fewer only at the end of from, or -1 (LastError() set) when
// not one byte was copied: an error, or files the system cannot copy
// between (anything but two plain files, or a system without the call).
long CopyBytes(int from, int to, unsigned long count);
// Writes all count bytes at a file offset without moving the file position;
// false on any error or short write (LastError() set). Plain files only: a
// pipe fails.
bool WriteAt(int fd, const void* buffer, unsigned long count, long long offset);
// origin: 0 start, 1 current, 2 end. Returns the new position or -1.
long long Seek(int fd, long long offset, int origin);
long long FileLength(int fd);
bool Truncate(int fd, long long length);
void Close(int fd);
bool Remove(const char* path);
bool Exists(const char* path);
// True when the file exists and this process may write to it.
bool IsWritable(const char* path);
// True for the error of an exclusive create whose file is already there.
bool AlreadyExists(int err);
// True for the error of an open whose file is not there (any more).
bool IsMissing(int err);
// Creates one directory (its parent must exist); true when it exists after.
bool MakeDirectory(const char* path);
// True for an existing plain file (not a directory, device or pipe).
bool IsRegularFile(const char* path);
// True when the name itself is a symbolic link (whatever it points to).
bool IsSymbolicLink(const char* path);
bool SameFile(const char* a, const char* b);

// Byte-range locks on an open file. wait=false fails at once when another
// process holds an overlapping lock.
bool LockRange(int fd, long long offset, long long length, bool exclusive);
bool UnlockRange(int fd, long long offset, long long length);

// The names (without directory) of the files in dir whose extension matches
// ext (".sft" etc.), compared without regard to case.
std::vector<std::string> ListFiles(const char* dir, const char* ext);

void SleepOneSecond();
// One character from standard input; -1 at end of input.
int ReadConsoleChar();

// The directory that holds the running executable, with a trailing '/'.
std::string ExecutableDirectory();

// Tells one build of the running program from every other: the linker's
// build identifier, else the size, time and inode of the executable file;
// 0 when neither can be had.
uint64_t ProgramIdentity();

// What tells one version of a file from another: a file rewritten or
// replaced gets another stamp.
struct FileStamp {
  uint64_t size = 0;
  uint64_t modified = 0;  // nanoseconds
  uint64_t inode = 0;
  uint64_t device = 0;
};
bool StampOf(const char* path, FileStamp& stamp);

// The user's directory for the caches of the named program
// ($XDG_CACHE_HOME/name/, else $HOME/.cache/name/), with a trailing '/';
// empty when the environment names no such place. It need not exist yet.
std::string UserCacheDirectory(const char* name);
// Makes dir and each missing directory above it, readable and writable by
// this user only; true when dir is a directory after.
bool MakePrivateDirectories(const std::string& dir);
// True when dir is a directory (not a link to one) of this user that no one
// else may write to: what is in it was put there by this user.
bool IsPrivateDirectory(const std::string& dir);

// Creates a new file, readable and writable by this user only, named
// prefix and six characters that make it unique; made gets the name.
int CreateUnique(const std::string& prefix, std::string& made);
// Puts from in the place of to in one step: whoever opens to meets the old
// file or the new one, never a part of either.
bool Rename(const char* from, const char* to);

// A file descriptor that closes itself.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File() { Reset(); }
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) Close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
