/*
 * Wraps POSIX file, directory and lock calls, turning their failures into -1, false or an empty
 * result. Most failures also leave their errno value in one shared variable, which LastError
 * returns and the Is... tests classify. Caller paths go through NativePath before the system sees
 * them, and nearly all opens meet in OpenWith. Read and Write ask MayBlock what a descriptor is
 * and put each call that could wait inside a BlockingCall, so that a stop can end it. The last
 * part derives an identity for the running program and handles per-user cache directories.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/signals.h"

namespace platform {

namespace {
// Shared by the whole process and not cleared by a successful call, so it means something only
// right after a failure or a short Write.
int lastError = 0;

// Must run before any other call that may change errno, such as a close.
int Fail() {
  lastError = errno;
  return -1;
}

// A path that does not exist yet gives false, so creating a new file takes the ordinary way in
// OpenWith.
bool IsFifoPath(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// What each open descriptor is, found at its first read or write (0 not yet
// known, 1 a plain file, 2 one that may block) and forgotten when it is
// closed: the kind of an open descriptor never changes, and asking the
// system again doubled the calls of every buffered read and write.
constexpr int kKnownDescriptors = 256;
// Starts as all zeros, so every entry begins as not yet known. Descriptors from 256 up have no
// entry and are asked for at each use.
uint8_t gDescriptorKind[kKnownDescriptors];

void ForgetDescriptor(int fd) {
  if (fd >= 0 && fd < kKnownDescriptors) gDescriptorKind[fd] = 0;
}

// Pipes, FIFOs and terminals can make a read or write wait indefinitely;
// plain files cannot.
bool MayBlock(int fd) {
  const bool known = fd >= 0 && fd < kKnownDescriptors;
  if (known && gDescriptorKind[fd] != 0) return gDescriptorKind[fd] == 2;
  struct stat st;
  // The failure is not remembered. The read or write that follows meets the bad descriptor itself
  // and reports it.
  if (::fstat(fd, &st) != 0) return false;
  const bool mayBlock = !S_ISREG(st.st_mode);
  if (known) gDescriptorKind[fd] = mayBlock ? 2 : 1;
  return mayBlock;
}

void CloseDescriptor(int fd) {
  // The entry goes before the close: once closed, the number can be given to a new file of another
  // kind, which must not inherit the old answer.
  ForgetDescriptor(fd);
  ::close(fd);
}

// A stop looks to the caller like an interrupted call: -1 with EINTR.
int FailStopped() {
  lastError = EINTR;
  return -1;
}

// Mode 0644 counts only when flags contain O_CREAT, and the umask still applies. O_CLOEXEC keeps
// the descriptor out of programs started by exec.
int OpenWith(const char* path, int flags) {
  std::string native = NativePath(path);
  int fd;
  if (IsFifoPath(native)) {
    // A FIFO opens only once its other end is open.
    BlockingCall call;
    if (call.Stopped()) return FailStopped();
    // A signal interrupts the wait for the other end. The open is tried again unless a stop was
    // asked for, and then it ends as a failure.
    do {
      fd = ::open(native.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR && !call.Stopped());
    return fd < 0 ? Fail() : fd;
  }
  do {
    fd = ::open(native.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? Fail() : fd;
}
}  // namespace

int LastError() { return lastError; }
void SetLastError(int err) { lastError = err; }
bool IsOutOfHandles(int err) { return err == EMFILE || err == ENFILE; }
// A lock refused by fcntl may arrive as EACCES or EAGAIN depending on the system, so both count as
// denied.
bool IsAccessDenied(int err) { return err == EACCES || err == EAGAIN || err == EWOULDBLOCK; }
bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

// Null becomes an empty path; "a\b.pcl" becomes "a/b.pcl".
std::string NativePath(const char* path) {
  std::string s = path ? path : "";
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

int OpenRead(const char* path) {
  int fd = OpenWith(path, O_RDONLY);
  if (fd < 0) return fd;
  // A directory opens read-only on POSIX, but it is no input file.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    CloseDescriptor(fd);
    lastError = EISDIR;
    return -1;
  }
  return fd;
}

int OpenReadRegular(const char* path) {
  // Non-blocking, so that opening a FIFO does not wait for its writer.
  int fd = OpenWith(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fd;
  struct stat st;
  // The check is made on the open descriptor, not on the path, so the file tested is the file
  // returned.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseDescriptor(fd);
    lastError = EINVAL;
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed for the open alone; later reads get an ordinary descriptor.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int OpenReadWrite(const char* path) { return OpenWith(path, O_RDWR); }
int CreateTruncate(const char* path) {
  if (IsFifoPath(NativePath(path))) {
    // A FIFO (or a pipe named as /dev/stdout) whose reader is there is
    // opened write-only: were we a reader of our own output too, a write
    // after the real reader has gone would wait forever on the full pipe
    // instead of failing. Without a reader yet it is opened read-write,
    // which does not wait for one.
    int fd = OpenWith(path, O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      int flags = ::fcntl(fd, F_GETFL);
      // Back to blocking, so that Write waits on a full pipe instead of failing with EAGAIN.
      if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    // ENXIO is how a non-blocking write-only open says that the FIFO has no reader. Other errors
    // are final.
    if (lastError != ENXIO) return -1;
    return OpenWith(path, O_RDWR);
  }
  return OpenWith(path, O_RDWR | O_CREAT | O_TRUNC);
}
// Fails with EEXIST when the name is taken, which AlreadyExists recognises.
int CreateExclusive(const char* path) { return OpenWith(path, O_RDWR | O_CREAT | O_EXCL); }

int CreateLocked(const char* path) {
  // Open without truncating first: the file may belong to a live run that
  // holds the lock, and its contents must survive our attempt.
  int fd = OpenWith(path, O_RDWR | O_CREAT);
  if (fd < 0) return fd;
  // The zeroed start and length cover the whole file, however far it grows. The lock belongs to
  // the process: it does not keep out a second call from the same process, and closing any
  // descriptor of this file drops it.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    int err = errno;
    CloseDescriptor(fd);
    // Saved before the close, which may change errno; a lock conflict is then reported under one
    // code.
    lastError = (err == EAGAIN) ? EACCES : err;
    return -1;
  }
  if (::ftruncate(fd, 0) != 0) {
    Fail();
    CloseDescriptor(fd);
    return -1;
  }
  return fd;
}

// Loops until count bytes are there or the input ends, so a smaller result means end of file. A
// pipe giving 4096 and then 904 bytes fills a request for 5000 in two turns. An error or a stop
// returns -1 even if some bytes have already arrived.
long Read(int fd, void* buffer, unsigned long count) {
  unsigned long done = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  const bool mayBlock = MayBlock(fd);
  while (done < count) {
    ssize_t n;
    if (mayBlock) {
      BlockingCall call;
      if (call.Stopped()) return FailStopped();
      n = ::read(fd, p + done, count - done);
    } else {
      n = ::read(fd, p + done, count - done);
    }
    if (n < 0) {
      // Going round again builds a new BlockingCall, so a stop that came with the signal is
      // noticed before the next wait.
      if (errno == EINTR) continue;
      return Fail();
    }
    if (n == 0) break;
    done += static_cast<unsigned long>(n);
  }
  return static_cast<long>(done);
}

// Callers must compare the result with count. If 8192 bytes are asked for and the disk fills after
// 4096, the result is 4096 and lastError holds ENOSPC. A stop returns -1 whatever was written
// before it.
long Write(int fd, const void* buffer, unsigned long count) {
  unsigned long done = 0;
  auto* p = static_cast<const unsigned char*>(buffer);
  const bool mayBlock = MayBlock(fd);
  while (done < count) {
    ssize_t n;
    if (mayBlock) {
      BlockingCall call;
      if (call.Stopped()) return FailStopped();
      n = ::write(fd, p + done, count - done);
    } else {
      n = ::write(fd, p + done, count - done);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return Fail();
      // A short write: the error that cut it short tells the caller why.
      lastError = errno;
      break;
    }
    if (n == 0) {
      // Nothing taken and no error: the device is full.
      lastError = ENOSPC;
      break;
    }
    done += static_cast<unsigned long>(n);
  }
  return static_cast<long>(done);
}

// Lets the kernel copy between two plain files. The null offsets make it start at the current
// position of each descriptor and move both on. A result below count means that the source ended
// or that an error came after some data.
long CopyBytes(int from, int to, unsigned long count) {
  if (MayBlock(from) || MayBlock(to)) {
    lastError = EINVAL;
    return -1;
  }
  unsigned long done = 0;
  while (done < count) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;  // the next call meets the error again
      return Fail();
    }
    if (n == 0) break;
    done += static_cast<unsigned long>(n);
  }
  return static_cast<long>(done);
}

// Leaves the descriptor's own position alone, so it can be mixed with Write. With offset 100 and
// 40 bytes taken in the first turn, the second continues at 140. False may leave part of the data
// written.
bool WriteAt(int fd, const void* buffer, unsigned long count, long long offset) {
  unsigned long done = 0;
  auto* p = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail();
      return false;
    }
    if (n == 0) {
      lastError = ENOSPC;
      return false;
    }
    done += static_cast<unsigned long>(n);
  }
  return true;
}

// Origin 0 is the start and 1 the current position; any other value counts from the end.
long long Seek(int fd, long long offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) return Fail();
  return r;
}

long long FileLength(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail();
  return st.st_size;
}

bool Truncate(int fd, long long length) {
  // Fail returns -1, so the comparison gives false; the same form is used in the functions below.
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return Fail() == 0;
  return true;
}

void Close(int fd) {
  if (fd >= 0) CloseDescriptor(fd);
}

bool Remove(const char* path) {
  std::string native = NativePath(path);
  if (::unlink(native.c_str()) != 0) return Fail() == 0;
  return true;
}

bool MakeDirectory(const char* path) {
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // Makes the last level only, so the parent must exist. A name that is already there counts as
  // success.
  if (::mkdir(native.c_str(), 0777) == 0 || errno == EEXIST) return true;
  SetLastError(errno);
  return false;
}

// Follows symbolic links, so a link whose target is gone does not exist here. lastError stays as
// it was.
bool Exists(const char* path) {
  std::string native = NativePath(path);
  struct stat st;
  return ::stat(native.c_str(), &st) == 0;
}

// access tests with the real user id, not the effective one.
bool IsWritable(const char* path) { return ::access(NativePath(path).c_str(), W_OK) == 0; }

bool AlreadyExists(int err) { return err == EEXIST; }

bool IsMissing(int err) { return err == ENOENT; }

bool IsRegularFile(const char* path) {
  std::string native = NativePath(path);
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSymbolicLink(const char* path) {
  std::string native = NativePath(path);
  struct stat st;
  return ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Device and inode together identify a file, so two hard links, or a link and its target, compare
// equal. If either path cannot be examined the answer is false.
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  std::string na = NativePath(a), nb = NativePath(b);
  if (::stat(na.c_str(), &sa) != 0 || ::stat(nb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Does not wait: a conflicting lock of another process fails at once with an error that
// IsAccessDenied accepts. A length of 0 reaches to the end of the file, however it grows.
bool LockRange(int fd, long long offset, long long length, bool exclusive) {
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, F_SETLK, &lock) != 0) return Fail() == 0;
  return true;
}

bool UnlockRange(int fd, long long offset, long long length) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, F_SETLK, &lock) != 0) return Fail() == 0;
  return true;
}

// ext includes its dot, as in ".pcl", and case is ignored. The names come without the directory,
// sorted so that the order on disk does not matter.
std::vector<std::string> ListFiles(const char* dir, const char* ext) {
  std::vector<std::string> names;
  std::error_code ec;
  std::string native = NativePath(dir);
  if (native.empty()) native = ".";
  std::string want = ext;
  std::transform(want.begin(), want.end(), want.begin(), ::tolower);
  // The error_code forms keep an unreadable or missing directory from throwing; the list is then
  // empty.
  for (std::filesystem::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string e = it->path().extension().string();
    std::transform(e.begin(), e.end(), e.begin(), ::tolower);
    if (e == want) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void SleepOneSecond() {
  BlockingCall call;
  if (call.Stopped()) return;
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

int ReadConsoleChar() {
  BlockingCall call;
  if (call.Stopped()) return -1;
  // Shows a prompt that has no line end before the wait begins.
  std::fflush(stdout);
  return std::getchar();
}

std::string ExecutableDirectory() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  std::string dir = p.parent_path().string();
  // The closing slash lets callers append a file name directly. An empty result means the link
  // could not be read.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

namespace {

uint64_t Mix(uint64_t h, uint64_t v) {
  // Takes the bytes from the lowest up; the multiplication after each makes the result depend on
  // their order.
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * 1099511628211ull;
  return h;
}

// The bytes of the GNU build-id note of the loaded program, hashed; 0 when
// it has none.
int HashBuildId(struct dl_phdr_info* info, size_t, void* data) {
  uint64_t& out = *static_cast<uint64_t*>(data);
  // The first object is the program itself; the others are its libraries.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    // p_vaddr is relative to where the program was linked; dlpi_addr adds the distance it was
    // moved when loaded.
    const auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    size_t left = ph.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      // Name and descriptor are each padded to four bytes: a length of 18 takes (18 + 3) & ~3 =
      // 20.
      const size_t name = (note.n_namesz + 3u) & ~size_t{3};
      const size_t desc = (note.n_descsz + 3u) & ~size_t{3};
      // Lengths that run past the segment end the walk before anything outside it is read.
      if (sizeof note + name + desc > left) break;
      const uint8_t* bytes = at + sizeof note + name;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(at + sizeof note, "GNU", 4) == 0 && note.n_descsz > 0) {
        uint64_t h = 1469598103934665603ull;
        for (size_t k = 0; k < note.n_descsz; ++k) h = (h ^ bytes[k]) * 1099511628211ull;
        out = h;
        return 1;
      }
      at += sizeof note + name + desc;
      left -= sizeof note + name + desc;
    }
  }
  // A nonzero return stops dl_iterate_phdr, so the libraries are not visited even when no note was
  // found.
  return 1;
}

}  // namespace

// Prefers the build id, which stays the same when the program is copied; the stamp of the
// executable, used without one, does not. 0 means that neither could be had.
uint64_t ProgramIdentity() {
  uint64_t id = 0;
  dl_iterate_phdr(HashBuildId, &id);
  if (id != 0) return id;
  FileStamp stamp;
  if (!StampOf("/proc/self/exe", stamp)) return 0;
  uint64_t h = 1469598103934665603ull;
  h = Mix(h, stamp.size);
  h = Mix(h, stamp.modified);
  h = Mix(h, stamp.inode);
  h = Mix(h, stamp.device);
  // 0 is kept for failure, so a hash that happens to be 0 becomes 1.
  return h == 0 ? 1 : h;
}

bool StampOf(const char* path, FileStamp& stamp) {
  std::string native = NativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return Fail() == 0;
  stamp.size = static_cast<uint64_t>(st.st_size);
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005, so changes within one second can
  // still differ.
  stamp.modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                   static_cast<uint64_t>(st.st_mtim.tv_nsec);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.device = static_cast<uint64_t>(st.st_dev);
  return true;
}

// Only builds the name and creates nothing. Relative values of either variable are ignored.
// HOME=/home/u and name "x" give "/home/u/.cache/x/".
std::string UserCacheDirectory(const char* name) {
  std::string dir;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    dir = xdg;
  } else if (home != nullptr && home[0] == '/') {
    dir = std::string(home) + "/.cache";
  } else {
    return std::string();
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + '/' + name + '/';
}

bool MakePrivateDirectories(const std::string& dir) {
  std::string native = NativePath(dir.c_str());
  // Starts at 1 to pass over the root slash. For "/a/b/c" it makes "/a" and "/a/b"; the call after
  // the loop makes the last level. Directories already there keep their mode.
  for (size_t at = native.find('/', 1); at != std::string::npos; at = native.find('/', at + 1)) {
    if (::mkdir(native.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return Fail() == 0;
  }
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) return Fail() == 0;
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPrivateDirectory(const std::string& dir) {
  std::string native = NativePath(dir.c_str());
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st;
  // lstat sees a link itself, but a trailing slash would make it follow the link, hence the
  // trimming above.
  if (::lstat(native.c_str(), &st) != 0) return Fail() == 0;
  // Others may read but not write: mode 0755 passes, 0775 does not.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    lastError = EACCES;
    return false;
  }
  return true;
}

int CreateUnique(const std::string& prefix, std::string& made) {
  std::string name = NativePath(prefix.c_str()) + "XXXXXX";
  // Replaces the six X characters inside name and creates the file, open to its owner alone. made
  // is set only on success.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail();
  made = name;
  return fd;
}

// An existing target file is replaced in one step. Both paths must be on the same file system.
bool Rename(const char* from, const char* to) {
  std::string a = NativePath(from), b = NativePath(to);
  if (::rename(a.c_str(), b.c_str()) != 0) return Fail() == 0;
  return true;
}

}  // namespace platform
