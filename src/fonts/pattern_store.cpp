/*
 * Keeps the fill patterns as a linked list of pool blocks. Built-in entries point at constant
 * rows; the rows of the others stay in files, and one pattern at a time is held in a shared
 * buffer. For a download, the caller fills the buffer from DownloadBuffer, then Define scales it
 * to the page resolution and writes the file, which Get reads back when another pattern has been
 * current since. The methods share one path buffer, whose name part SetName rewrites before a file
 * is touched. Pool blocks can move, so each stored pointer has a handle beside it, from which
 * Relink restores it.
 */
#include "fonts/pattern_store.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "page/bitmap.h"

PatternStore* gPatternStore = nullptr;

namespace {

constexpr uint32_t kHeaderSize = 16;
constexpr uint8_t kVersion = 5;
// A bit of header byte 2, whose two lowest bits hold the resolution code.
constexpr uint8_t kWrongByteOrder = 0x08;

// The built-in patterns, MSB leftmost, 1 = black; used unscaled everywhere.
const uint8_t kShade1[] = {0x80, 0x00, 0x00, 0x08, 0x00, 0x00};
const uint8_t kShade2[] = {0x80, 0x00, 0x08, 0x00};
const uint8_t kShade3[] = {0x80, 0x08};
const uint8_t kShade4[] = {0x88, 0x00, 0x22, 0x00};
const uint8_t kShade5[] = {0x88, 0x22};
const uint8_t kShade6[] = {0xAA, 0x55};
// Three bytes to a row: a solid row, then 110 repeated. The width is 24 because a period of three
// dots must also end on a byte boundary.
const uint8_t kShade7[] = {0xFF, 0xFF, 0xFF, 0xDB, 0x6D, 0xB6};
const uint8_t kHatch1[] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
// One row is enough for a vertical line, since the row repeats down the page.
const uint8_t kHatch2[] = {0x08};
const uint8_t kHatch3[] = {0x80, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
const uint8_t kHatch4[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

struct Builtin {
  const uint8_t* rows;
  uint16_t width;
  uint16_t height;
};
// Indexed by id minus kBuiltinFirst, so the order matters. The assertion below checks only the
// count, not that each shape sits at its id.
const Builtin kBuiltins[] = {
    {kShade1, 8, 6}, {kShade2, 8, 4}, {kShade3, 8, 2}, {kShade4, 8, 4},
    {kShade5, 8, 2}, {kShade6, 8, 2}, {kShade7, 24, 2}, {kHatch1, 8, 8},
    {kHatch2, 8, 1}, {kHatch3, 8, 8}, {kHatch4, 8, 8},
};
static_assert(sizeof kBuiltins / sizeof kBuiltins[0] == kBuiltinLast - kBuiltinFirst + 1);

// Assembles the value byte by byte, low byte first, so the file format does not depend on the
// host's byte order or on alignment.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A movable block from the pool, asking the other objects for memory when the
// pool is short. Null when there is none.
void* AllocMovable(uint32_t size) {
  MovableScope scope;
  void* block = gPool.Alloc(size);
  // Making room can move blocks that are already allocated. A caller must reread its raw pool
  // pointers afterwards, from a handle or from a member that Relink refreshes.
  if (block == nullptr) block = AllocWithEviction(size, PoolSlot::PatternStore);
  return block;
}

// A zero handle means that there is no block to look up, and the pointer is returned as it was.
template <typename T>
T* Lookup(uint16_t handle, T* pointer) {
  return handle != 0 ? static_cast<T*>(gPool.BlockOf(handle)) : pointer;
}

}  // namespace

PatternStore::PatternStore() {
  gPool.SetUser(PoolSlot::PatternStore, this);

  // The directory: the -P path (the home path when empty) with a separator,
  // and a subdirectory per resolution other than 200 dpi.
  const char* base = gSettings.patternPath[0] != 0 ? gSettings.patternPath : gSettings.homePath;
  size_t n = std::strlen(base);
  if (n > kPathMax - 1) n = kPathMax - 1;
  std::memcpy(path, base, n);
  if (n > 0 && !platform::IsSeparator(path[n - 1])) path[n++] = '/';
  // The first character of the copied text is only a placeholder for the hundreds digit: at 600
  // dpi, 600 / 100 % 10 = 6 gives "600dpi/".
  if (gDpi != 200) {
    std::memcpy(path + n, "000dpi/", 7);
    path[n] = static_cast<char>('0' + gDpi / 100 % 10);
    n += 7;
  }
  path[n] = 0;
  // Everything before this offset stays fixed for the life of the store; file names are written
  // from here on.
  nameAt = static_cast<uint32_t>(n);
  PrintPair("\nUsing Pattern path: ", path);

  switch (gDpi) {
    case 200: resolutionCode = 0; break;
    case 300: resolutionCode = 1; break;
    case 600: resolutionCode = 2; break;
    // A file's code is masked to two bits and so is at most 3. It can never equal 255, so Autoload
    // and Get refuse pattern files at such a resolution.
    default: resolutionCode = 255; break;
  }
  if (gSettings.Has2(Settings::patternAutoload)) Autoload();

  // AddEntry puts each entry at the head, so counting down leaves the built-ins in ascending
  // order, in front of any autoloaded entries. Find therefore meets a built-in before an
  // autoloaded pattern with the same id.
  for (uint16_t id = kBuiltinLast; id >= kBuiltinFirst; --id) {
    const Builtin& b = kBuiltins[id - kBuiltinFirst];
    if (!AddEntry(id, b.width, b.height, PatternEntry::kBuiltin, b.rows)) {
      SetExitCode(90);
      failed = true;
      break;
    }
  }
}

PatternStore::~PatternStore() {
  FreeBitmap();
  // From the tail to the head, so that the entries go in the order they came.
  while (head != nullptr) {
    PatternEntry* last = head;
    while (last->next != nullptr) last = last->next;
    // Unlinks the tail, which lets the loop end, and also erases the pattern's file unless it is
    // one to be kept.
    Remove(last);
  }
  gPool.SetUser(PoolSlot::PatternStore, nullptr);
}

// Reads only the headers and lists the patterns; Get loads the rows when one is used. The first
// bad file ends the scan, but entries already added stay.
void PatternStore::Autoload() {
  PrintPair("", "\nAutoLoading Patterns.");
  path[nameAt] = 0;
  std::vector<std::string> names = platform::ListFiles(path, ".pat");
  for (const std::string& file : names) {
    // A leading '~' marks the temporary files that Define creates; they are not taken over as
    // lasting patterns.
    if (file.empty() || file[0] == '~') continue;
    size_t stem = file.size() - 4;
    // Names longer than an entry holds were not written by this store.
    if (stem == 0 || stem > 8) continue;
    SetName(file.substr(0, stem).c_str());
    uint8_t header[kHeaderSize];
    platform::File f(platform::OpenRead(path));
    bool ok = f.IsOpen() && platform::Read(f.fd(), header, kHeaderSize) == static_cast<long>(kHeaderSize);
    f.Reset();
    if (!ok) {
      PrintError("Autoloading Pattern files.");
      return;
    }
    if ((header[2] & 0x03) != resolutionCode) {
      PrintError("Pat file resolution mismatch.");
      SetExitCode(90);
      return;
    }
    if ((header[2] & kWrongByteOrder) != 0) {
      PrintError("Pat file byte order is incorrect.");
      SetExitCode(90);
      return;
    }
    uint32_t id = 0;
    // The id starts at the fourth character: "PID00042" gives 42. The first three are skipped
    // whatever they are, and a character that is not a digit ends the number.
    for (size_t i = 3; i < stem && file[i] >= '0' && file[i] <= '9'; ++i) id = id * 10 + static_cast<uint32_t>(file[i] - '0');
    if (!AddEntry(static_cast<uint16_t>(id), Get16(header + 4), Get16(header + 6), PatternEntry::kAutoloaded,
                  nullptr))
      return;
  }
}

void PatternStore::SetName(const char* name) {
  size_t n = std::strlen(name);
  if (n > 8) n = 8;
  std::memcpy(path + nameAt, name, n);
  // Five bytes, so that the terminating zero is copied too.
  std::memcpy(path + nameAt + n, ".pat", 5);
}

// For anything but a built-in the entry's name is taken from the path, so SetName must have run
// before. The new entry becomes the current one.
bool PatternStore::AddEntry(uint16_t id, uint16_t width, uint16_t height, uint8_t kind, const uint8_t* rows) {
  auto* entry = static_cast<PatternEntry*>(AllocMovable(sizeof(PatternEntry)));
  if (entry == nullptr) {
    PrintError("Not enough memory for Pattern list entry.");
    SetExitCode(91);
    return false;
  }
  uint16_t handle = gPool.HandleOf(entry);
  entry->id = id;
  entry->kind = kind;
  entry->width = width;
  entry->height = height;
  // Null rows tell CurrentBits to use the shared buffer.
  entry->rows = rows;
  // Clears the ninth byte as well, so that a name of eight characters is still terminated.
  std::memset(entry->name, 0, sizeof entry->name);
  if (kind != PatternEntry::kBuiltin) {
    for (int i = 0; i < 8 && path[nameAt + i] != '.' && path[nameAt + i] != 0; ++i) entry->name[i] = path[nameAt + i];
  }
  entry->next = head;
  entry->nextHandle = headHandle;
  head = entry;
  headHandle = handle;
  current = entry;
  currentHandle = handle;
  return true;
}

PatternEntry* PatternStore::Find(uint16_t id) const {
  for (PatternEntry* e = head; e != nullptr; e = e->next)
    if (e->id == id) return e;
  return nullptr;
}

// A pointer into the shared buffer holds only until the buffer is refilled, freed or moved.
const uint8_t* PatternStore::CurrentBits() const {
  if (current == nullptr) return nullptr;
  return current->rows != nullptr ? current->rows : bitmap;
}

void PatternStore::FreeBitmap() {
  // The pool wants the size back with the block, so bitmapSize must stay the allocated size even
  // when a smaller pattern is in the buffer.
  if (bitmap != nullptr) gPool.Free(bitmap, bitmapSize);
  bitmap = nullptr;
  bitmapHandle = 0;
  bitmapSize = 0;
  // A downloaded current pattern had its rows in that buffer.
  if (current != nullptr && current->kind != PatternEntry::kBuiltin) {
    current = nullptr;
    currentHandle = 0;
  }
}

bool PatternStore::AllocBitmap(uint32_t size) {
  // The old buffer goes first, so its memory can serve the new one. Its contents are lost even if
  // the allocation then fails.
  FreeBitmap();
  void* block = AllocMovable(size);
  if (block == nullptr) {
    PrintError("Not enough memory for a ");
    PrintUnsigned("", size);
    PrintPair("", " byte Pattern bitmap buffer.");
    SetExitCode(91);
    return false;
  }
  bitmap = static_cast<uint8_t*>(block);
  bitmapHandle = gPool.HandleOf(block);
  bitmapSize = size;
  return true;
}

uint8_t* PatternStore::DownloadBuffer(uint32_t size) {
  // The caller is about to overwrite the rows. With current left set, Get would take its shortcut
  // and hand out the wrong pattern.
  current = nullptr;
  currentHandle = 0;
  if (bitmapSize < size && !AllocBitmap(size)) return nullptr;
  return bitmap;
}

// Works on the rows in the shared buffer and updates the header to the scaled size. On success the
// width is a multiple of 8, which Define relies on when it computes the file size.
bool PatternStore::ScaleToPage(PatternHeader& header) {
  Bitmap bm(Bitmap::kPatterns);
  bm.hRatio = ScaleRatio(header.xRes, gDpi);
  bm.vRatio = ScaleRatio(header.yRes, gDpi);
  uint32_t rowIn = (header.width + 7u) / 8u;
  uint32_t unscaled = rowIn * header.height;
  if (bitmap == nullptr || unscaled > bitmapSize) {
    PrintError("Unable to scale a pattern bitmap.");
    SetExitCode(90);
    return false;
  }
  // A width such as 12 may not skip the scaling even when the ratios would allow it, because the
  // stored rows must be whole bytes.
  if (header.width % 8 == 0 && bm.hRatio == 48 && bm.vRatio == 48) return true;

  uint32_t need = bm.OutputSize(header.width, header.height);
  if (need == 0) return false;
  // Both conditions are needed: the whole result must fit in the space of the input, and the rows
  // must be able to be written over it as they are read.
  bool fitsInPlace = need <= unscaled && bm.RowsFitInPlace(header.width);
  bool ok;
  uint8_t* scaled = nullptr;
  if (fitsInPlace) {
    ok = bm.Scale(bitmap, header.width, header.height, nullptr, 0);
  } else {
    scaled = static_cast<uint8_t*>(AllocMovable(need));
    if (scaled == nullptr) {
      PrintError("Not enough memory for a ");
      PrintSigned("", need);
      PrintPair("", " byte Pat bitmap scaling buffer.");
      SetExitCode(90);
      return false;
    }
    // The allocation may have moved the shared buffer: `bitmap` is current
    // again through Rebase.
    ok = bm.Scale(bitmap, header.width, header.height, scaled, need);
  }
  uint32_t width = (bm.outWidth + 7) / 8 * 8;
  // 0xFFF8 is the largest multiple of 8 that the 16-bit width field can hold.
  if (ok && (width > 0xFFF8 || bm.outHeight > 0xFFFF || bm.outHeight == 0)) ok = false;
  if (!ok) {
    if (scaled != nullptr) gPool.Free(scaled, need);
    PrintError("Unable to scale a pattern bitmap.");
    SetExitCode(90);
    return false;
  }
  header.width = static_cast<uint16_t>(width);
  header.height = static_cast<uint16_t>(bm.outHeight);
  if (scaled == nullptr) return true;
  // A larger shared buffer is kept and the result copied back, so later patterns can reuse its
  // size. Otherwise the scaled block takes its place.
  if (bitmapSize > need) {
    std::memcpy(bitmap, scaled, need);
    gPool.Free(scaled, need);
  } else {
    uint16_t handle = gPool.HandleOf(scaled);
    gPool.Free(bitmap, bitmapSize);
    bitmap = scaled;
    bitmapHandle = handle;
    bitmapSize = need;
  }
  return true;
}

// Leaves in the path the name that was actually created, which may differ from the one passed in
// by SetName.
bool PatternStore::CreateFile(platform::File& file) {
  // The resolution subdirectory is made on first use.
  if (gDpi != 200) {
    char saved = path[nameAt];
    path[nameAt] = 0;
    if (!platform::Exists(path)) platform::MakeDirectory(path);
    path[nameAt] = saved;
  }
  for (;;) {
    // Any failure, not only a name in use, moves on to the next name: PID00042, ~ID00042, ~IE00042
    // up to ~IZ00042, then ~JA00042. The digits never change, so the id stays readable.
    int fd = platform::CreateExclusive(path);
    if (fd >= 0) {
      file.Reset(fd);
      return true;
    }
    char* name = path + nameAt;
    if (name[0] != '~') {
      name[0] = '~';
      continue;
    }
    // Two-letter counter in the second and third characters: ID .. ZZ.
    if (name[2] < 'Z') {
      ++name[2];
    } else if (name[1] < 'Z') {
      ++name[1];
      name[2] = 'A';
    } else {
      return FileError("Creating Pattern file ", 93, path);
    }
  }
}

// Expects the unscaled rows in the shared buffer, as filled through DownloadBuffer. The header is
// a copy, so the caller does not see the scaled size.
bool PatternStore::Define(uint16_t id, PatternHeader header) {
  // The built-in patterns have no file and stay as they are.
  if (id >= kBuiltinFirst && id <= kBuiltinLast) return true;
  if (header.width == 0 || header.height == 0) return true;
  if (!ScaleToPage(header)) return false;

  // Looked up only after the scaling, whose allocation may move the entries.
  PatternEntry* entry = Find(id);
  current = entry;
  currentHandle = entry != nullptr ? gPool.HandleOf(entry) : 0;
  // A pattern that replaces an autoloaded one gets a '~' name, so the autoloaded file survives and
  // returns at the next start with autoload.
  bool temporary = gSettings.Has2(Settings::patternTemp) ||
                   (entry != nullptr && (entry->kind == PatternEntry::kAutoloaded || entry->name[0] == '~'));
  // Erasing the old file first also frees its name for the exclusive creation below.
  if (entry != nullptr && entry->kind != PatternEntry::kAutoloaded) EraseFile(entry);

  char name[9];
  // Always eight characters, as the id has at most five digits: 42 gives "PID00042" or "~ID00042".
  std::snprintf(name, sizeof name, "%cID%05u", temporary ? '~' : 'P', static_cast<unsigned>(id));
  SetName(name);
  platform::File file;
  if (!CreateFile(file)) return false;

  if (entry != nullptr) {
    // Copied from the path rather than from name, since CreateFile may have picked another one.
    std::memcpy(entry->name, path + nameAt, 8);
    entry->name[8] = 0;
    entry->kind = PatternEntry::kTemporary;
    entry->width = header.width;
    entry->height = header.height;
  } else if (!AddEntry(id, header.width, header.height, PatternEntry::kTemporary, nullptr)) {
    // An empty file would only trouble the next autoload.
    file.Reset();
    platform::Remove(path);
    return false;
  }

  uint8_t head16[kHeaderSize] = {};
  head16[0] = kVersion;
  head16[2] = gDpi == 300 ? 1 : gDpi == 600 ? 2 : 0;
  Put16(head16 + 4, header.width);
  Put16(head16 + 6, header.height);
  Put16(head16 + 8, header.xRes);
  Put16(head16 + 10, header.yRes);
  uint32_t size = header.width / 8u * header.height;
  // 1 written, 0 short write (disk full), -1 write error.
  int result = 1;
  long wrote = platform::Write(file.fd(), head16, kHeaderSize);
  // Rows follow only a complete header. After a failed one, size is set to the header's length so
  // that the checks below judge that write instead.
  if (wrote == static_cast<long>(kHeaderSize)) wrote = platform::Write(file.fd(), bitmap, size);
  else size = kHeaderSize;
  if (wrote < 0)
    result = -1;
  else if (wrote != static_cast<long>(size))
    result = 0;
  if (result != 1) {
    if (result < 0)
      FileError("Writing Pattern file ", 96, path);
    else
      FileError("Pattern file disk full ", 98, path);
    // Closed before the removal, because some systems refuse to remove an open file.
    file.Reset();
    platform::Remove(path);
    return false;
  }
  return true;
}

bool PatternStore::Get(uint16_t id) {
  // Valid only because every method that refills or frees the shared buffer also resets current
  // when it is not a built-in.
  if (current != nullptr && current->id == id) return true;
  PatternEntry* entry = Find(id);
  if (entry == nullptr) return false;
  if (entry->kind == PatternEntry::kBuiltin) {
    current = entry;
    currentHandle = gPool.HandleOf(entry);
    return true;
  }
  SetName(entry->name);
  platform::File file(gSettings.Has2(Settings::noNetworkSharing) ? platform::OpenReadWrite(path)
                                                                  : platform::OpenRead(path));
  if (!file.IsOpen()) return FileError("Opening Pattern file ", 94, path);
  uint8_t header[kHeaderSize];
  if (platform::Read(file.fd(), header, kHeaderSize) != static_cast<long>(kHeaderSize)) {
    PrintError("Reading Pattern file header.");
    SetExitCode(95);
    return false;
  }
  const char* refusal = nullptr;
  // Version 5 and anything newer is accepted.
  if (header[0] <= 4)
    refusal = "Invalid version of Pattern file.";
  else if ((header[2] & 0x03) != resolutionCode)
    refusal = "Pat file resolution mismatch.";
  else if ((header[2] & kWrongByteOrder) != 0)
    refusal = "Pat file byte order is incorrect.";
  if (refusal != nullptr) {
    PrintError(refusal);
    SetExitCode(90);
    return false;
  }
  uint16_t width = Get16(header + 4);
  uint16_t height = Get16(header + 6);
  uint32_t size = width / 8u * height;
  // A file without rows cannot fill anything; the fill goes black.
  if (size == 0) return false;
  if (bitmapSize < size) {
    // Allocating the buffer may move the entry, so its handle is taken before and the pointer
    // looked up again after.
    uint16_t handle = gPool.HandleOf(entry);
    if (!AllocBitmap(size)) return false;
    entry = Lookup(handle, entry);
  }
  // The buffer is about to be overwritten: whatever it held is gone.
  if (current != nullptr && current->kind != PatternEntry::kBuiltin) {
    current = nullptr;
    currentHandle = 0;
  }
  if (platform::Read(file.fd(), bitmap, size) != static_cast<long>(size)) {
    PrintError("Reading Pattern file data.");
    SetExitCode(95);
    return false;
  }
  entry->width = width;
  entry->height = height;
  current = entry;
  currentHandle = gPool.HandleOf(entry);
  return true;
}

// Overwrites the name part of the path, so a caller that needs another name must set it
// afterwards. A failure is only a warning.
void PatternStore::EraseFile(const PatternEntry* entry) {
  SetName(entry->name);
  if (!platform::Remove(path)) {
    PrintWarningAlways("Unable to Erase Pattern file ");
    PrintPair("", path);
  }
}

void PatternStore::Remove(PatternEntry* entry) {
  if (current == entry) {
    current = nullptr;
    currentHandle = 0;
  }
  if (head == entry) {
    head = entry->next;
    headHandle = entry->nextHandle;
  } else {
    for (PatternEntry* e = head; e != nullptr; e = e->next) {
      if (e->next == entry) {
        e->next = entry->next;
        // The handle must be passed on along with the pointer, or Relink would bring back the link
        // to the freed block.
        e->nextHandle = entry->nextHandle;
        break;
      }
    }
  }
  bool erase = false;
  // Autoloaded files are never erased. Otherwise a '~' file always goes, a temporary one unless
  // patternPerm is set, and a permanent one only under patternTemp.
  if (entry->kind != PatternEntry::kAutoloaded && entry->kind != PatternEntry::kBuiltin) {
    erase = entry->name[0] == '~' ||
            (entry->kind == PatternEntry::kTemporary && !gSettings.Has2(Settings::patternPerm)) ||
            (entry->kind == PatternEntry::kPermanent && gSettings.Has2(Settings::patternTemp));
  }
  // Must come before the block is freed, as it reads the name from the entry.
  if (erase) EraseFile(entry);
  gPool.Free(entry, sizeof(PatternEntry));
}

void PatternStore::Delete(uint16_t id) {
  for (PatternEntry* e = head; e != nullptr; e = e->next) {
    if (e->id != id) continue;
    if (e->kind != PatternEntry::kBuiltin) Remove(e);
    return;
  }
}

void PatternStore::DeleteUpTo(uint8_t kind) {
  PatternEntry* e = head;
  while (e != nullptr) {
    // Saved first, because Remove frees the entry.
    PatternEntry* next = e->next;
    // Kinds are compared as numbers, so the order of their values decides what a call removes.
    if (e->kind <= kind) Remove(e);
    e = next;
  }
}

void PatternStore::SetKind(uint16_t id, uint8_t kind) {
  PatternEntry* e = Find(id);
  if (e == nullptr || e->kind == PatternEntry::kAutoloaded || e->kind == PatternEntry::kBuiltin) return;
  // The file is not renamed: one whose name starts with '~' is still erased by Remove, whatever
  // the new kind.
  e->kind = kind;
}

// Gives the shared buffer back to the pool and returns whether there was one. Nothing is lost for
// a defined pattern, since Get reads its rows again from the file.
bool PatternStore::Release() {
  if (bitmap == nullptr) return false;
  FreeBitmap();
  current = nullptr;
  currentHandle = 0;
  return true;
}

// The head comes first, then each link is refreshed before the loop follows it, so the walk never
// steps through an outdated pointer.
void PatternStore::Relink() {
  head = Lookup(headHandle, head);
  for (PatternEntry* e = head; e != nullptr; e = e->next) e->next = Lookup(e->nextHandle, e->next);
  current = Lookup(currentHandle, current);
  bitmap = Lookup(bitmapHandle, bitmap);
}
