/*
 * Keeps a linked list of macro entries in pool memory and manages the file behind each one. A
 * definition runs through BeginDefinition, Write and CloseFile; to run a macro, Select puts its
 * name into the path buffer, WaitUntilWritten checks that file, and the caller reads Path(). That
 * one buffer is shared by creating, selecting and erasing, so each of these overwrites the name
 * left by the one before. Pool blocks can move, so links are held both as pointers and as handles,
 * and Rebase rebuilds the pointers.
 */
#include "pcl/macro_store.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/format_digits.h"
#include "driver/messages.h"
#include "platform/file.h"
#include "platform/locked_create.h"

MacroStore* gMacroStore = nullptr;

namespace {

// Attempts, one second apart, to find a macro file free of another
// process's write lock before it is read.
constexpr int kLockAttempts = 20;

// Gives a block's present address from its handle; handle 0 means there is none, and the pointer
// is returned as it is.
template <typename T>
T* Lookup(uint16_t handle, T* pointer) {
  return handle != 0 ? static_cast<T*>(gPool.BlockOf(handle)) : pointer;
}

}  // namespace

MacroStore::MacroStore() {
  gPool.SetUser(PoolSlot::MacroStore, this);
  // Either setting turns locking off, both when files are created and before they are read.
  shared = !gSettings.Has2(Settings::noNetworkSharing) && !gSettings.Has2(Settings::networkSharingOnly);

  const char* base = gSettings.macroPath[0] != 0 ? gSettings.macroPath : gSettings.homePath;
  size_t n = std::strlen(base);
  // Leaves room for the rest: at most kPathMax - 1 characters, a separator, 8 for the name, 4 for
  // the extension and the final zero make kPathMax + 13, within the kPathMax + 16 of the buffer.
  if (n > kPathMax - 1) n = kPathMax - 1;
  std::memcpy(path, base, n);
  if (n > 0 && !platform::IsSeparator(path[n - 1])) path[n++] = '/';
  path[n] = 0;
  nameSlot = static_cast<uint32_t>(n);
  PrintPair("\nUsing Macro path: ", path);
  if (gSettings.Has0(Settings::macroAutoload)) Autoload();
}

MacroStore::~MacroStore() {
  // An open recording is closed first; Remove then decides by kind and settings which files are
  // erased along with their entries.
  CloseFile();
  while (head != nullptr) Remove(head, false);
  gPool.SetUser(PoolSlot::MacroStore, nullptr);
}

void MacroStore::Autoload() {
  PrintPair("", "\nAutoLoading Macros.");
  // Cutting the path at the name slot leaves just the directory to list.
  path[nameSlot] = 0;
  std::vector<std::string> names = platform::ListFiles(path, ".mac");
  for (const std::string& file : names) {
    // A leading '~' marks a temporary file, perhaps of another process that is still running, so
    // it is not taken over.
    if (file.empty() || file[0] == '~') continue;
    size_t stem = file.size() - 4;
    // A longer name does not fit an entry; this store never writes one.
    if (stem == 0 || stem > 8) continue;
    // The id is the number in characters 4-8; a name without one gives 0.
    int32_t id = 0;
    // MID00012 gives 12, and so does MID12; the loop stops at the first character that is not a
    // digit.
    for (size_t i = 3; i < stem && i < 8 && file[i] >= '0' && file[i] <= '9'; ++i) id = id * 10 + (file[i] - '0');
    if (!Add(static_cast<int16_t>(id), MacroEntry::kLoaded, file.substr(0, stem).c_str(), file.c_str() + stem)) return;
  }
}

bool MacroStore::Add(int16_t id, uint8_t kind, const char* name, const char* extension) {
  void* block;
  {
    MovableScope scope;
    block = gPool.Alloc(sizeof(MacroEntry));
    // The eviction path is tried only when the plain allocation fails. Either may shift pool
    // blocks, so entry pointers held across Add should be looked up again by handle.
    if (block == nullptr) block = AllocWithEviction(sizeof(MacroEntry), PoolSlot::MacroStore);
  }
  if (block == nullptr) {
    PrintError("Not enough memory for Macro list entry.");
    SetExitCode(81);
    return false;
  }
  auto* entry = static_cast<MacroEntry*>(block);
  // The zero fill also ends both strings, because strncpy adds no terminator to a name of 8 or an
  // extension of 4 characters.
  std::memset(entry, 0, sizeof *entry);
  entry->id = id;
  entry->kind = kind;
  std::strncpy(entry->fileName, name, 8);
  std::strncpy(entry->extension, extension, 4);
  // New entries go to the front, so where two share an id, Find returns the one added last.
  entry->next = head;
  entry->nextHandle = headHandle;
  head = entry;
  headHandle = gPool.HandleOf(entry);
  return true;
}

