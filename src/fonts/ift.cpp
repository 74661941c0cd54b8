/*
 * Turns an index of resident scalable fonts into entries of the font list and has the font-scaling
 * kit draw their characters as bitmaps with advances. The constructor loads the index, registers
 * its fonts, divides the pool's free memory and starts the kit, in that order, and stops at the
 * first step that fails. Later SelectFont or SelectDownloaded fills the shared context and size8
 * for the kit, and GetChar draws with whatever was selected last. A current equal to entryCount
 * marks a downloaded font instead of an index entry. Two static memo tables outside the object
 * keep advances and finished glyphs, and each hit must match all the inputs stored with it.
 */
#include "fonts/ift.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include <emmintrin.h>

#include "driver/messages.h"
#include "driver/settings.h"
#include "fonts/soft_font_store.h"
#include "fonts/width_table.h"
#include "input/reader.h"
#include "page/bitmap.h"
#include "page/page.h"
#include "pcl/pcl_state.h"
#include "platform/file.h"

Ift* gIft = nullptr;
// Hook called by Rebase when the scaling buffer has moved, because glyph bits handed out earlier
// may point into the old place. Null means that nobody needs to be told.
void (*gIftGlyphInvalidate)() = nullptr;

namespace {

// pcl is number * 32 + letter - 64, so 8U is 8 * 32 + 21 = 277. kit holds two letters and the
// terminator; SetupContext copies all three bytes.
struct SetCode {
  uint16_t pcl;
  char kit[3];
};

// The PCL sets the kit renders; the first 37 also serve for matching.
constexpr SetCode kSets[] = {
    {277, "R8"}, {341, "PC"}, {21, "US"}, {14, "E1"}, {53, "LG"}, {173, "MS"},
    {202, "PB"}, {205, "VM"}, {234, "DT"}, {269, "M8"}, {309, "WO"}, {330, "TS"},
    {373, "PD"}, {405, "PM"}, {426, "VI"}, {469, "VU"}, {501, "PI"}, {300, "DV"},
    {332, "DS"}, {364, "D1"}, {396, "D2"}, {428, "D3"}, {78, "E2"}, {174, "E5"},
    {394, "MC"}, {565, "PE"}, {308, "PT"}, {629, "W1"}, {293, "WE"}, {180, "WT"},
    {4, "DN"}, {38, "FR"}, {39, "GR"}, {9, "IT"}, {37, "UK"}, {83, "SP"},
    {19, "SW"}, {621, "AS"}, {18540, "WD"},
};
// Order in kSets matters: index 36 is set 19, the last used for matching. The two entries after
// it, 621 and 18540, can be rendered but are not offered as a match, so a new set goes before or
// after that border on purpose.
constexpr int kMatchSets = 37;

// Index font numbers that get special treatment: RegisterFonts lists extra slanted and bold
// variants of them, and SelectFont produces those variants by transforming the one outline.
constexpr int32_t kCourier = 93950;
constexpr int32_t kLetterGothic = 92783;
constexpr int32_t kLinePrinter = 93777;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The bytes are joined as unsigned values, since shifting a byte of 128 or more left by 24 would
// not fit a signed int. The final cast restores negative numbers.
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

// Odd values go up by one, 5 to 6 and -5 to -4, so that EscapementToHmi can halve the result
// without losing a half.
int32_t UpToEven(int32_t v) { return (v & 1) != 0 ? v + 1 : v; }

// Reads exactly n bytes; false on a short read or an error.
bool ReadAll(int fd, void* dst, uint32_t n) {
  // One read call must deliver everything, so a partial read counts as failure. Zero bytes succeed
  // without touching the file, which an index with no entries relies on.
  return n == 0 || platform::Read(fd, dst, n) == static_cast<long>(n);
}

// Conversions already made (every character asks for its advance, and the
// same few escapements at the same size come again and again), one per slot
// chosen by the escapement, with every input the result depends on. Kept
// outside the Ift, whose size shows in the free memory reported at start-up.
struct HmiMemo {
  int32_t escapement = 0;
  uint16_t size = 0;
  // Zero can mark an empty slot because EscapementToHmi returns before the look-up when the
  // current unit is 0.
  int32_t unitsH = 0;  // 0: the slot is empty
  int64_t dpi = 0;
  uint16_t unitsPerDot = 0;
  bool file = false;
  Fraction hmi;
};
HmiMemo gHmiMemo[64];

// Characters already turned into Glyphs, by the kit's selection token and
// every other input GetChar reads (a page of text asks for the same few
// characters of the same few fonts again and again). Slot: the code, and
// two bits of the token's serial so that alternating fonts keep their own.
// Kept outside the Ift like the HMI memo, zero (empty) until first used, so
// that only the pages of slots in use take memory. Tokens are never given
// twice, not even to a later Ift, so slots from an earlier one never match.
struct GlyphMemo {
  // The token also guards the lifetime of glyph.bits: a slot stores the pointer and not the
  // pixels, and the kit's token changes once older characters have been thrown away. GetChar skips
  // the look-up for token 0, so an empty slot cannot match.
  uint64_t token;  // 0: the slot is empty
  int32_t hmiNum;
  uint16_t hmiDen;
  uint16_t size8;
  int64_t dpi;
  int32_t unitsH;
  uint16_t entry;
  Glyph glyph;
};
// Four banks of 256 codes, matching the two serial bits and eight code bits that GlyphMemoSlot
// combines. Changing this number alone would break that index.
constexpr uint32_t kGlyphMemoSlots = 1024;
// Raw storage: Glyph's member initialisers would put an array of GlyphMemo
// into the initialised data, all of it resident from the start.
alignas(GlyphMemo) unsigned char gGlyphMemoBytes[kGlyphMemoSlots * sizeof(GlyphMemo)];

// The multiplication spreads neighbouring serials and its top two bits choose the bank: serials 1,
// 2, 3 and 4 land in banks 2, 0, 3 and 1. Code 65 with serial 1 therefore uses slot 2 * 256 + 65 =
// 577. Two fonts may share a bank, which is why the caller compares the full token.
GlyphMemo& GlyphMemoSlot(uint64_t token, uint8_t code) {
  const uint32_t serial = static_cast<uint32_t>(token >> 32);
  const uint32_t slot = (((serial * 2654435761u) >> 30) << 8) | code;
  return reinterpret_cast<GlyphMemo*>(gGlyphMemoBytes)[slot];
}

// The Ift whose -F directory gFontDir holds in native form, and the index
// entry whose font file path its filePath holds: selecting the same outline
// file again does not build the path again, and another one only appends.
const Ift* gPathOwner = nullptr;
// Meaningful while gPathOwner is the asking object. SetupContext sets it to entryCount, which is
// no valid entry, to force the next path to be built.
uint16_t gPathEntry = 0;
char gFontDir[kPathMaxFont] = {};

}  // namespace

