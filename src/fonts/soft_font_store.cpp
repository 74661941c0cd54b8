#include "fonts/soft_font_store.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "fonts/ift.h"
#include "fonts/sft_bytes.h"
#include "input/reader.h"
#include "page/bitmap.h"
#include "page/page.h"
#include "pcl/pcl_state.h"
#include "platform/file.h"

SoftFontStore* gSoftFontStore = nullptr;

namespace {

constexpr uint8_t kVersion = 5;
constexpr uint32_t kTableBytes = 1024;     // 256 offsets, type 2
constexpr uint32_t kRecordHeader = 10;     // QRLcharhdr
constexpr uint32_t kScratchLimit = 5119;   // larger bitmaps get a pool buffer
constexpr int kSlotAttempts = 20;
constexpr int kHeaderAttempts = 20;
constexpr int kTableAttempts = 60;
// Measured over everything behind the offset table, not over the whole file.
constexpr uint32_t kRecordCacheLimit = 65536;  // larger fonts are read per character

using sftbytes::Get16;
using sftbytes::Get32;
using sftbytes::Put16;
using sftbytes::Put32;

// v * ratio / 48 to the nearest, halves away from zero.
int32_t ScaleValue(int32_t v, int32_t ratio) {
  // The product is taken in 64 bits so that it cannot overflow. A ratio of 48 means unchanged
  // size. With ratio 24, v = 10 gives (240 + 24) / 48 = 5, and v = -3 gives -((72 + 24) / 48) =
  // -2, so -1.5 goes away from zero.
  int64_t p = static_cast<int64_t>(v) * ratio;
  return static_cast<int32_t>(p >= 0 ? (p + 24) / 48 : -((-p + 24) / 48));
}

// The scratch buffer is also the raster buffer: while a raster graphic is
// active its seed row and kept row are there, and a character made ready in
// it would become part of the rows that follow. Characters then take the
// store's own buffer.
bool RasterActive() { return gReader != nullptr && (gReader->flags & PM_RASTER) != 0; }

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// The characters of the open bitmap font turned for one print direction, so
// that a font printed across the page is turned once per character, not on
// every use. A pool block holds 256 entry offsets (0: not turned yet) and
// then the entries: the file offset of the character's record, the turned
// size and offsets, the turned bits. It is sized when it is made for every
// character the font has, and goes with the character records (a font
// opened, closed or given characters) or when the pool needs the room. Kept
// beside the store, whose own size is part of the memory every run reports.
constexpr uint32_t kTurnedTable = 256 * 4;
constexpr uint32_t kTurnedHeader = 12;
constexpr uint32_t kTurnedSpare = 131072;
struct TurnedChars {
  SoftFontStore* owner = nullptr;
  int turn = 0;
  uint16_t handle = 0;
  uint32_t size = 0;
  uint32_t used = 0;
  uint8_t* Get() const { return handle != 0 ? static_cast<uint8_t*>(gPool.BlockOf(handle)) : nullptr; }
} gTurnedChars;

// The bytes of a character of wb bytes by h rows once turned.
uint32_t TurnedBytes(int turn, uint32_t wb, uint32_t h) {
  return turn == 2 || turn == -2 ? wb * h : (h + 7) / 8 * 8 * wb;
}

// Five decimal digits of the id after a three-letter prefix.
void IdName(const char* prefix, int16_t id, char name[8]) {
  // The id is printed as unsigned, so 7 after FID gives FID00007 and -1 gives FID65535. Exactly
  // eight characters are copied, without a terminator, so name must not be used as a C string.
  char text[16];
  std::snprintf(text, sizeof text, "%s%05u", prefix, static_cast<unsigned>(static_cast<uint16_t>(id)));
  std::memcpy(name, text, 8);
}

// Covers 0 to 31 as 0-9 and A-V; MakeName masks each value to five bits before calling.
char Digit32(uint32_t v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10)); }

// The font list's erase rule: a soft font's file goes with the font unless
// it is shared (alias), permanent, built in or the store keeps files.
bool FileMayBeErased(const FontNode* node) {
  if ((node->flags & FontNode::FN_SOFT) == 0 || (node->flags & FontNode::FN_ALIAS) != 0) return false;
  // Tested before the permanent and built-in flags, so a font that MayAddChar has marked
  // FN_TEMPFILE loses its file even when one of those flags is set.
  if ((node->flags & FontNode::FN_TEMPFILE) != 0) return true;
  if ((node->flags & (FontNode::FN_PERMANENT | FontNode::FN_BUILTIN)) != 0) return false;
  return !gSettings.Has0(Settings::softFontPerm);
}

// The lock steps of the sharing protocol; with -n+ they succeed without
// locking.
bool LockStep(int fd, long long at, long long length) {
  if (gSettings.Has2(Settings::networkSharingOnly)) return true;
  return platform::LockRange(fd, at, length, true);
}
bool UnlockStep(int fd, long long at, long long length) {
  if (gSettings.Has2(Settings::networkSharingOnly)) return true;
  return platform::UnlockRange(fd, at, length);
}