MacroEntry* MacroStore::Find(int16_t id) const {
  for (MacroEntry* e = head; e != nullptr; e = e->next)
    if (e->id == id) return e;
  return nullptr;
}

void MacroStore::SetName(const char* name, const char* extension) {
  size_t n = std::strlen(name);
  if (n > 8) n = 8;
  std::memcpy(path + nameSlot, name, n);
  size_t e = std::strlen(extension);
  if (e > 4) e = 4;
  std::memcpy(path + nameSlot + n, extension, e);
  path[nameSlot + n + e] = 0;
}

bool MacroStore::Select(int16_t id) {
  const MacroEntry* entry = Find(id);
  // For an unknown id the path keeps its earlier name, so callers must check the result before
  // using Path().
  if (entry == nullptr) return false;
  SetName(entry->fileName, entry->extension);
  return true;
}

bool MacroStore::CreateFile(const char* name) {
  SetName(name, ".mac");
  char* slot = path + nameSlot;
  for (;;) {
    // Creating exclusively makes the name test and the claim one step, so two processes cannot
    // both get the same file.
    int fd = platform::CreateExclusiveLocked(path, shared);
    if (fd >= 0) {
      fileHandle = fd;
      return true;
    }
    // Only a taken name moves on to the next one; any other failure (no
    // directory, no permission, no space) would fail for every name.
    if (!platform::IsAlreadyExists(platform::LastError())) break;
    // For id 12 the names tried are MID00012, ~ID00012, ~IE00012 to ~IZ00012, then ~JA00012 and on
    // to ~ZZ00012, after which creation fails.
    if (slot[0] != '~') {
      slot[0] = '~';
      continue;
    }
    // Two-letter counter in the second and third characters: ID .. ZZ.
    if (slot[2] < 'Z') {
      ++slot[2];
    } else if (slot[1] < 'Z') {
      ++slot[1];
      slot[2] = 'A';
    } else {
      break;
    }
  }
  return FileError("Creating Macro file ", 83, path);
}

bool MacroStore::BeginDefinition(int16_t id) {
  CloseFile();
  MacroEntry* entry = Find(id);
  bool temporary = gSettings.Has0(Settings::macroTemp);
  if (entry != nullptr) {
    // Recording over a loaded macro goes to a '~' file, leaving the shared one untouched on disk.
    // A macro already in a '~' file stays temporary.
    if (entry->kind == MacroEntry::kLoaded || entry->fileName[0] == '~') temporary = true;
    // The old file of our own macro makes way; a loaded one stays for the
    // runs that share it.
    if (entry->kind != MacroEntry::kLoaded) EraseFile(entry);
  }
  char name[9] = "MID";
  if (temporary) name[0] = '~';
  FormatDigits(name + 3, 5, id);
  name[8] = 0;
  // The handle is taken before the file is created, so the entry can be found again should its
  // block have moved meanwhile.
  uint16_t entryHandle = entry != nullptr ? gPool.HandleOf(entry) : 0;
  if (!CreateFile(name)) return false;
  // CreateFile may have settled on another name than the one asked for, so the entry takes its
  // name from the path.
  const char* created = path + nameSlot;
  if (entry != nullptr) {
    entry = Lookup(entryHandle, entry);
    std::memcpy(entry->fileName, created, 8);
    entry->fileName[8] = 0;
    std::memcpy(entry->extension, ".mac", 5);
    entry->kind = MacroEntry::kTemporary;
  } else {
    char createdName[9];
    // A separate copy is needed because SetName below writes into these same bytes of path.
    std::memcpy(createdName, created, 8);
    createdName[8] = 0;
    if (!Add(id, MacroEntry::kTemporary, createdName, ".mac")) {
      // An empty file would only trouble the next autoload.
      platform::Close(fileHandle);
      fileHandle = -1;
      SetName(createdName, ".mac");
      platform::Remove(path);
      return false;
    }
  }
  recordingId = id;
  return true;
}