bool Ift::SupportsSetForMatch(uint16_t set) {
  for (int i = 0; i < kMatchSets; ++i) {
    if (kSets[i].pcl == set) return true;
  }
  return false;
}

namespace {

// The entry of a PCL set in kSets, or null. Every font selection asks twice,
// mostly for the same set as the time before, which is kept.
const SetCode* FindSet(uint16_t set) {
  static uint16_t lastSet = 0;
  static const SetCode* lastFound = nullptr;
  // The null test covers the first call, when lastSet is 0 without having been looked up. Failed
  // searches are not kept, so an unknown set scans the table each time and leaves the last hit in
  // place.
  if (set == lastSet && lastFound != nullptr) return lastFound;
  for (const SetCode& s : kSets) {
    if (s.pcl == set) {
      lastSet = set;
      lastFound = &s;
      return &s;
    }
  }
  return nullptr;
}

}  // namespace

bool Ift::SupportsSetForOutput(uint16_t set) { return FindSet(set) != nullptr; }

const char* Ift::KitSetCode(uint16_t set) {
  // 369 is 11 * 32 + 17 and has no row in kSets, so it borrows the kit set of PCL set 14. Other
  // unknown sets fall back to "R8", so callers get a usable code and not null.
  if (set == 369) return "E1";  // 11Q
  const SetCode* s = FindSet(set);
  return s != nullptr ? s->kit : "R8";
}

// A failed step leaves the object built but incomplete, and the code that built it has to ask
// Failed() before use. unitsPerDot must be set before RegisterFonts, which uses it as a
// denominator, and SizeMemory must follow ReadIndex, because it divides what the index blocks have
// left in the pool.
Ift::Ift() {
  gPool.SetUser(PoolSlot::Ift, this);
  gPathOwner = nullptr;
  unitsPerDot = gUnitsPerDot;
  if (!ReadIndex()) return;
  if (!RegisterFonts()) return;
  if (!SizeMemory()) return;
  StartKit();
}

bool Ift::ReadIndex() {
  // The -F directory with a trailing separator.
  const char* dir = gSettings.intellifontPath;
  size_t n = std::strlen(dir);
  // Keeps the directory well short of the buffer's end, so the separator and terminator written
  // below fit.
  if (n + 1 >= sizeof path - 16) return Fail(ST_PATH);
  std::memcpy(path, dir, n);
  // An empty directory gets no separator, since a lone "/" would name the root and not the current
  // directory.
  if (n > 0 && !platform::IsSeparator(path[n - 1])) path[n++] = '/';
  path[n] = 0;
  pathLength = static_cast<uint16_t>(n);
  if (WarningsOn()) PrintPair("\nUsing Intellifont path: ", path);

  std::string index = platform::NativePath(path) + "IFMAP.DAT";
  platform::File file(platform::OpenRead(index.c_str()));
  if (!file.IsOpen()) {
    // The second spelling serves file systems that tell upper case from lower case.
    index = platform::NativePath(path) + "ifmap.dat";
    file.Reset(platform::OpenRead(index.c_str()));
  }
  if (!file.IsOpen()) {
    PrintError("Could not find Intellifont IFMAP.DAT data file.");
    // The system's error number is added to the base, and ReportError recognises this whole group
    // by s >= ST_FILE.
    return Fail(static_cast<uint16_t>(ST_FILE + platform::LastError()));
  }
  uint8_t header[4];
  if (!ReadAll(file.fd(), header, 4)) {
    PrintError("Could not read Intellifont IFMAP.DAT data file hdr.");
    return Fail(ST_FILE);
  }
  // StartKit loads this file much later. Testing for it here ends the start-up before any pool
  // memory is taken.
  std::string plugin = platform::NativePath(path) + "plugin.ttf";
  if (!platform::Exists(plugin.c_str())) {
    PrintError("Intellifont TrueType plugin file not found.");
    SetExitCode(22);
    return Fail(ST_NO_PLUGIN);
  }
  // The count sits in bytes 2 and 3, low byte first. With the bytes swapped, 40 entries would read
  // as 40 * 256 = 10240, which the limit catches. The limit also keeps the records within raw and
  // an entry's index within the single byte that RegisterFonts stores in a font name.
  uint16_t count = Le16(header + 2);
  if (count >= 256) {
    PrintError("Intellifont support file byte order is incorrect.");
    SetExitCode(20);
    return Fail(ST_INVALID);
  }
  if (header[0] <= 4) {
    PrintError("Incorrect Intellifont files for LaserJet-");
    PrintPair("5 (PCL-5E) TTF", " Emulation.");
    SetExitCode(22);
    return Fail(ST_INVALID);
  }
  uint8_t raw[255 * 12];
  if (!ReadAll(file.fd(), raw, count * 12u)) {
    PrintError("Could not read Intellifont IFMAP.DAT data file lst.");
    return Fail(ST_FILE);
  }
  long long length = platform::FileLength(file.fd());
  if (length < 4 + count * 12LL) {
    PrintError("Could not read Intellifont IFMAP.DAT data file nam.");
    return Fail(ST_FILE);
  }
  // Everything behind the 4-byte header and the 12-byte records is name text. With 40 records and
  // a file of 1284 bytes that is 1284 - 4 - 480 = 800. The test above keeps this subtraction from
  // going below zero.
  nameSize = static_cast<uint32_t>(length - 4 - count * 12LL);
  if (nameSize > 65535) return Fail(ST_INVALID);

  if (count > 0) {
    // Fixed blocks must be returned last-in-first-out, so the destructor frees entries after
    // nameArea. A new allocation here needs its counterpart at the mirrored place there.
    entries = static_cast<IftEntry*>(gPool.Alloc(count * sizeof(IftEntry)));
    if (entries == nullptr) return Fail(ST_NO_MEMORY);
  }
  if (nameSize > 0) {
    nameArea = static_cast<char*>(gPool.Alloc(nameSize + 1));
    if (nameArea == nullptr) return Fail(ST_NO_MEMORY);
    if (!ReadAll(file.fd(), nameArea, nameSize)) {
      PrintError("Could not read Intellifont IFMAP.DAT data file nam.");
      return Fail(ST_FILE);
    }
    nameArea[nameSize] = 0;  // a name running to the end stays terminated
  }
  entryCount = count;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = raw + i * 12;
    IftEntry& x = entries[i];
    x.spacing = e[0];
    x.source = e[1];
    x.symbolSet = Le16(e + 2);
    x.fontNumber = Le32(e + 4);
    x.typeface = Le16(e + 8);
    x.style = e[10];
    // The byte is signed: 0xFD becomes a weight of -3.
    x.strokeWeight = static_cast<int8_t>(e[11]);
  }
  return true;
}

