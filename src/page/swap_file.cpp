// The swap file of the frame model: naming, the exclusive open with the
// name-advancing retry, and frame reads and writes.
#include <cerrno>
#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "page/page.h"
#include "platform/file.h"

namespace {

// The program's base name: no directory, no extension.
void BaseName(char* out, size_t size) {
  const char* name = gSettings.programName;
  for (const char* p = name; *p != '\0'; ++p) {
    if (platform::IsSeparator(*p)) name = p + 1;
  }
  size_t length = std::strlen(name);
  const char* dot = std::strrchr(name, '.');
  if (dot != nullptr && dot != name) length = static_cast<size_t>(dot - name);
  if (length >= size) length = size - 1;
  std::memcpy(out, name, length);
  out[length] = '\0';
}

// Steps the character before ".swp" to the next name: 'Z' wraps to 'A',
// anything else takes the next character code. Codes that cannot stand in a
// file name (NUL and the separators) are stepped over.
void AdvanceName(char* path) {
  size_t length = std::strlen(path);
  if (length <= 4) return;
  char& c = path[length - 5];
  if (platform::IsSeparator(c)) return;  // no base name to vary
  do {
    c = (c == 'Z') ? 'A' : static_cast<char>(c + 1);
  } while (c == '\0' || platform::IsSeparator(c));
}

// Create or truncate, read and write, every other user shut out. A file
// held by another process advances the name; other failures retry it.
int OpenSwapFile(char* path) {
  for (int attempt = 0; attempt < Page::kSwapAttempts; ++attempt) {
    int fd = platform::CreateLocked(path);
    if (fd >= 0) return fd;
    if (platform::IsAccessDenied(platform::LastError())) AdvanceName(path);
  }
  return -1;
}

// Joins directory, base name and ".swp" into out; false when it does not fit.
bool JoinPath(char* out, const char* dir, const char* base) {
  size_t dirLength = std::strlen(dir);
  bool needSeparator = dirLength > 0 && !platform::IsSeparator(dir[dirLength - 1]);
  size_t total = dirLength + (needSeparator ? 1 : 0) + std::strlen(base) + 4;
  if (total >= static_cast<size_t>(kPathMax)) return false;
  std::strcpy(out, dir);
  if (needSeparator) std::strcat(out, "/");
  std::strcat(out, base);
  std::strcat(out, ".swp");
  return true;
}

}  // namespace

bool Page::OpenSwap() {
  char base[kPathMax];
  BaseName(base, sizeof base);
  const char* dir = gSettings.tempPath[0] != '\0' ? gSettings.tempPath : gSettings.homePath;
  char path[kPathMax];
  int fd = -1;
  if (JoinPath(path, dir, base)) {
    std::strcpy(gSettings.tempPath, path);
    PrintPair("\nUsing swap file: ", path);
    fd = OpenSwapFile(path);
  } else {
    platform::SetLastError(ENAMETOOLONG);
    path[0] = '\0';
    PrintPair("\nUsing swap file: ", dir);
  }
  if (fd < 0) {
    JoinPath(path, "", base);
    PrintPair(" - FAILURE!\nTrying swap file: ", path);
    fd = OpenSwapFile(path);
  }
  std::strcpy(swapPath, path);
  std::strcpy(gSettings.tempPath, path);
  if (fd < 0) {
    FileError("Opening Swap file ", 61, path);
    return false;
  }
  swapHandle = fd;
  swapWatch.Watch(swapPath);
  return true;
}

bool Page::WriteFrame(uint16_t frame, const uint8_t* buffer) {
  if (frame < kMaxFrames) MarkWritten(frame);
  if (IsFlat()) {
    PrintError("Invalid request to Write Swap frame during FLAT/HUGE memory model.");
    SetExitCode(60);
    return false;
  }
  long long offset = static_cast<long long>(frame) * frameBytes;
  if (platform::Seek(swapHandle, offset, 0) != offset) {
    return FileError("Swap file disk full ", 68, swapPath);
  }
  long written = platform::Write(swapHandle, buffer, frameBytes);
  if (written < 0) return FileError("Writing Swap file ", 63, swapPath);
  if (written != frameBytes) return FileError("Swap file disk full ", 68, swapPath);
  return true;
}

bool Page::ReadFrame(uint16_t frame, uint8_t* buffer) {
  if (IsFlat()) {
    PrintError("Invalid request to Read Swap frame during FLAT/HUGE memory model.");
    SetExitCode(60);
    return false;
  }
  long long offset = static_cast<long long>(frame) * frameBytes;
  if (platform::Seek(swapHandle, offset, 0) != offset ||
      platform::Read(swapHandle, buffer, frameBytes) != frameBytes) {
    return FileError("Reading Swap file ", 62, swapPath);
  }
  return true;
}