// The kit's view of the store: the characters of the current downloaded
// scalable font.
uint16_t KitSlots() { return gSoftFontStore != nullptr ? gSoftFontStore->Slots() : 0; }
const uint8_t* KitReadSlot(uint16_t slot, uint32_t* length) {
  if (gSoftFontStore == nullptr) return nullptr;
  gSoftFontStore->ResetCharData();
  return gSoftFontStore->ReadScalableChar(slot, length);
}
const uint8_t* KitHeader(uint32_t* length) {
  uint32_t n = 0;
  const uint8_t* data = gSoftFontStore != nullptr ? gSoftFontStore->ScalableHeader(n) : nullptr;
  if (length != nullptr) *length = n;
  return data;
}
uint32_t KitGeneration() { return gSoftFontStore != nullptr ? gSoftFontStore->Generation() : 0; }
uint64_t KitFontKey() {
  // Folds the open font's name into a 64-bit key by xor and multiply, byte by byte. The same name
  // gives the same key, so changed contents under one name do not show here.
  uint64_t h = 1469598103934665603ull;
  if (gSoftFontStore == nullptr) return h;
  for (char c : gSoftFontStore->OpenName()) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

SoftFontStore::SoftFontStore() {
  gPool.SetUser(PoolSlot::SoftFontStore, this);
  // The home path stands in when no soft font path is set. The directory is kept with a trailing
  // separator because names are put directly behind it.
  const char* base = gSettings.softFontPath[0] != 0 ? gSettings.softFontPath : gSettings.homePath;
  size_t n = std::strlen(base);
  if (n > kPathMax - 1) n = kPathMax - 1;
  std::memcpy(dir, base, n);
  if (n > 0 && !platform::IsSeparator(dir[n - 1])) dir[n++] = '/';
  if (gDpi != 200) {
    // The first character is a placeholder that the next line replaces with the hundreds digit:
    // 300 gives 300dpi/ and 600 gives 600dpi/. At 200 dpi the base directory itself is used.
    std::memcpy(dir + n, "000dpi/", 7);
    dir[n] = static_cast<char>('0' + gDpi / 100 % 10);
    n += 7;
  }
  dir[n] = 0;
  std::memcpy(path, dir, n + 1);
  // Marks where the eight-character name starts in path. SetName and CreateFile rewrite path from
  // here on and leave the directory part alone.
  nameAt = static_cast<uint32_t>(n);
  PrintPair("\nUsing SoftFont path: ", dir);
  // Compared with the low two bits of header byte 18 whenever a bitmap font is loaded or opened: 1
  // for 300 dpi, 2 for 600, 0 for any other resolution.
  resolutionCode = gDpi == 300 ? 1 : gDpi == 600 ? 2 : 0;
  if (gFontList != nullptr) gFontList->SetSoftFontClient(this);
  kit::DownloadSource source;
  source.slots = KitSlots;
  source.readSlot = KitReadSlot;
  source.header = KitHeader;
  source.generation = KitGeneration;
  source.fontKey = KitFontKey;
  kit::KitSetDownloadSource(source);
  // Runs before SF_SHARED is set below, which is why Autoload asks the setting itself and not the
  // flag.
  if (gSettings.Has0(Settings::softFontAutoload)) Autoload();
  if (!gSettings.Has2(Settings::noNetworkSharing)) flags |= SF_SHARED;
  fontResX = fontResY = 300;
}

SoftFontStore::~SoftFontStore() {
  CloseFont();
  DropTurned();
  Free(charBuf);
  Free(auxBuf);
  Free(records);
  if (gFontList != nullptr) {
    for (FontNode* f = gFontList->Head(); f != nullptr; f = f->next) {
      if (FileMayBeErased(f)) EraseFile(f->name);
    }
    gFontList->SetSoftFontClient(nullptr);
  }
  if (gPool.User(PoolSlot::SoftFontStore) == this) gPool.SetUser(PoolSlot::SoftFontStore, nullptr);
}

// --- Buffers -----------------------------------------------------------------

bool SoftFontStore::Grow(Block& block, uint32_t size) {
  if (size == 0) size = 1;
  if (block.Get() != nullptr && block.size >= size) return true;
  Free(block);
  void* memory;
  {
    MovableScope movable;
    memory = gPool.Alloc(size);
    // The turned characters give way to what the store needs itself.
    if (memory == nullptr && gTurnedChars.owner == this && gTurnedChars.handle != 0) {
      DropTurned();
      memory = gPool.Alloc(size);
    }
    if (memory == nullptr) memory = AllocWithEviction(size, PoolSlot::SoftFontStore);
  }
  if (memory == nullptr) return false;
  block.address = static_cast<uint8_t*>(memory);
  block.handle = gPool.HandleOf(memory);
  block.size = size;
  return true;
}

void SoftFontStore::Free(Block& block) {
  uint8_t* p = block.Get();
  if (p != nullptr) gPool.Free(p, block.size);
  block = Block();
}

uint8_t* SoftFontStore::HeaderBuffer(uint32_t size) { return Grow(auxBuf, size) ? auxBuf.Get() : nullptr; }

uint8_t* SoftFontStore::CharBuffer(uint32_t size) {
  // Called before the buffer is handed out for new contents, since a glyph from GetChar may still
  // point into charBuf.
  if (gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();
  return Grow(charBuf, size) ? charBuf.Get() : nullptr;
}

bool SoftFontStore::Release() {
  if (gTurnedChars.owner == this && gTurnedChars.handle != 0) {
    DropTurned();
    return true;
  }
  if (records.Get() != nullptr) {
    DropRecords();
    recordsTried = true;  // read per character from now on
    return true;
  }
  if (charBuf.Get() != nullptr) {
    if (gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();
    Free(charBuf);
    return true;
  }
  const bool scalableOpen = handle >= 0 && (header[18] & HF_SCALABLE) != 0;
  if (auxBuf.Get() != nullptr && !scalableOpen) {
    Free(auxBuf);
    return true;
  }
  return false;
}

bool SoftFontStore::Relink() {
  // Takes up the new addresses after the blocks have moved. Glyphs handed out earlier point to the
  // old places through their bits, so they are invalidated too.
  charBuf.address = charBuf.Get();
  auxBuf.address = auxBuf.Get();
  records.address = records.Get();
  if (gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();
  return true;
}

// --- Names and attributes ----------------------------------------------------

// The per-resolution directory is made with its first font file (when the
// store directory exists).
void SoftFontStore::MakeDirectory() const {
  if (gDpi != 200 && !platform::Exists(dir)) platform::MakeDirectory(dir);
}

void SoftFontStore::SetName(const char name[8]) {
  std::memcpy(path + nameAt, name, 8);
  // Five bytes are the extension and its terminating zero, so path is a complete C string after
  // each call although name itself has no terminator.
  std::memcpy(path + nameAt + 8, ".sft", 5);
}

void SoftFontStore::MakeName(int16_t fontId, char name[8]) const {
  // Temporary names win over names by id. With neither setting the name is computed from the
  // attributes in header, so header must be filled in before the call.
  if (gSettings.Has0(Settings::softFontTemp)) {
    IdName("~ID", fontId, name);
    return;
  }
  if (gSettings.Has0(Settings::softFontById)) {
    IdName("FID", fontId, name);
    return;
  }
  const uint8_t* h = header;
  const uint32_t weight = Get16(h + 32);
  const uint32_t style = h[30];
  // Packs 15 bits: three of weight, two of style, one each for spacing and orientation, and the
  // low byte of the typeface. Weight 3, style 0, proportional, orientation 0 and typeface 5 give
  // (25 << 1) << 8 | 5 = 12805.
  const uint32_t b = ((((((weight << 3) & 0x3F) | ((style * 2) & 7) | (h[23] != 0 ? 1u : 0u)) << 1) |
                       (h[22] != 0 ? 1u : 0u))
                      << 8) |
                     (Get16(h + 34) & 0xFF);
  // Packs 25 bits: eight each from height and pitch, whose two lowest bits are dropped, and nine
  // from the symbol set. Pitches 120 and 123 therefore give the same digits, and different fonts
  // can end up with the same name.
  const uint32_t a = ((((Get16(h + 28) & 0x3FCu) << 8) | (Get16(h + 26) & 0x3FCu)) << 7) | (Get16(h + 24) & 0x1FFu);
  // The lowest five bits come out first: 12805 splits into 5, 16 and 12, which gives 5GC.
  for (int i = 0; i < 3; ++i) name[i] = Digit32((b >> (5 * i)) & 31);
  for (int i = 0; i < 5; ++i) name[3 + i] = Digit32((a >> (5 * i)) & 31);
}

FontSelection SoftFontStore::AttrsOf(const uint8_t* h, int16_t fontId) const {
  FontSelection a;
  const uint16_t u = gUnitsPerDot;
  a.fontId = fontId;
  a.orientation = h[22] & 3;
  a.spacing = h[23] != 0 ? 1 : 0;
  a.symbolSet = Get16(h + 24);
  a.style = h[30];
  a.strokeWeight = static_cast<int8_t>(h[32]);
  a.typeface = Get16(h + 34);
  a.pitch = Fraction{0, u};
  a.height = Fraction{0, u};
  // Bitmap headers hold pitch and height in 1/1200 inch. These become characters per inch and
  // points over the denominator u: a pitch of 120 gives 10 and a height of 200 gives 12. Scalable
  // fonts keep 0 in both, and a pitch of 0 also stays 0 rather than dividing by it.
  if ((h[18] & HF_SCALABLE) == 0) {
    const uint32_t pitch = Get16(h + 26);
    if (pitch != 0) a.pitch.num = static_cast<int32_t>(u * 1200u / pitch);
    a.height.num = static_cast<int32_t>(Get16(h + 28) * 72u * u / 1200u);
  }
  return a;
}

int16_t SoftFontStore::OpenFontId() const { return static_cast<int16_t>(Get16(header + 16)); }

uint32_t SoftFontStore::TableBytes() const {
  // Four bytes for each slot: 96 slots for type 0, 192 for type 1 and 256 otherwise. It has to
  // agree with SlotOf and with the table loops in OpenFont.
  switch (header[19]) {
    case 0: return 384;
    case 1: return 768;
    default: return kTableBytes;
  }
}

// The file slot of a code in the offset table, -1 for none.
int SoftFontStore::SlotOf(uint16_t code) const {
  switch (header[19]) {
    case 0: return code >= 32 && code < 128 ? code - 32 : -1;
    case 1:
      if (code >= 32 && code < 128) return code - 32;
      // The upper half follows the lower without a gap, so code 160 takes slot 96 and code 255
      // takes slot 191.
      return code >= 160 && code < 256 ? code - 64 : -1;
    // Code 0 counts as having no slot even though the full table has room for it. CloseFont and
    // MayAddChar make their own exception for it.
    default: return code >= 1 && code < 256 ? code : -1;
  }
}

// --- Start-up -----------------------------------------------------------------

void SoftFontStore::Autoload() {
  PrintPair("", "\nAutoLoading SoftFonts.");
  std::vector<std::string> names = platform::ListFiles(dir, ".sft");
  for (const std::string& file : names) {
    // Names that this store did not make (a tilde, another length) stay out.
    if (file.size() != 12 || file[0] == '~') continue;
    SetName(file.c_str());
    uint8_t h[kHeaderSize];
    bool ok;
    bool missing = false;
    long long length = -1;
    {
      platform::File f(platform::OpenRead(path));
      if (f.IsOpen()) length = platform::FileLength(f.fd());
      else missing = platform::IsMissing(platform::LastError());
      ok = f.IsOpen() && platform::Read(f.fd(), h, kHeaderSize) == static_cast<long>(kHeaderSize);
    }
    // In a shared directory other jobs erase their files and create new
    // ones at any time: a file gone since the listing (another of that name
    // may have come since), or one whose header is still being written, is
    // not a damaged store.
    if (!ok && !gSettings.Has2(Settings::noNetworkSharing) &&
        (missing || (length >= 0 && length < static_cast<long long>(kHeaderSize))))
      continue;
    if (!ok) {
      PrintError("Autoloading Softfont files ");
      PrintPair("", path);
      return;
    }
    if ((h[18] & HF_SCALABLE) == 0) {
      if ((h[18] & 3) != resolutionCode) {
        PrintError("Sft file resolution mismatch.");
        SetExitCode(30);
        return;
      }
      if ((h[18] & HF_WRONG_ORDER) != 0) {
        PrintError("Sft file byte order is incorrect.");
        SetExitCode(30);
        return;
      }
    }
    const bool byId = file.compare(0, 3, "FID") == 0 && h[0] >= 4;
    const FontSelection a = AttrsOf(h, byId ? static_cast<int16_t>(Get16(h + 16)) : -1);
    if (gFontList == nullptr || !gFontList->Add(2, file.c_str(), a, 2)) return;
    if ((h[18] & HF_SCALABLE) != 0) gFontList->current->flags |= FontNode::FN_SCALABLE;
  }
}

// --- Files ------------------------------------------------------------------------

bool SoftFontStore::ReadAt(long long pos, void* dst, uint32_t n) {
  // A short read counts as failure, so the callers never work on a partly filled buffer.
  if (platform::Seek(handle, pos, 0) != pos) return false;
  return platform::Read(handle, dst, n) == static_cast<long>(n);
}

bool SoftFontStore::WriteAt(long long pos, const void* src, uint32_t n, const char* action) {
  long written = -1;
  // A failed seek leaves written at -1 and is judged by the last error, just like a failed write.
  if (platform::Seek(handle, pos, 0) == pos) written = platform::Write(handle, src, n);
  if (written == static_cast<long>(n)) return true;
  // A short write without an error is taken as a full disk and gives exit code 38. Other errors
  // give 36 with the caller's text. Both end in Corrupt, so after false the font is closed and its
  // file removed.
  if (written < 0 && !platform::IsDiskFull(platform::LastError())) {
    PrintError(action);
    SetExitCode(36);
  } else {
    PrintError("Sft file disk full.");
    SetExitCode(38);
  }
  return Corrupt();
}

bool SoftFontStore::Corrupt() {
  // Gives up the open font: the cache is dropped, the file closed and deleted, and the state
  // cleared so that later calls find no font open. SF_SHARED is kept, because it belongs to the
  // store and not to one file. It returns false so that callers can pass the result straight on.
  DropRecords();
  PrintPair("", "\n       Removing corrupt Sft file ");
  ReportOsError(path);
  if (handle >= 0) platform::Close(handle);
  handle = -1;
  platform::Remove(path);
  std::memset(header, 0, sizeof header);
  std::memset(openName, 0, sizeof openName);
  flags &= static_cast<uint8_t>(~(SF_NEW | SF_MODIFIED | SF_HEADER_DIRTY | SF_ROTATE));
  return false;
}

// Creates the file named in path. A tilde name is created exclusively and,
// when taken, the next free name of the two-letter counter is used.
bool SoftFontStore::CreateFile(bool exclusive) {
  MakeDirectory();
  if (!exclusive) {
    handle = platform::CreateTruncate(path);
  } else {
    for (;;) {
      handle = platform::CreateExclusive(path);
      if (handle >= 0 || !platform::AlreadyExists(platform::LastError())) break;
      // Only the two characters after the tilde count, the five digits stay: ~ID00007 is followed
      // by ~IE00007, and ~IZ00007 by ~JA00007. The loop ends when the first letter passes Z. The
      // name in path may then differ from the one asked for, so the caller has to copy it back.
      char* c = path + nameAt;
      if (++c[2] > 'Z') {
        c[2] = 'A';
        if (++c[1] > 'Z') break;
      }
    }
  }
  if (handle < 0) return FileError("Creating Sft font file ", 33, path);
  return true;
}

bool SoftFontStore::OpenFont(const char name[8], int opened) {
  // The previous font must be closed before its handle and header are overwritten, since its table
  // may still have to be written from them. An already opened descriptor can be passed in;
  // otherwise the file is opened by name.
  CloseFont();
  SetName(name);
  handle = opened >= 0 ? opened : platform::OpenReadWrite(path);
  if (handle < 0) return FileError("Opening Sft font file ", 34, path);
  std::memcpy(openName, name, 8);
  bool ok = false;
  // In shared mode the job that created the file may not have written the header yet, so a failed
  // read is repeated after a second. Unshared, the first result is final.
  for (int attempt = 0; attempt < kHeaderAttempts && !ok; ++attempt) {
    if (attempt > 0) platform::SleepOneSecond();
    ok = ReadAt(0, header, kHeaderSize);
    if ((flags & SF_SHARED) == 0) break;
  }
  if (!ok) {
    PrintError("Reading Sft font file header (1).");
    SetExitCode(35);
    return Corrupt();
  }
  if (header[0] <= 2) {
    PrintError("Old version of Sft font file.");
    SetExitCode(30);
    return Corrupt();
  }
  // 0xFFFF reads back from OpenFontId as -1, the value for no id.
  if (header[0] == 3) Put16(header + 16, 0xFFFF);
  const bool scalable = (header[18] & HF_SCALABLE) != 0;
  if (!scalable && (header[18] & 3) != resolutionCode) {
    PrintError("Sft file resolution mismatch.");
    SetExitCode(30);
    return Corrupt();
  }
  if (!scalable && (header[18] & HF_WRONG_ORDER) != 0) {
    PrintError("Sft file byte order is incorrect.");
    SetExitCode(30);
    return Corrupt();
  }
  if (!scalable && header[19] > 2) {
    PrintError("Sft file char table type is unknown.");
    SetExitCode(30);
    return Corrupt();
  }
  // When the font list knows this file under another id, the id in the file is brought in line
  // with it. Aliases are left out, since their id differs from the file's on purpose.
  const FontNode* node = gFontList != nullptr ? gFontList->Current() : nullptr;
  if (node != nullptr && (node->flags & FontNode::FN_SOFT) != 0 && node->attrs.fontId >= 0 &&
      node->attrs.fontId != OpenFontId() && (node->flags & FontNode::FN_ALIAS) == 0 &&
      std::memcmp(node->name, name, 8) == 0) {
    Put16(header + 16, static_cast<uint16_t>(node->attrs.fontId));
    if (platform::Seek(handle, 0, 0) != 0 || platform::Write(handle, header, kHeaderSize) != kHeaderSize) {
      return FileError("Re-writing Sft font file header.", 36, path);
    }
  }
  std::memset(offsets, 0, sizeof offsets);
  // A scalable font has no offset table in this form, so offsets stays zero for it.
  if (scalable) return ReadScalableHeader();

  uint8_t raw[kTableBytes];
  const uint32_t bytes = TableBytes();
  ok = false;
  // The creator writes the table after the header, so in a shared directory it can still be
  // missing when the header is already there.
  for (int attempt = 0; attempt < kTableAttempts && !ok; ++attempt) {
    if (attempt > 0) platform::SleepOneSecond();
    ok = ReadAt(kHeaderSize, raw, bytes);
    if ((flags & SF_SHARED) == 0) break;
  }
  if (!ok) {
    PrintError("Reading Sft font file char offsets.");
    SetExitCode(35);
    return Corrupt();
  }
  switch (header[19]) {
    case 0:
      for (int i = 0; i < 96; ++i) offsets[32 + i] = Get32(raw + 4 * i);
      break;
    case 1:
      for (int i = 0; i < 96; ++i) offsets[32 + i] = Get32(raw + 4 * i);
      // The second half of a type 1 table starts at byte 384, after 96 offsets of four bytes, and
      // belongs to codes 160 to 255. Codes without a slot keep offset 0, which means no character.
      for (int i = 0; i < 96; ++i) offsets[160 + i] = Get32(raw + 384 + 4 * i);
      break;
    default:
      for (int i = 0; i < 256; ++i) offsets[i] = Get32(raw + 4 * i);
      break;
  }
  return true;
}

bool SoftFontStore::CloseFont() {
  DropRecords();
  flags &= static_cast<uint8_t>(~SF_NEW);
  if (handle < 0) {
    flags &= static_cast<uint8_t>(~(SF_MODIFIED | SF_HEADER_DIRTY | SF_ROTATE));
    return true;
  }
  const bool scalable = (header[18] & HF_SCALABLE) != 0;
  if ((flags & SF_MODIFIED) != 0 && !scalable) {
    // AddRecordLocal changes offsets in memory only, so the table goes to disk here. In shared
    // mode AddRecordShared has already written each slot, and writing the whole table would
    // overwrite what other jobs have stored since this one read it.
    if ((flags & SF_SHARED) == 0) {
      uint8_t raw[kTableBytes];
      uint32_t bytes = TableBytes();
      for (int i = 0; i < 256; ++i) {
        // For the full table, slot 0 is written too, although SlotOf returns -1 for code 0.
        // Otherwise those four bytes of raw would go to disk unset.
        int slot = i == 0 && header[19] == 2 ? 0 : SlotOf(static_cast<uint16_t>(i));
        if (slot >= 0 && 4u * slot < bytes) Put32(raw + 4 * slot, offsets[i]);
      }
      if (!WriteAt(kHeaderSize, raw, bytes, "Writing Sft font file char offsets.")) return false;
    }
    if ((flags & SF_HEADER_DIRTY) != 0) {
      // The header is read again because another job may have raised the size at byte 20 in the
      // meantime. Only that field is changed, and only upwards.
      uint8_t onDisk[kHeaderSize];
      bool ok = false;
      for (int attempt = 0; attempt < kHeaderAttempts && !ok; ++attempt) {
        if (attempt > 0) platform::SleepOneSecond();
        ok = ReadAt(0, onDisk, kHeaderSize);
        if ((flags & SF_SHARED) == 0) break;
      }
      if (!ok) {
        PrintError("Reading Sft font file header (2).");
        SetExitCode(35);
        return Corrupt();
      }
      // The size is written with 48 bytes to spare and stops at the 16-bit limit: 200 becomes 248,
      // and 65500 becomes 65535.
      uint32_t want = Get16(header + 20) + 48u;
      if (want > 65535) want = 65535;
      if (Get16(onDisk + 20) < want) {
        Put16(onDisk + 20, want);
        if (!WriteAt(0, onDisk, kHeaderSize, "Writing Sft font file header.")) return false;
      }
    }
  }
  if (scalable) ReleaseScalable();
  platform::Close(handle);
  handle = -1;
  std::memset(header, 0, sizeof header);
  std::memset(openName, 0, sizeof openName);
  flags &= static_cast<uint8_t>(~(SF_MODIFIED | SF_HEADER_DIRTY | SF_ROTATE));
  return true;
}

void SoftFontStore::EraseFile(const char name[8]) {
  // An open file is closed before it is removed. SetName comes after that, because CloseFont can
  // still need path for the font it closes.
  if (handle >= 0 && std::memcmp(openName, name, 8) == 0) CloseFont();
  SetName(name);
  if (!platform::Remove(path)) {
    PrintWarning("Unable to Erase Softfont file ");
    PrintPair("", path);
  }
}

// --- Bitmap fonts ------------------------------------------------------------

bool SoftFontStore::CreateFont(int16_t fontId, const uint8_t header36[kHeaderSize]) {
  CloseFont();
  // The header must be complete before MakeName, which may build the name from it. The resolution,
  // table type and version are set here whatever the caller passed, and the largest bitmap size
  // starts at 0.
  std::memcpy(header, header36, kHeaderSize);
  header[0] = kVersion;
  header[1] = 0;
  Put16(header + 16, static_cast<uint16_t>(fontId));
  // HF_ESC24 marks escapements as stored in 1/24 dot. AddChar multiplies by 6 for such a font and
  // GetChar divides by 24 instead of 4.
  header[18] = static_cast<uint8_t>(resolutionCode | HF_ESC24);
  header[19] = 2;
  Put16(header + 20, 0);
  char name[8];
  MakeName(fontId, name);
  flags |= SF_NEW;
  SetName(name);
  const bool tempMode = gSettings.Has0(Settings::softFontTemp);
  if (platform::Exists(path) && platform::IsWritable(path)) {
    if ((flags & SF_SHARED) == 0) {
      platform::Remove(path);
    } else if (!tempMode) {
      // A file in use elsewhere is not disturbed: this job takes a file of
      // its own.
      IdName("~ID", fontId, name);
      SetName(name);
    }
  }
  bool existed = false;
  int existing = -1;
  if (gSettings.Has2(Settings::noNetworkSharing)) {
    if (!CreateFile(false)) return false;
  } else if (name[0] == '~') {
    if (!CreateFile(true)) return false;
    // CreateFile may have moved on to a free name, and openName and the font list need the name
    // really used.
    std::memcpy(name, path + nameAt, 8);
  } else {
    MakeDirectory();
    // Another job may create the same file at this moment: the file is
    // created only when it is not there, else (after a second, so that its
    // creator has written the header) opened as it is.
    for (int attempt = 0;; ++attempt) {
      handle = platform::CreateExclusive(path);
      if (handle >= 0) break;
      if (!platform::AlreadyExists(platform::LastError()) || attempt == kSlotAttempts) {
        return FileError("Creating Sft font file ", 33, path);
      }
      platform::SleepOneSecond();
      existing = platform::OpenReadWrite(path);
      if (existing >= 0) break;
      // Gone again (its job has ended): it is made anew.
    }
    existed = existing >= 0;
  }
  if (existed) {
    flags &= static_cast<uint8_t>(~SF_NEW);
    // Hands over the open descriptor and replaces header and offsets with those of the file, so
    // the new characters join the ones already there.
    if (!OpenFont(name, existing)) return false;
  } else {
    std::memcpy(openName, name, 8);
    std::memset(offsets, 0, sizeof offsets);
    if (!WriteAt(0, header, kHeaderSize, "Writing Sft font file header.")) return false;
    // The full table of zeros is written at once, so that the first record, which goes to the end
    // of the file, lands behind it.
    uint8_t zero[kTableBytes] = {};
    if (!WriteAt(kHeaderSize, zero, kTableBytes, "Writing Sft font file char offsets.")) return false;
  }
  if (gFontList == nullptr) return true;
  uint8_t h[kHeaderSize];
  std::memcpy(h, header, kHeaderSize);
  if (!gFontList->Add(2, name, AttrsOf(h, fontId), 0)) return false;
  // The file was made by another job, so this flag stops FileMayBeErased from deleting it when the
  // font goes.
  if (existed) gFontList->current->flags |= FontNode::FN_BUILTIN;
  return true;
}

bool SoftFontStore::PrepareChar(int16_t fontId) {
  if (gFontList == nullptr) return false;
  FontNode* cur = gFontList->Current();
  // True when the open file belongs to the current font and that font has the wanted id. It is
  // asked again after Select, because a successful selection alone does not prove that this file
  // is the open one.
  auto ready = [&]() {
    FontNode* c = gFontList->Current();
    return handle >= 0 && c != nullptr && (c->flags & FontNode::FN_SOFT) != 0 && c->attrs.fontId == fontId &&
           std::memcmp(c->name, openName, 8) == 0;
  };
  if (cur != nullptr && ready()) return true;
  // Only a registered soft font with that id can take characters; looking
  // it up first keeps the unfound-id warning for text selections.
  bool known = false;
  for (FontNode* f = gFontList->Head(); f != nullptr && !known; f = f->next) {
    known = (f->flags & FontNode::FN_SOFT) != 0 && f->attrs.fontId == fontId;
  }
  if (!known) return false;
  FontSelection s;
  s.fontId = fontId;
  s.orientation = gPage != nullptr ? gPage->Direction() : 0;
  s.pitch = s.height = Fraction{0, gUnitsPerDot};
  if (gFontList->Select(s, false) == 0) return false;
  return ready();
}

bool SoftFontStore::MayAddChar(uint16_t code) {
  if (handle < 0 || gFontList == nullptr || gFontList->Current() == nullptr) return false;
  FontNode* node = gFontList->Current();
  if ((header[18] & HF_SCALABLE) != 0) return true;
  // Only the low byte counts, so code 0x141 is treated as 0x41.
  const uint8_t c = static_cast<uint8_t>(code);
  if (offsets[c] == 0) {
    // A file taken over from elsewhere can have a smaller table. With type 0, for example, code
    // 200 has no slot and is refused.
    if ((node->flags & FontNode::FN_BUILTIN) != 0 && SlotOf(c) < 0 && !(header[19] == 2 && c == 0)) {
      PrintWarning("Softfont character out of CharSet range.");
      return false;
    }
    return true;
  }
  // The code is taken. A file that must be kept is not changed when it is built in, an alias or
  // shared. Otherwise this job is changing its contents, so the file is marked temporary and will
  // be erased with the font.
  if (!FileMayBeErased(node)) {
    if ((node->flags & (FontNode::FN_BUILTIN | FontNode::FN_ALIAS)) != 0 || (flags & SF_SHARED) != 0) return false;
    node->flags |= FontNode::FN_TEMPFILE;
  }
  return true;
}

bool SoftFontStore::ScaleToPage(SoftCharHeader& hdr, uint8_t*& bitmap, uint32_t& widthBytes) {
  Bitmap bm(Bitmap::kSoftFontChars);
  bm.hRatio = ScaleRatio(fontResX, gDpi);
  bm.vRatio = ScaleRatio(fontResY, gDpi);
  if (bm.hRatio == 48 && bm.vRatio == 48) return true;
  bm.hPhase = static_cast<int16_t>(1 - hdr.leftOffset);
  bm.vPhase = static_cast<int16_t>(1 - hdr.topOffset);
  const uint32_t need = bm.OutputSize(hdr.width, hdr.height);
  if (need == 0) return false;  // reported by the scaler
  // As for a turn: making room may move the downloaded bitmap with the
  // character buffer.
  const bool inCharBuf = charBuf.Get() != nullptr && bitmap == charBuf.Get();
  if (!Grow(auxBuf, need)) {
    PrintError("Not enough memory for a ");
    PrintUnsigned("", need);
    PrintPair("", " byte Sft bitmap scaling buffer.");
    SetExitCode(32);
    return false;
  }
  if (inCharBuf) bitmap = charBuf.Get();
  if (!bm.Scale(bitmap, hdr.width, hdr.height, auxBuf.Get(), auxBuf.size)) {
    PrintError("Unable to scale a softfont character.");
    SetExitCode(30);
    return false;
  }
  bitmap = auxBuf.Get();
  widthBytes = (bm.outWidth + 7) / 8;
  hdr.width = static_cast<uint16_t>(bm.outWidth);
  hdr.height = static_cast<uint16_t>(bm.outHeight);
  hdr.leftOffset = Clamp16(ScaleValue(hdr.leftOffset, bm.hRatio));
  hdr.deltaX = ScaleValue(hdr.deltaX, bm.hRatio);
  hdr.topOffset = Clamp16(ScaleValue(hdr.topOffset, bm.vRatio));
  return true;
}

bool SoftFontStore::AddChar(int16_t fontId, uint8_t code, SoftCharHeader hdr, uint8_t* bitmap) {
  // A character for an unknown or unselectable font is skipped without an error, and so is a
  // bitmap character for a scalable font; false is kept for real failures.
  if (!PrepareChar(fontId)) return true;
  if ((header[18] & HF_SCALABLE) != 0) return true;
  // From quarter dots to 1/24 dot: 100 quarters, or 25 dots, become 600. It is done before scaling
  // so that rounding loses less.
  if ((header[18] & HF_ESC24) != 0) hdr.deltaX *= 6;
  static uint8_t white = 0;
  // An empty character, such as a space, is stored as one white dot. It needs a record of its own
  // because offset 0 means that there is no character, and its escapement would be lost.
  if (hdr.width == 0 || hdr.height == 0) {
    hdr.width = 1;
    hdr.height = 1;
    white = 0;
    bitmap = &white;
  }
  uint32_t widthBytes = (hdr.width + 7u) / 8u;
  if (!ScaleToPage(hdr, bitmap, widthBytes)) return false;
  if (widthBytes > 255) widthBytes = 255;
  const uint32_t size = widthBytes * hdr.height;
  // Record layout: code, bytes per row, then 16-bit rows, top offset, left offset and escapement.
  // GetChar reads the same positions.
  uint8_t rec[kRecordHeader];
  rec[0] = code;
  rec[1] = static_cast<uint8_t>(widthBytes);
  Put16(rec + 2, hdr.height);
  Put16(rec + 4, static_cast<uint16_t>(hdr.topOffset));
  Put16(rec + 6, static_cast<uint16_t>(hdr.leftOffset));
  Put16(rec + 8, static_cast<uint16_t>(Clamp16(hdr.deltaX)));
  // The record goes out in one write: header, then the bitmap.
  std::vector<uint8_t> record(kRecordHeader + size);
  std::memcpy(record.data(), rec, kRecordHeader);
  if (size > 0) std::memcpy(record.data() + kRecordHeader, bitmap, size);
  bool ok = (flags & SF_SHARED) != 0 ? AddRecordShared(code, record.data(), static_cast<uint32_t>(record.size()))
                                     : AddRecordLocal(code, record.data(), static_cast<uint32_t>(record.size()));
  if (!ok) return false;
  // Keeps the largest bitmap size of the font, held at 65535. GetChar sizes its buffer by it, and
  // CloseFont stores it when the header is dirty.
  if (size > Get16(header + 20)) {
    Put16(header + 20, size > 65535 ? 65535 : size);
    flags |= SF_HEADER_DIRTY;
  }
  return true;
}

bool SoftFontStore::AddRecordLocal(uint8_t code, const uint8_t* record, uint32_t size) {
  if (offsets[code] != 0) return true;  // a character is never replaced
  const long long end = platform::FileLength(handle);
  if (end < 0 || !WriteAt(end, record, size, "Writing Sft font file char information.")) {
    if (end < 0) {
      PrintError("Writing Sft font file char information.");
      SetExitCode(36);
      return Corrupt();
    }
    return false;
  }
  // The record starts where the file ended before the write. The offset stays in memory until
  // CloseFont writes the table, so SF_MODIFIED must be set with it.
  offsets[code] = static_cast<uint32_t>(end);
  flags |= SF_MODIFIED;
  // The cache was loaded up to the old end of the file and does not contain this record.
  DropRecords();
  return true;
}

// Stores a character in a file that other jobs may be changing. The slot is locked first, then the
// record is appended, and the offset is written last, so that no job can find an offset that leads
// to an unfinished record. Each failure after a lock releases what is still held.
bool SoftFontStore::AddRecordShared(uint8_t code, const uint8_t* record, uint32_t size) {
  auto lockFailure = [&](const char* text) {
    PrintError(text);
    SetExitCode(39);
    PrintPair("", "\nSft file ");
    return ReportOsError(path);
  };
  const int slot = SlotOf(code);
  long long p = -1;
  if (slot >= 0) {
    // Position of the code's own offset in the file: with a type 0 table, code 65 has slot 33 and
    // lies 132 bytes after the header. A code without a slot keeps p at -1; its record is still
    // appended, but its offset is known to this job only.
    p = kHeaderSize + 4LL * slot;
    uint8_t raw[4];
    bool ok = false;
    for (int attempt = 0; attempt < kSlotAttempts && !ok; ++attempt) {
      if (attempt > 0) platform::SleepOneSecond();
      ok = ReadAt(p, raw, 4);
    }
    if (!ok) return lockFailure("Could not read Sft font file char offset before locking.");
    if (Get32(raw) != 0) {
      offsets[code] = Get32(raw);  // another job stored it
      return true;
    }
    ok = false;
    for (int attempt = 0; attempt < kSlotAttempts && !ok; ++attempt) {
      if (attempt > 0) platform::SleepOneSecond();
      ok = LockStep(handle, p, 4);
      if (!ok && !platform::IsAccessDenied(platform::LastError())) {
        // No locking on this file system: the job works alone.
        flags &= static_cast<uint8_t>(~SF_SHARED);
        return AddRecordLocal(code, record, size);
      }
    }
    if (!ok) return lockFailure("Could not lock Sft font file to add character offset.");
    // Read again under the lock, because another job may have filled the slot between the first
    // look and the lock. Its character is kept, and this one is not written.
    if (!ReadAt(p, raw, 4)) {
      UnlockStep(handle, p, 4);
      return lockFailure("Could not read Sft font file char offset after locking.");
    }
    if (Get32(raw) != 0) {
      UnlockStep(handle, p, 4);
      offsets[code] = Get32(raw);
      return true;
    }
  }
  // The record goes at the end of the file, in a region locked for it. The
  // end is checked again under the lock: another job may have appended
  // between the look and the lock.
  long long e = -1;
  bool locked = false;
  for (int attempt = 0; attempt < kSlotAttempts && !locked; ++attempt) {
    e = platform::FileLength(handle);
    if (e < 0) break;
    if (!LockStep(handle, e, size)) {
      // A refused lock means that another job is appending, so it is worth waiting. When only the
      // end has moved, the next attempt starts at once with the new length.
      platform::SleepOneSecond();
      continue;
    }
    if (platform::FileLength(handle) != e) {
      UnlockStep(handle, e, size);
      continue;
    }
    locked = true;
  }
  if (!locked) {
    if (p >= 0) UnlockStep(handle, p, 4);
    return lockFailure("Could not lock Sft font file to add character data.");
  }
  const bool written = platform::Seek(handle, e, 0) == e && platform::Write(handle, record, size) == static_cast<long>(size);
  if (!written) {
    UnlockStep(handle, e, size);
    if (p >= 0) UnlockStep(handle, p, 4);
    PrintError("Writing Sft font file char information.");
    SetExitCode(platform::IsDiskFull(platform::LastError()) ? 38 : 36);
    return Corrupt();
  }
  if (!UnlockStep(handle, e, size)) {
    if (p >= 0) UnlockStep(handle, p, 4);
    return lockFailure("Could not unlock the Sft font file after adding character data.");
  }
  // The record is complete and its region unlocked, but the slot lock is still held, so no job
  // following this protocol can store another offset for the code in between.
  if (p >= 0) {
    uint8_t raw[4];
    Put32(raw, static_cast<uint32_t>(e));
    if (platform::Seek(handle, p, 0) != p || platform::Write(handle, raw, 4) != 4) {
      UnlockStep(handle, p, 4);
      return lockFailure("Could not write Sft font file char offset after locking.");
    }
    if (!UnlockStep(handle, p, 4)) return lockFailure("Could not unlock the Sft font file after adding character offset.");
  }
  offsets[code] = static_cast<uint32_t>(e);
  flags |= SF_MODIFIED;
  DropRecords();
  return true;
}

void SoftFontStore::DeleteChar(int16_t fontId, uint16_t code) {
  if (handle < 0 || OpenFontId() != fontId || (header[18] & HF_SCALABLE) != 0) return;
  // Only the offset in memory is cleared; the record stays in the file. SF_MODIFIED is not set, so
  // this alone does not make CloseFont write the table.
  offsets[code & 0xFF] = 0;
}

// --- Selection and characters --------------------------------------------------

bool SoftFontStore::SelectFont(const char name[8], FontSelection& attrs) {
  if (handle < 0 || std::memcmp(name, openName, 8) != 0) {
    if (!OpenFont(name)) return false;
  } else if (OpenFontId() != attrs.fontId && gFontList != nullptr && gFontList->Current() != nullptr) {
    // The same file can serve list entries with different ids. The header in memory takes the
    // current one's id, which DeleteChar and OpenFontId go by; the file is not changed.
    Put16(header + 16, static_cast<uint16_t>(gFontList->Current()->attrs.fontId));
  }
  if ((header[18] & HF_SCALABLE) != 0) {
    flags &= static_cast<uint8_t>(~SF_ROTATE);
    if (gIft == nullptr) return true;
    const uint8_t type = header[19];
    if (type == 5 || type == 6) return gIft->SelectDownloaded(3, attrs, auxBuf.Get());
    // Intellifont outlines have no rasteriser here: the default font prints.
    if (!intellifontWarned) {
      intellifontWarned = true;
      PrintWarning("Intellifont softfonts are not supported, printing with the default font.");
    }
    const FontNode* fallback = gFontList != nullptr ? gFontList->DefaultFont() : nullptr;
    if (fallback == nullptr) return true;
    // Works on a copy, so selecting the default font cannot alter the attributes the caller asked
    // for.
    FontSelection a = attrs;
    return gIft->SelectFont(fallback->name, a);
  }
  const uint8_t direction = gPage != nullptr ? gPage->Direction() : 0;
  // Font and page directions differ, so GetChar must turn each bitmap. The flag is worked out anew
  // at each selection, because the page direction can change while the file stays open.
  if ((header[22] & 3) != direction) {
    flags |= SF_ROTATE;
  } else {
    flags &= static_cast<uint8_t>(~SF_ROTATE);
  }
  return true;
}

void SoftFontStore::SetProportionalHmi() {
  if (gPage == nullptr) return;
  if ((header[18] & HF_SCALABLE) != 0) {
    const uint8_t type = header[19];
    if (type != 5 && type != 6) {
      if (gIft != nullptr) gIft->SetProportionalHmi();
      return;
    }
    if (gPage->HasFlag(Page::PG_KEEP_HMI) || gIft == nullptr) return;
    const int64_t s = gIft->CurrentSize8();
    const int64_t r = gPcl.unitsH;
    if (r == 0) return;
    // g and f carry a factor of 2, which u * f / 2 takes out again. Odd values are raised by one
    // so that this halving is exact. With s = 96, r = 300, a width of 500 and 1000 design units, g
    // is 100 and f is 50, which gives 25 dots at 300 dpi.
    int64_t g = ((s * r) & 0x7FFFFFFF) / 288;
    if (g & 1) ++g;
    int64_t f = designUnits == 0 ? 0 : Get16(header + 26) * g / designUnits;
    if (f & 1) ++f;
    const int64_t u = gUnitsPerDot;
    const int64_t dpi = gPage->dirDpiX != 0 ? gPage->dirDpiX : gDpi;
    gPage->SetHmi(Fraction{static_cast<int32_t>(dpi * (u * f / 2) / r), static_cast<uint16_t>(u)}, false);
    return;
  }
  if (gPage->HasFlag(Page::PG_KEEP_HMI)) return;
  const int64_t u = gUnitsPerDot;
  const int64_t dpi = gPage->dirDpiX != 0 ? gPage->dirDpiX : gDpi;
  // The pitch is in 1/1200 inch: 120 at 300 dpi gives 30 dots, held as a fraction over u.
  gPage->SetHmi(Fraction{static_cast<int32_t>(dpi * Get16(header + 26) * u / 1200), static_cast<uint16_t>(u)}, false);
}

bool SoftFontStore::GetChar(uint8_t code, Glyph& glyph) {
  const uint16_t den = glyph.escapement.den != 0 ? glyph.escapement.den : gUnitsPerDot;
  glyph.code = code;
  if (handle >= 0 && (header[18] & HF_SCALABLE) != 0) {
    charDataOffset = 0;
    return gIft != nullptr && gIft->GetChar(code, glyph) != 0;
  }
  auto empty = [&]() {
    glyph.widthBytes = glyph.rows = 0;
    glyph.leftOffset = glyph.topOffset = 0;
    glyph.bits = nullptr;
    glyph.escapement = gPage != nullptr ? gPage->Hmi() : Fraction{0, den};
    return true;
  };
  if (handle < 0 || offsets[code] == 0) return empty();
  if (GetExitCode() != 0) return false;
  const uint32_t at = offsets[code];
  uint32_t cachedSize = 0;
  const uint8_t* cached = CachedRecord(at, cachedSize);
  // A font turned for the print direction is turned once per character,
  // from its cached records, unless fax standard mode reworks every use.
  const int turn = (gPage != nullptr ? gPage->Direction() : 0) - (header[22] & 3);
  // The direction may have changed since the font was selected: inside a
  // raster graphic along the physical page the page is upright for the
  // while, and a font turned for the page then needs no turn.
  const bool rotate = (flags & SF_ROTATE) != 0 && turn != 0;
  const bool keepTurned = rotate && cached != nullptr && !gSettings.Has0(Settings::faxStandard);
  if (keepTurned && PrepareTurned(turn)) cached = CachedRecord(at, cachedSize);
  uint8_t rec[kRecordHeader];
  // The escapement of the record's header, in quarter or 1/24 dots, over den.
  const auto escapementOf = [&](const uint8_t* r) {
    const int32_t esc = static_cast<int16_t>(Get16(r + 8));
    return Fraction{esc * den / ((header[18] & HF_ESC24) != 0 ? 24 : 4), den};
  };
  if (cached != nullptr) {
    std::memcpy(rec, cached, kRecordHeader);
  } else {
    if (platform::Seek(handle, at, 0) != at) {
      PrintError("Seeking Sft font file char.");
      SetExitCode(37);
      return Corrupt();
    }
    if (platform::Read(handle, rec, kRecordHeader) != kRecordHeader) {
      PrintError("Reading Sft font file char header.");
      SetExitCode(35);
      return Corrupt();
    }
  }
  if (rec[0] != code) {
    PrintError("QRLcharhdr CharId does not match CharId offset.");
    SetExitCode(30);
    return Corrupt();
  }
  const uint32_t wb = rec[1];
  const uint32_t h = Get16(rec + 2);
  const uint32_t size = wb * h;
  // Room for the bitmap, its turned form and a row added for halving.
  uint32_t need = size + wb;
  if (rotate && turn != 2 && turn != -2) {
    const uint32_t turned = TurnedBytes(turn, wb, h);
    need = (turned > size ? turned : size) + (h + 7) / 8;
  }
  if (keepTurned && size > 0) {
    if (const uint8_t* entry = TurnedChar(turn, code, at); entry != nullptr) {
      glyph.widthBytes = Get16(entry + 4);
      glyph.rows = Get16(entry + 6);
      glyph.topOffset = static_cast<int16_t>(Get16(entry + 8));
      glyph.leftOffset = static_cast<int16_t>(Get16(entry + 10));
      glyph.bits = entry + kTurnedHeader;
      // The shared scratch buffer is left as turning the character there
      // leaves it.
      if (need <= kScratchLimit && !RasterActive()) {
        std::memcpy(scratchBuffer, glyph.bits, static_cast<size_t>(glyph.widthBytes) * glyph.rows);
        glyph.bits = scratchBuffer;
      }
      glyph.escapement = escapementOf(rec);
      return true;
    }
  }
  const bool prepare = rotate || gSettings.Has0(Settings::faxStandard);
  if (cached != nullptr && cachedSize >= kRecordHeader + size && !prepare) {
    // Printed straight from the cached record.
    glyph.widthBytes = static_cast<uint16_t>(wb);
    glyph.rows = static_cast<uint16_t>(h);
    glyph.topOffset = static_cast<int16_t>(Get16(rec + 4));
    glyph.leftOffset = static_cast<int16_t>(Get16(rec + 6));
    glyph.bits = cached + kRecordHeader;
    glyph.escapement = escapementOf(rec);
    return true;
  }
  uint8_t* bits;
  uint32_t capacity;
  if (need <= kScratchLimit && !RasterActive()) {
    bits = scratchBuffer;
    capacity = sizeof scratchBuffer;
  } else {
    uint32_t want = need > Get16(header + 20) ? need : Get16(header + 20);
    if (!Grow(charBuf, want)) {
      PrintError("Not enough memory for a ");
      PrintUnsigned("", want);
      PrintPair("", " byte Sft character bitmap buffer.");
      SetExitCode(32);
      return false;
    }
    bits = charBuf.Get();
    capacity = charBuf.size;
  }
  if (cached != nullptr && cachedSize >= kRecordHeader + size) {
    std::memcpy(bits, cached + kRecordHeader, size);
  } else if (size > 0 && (platform::Seek(handle, at + kRecordHeader, 0) != at + kRecordHeader ||
                          platform::Read(handle, bits, size) != static_cast<long>(size))) {
    PrintError("Reading Sft font file char bitmap.");
    SetExitCode(35);
    return Corrupt();
  }
  glyph.widthBytes = static_cast<uint16_t>(wb);
  glyph.rows = static_cast<uint16_t>(h);
  glyph.topOffset = static_cast<int16_t>(Get16(rec + 4));
  glyph.leftOffset = static_cast<int16_t>(Get16(rec + 6));
  glyph.bits = bits;
  glyph.escapement = escapementOf(rec);
  if (rotate && size > 0) {
    if (!Rotate(glyph, bits)) return false;
    if (keepTurned) KeepTurned(turn, code, at, glyph);
  }
  if (gSettings.Has0(Settings::faxStandard) && glyph.rows > 0) PrepareForHalving(glyph, bits, capacity);
  return true;
}

void SoftFontStore::DropRecords() {
  DropTurned();
  if (records.Get() != nullptr && gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();
  Free(records);
  recordsTried = false;
}

void SoftFontStore::DropTurned() {
  if (gTurnedChars.owner != this) return;
  if (uint8_t* p = gTurnedChars.Get(); p != nullptr) {
    if (gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();
    gPool.Free(p, gTurnedChars.size);
  }
  gTurnedChars = TurnedChars();
}

// Makes the block for turn when there is none; true when the pool was asked
// for it, which may have moved the store's other blocks. A block the pool
// cannot give is not asked for again until the records go.
bool SoftFontStore::PrepareTurned(int turn) {
  if (gTurnedChars.owner == this && gTurnedChars.turn == turn) return false;
  if (gTurnedChars.owner != nullptr && gTurnedChars.owner != this) gTurnedChars.owner->DropTurned();
  DropTurned();
  uint64_t size = kTurnedTable;
  for (uint32_t code = 0; code < 256; ++code) {
    uint32_t left = 0;
    const uint8_t* rec = offsets[code] != 0 ? CachedRecord(offsets[code], left) : nullptr;
    if (rec != nullptr) size += kTurnedHeader + TurnedBytes(turn, rec[1], Get16(rec + 2));
  }
  gTurnedChars.owner = this;
  gTurnedChars.turn = turn;
  // Only with room to spare: the page, the stores and the character buffers
  // come first.
  if (size > kRecordCacheLimit * 2 || gPool.freeBytes < size + kTurnedSpare) return false;
  void* block;
  {
    MovableScope movable;
    block = gPool.Alloc(static_cast<uint32_t>(size));
  }
  if (block == nullptr) return true;
  gTurnedChars.handle = gPool.HandleOf(block);
  if (gTurnedChars.handle == 0) {
    // Only a fixed block was left: not kept, as it could not move out of
    // the way of the page and the other stores.
    gPool.Free(block, static_cast<uint32_t>(size));
    return true;
  }
  gTurnedChars.size = static_cast<uint32_t>(size);
  gTurnedChars.used = kTurnedTable;
  std::memset(block, 0, kTurnedTable);
  return true;
}

// The entry of code turned for turn from the record at at, or null.
const uint8_t* SoftFontStore::TurnedChar(int turn, uint8_t code, uint32_t at) const {
  if (gTurnedChars.owner != this || gTurnedChars.turn != turn) return nullptr;
  const uint8_t* block = gTurnedChars.Get();
  if (block == nullptr) return nullptr;
  const uint32_t entry = Get32(block + 4 * code);
  if (entry == 0 || Get32(block + entry) != at) return nullptr;
  return block + entry;
}

void SoftFontStore::KeepTurned(int turn, uint8_t code, uint32_t at, const Glyph& glyph) {
  if (gTurnedChars.owner != this || gTurnedChars.turn != turn) return;
  uint8_t* block = gTurnedChars.Get();
  const uint32_t bytes = static_cast<uint32_t>(glyph.widthBytes) * glyph.rows;
  if (block == nullptr || Get32(block + 4 * code) != 0 || gTurnedChars.size - gTurnedChars.used < kTurnedHeader + bytes)
    return;
  uint8_t* entry = block + gTurnedChars.used;
  Put32(entry, at);
  Put16(entry + 4, glyph.widthBytes);
  Put16(entry + 6, glyph.rows);
  Put16(entry + 8, static_cast<uint16_t>(glyph.topOffset));
  Put16(entry + 10, static_cast<uint16_t>(glyph.leftOffset));
  std::memcpy(entry + kTurnedHeader, glyph.bits, bytes);
  Put32(block + 4 * code, gTurnedChars.used);
  gTurnedChars.used += kTurnedHeader + bytes;
}

// The record at file offset at from the cache (loaded at the first call),
// with the bytes that follow it there; null when it is not cached.
const uint8_t* SoftFontStore::CachedRecord(uint32_t at, uint32_t& size) {
  size = 0;
  if (!recordsTried) {
    // Set before loading, so a file that is too large, unreadable or short of memory is not tried
    // again for each character.
    recordsTried = true;
    recordsAt = kHeaderSize + TableBytes();
    const long long end = platform::FileLength(handle);
    if (end > recordsAt && end - recordsAt <= kRecordCacheLimit) {
      const uint32_t n = static_cast<uint32_t>(end - recordsAt);
      const bool ok = Grow(records, n);
      if (ok && !ReadAt(recordsAt, records.Get(), n)) Free(records);
    }
  }
  const uint8_t* base = records.Get();
  // A record whose header does not lie wholly inside the cache is left to the file reads.
  if (base == nullptr || at < recordsAt || at - recordsAt + kRecordHeader > records.size) return nullptr;
  // This is the length up to the end of the cache, not that of the record, so the caller must
  // check that the bitmap fits. An offset 100 bytes into a 500-byte cache gives 400.
  size = records.size - (at - recordsAt);
  return base + (at - recordsAt);
}

bool SoftFontStore::Rotate(Glyph& glyph, uint8_t*& bits) {
  const int d = (gPage != nullptr ? gPage->Direction() : 0) - (header[22] & 3);
  const int32_t w8 = 8 * glyph.widthBytes;
  const int32_t t = glyph.topOffset;
  const int32_t l = glyph.leftOffset;
  const int32_t h = glyph.rows;
  int32_t top, left;
  switch (d) {
    case 1:
    case -3:
      top = w8 + l - 1;
      left = -t;
      break;
    case 2:
    case -2:
      top = h - t;
      left = -l - w8;
      break;
    case 3:
    case -1:
      top = -l;
      left = t - 8 * ((h + 7) / 8);
      break;
    default:
      PrintError("Unable to turn a softfont character to the print direction.");
      SetExitCode(9);
      return false;
  }
  Bitmap bm(Bitmap::kSoftFontChars);
  bm.rotation = static_cast<int16_t>(d);
  const uint32_t result = TurnedBytes(d, glyph.widthBytes, static_cast<uint32_t>(h));
  uint32_t want = result;
  // Making room for the turn may move the character buffer in the pool: a
  // bitmap held there is found again afterwards.
  const bool inCharBuf = charBuf.Get() != nullptr && bits == charBuf.Get();
  if (auxBuf.Get() != nullptr && (auxBuf.size < result || auxBuf.size > result + 2048)) Free(auxBuf);
  if (!Grow(auxBuf, want)) {
    PrintError("Not enough memory for a ");
    PrintUnsigned("", want);
    PrintPair("", " byte Sft font header buffer.");
    SetExitCode(32);
    return false;
  }
  if (inCharBuf) {
    bits = charBuf.Get();
    glyph.bits = bits;
  }
  if (!bm.Rotate(bits, static_cast<uint32_t>(w8), static_cast<uint32_t>(h), auxBuf.Get(), auxBuf.size)) {
    PrintError("Unable to turn a softfont character to the print direction.");
    SetExitCode(9);
    return false;
  }
  glyph.rows = static_cast<uint16_t>(bm.outHeight);
  glyph.widthBytes = static_cast<uint16_t>(bm.outWidth / 8);
  glyph.topOffset = Clamp16(top);
  glyph.leftOffset = Clamp16(left);
  return true;
}

void SoftFontStore::PrepareForHalving(Glyph& glyph, uint8_t* bits, uint32_t capacity) {
  const uint32_t wb = glyph.widthBytes;
  uint32_t h = glyph.rows;
  // The rows are handled in pairs, so an odd height gets a blank row when the buffer has room for
  // it. Without room, the last row stays unpaired and the loop below leaves it as it is.
  if ((h & 1) != 0 && (h + 1) * wb <= capacity) {
    std::memset(bits + h * wb, 0, wb);
    ++h;
  }
  const bool orMode = gSettings.Has0(Settings::faxStandardOr);
  for (uint32_t i = 0; i + 1 < h; i += 2) {
    uint8_t* a = bits + i * wb;
    uint8_t* b = a + wb;
    if (orMode) {
      for (uint32_t k = 0; k < wb; ++k) a[k] |= b[k];
    }
    // Both rows of a pair end up equal, so it does not matter which of them is dropped later. In
    // OR mode they hold the dots of both; otherwise the second row's own dots are lost.
    std::memcpy(b, a, wb);
  }
  if (orMode && gPage != nullptr) {
    // Blanks one row of each pair according to the page position: at an even Y rows 0, 2, 4 are
    // cleared, at an odd Y rows 1, 3, 5. The merged dots remain in the other row.
    const uint32_t first = (gPage->GetY() & 1) != 0 ? 1 : 0;
    for (uint32_t row = first; row < h; row += 2) std::memset(bits + row * wb, 0, wb);
  }
  glyph.rows = static_cast<uint16_t>(h);
}