bool Ift::RegisterFonts() {
  // Without a font list the kit can still be started, and there is simply nowhere to register the
  // entries.
  if (gFontList == nullptr) return true;
  const uint16_t den = unitsPerDot;
  for (uint16_t i = 0; i < entryCount; ++i) {
    const IftEntry& e = entries[i];
    // For source 1 fontNumber is an offset into nameArea, not a font number. SetupContext adds it
    // to the pointer without another test, so it has to be inside the area here.
    if (e.source == 1 && (e.fontNumber < 0 || static_cast<uint32_t>(e.fontNumber) >= nameSize)) {
      SetExitCode(22);
      return Fail(ST_INVALID);
    }
    FontSelection a;
    a.fontId = -1;
    a.symbolSet = e.symbolSet;
    a.spacing = e.spacing;
    a.style = e.style;
    a.strokeWeight = e.strokeWeight;
    a.typeface = e.typeface;
    a.pitch = Fraction{0, den};
    a.height = Fraction{0, den};
    // The first byte of the name is the way back to the index entry: SelectFont reads it as an
    // unsigned byte. The variants added below share the name and so lead to the same entry, told
    // apart by their attributes.
    char name[8] = {static_cast<char>(i), 0, 0, 0, 0, 0, 0, 0};
    // Adds a kit font (type 1) of the resident kind (2). A refusal ends the registration, leaving
    // the fonts added so far in the list.
    auto add = [&](const FontSelection& s) {
      if (gFontList->Add(1, name, s, 2)) return true;
      return Fail(ST_NO_MEMORY);
    };
    if (!add(a)) return false;
    // With the plain font above this makes four combinations: upright and slanted, each in the
    // entry's weight and in weight 3. SelectFont later reads style and weight from the chosen node
    // to decide on slant and emboldening.
    if (e.source != 1 &&
        (e.fontNumber == kLetterGothic || e.fontNumber == kLinePrinter || e.fontNumber == kCourier)) {
      FontSelection s = a;
      s.style = 1;
      if (!add(s)) return false;
      s.style = 0;
      s.strokeWeight = 3;
      if (!add(s)) return false;
      s.style = 1;
      if (!add(s)) return false;
    }
    if (e.source != 1 && e.fontNumber == kLinePrinter) {
      FontSelection s = a;
      s.typeface = 0;
      s.style = 0;
      s.strokeWeight = 0;
      // With den = 120 this is 1920 + 80 = 2000, or 16.67 characters per inch, and the height is
      // 960 + 60 = 1020, or 8.5 points. Typeface 0 is the mark by which SelectFont gives this
      // variant the same fixed height again.
      s.pitch = Fraction{16 * den + den * 67 / 100, den};
      s.height = Fraction{8 * den + den / 2, den};
      if (!add(s)) return false;
      s = a;
      s.typeface = 11;
      s.strokeWeight = 3;
      if (!add(s)) return false;
    }
    // The alias under typeface 4 depends on a loaded width table, so the table has to be built
    // before this object, as BuildFontStores does.
    if (e.typeface == 4148 && e.style < 4 && gWidthTable != nullptr && gWidthTable->loaded) {
      FontSelection s = a;
      s.typeface = 4;
      if (!add(s)) return false;
    }
  }
  return true;
}

// Splits m KB between the kit's buffer (b) and cache (c), where a request of 0 means choose here.
// With 304 KB free, m becomes 300, b is capped at 62, 238 remain and c is capped at 62. Then 238 -
// 62 - 62 = 114 is under 128, so c drops to 54. outB and outC are written on success alone.
bool Ift::PlanMemory(int32_t m, int32_t b, int32_t c, int32_t& outB, int32_t& outC, bool print) {
  if (m <= 4) return false;
  b = b > 62 ? 62 : b;
  c = c > 62 ? 62 : c;
  m -= 4;
  if (print) PrintUnsigned("\nIntellifont Memory Available (Kbs): ", static_cast<unsigned>(m));
  if (m < b + c) return false;
  if (b == 0) {
    if (c == 0) {
      // With neither size given, 20 KB are held back for the cache when more than 70 are there.
      // Otherwise the buffer aims at 50 and takes all there is if that is less.
      b = m > 70 ? m - 20 : 50;
      if (b >= m) b = m;
    } else {
      // A given cache size is served first and the buffer gets the remainder.
      m -= c < m ? c : m;
      b = m;
    }
    if (b > 62) b = 62;
  }
  if (c == 0) {
    m = b >= m ? 0 : m - b;
    c = m > 62 ? 62 : m;
  }
  // The cache is brought up to 8 KB at the buffer's cost. With 58 KB free, m is 54, b is 50 and c
  // is 4, which turns into b = 46 and c = 8. In very tight memory b can reach zero or less, which
  // is refused below.
  if (c < 8) {
    b = b + c - 8;
    c = 8;
  }
  if (print) {
    PrintUnsigned("\nUsing Intellifont Buffer Size = ", static_cast<unsigned>(b));
    PrintUnsigned(" Cache Size = ", static_cast<unsigned>(c));
  }
  if (b <= 0) return false;
  if (c > 8) {
    if (m - b - c < 128) c -= 8;
  } else {
    // A cache of 8 KB is not set up as a block of its own: 0 tells SizeMemory to skip it.
    c = 0;
  }
  outB = b;
  outC = c;
  return true;
}