bool MacroStore::Write(const uint8_t* bytes, uint32_t n) {
  // With no file open the bytes are dropped and the call counts as a success.
  if (fileHandle < 0) return true;
  long wrote = platform::Write(fileHandle, bytes, n);
  if (wrote == static_cast<long>(n)) return true;
  // The path still names the file being recorded: nothing selects another
  // macro while a definition is read.
  if (wrote < 0)
    FileError("Writing Macro file ", 86, path);
  else
    FileError("Macro file disk full ", 88, path);
  // Comes after the message and uses recordingId, since the caller passes no id. Abandon closes
  // the file before erasing it, as some systems refuse to delete an open file.
  Abandon(recordingId);
  return false;
}

void MacroStore::CloseFile() {
  if (fileHandle < 0) return;
  platform::Close(fileHandle);  // also gives up the write lock
  fileHandle = -1;
}

void MacroStore::Abandon(int16_t id) {
  CloseFile();
  MacroEntry* entry = Find(id);
  if (entry != nullptr) Remove(entry, true);
}

void MacroStore::EraseFile(const MacroEntry* entry) {
  // Overwrites the selected name in path, so a macro to be run must be selected after any
  // deletion.
  SetName(entry->fileName, entry->extension);
  if (!platform::Remove(path)) {
    PrintWarningAlways("Unable to Erase Macro file ");
    PrintPair("", entry->fileName);
  }
}

void MacroStore::Remove(MacroEntry* entry, bool forceErase) {
  if (head == entry) {
    // Pointer and handle are relinked together; a stale handle would bring the removed block back
    // into the list at the next Rebase.
    head = entry->next;
    headHandle = entry->nextHandle;
  } else {
    for (MacroEntry* e = head; e != nullptr; e = e->next) {
      if (e->next == entry) {
        e->next = entry->next;
        e->nextHandle = entry->nextHandle;
        break;
      }
    }
  }
  bool erase = forceErase;
  if (entry->kind != MacroEntry::kLoaded) {
    // A '~' file goes whatever its kind. Otherwise a temporary macro is erased unless macroPerm is
    // set, and a permanent one only under macroTemp. Loaded files stay unless the erase is forced.
    erase = erase || entry->fileName[0] == '~' ||
            (entry->kind == MacroEntry::kTemporary && !gSettings.Has0(Settings::macroPerm)) ||
            (entry->kind == MacroEntry::kPermanent && gSettings.Has0(Settings::macroTemp));
  }
  // Must come before Free, because the file name is stored in the entry.
  if (erase) EraseFile(entry);
  gPool.Free(entry, sizeof(MacroEntry));
}

void MacroStore::Delete(int16_t id) {
  CloseFile();
  MacroEntry* entry = Find(id);
  if (entry != nullptr) Remove(entry, false);
}

void MacroStore::DeleteKinds(uint8_t keepAbove) {
  CloseFile();
  MacroEntry* e = head;
  while (e != nullptr) {
    // Saved beforehand, since Remove may free e.
    MacroEntry* next = e->next;
    if (e->kind <= keepAbove) Remove(e, false);
    e = next;
  }
}

void MacroStore::SetKind(int16_t id, uint8_t kind) {
  MacroEntry* entry = Find(id);
  if (entry == nullptr || entry->kind == MacroEntry::kLoaded) return;
  // Only the kind changes, not the file name, so a macro in a '~' file is still erased when its
  // entry is removed, even if made permanent.
  entry->kind = kind;
}

bool MacroStore::WaitUntilWritten() {
  if (!shared) return true;
  platform::File file(platform::OpenRead(path));
  // A file that does not open is reported by the read that follows.
  if (!file.IsOpen()) return true;
  // Twenty checks with a pause between them wait about 19 seconds; no pause follows the last one.
  for (int attempt = 1;; ++attempt) {
    if (platform::SharedLockFree(file.fd())) return true;
    if (attempt == kLockAttempts) break;
    platform::SleepOneSecond();
  }
  return FileError("Macro file is locked by another process ", 84, path);
}

bool MacroStore::Rebase() {
  head = Lookup(headHandle, head);
  // Each next pointer is renewed before the loop steps along it, so the walk follows present
  // addresses from the renewed head onwards.
  for (MacroEntry* e = head; e != nullptr; e = e->next) e->next = Lookup(e->nextHandle, e->next);
  return true;
}
