#include "platform/locked_create.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file.h"

namespace platform {

namespace {

bool LockWhole(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however long it grows
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// The directory part of a native path ("." when there is none).
std::string DirectoryOf(const std::string& native) {
  size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// -2 when the file system cannot make an unnamed file (the caller falls
// back); otherwise the descriptor or -1 with the error recorded.
int CreateUnnamedThenLink(const std::string& native) {
#ifdef O_TMPFILE
  int fd;
  do {
    fd = ::open(DirectoryOf(native).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -2;
    SetLastError(errno);
    return -1;
  }
  LockWhole(fd, F_WRLCK);  // nobody else can reach the file yet
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, native.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
  int err = errno;
  ::close(fd);
  if (err == EEXIST || err == EACCES || err == EPERM || err == ENOSPC || err == EROFS || err == EDQUOT) {
    SetLastError(err);
    return -1;
  }
  return -2;  // no /proc, or a link the file system refuses
#else
  (void)native;
  return -2;
#endif
}

}  // namespace

int CreateExclusiveLocked(const char* path, bool lock) {
  std::string native = NativePath(path);
  if (lock) {
    int fd = CreateUnnamedThenLink(native);
    if (fd != -2) return fd;
  }
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(errno);
    return -1;
  }
  if (lock) LockWhole(fd, F_WRLCK);
  return fd;
}

bool IsAlreadyExists(int err) { return err == EEXIST; }

int SharedLockFree(int fd) {
  if (LockWhole(fd, F_RDLCK)) {
    LockWhole(fd, F_UNLCK);
    return 1;
  }
  if (errno == EACCES || errno == EAGAIN) return 0;
  return 1;  // the file system keeps no locks: nothing to wait for
}

}  // namespace platform