bool Ift::SizeMemory() {
  // Closing the holes first makes the free figure describe memory that can be had in one piece.
  // The pool's reserve is left out, and the comparison keeps the unsigned subtraction from
  // wrapping.
  if (gPool.HasHoles()) gPool.Defragment();
  const uint32_t free = gPool.freeBytes > gPool.reserve ? gPool.freeBytes - gPool.reserve : 0;
  int32_t b = 0, c = 0;
  if (!PlanMemory(static_cast<int32_t>(free / 1024), gSettings.iftBufferKb, gSettings.iftCacheKb, b,
                  c, WarningsOn())) {
    return Fail(ST_NO_MEMORY);
  }
  bufferBlock = static_cast<uint8_t*>(gPool.Alloc(static_cast<uint32_t>(b) * 1024));
  if (bufferBlock == nullptr) return Fail(ST_NO_MEMORY);
  // Each size is recorded beside its block because the pool wants the size back when the block is
  // freed.
  bufferKb = static_cast<uint16_t>(b);
  auxBlock = static_cast<uint8_t*>(gPool.Alloc(kAuxBytes));
  if (auxBlock == nullptr) return Fail(ST_NO_MEMORY);
  if (c > 0) {
    cacheBlock = static_cast<uint8_t*>(gPool.Alloc(static_cast<uint32_t>(c) * 1024));
    if (cacheBlock == nullptr) return Fail(ST_NO_MEMORY);
    cacheKb = static_cast<uint16_t>(c);
  }
  return true;
}

bool Ift::StartKit() {
  kit::KitInit();
  kit::Config config;
  config.version = 1;
  // 0 means the default of 8 handles, 1 and 2 both give 2, and larger values pass unchanged.
  config.fileHandles = gSettings.iftHandles == 0 ? 8 : gSettings.iftHandles <= 2 ? 2 : gSettings.iftHandles;
  std::string native = platform::NativePath(path);
  config.path = native.c_str();
  config.buffers = 512;
  uint16_t st = kit::KitConfigure(config);
  uint32_t handle = 0;
  // From here each call runs only if those before it succeeded, so st keeps the first error. The
  // buffer goes in as kind 1, the auxiliary and cache blocks as kind 0.
  if (st == 0) st = kit::KitAddMemory(1, bufferBlock, bufferKb * 1024u, handle);
  if (st == 0) st = kit::KitAddMemory(0, auxBlock, kAuxBytes, handle);
  if (st == 0 && cacheBlock != nullptr) st = kit::KitAddMemory(0, cacheBlock, cacheKb * 1024u, handle);
  kit::KitSetGlyphFile(gSettings.glyphFile);
  kit::KitSetLeaveFacesToExit(gSettings.processEndsWithRun);
  if (st == 0) st = kit::KitEnter();
  if (st != 0) return Fail(st);
  // Marks the kit as entered. SelectFont and GetChar refuse to work without this bit and the
  // destructor exits the kit by it, so it is set before the font file is added: a failure there
  // still leads to a proper exit.
  flags |= 0x01;
  st = kit::KitAddFontFile((native + "plugin.ttf").c_str());
  if (st != 0) return Fail(st);
  current = 0;
  // Dots per metre: 200 dpi gives 2 * 3937 = 7874 and 300 dpi gives 11811. The integer division
  // expects a multiple of 100. Fax standard halves the vertical value, and DoubleForFaxStandard
  // repeats the rows afterwards.
  const uint32_t ppm = gDpi / 100u * 3937u;
  const bool standard = gSettings.Has0(Settings::faxStandard);
  // Darkness is limited to 5, which keeps the shifted value between 3 << 13 = 24576 and 8 << 13 =
  // 65536.
  uint8_t q = gSettings.iftDarkness > 5 ? 5 : gSettings.iftDarkness;
  kit::KitSetGlobals(ppm, standard ? ppm / 2 : ppm, static_cast<uint32_t>(8 - q) << 13);
  return true;
}

Ift::~Ift() {
  // A later object could be placed at this same address and would otherwise take the stored
  // directory for its own.
  if (gPathOwner == this) gPathOwner = nullptr;
  if (scaleAddress != nullptr) gPool.Free(scaleAddress, scaleSize);
  scaleAddress = nullptr;
  // The downloaded font is released while the kit still runs, and the kit exits before the blocks
  // lent to it go back to the pool. Class 255 means ReleaseDownloaded has already done the
  // release.
  if (downloadedClass == 2 || downloadedClass == 3) kit::KitReleaseFont(context);
  if ((flags & 0x01) != 0) kit::KitExit();
  // Fixed blocks go back in the reverse order of their allocation.
  if (cacheBlock != nullptr) gPool.Free(cacheBlock, cacheKb * 1024u);
  if (auxBlock != nullptr) gPool.Free(auxBlock, kAuxBytes);
  if (bufferBlock != nullptr) gPool.Free(bufferBlock, bufferKb * 1024u);
  if (nameArea != nullptr) gPool.Free(nameArea, nameSize + 1);
  if (entries != nullptr) gPool.Free(entries, entryCount * sizeof(IftEntry));
  // The slot is cleared only while it still names this object, so that a newer registration
  // survives.
  if (gPool.User(PoolSlot::Ift) == this) gPool.SetUser(PoolSlot::Ift, nullptr);
}

bool Ift::Rebase() {
  // The scaling buffer is the one block here allocated as movable and hence the one with a handle.
  // The kit's blocks are fixed and keep the addresses given to it.
  if (scaleHandle != 0) {
    uint8_t* moved = static_cast<uint8_t*>(gPool.BlockOf(scaleHandle));
    if (moved != scaleAddress) {
      scaleAddress = moved;
      if (gIftGlyphInvalidate != nullptr) gIftGlyphInvalidate();
    }
  }
  return true;
}

// Returns 0 on every path, so callers can hand the result on as their own failure. Running out of
// file handles is tested first, since it would otherwise show up as a missing or damaged font
// file. A status not listed below yields exit code 20 and no explaining text.
int Ift::ReportError() {
  PrintUnsigned("\nIntellifont Processing Error: ", status);
  if (platform::IsOutOfHandles(platform::LastError())) {
    SetExitCode(5);
    status = ST_NO_MEMORY;
    return 0;
  }
  const char* text = nullptr;
  uint16_t code = 20;
  const uint16_t s = status;
  if (s == ST_NO_MEMORY) {
    text = "\nNot enough memory for Intellifont initialization.", code = 21;
  } else if (s == ST_INVALID) {
    text = "\nIntellifont IFMAP.DAT file is invalid.", code = 22;
  } else if ((s >= 3 && s <= 7) || s >= ST_FILE) {
    text = "\nIntellifont could not open or read Font Index support file.", code = 22;
  } else if (s == 8 || s == 65 || s == 66) {
    text = "\nIntellifont could not find Typeface support files.", code = 23;
  } else if (s == 32 || s == 63 || s == 600 || s == 613) {
    text = "\nIntellifont needs more Cache memory to function.", code = 25;
  } else if (s == 68 || s == 602) {
    text = "\nIntellifont needs more Buffer memory to function.", code = 24;
  }
  if (text != nullptr) PrintPair("", text);
  SetExitCode(code);
  return 0;
}

bool Ift::SelectFont(const char name[8], FontSelection& attrs) {
  if ((flags & 0x01) == 0) {
    status = kit::kNotEntered;
    return ReportError() != 0;
  }
  // A downloaded font is still selected in the kit and must be released before context, which
  // identifies it, is overwritten.
  if (current == entryCount && (downloadedClass == 2 || downloadedClass == 3)) {
    status = kit::KitReleaseFont(context);
    downloadedClass = 0;
    if (status != 0) return ReportError() != 0;
  }
  uint16_t index = static_cast<uint8_t>(name[0]);
  // An index beyond the table falls back to the first entry. That entry exists only if the table
  // is not empty, which the next test makes sure of.
  if (index >= entryCount) index = 0;
  if (entryCount == 0) {
    status = ST_INVALID;
    return ReportError() != 0;
  }
  current = index;
  const IftEntry& e = entries[index];

  // Starting from a fresh context drops the slant, emboldening and file path of the font selected
  // before.
  context = kit::FontContext();
  transformActive = false;
  extraEscapement = 0;
  const bool special = e.source != 1 && (e.fontNumber == kLetterGothic ||
                                         e.fontNumber == kCourier || e.fontNumber == kLinePrinter);
  if (special) {
    const int32_t d = e.fontNumber == kLinePrinter ? 4409 : 5291;
    const int64_t den = attrs.height.den == 0 ? unitsPerDot : attrs.height.den;
    attrs.height.den = static_cast<uint16_t>(den);
    // These fonts are requested by pitch, so the height is worked out from it and written back to
    // the caller. For 10 characters per inch over den 120: 120 * 878200 / 5291 = 19917, then *
    // 1000 / 1383 = 14401, then * 120 / 1200 = 1440, which is 12 points. A pitch of 0 leaves the
    // height 0, for which SetupContext uses 12 points.
    attrs.height.num = attrs.pitch.num == 0
                           ? 0
                           : static_cast<int32_t>(((den * 878200 / d) * 1000 / 1383) *
                                                  attrs.pitch.den / attrs.pitch.num);
    const int32_t p = attrs.pitch.num == 0 ? 0 : Round(attrs.pitch);
    if (e.fontNumber == kCourier) {
      // A correction that SetProportionalHmi scales by unitsPerDot / 180. Since the HMI counts
      // unitsPerDot to the dot, 120 widens it by two thirds of a dot at any resolution.
      if (p == 8 || p == 17) extraEscapement = 120;
      if (p == 14) extraEscapement = -120;
    }
    attrs.spacing = 1;
    // Sine and cosine of 15 degrees with 65536 as 1: 16961 / 65536 is 0.2588 and 63302 / 65536 is
    // 0.9659.
    if (attrs.style == 1) context.slantSin = 16961, context.slantCos = 63302;
    if (attrs.strokeWeight > 0) context.boldX = 350, context.boldY = 300;
    if (attrs.typeface == 0) {
      context.boldX = 350, context.boldY = 300;
      attrs.height = Fraction{8 * static_cast<int32_t>(den) + static_cast<int32_t>(den) / 2,
                              static_cast<uint16_t>(den)};
    }
    if (gSettings.HasFix(5) && gDpi == 200) {
      // The steps run from the narrowest pitch down, so each pitch meets its own range: 20 and up,
      // 17 to 19, 15 to 16. Wider pitches keep the value set above.
      if (p >= 20) context.boldX = 320;
      else if (p >= 17) context.boldX = 210;
      else if (p >= 15) context.boldX = 120;
    }
    transformActive = true;
  }
  return SetupContext(attrs);
}

bool Ift::SetupContext(const FontSelection& attrs) {
  const IftEntry& e = entries[current];
  if (e.source == 1) {
    if (gPathOwner != this) {
      std::snprintf(gFontDir, sizeof gFontDir, "%s", platform::NativePath(path).c_str());
      gPathOwner = this;
      // Equals no entry index, so the comparison below fails and the path is built for the new
      // owner.
      gPathEntry = entryCount;
    }
    if (gPathEntry != current) {
      // The directory and the file name, cut to the buffer.
      const char* file = nameArea + e.fontNumber;
      const size_t room = sizeof filePath - 1;
      size_t n = std::min(std::strlen(gFontDir), room);
      std::memcpy(filePath, gFontDir, n);
      const size_t f = std::min(std::strlen(file), room - n);
      std::memcpy(filePath + n, file, f);
      filePath[n + f] = 0;
      gPathEntry = current;
    }
    // The context holds a pointer into this object's buffer and not a copy, so the buffer must
    // keep its text while the font is in use.
    context.filePath = filePath;
    context.pathSize = 8192;
    // The printer typeface the file stands for: its metrics give the advances.
    context.typeface = e.typeface;
    context.style = e.style;
    context.strokeWeight = e.strokeWeight;
  } else {
    context.fontNumber = e.fontNumber;
  }
  // Size in eighths of a point, rounded to nearest: 1440 / 120 gives (11520 + 60) / 120 = 96. A
  // missing height becomes 96, that is 12 points, and the upper limit fits the 16-bit field.
  int32_t size = attrs.height.den == 0 ? 0
                                       : (attrs.height.num * 8 + attrs.height.den / 2) / attrs.height.den;
  size8 = static_cast<uint16_t>(size <= 0 ? 96 : size > 65535 ? 65535 : size);
  context.pointSize8 = size8;
  // Cosine and sine of the quarter turns, with 65536 as 1.
  static const int32_t kRot[4][2] = {{65536, 0}, {0, 65536}, {-65536, 0}, {0, -65536}};
  const uint8_t o = attrs.orientation & 3;
  context.rotation[0] = kRot[o][0];
  context.rotation[1] = kRot[o][1];
  if (gReader != nullptr && (gReader->flags & PM_HPGL) != 0 &&
      !(labelRun == 1000 && labelRise == 0)) {
    // Run and rise are in thousandths, and 1000 with 0 means no turn. 707 and 707 give 46333 each,
    // a turn of 45 degrees. With orientation 1 the pair becomes (-46333, 46333), which is 135
    // degrees.
    const int32_t c = static_cast<int32_t>(static_cast<int64_t>(labelRun) * 65536 / 1000);
    const int32_t d = static_cast<int32_t>(static_cast<int64_t>(labelRise) * 65536 / 1000);
    // The label's turn (c, d) added to the orientation's quarter turns.
    const int32_t m[4][2] = {{c, d}, {-d, c}, {-c, -d}, {d, -c}};
    context.rotation[0] = m[o][0];
    context.rotation[1] = m[o][1];
    transformActive = true;
  }
  const uint32_t ppm = gDpi / 100u * 3937u;
  context.xResolution = ppm;
  context.yResolution = gSettings.Has0(Settings::faxStandard) ? ppm / 2 : ppm;
  const uint8_t q = gSettings.iftDarkness > 5 ? 5 : gSettings.iftDarkness;
  context.darkness = static_cast<uint32_t>(8 - q) << 13;
  // A font bound to one symbol set uses that set whatever was requested. An entry with 0 takes the
  // set of the request.
  const char* set = KitSetCode(e.symbolSet != 0 ? e.symbolSet : attrs.symbolSet);
  std::memcpy(context.symbolSet, set, 3);
  status = kit::KitSelectFont(context);
  if (status != 0) return ReportError() != 0;
  return true;
}

// Selects a font whose header was sent with the job. The context keeps the header pointer, so the
// caller's memory has to stay in place while the font is current.
bool Ift::SelectDownloaded(uint8_t fontClass, const FontSelection& attrs, const uint8_t* header) {
  if (current == entryCount && (downloadedClass == 2 || downloadedClass == 3)) {
    kit::KitReleaseFont(context);
  }
  // This value lies outside entries, so code that reads an entry must test current < entryCount
  // first, as EscapementToHmi and GetChar do.
  current = entryCount;
  downloadedClass = fontClass;
  downloadedTypeface = attrs.typeface;
  downloadedStyle = attrs.style;
  downloadedWeight = attrs.strokeWeight;
  transformActive = false;
  extraEscapement = 0;
  context = kit::FontContext();
  context.header = header;
  context.headerSize = fontClass == 2 ? 1024 : 9216;
  int32_t size = attrs.height.den == 0 ? 0
                                       : (attrs.height.num * 8 + attrs.height.den / 2) / attrs.height.den;
  // A missing height gives 32 eighths, or 4 points, unlike the 12 points used for index fonts.
  size8 = static_cast<uint16_t>(size <= 0 ? 32 : size > 65535 ? 65535 : size);
  context.pointSize8 = size8;
  static const int32_t kRot[4][2] = {{65536, 0}, {0, 65536}, {-65536, 0}, {0, -65536}};
  const uint8_t o = attrs.orientation & 3;
  context.rotation[0] = kRot[o][0];
  context.rotation[1] = kRot[o][1];
  const uint32_t ppm = gDpi / 100u * 3937u;
  context.xResolution = ppm;
  context.yResolution = gSettings.Has0(Settings::faxStandard) ? ppm / 2 : ppm;
  // Kept so that ReloadDownloaded can repeat this selection after the font has been released.
  downloadedAttrs = attrs;
  status = kit::KitSelectFont(context);
  if (status != 0) return ReportError() != 0;
  return true;
}

// Lets go of the downloaded font but remembers its class. The mark 255 makes the next GetChar
// bring it back through ReloadDownloaded.
bool Ift::ReleaseDownloaded() {
  if (current == entryCount && (downloadedClass == 2 || downloadedClass == 3)) {
    status = kit::KitReleaseFont(context);
    releasedClass = downloadedClass;
    downloadedClass = 255;
    if (status != 0) return ReportError() != 0;
  }
  return true;
}

bool Ift::ReloadDownloaded() {
  if (downloadedClass != 255) return true;
  uint32_t length = 0;
  // The header is fetched from the store again instead of reusing the old pointer, which may no
  // longer be valid by the time of the reload.
  const uint8_t* data = gSoftFontStore != nullptr ? gSoftFontStore->ScalableHeader(length) : nullptr;
  if (data == nullptr) return false;
  gSoftFontStore->ResetCharData();
  downloadedClass = releasedClass;
  current = entryCount;
  return SelectDownloaded(releasedClass, downloadedAttrs, data);
}

// Converts a kit advance into dots as a fraction over unitsPerDot. For an outline file, 4391 of
// 8782 units at 12 points (s = 96) with 300 units per inch gives x = 50, twice 25 units. At 300
// dpi and unitsPerDot 120 the result is 3000 / 120 = 25 dots.
Fraction Ift::EscapementToHmi(int32_t v, uint16_t s) const {
  const int32_t r = gPcl.unitsH;
  // Besides avoiding a division by zero, this keeps empty memo slots, whose unitsH is 0, from
  // matching.
  if (r == 0) return Fraction{0, unitsPerDot};
  const bool file = current < entryCount && entries[current].source == 1;
  const int64_t dpi = gPage != nullptr && gPage->dirDpiX != 0 ? gPage->dirDpiX : gDpi;
  HmiMemo& memo = gHmiMemo[static_cast<uint32_t>(v ^ (v >> 6)) & 63u];
  if (memo.unitsH == r && memo.escapement == v && memo.size == s && memo.dpi == dpi &&
      memo.unitsPerDot == unitsPerDot && memo.file == file) {
    return memo.hmi;
  }
  int64_t x;
  if (file) {
    // Outline-file fonts: v / 8782 em of s / 8 points at 72 points per inch,
    // twice over in PCL units, in one division so that the em is not rounded
    // to whole units first (which lengthens or shortens every character of a
    // line alike, by up to a unit per em).
    x = UpToEven(static_cast<int32_t>(static_cast<int64_t>(v) * s * 2 * r / (8LL * 72 * 8782)));
  } else {
    // The other fonts count 72.3 points to the inch: 2892 / 5 is 8 * 72.3. The step-by-step
    // truncation is part of the result, so merging the divisions would change advances.
    x = UpToEven(static_cast<int32_t>(((static_cast<int64_t>(v) * s * 2 * 5) / 2892) * r / 8782));
  }
  const Fraction hmi{static_cast<int32_t>((static_cast<int64_t>(unitsPerDot) * x / 2) * dpi / r),
                     unitsPerDot};
  memo = HmiMemo{v, s, r, dpi, unitsPerDot, file, hmi};
  return hmi;
}

void Ift::SetProportionalHmi() {
  uint16_t widths[2] = {};
  // The advance of the space, code 32, stands for the whole font.
  uint16_t st = kit::CGIFwidth(32, 1, 4, widths);
  if (st != 0) {
    status = st;
    ReportError();
  }
  if (gPage == nullptr || gPage->HasFlag(Page::PG_KEEP_HMI)) return;
  Fraction hmi = EscapementToHmi(widths[0], size8);
  hmi.num += extraEscapement * unitsPerDot / 180;
  gPage->SetHmi(hmi, false);
}

// Returns room for size bytes, reusing the present block when it is large enough. Old contents are
// not kept, so an earlier glyph that points here is overwritten.
uint8_t* Ift::ScaleBuffer(uint32_t size) {
  if (scaleAddress != nullptr && size <= scaleSize) return scaleAddress;
  // Rounds up to a multiple of 128 that is larger than the request: 100 gives 128 and 128 gives
  // 256. The slack saves reallocating for slightly larger characters.
  uint32_t grown = (size / 128 + 1) * 128;
  // The old block goes back first so that its space can serve the new one. Address, handle and
  // size are cleared with it, so a failed allocation leaves no stale pointer for Rebase or the
  // destructor.
  if (scaleAddress != nullptr) gPool.Free(scaleAddress, scaleSize);
  scaleAddress = nullptr;
  scaleHandle = 0;
  scaleSize = 0;
  void* block;
  {
    // The scope spans both attempts, so a block obtained after eviction is movable too and has a
    // handle to look up.
    MovableScope movable;
    block = gPool.Alloc(grown);
    if (block == nullptr) block = AllocWithEviction(grown, PoolSlot::Ift);
  }
  if (block == nullptr) {
    PrintError("Not enough memory for a ");
    PrintUnsigned("", grown);
    PrintPair("", " byte Ift bitmap scaling buffer.");
    SetExitCode(20);
    return nullptr;
  }
  scaleAddress = static_cast<uint8_t*>(block);
  scaleHandle = gPool.HandleOf(block);
  scaleSize = grown;
  return scaleAddress;
}

bool Ift::DoubleForFaxStandard(Glyph& glyph) {
  // Every row twice and the columns as they are, as the scaler makes it at
  // 48 across and 96 down. That is copied here directly, as it happens for
  // every character printed; the scaler still takes glyphs of no bytes
  // across and those too large for it, for its messages and exit codes.
  const uint32_t rowBytes = glyph.widthBytes;
  // Computed in 64 bits, so a large glyph cannot wrap round and pass the limit test. 10 bytes by
  // 40 rows needs 800.
  const uint64_t size = uint64_t{rowBytes} * glyph.rows * 2;
  uint8_t* dst = nullptr;
  if (rowBytes != 0 && size < Bitmap::kMaxOutput) {
    dst = ScaleBuffer(static_cast<uint32_t>(size));
    if (dst == nullptr) return false;
    const uint8_t* row = glyph.bits;
    uint8_t* out = dst;
    for (uint32_t r = 0; r < glyph.rows; ++r, row += rowBytes, out += 2 * rowBytes) {
      std::memcpy(out, row, rowBytes);
      std::memcpy(out + rowBytes, row, rowBytes);
    }
    glyph.rows = static_cast<uint16_t>(2 * glyph.rows);
  } else {
    dst = ScaleForFaxStandard(glyph);
    if (dst == nullptr) return false;
  }
  glyph.bits = dst;
  // The offset is counted in rows, which have just doubled.
  glyph.topOffset = static_cast<int16_t>(glyph.topOffset * 2);
  if (gSettings.Has0(Settings::faxStandardOr) && gPage != nullptr) {
    // With an odd page position rows 1, 3, 5 and so on are blanked, with an even one rows 0, 2, 4.
    // This leaves one of each pair of equal rows.
    const int first = (gPage->GetY() & 1) != 0 ? 1 : 0;
    for (uint32_t row = first; row < glyph.rows; row += 2) {
      std::memset(dst + row * glyph.widthBytes, 0, glyph.widthBytes);
    }
  }
  return true;
}

uint8_t* Ift::ScaleForFaxStandard(Glyph& glyph) {
  Bitmap scaler(Bitmap::kKitChars);
  scaler.hRatio = 48;
  scaler.vRatio = 96;
  const uint32_t w = glyph.widthBytes * 8u;
  uint32_t need = scaler.OutputSize(w, glyph.rows);
  if (need == 0) return nullptr;
  uint8_t* dst = ScaleBuffer(need);
  if (dst == nullptr) return nullptr;
  // The scaler reads its source in place; the kit's bitmap is read-only, so
  // the source is the kit's copy and the destination our buffer.
  if (!scaler.Scale(const_cast<uint8_t*>(glyph.bits), w, glyph.rows, dst, scaleSize)) {
    PrintError("Unable to scale a softfont character.");
    SetExitCode(20);
    return nullptr;
  }
  // The scaler decides the final size, so width and rows are taken from it and not worked out from
  // the ratios.
  glyph.widthBytes = static_cast<uint16_t>((scaler.outWidth + 7) / 8);
  glyph.rows = static_cast<uint16_t>(scaler.outHeight);
  return dst;
}

// Returns 1 when glyph is filled, possibly as a blank with an advance alone, and 0 after an error.
// The bits belong to the kit or to a buffer of this object, so the caller must use them before
// later calls replace them.
int Ift::GetChar(uint8_t code, Glyph& glyph) {
  if ((flags & 0x01) == 0) {
    status = kit::kNotEntered;
    return ReportError();
  }
  if (downloadedClass == 255 && !ReloadDownloaded()) return 0;
  const Fraction hmi = gPage != nullptr ? gPage->Hmi() : Fraction{0, unitsPerDot};
  // Fax standard resolution scales every character into one shared buffer:
  // nothing is kept then.
  const uint64_t token = gSettings.Has0(Settings::faxStandard) ? 0 : kit::KitSelectionToken();
  const int64_t dpi = gPage != nullptr && gPage->dirDpiX != 0 ? gPage->dirDpiX : gDpi;
  if (token != 0) {
    const GlyphMemo& m = GlyphMemoSlot(token, code);
    if (m.token == token && m.glyph.code == code && m.hmiNum == hmi.num && m.hmiDen == hmi.den &&
        m.size8 == size8 && m.entry == current && m.unitsH == gPcl.unitsH && m.dpi == dpi) {
      // Copied with explicit 16- and 8-byte moves: GCC makes the plain copy
      // a string move here, which costs more than the look-up itself.
      static_assert(sizeof(Glyph) == 40 && std::is_trivially_copyable_v<Glyph>);
      const auto* from = reinterpret_cast<const unsigned char*>(&m.glyph);
      auto* to = reinterpret_cast<unsigned char*>(&glyph);
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
      const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + 32));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), second);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 32), last);
      return 1;
    }
  }
  int32_t h = 0;
  if (current < entryCount && entries[current].spacing == 0 && hmi.den != 0 && size8 != 0) {
    // Fixed-pitch index fonts pass the page's HMI to the kit as the wanted width, scaled to the
    // size. 30 dots (3600 / 120) at size8 = 96 comes to 7937.5, and doubling, adding 1 and halving
    // rounds it to 7938. A 0 leaves the width to the kit.
    h = static_cast<int32_t>(
        (static_cast<int64_t>(hmi.num) * 25400 / size8 * 2 / hmi.den + 1) / 2);
  }
  const kit::BitmapRecord* rec = nullptr;
  const uint16_t st = kit::CGIFchar(code, rec, h);
  glyph.code = code;
  glyph.symbolSet = 0;
  if (st == 0) {
    glyph.widthBytes = rec->widthBytes;
    glyph.rows = rec->height;
    // Offsets arrive in sixteenths of a dot and are rounded: 40 becomes 48 >> 4 = 3, and -40
    // becomes -2.
    glyph.leftOffset = static_cast<int16_t>((rec->left + 8) >> 4);
    glyph.topOffset = static_cast<int16_t>((rec->top + 8) >> 4);
    glyph.bits = rec->bits;
    glyph.escapement = h != 0 ? hmi : EscapementToHmi(rec->escapement, size8);
  } else if (st == 61 || st == 64 || st == 69 || st == 607 || st == 701) {
    glyph.widthBytes = 0;
    glyph.rows = 0;
    glyph.leftOffset = glyph.topOffset = 0;
    glyph.bits = nullptr;
    glyph.escapement = hmi;
    if (st == 701) {
      uint16_t widths[2] = {};
      const uint16_t ws = kit::CGIFwidth(code, 1, 4, widths);
      if (ws != 0) {
        PrintPair("", "\nCGIFwidth() failure in Ift->GetChar().");
        status = ws;
        return ReportError();
      }
      glyph.escapement = EscapementToHmi(widths[0], size8);
    }
  } else {
    std::printf("%s%u", "\nCGIFchar() failure in Ift->GetChar() on CharId=", code);
    status = st;
    return ReportError();
  }
  // A blank has no rows to touch up or double. Blanks made from an error status are not
  // remembered.
  if (glyph.rows == 0) {
    if (st == 0) Remember(glyph, hmi, dpi);
    return 1;
  }

  // Letter Gothic's small "5": clear the left stub of its lower bowl.
  if (current < entryCount && entries[current].source != 1 &&
      entries[current].fontNumber == kLinePrinter && size8 <= 112 && code == '5' &&
      static_cast<uint32_t>(glyph.rows) * glyph.widthBytes <= sizeof touchBuffer) {
    // The kit's bitmap is read-only, so the change is made on a copy.
    std::memcpy(touchBuffer, glyph.bits, static_cast<size_t>(glyph.rows) * glyph.widthBytes);
    const int rows = glyph.rows;
    // The search starts a third of the way down and stops at the first row with ink in its four
    // leftmost dots. From there those dots are cleared until the bottom fifth: with 20 rows it
    // starts at row 6 and ends before row 16.
    int row = rows / 3;
    while (row < rows && touchBuffer[row * glyph.widthBytes] < 16) ++row;
    for (; row < rows - rows / 5; ++row) touchBuffer[row * glyph.widthBytes] &= 0x0F;
    glyph.bits = touchBuffer;
  }
  // Doubling comes after the touch-up, because it copies the rows as they are now and points
  // glyph.bits at the scaling buffer.
  if (gSettings.Has0(Settings::faxStandard) && !DoubleForFaxStandard(glyph)) return 0;
  Remember(glyph, hmi, dpi);
  return 1;
}

void Ift::Remember(const Glyph& glyph, const Fraction& hmi, int64_t dpi) const {
  // Asked again after the character was made: making it may have thrown
  // older characters away, which changes the token. A touched-up "5" lives
  // in the Ift's own buffer, which the next one overwrites.
  const uint64_t token = gSettings.Has0(Settings::faxStandard) ? 0 : kit::KitSelectionToken();
  if (token == 0 || glyph.bits == touchBuffer) return;
  GlyphMemo& m = GlyphMemoSlot(token, glyph.code);
  // The fields stored here must stay the same set that GetChar compares. An input added to one
  // side alone would let a glyph made under other conditions be returned.
  m.token = token;
  m.hmiNum = hmi.num;
  m.hmiDen = hmi.den;
  m.dpi = dpi;
  m.unitsH = gPcl.unitsH;
  m.size8 = size8;
  m.entry = current;
  m.glyph = glyph;
}
