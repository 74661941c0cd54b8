// The font-scaling kit: turns a resident outline font into 1-bit character
// bitmaps with offsets and escapements, and gives character widths.
//
// The operations and their statuses are the kit's own vocabulary, which the
// Intellifont interface (fonts/ift) speaks: 0 is good, every other status is
// a number the interface turns into a message and an exit code. Nothing of
// the rasteriser underneath shows through this header.
#pragma once

#include <cstdint>

namespace kit {

// Statuses.
enum : uint16_t {
  kOk = 0,
  kFileRead = 5,          // the kit's own support file could not be read
  kTypefaceMissing = 8,   // a typeface file is not there
  kNoCharacter = 61,      // the code has no character (not an error)
  kBadContext = 63,       // no font is current
  kTypefaceInvalid = 65,  // a typeface file is not a usable font
  kWidthBuffer = 71,      // the width buffer is too small
  kNoMemory = 602,        // the rasteriser ran out of memory
  kNotEntered = 900,      // an operation before KitEnter
  kDownloadUnsupported = 901,  // downloaded scalable fonts are not rendered
  kRasterFailure = 902,   // the rasteriser failed on a character
};

// The largest character bitmap CGIFchar makes, in bytes; a larger one is
// refused with kNoMemory.
constexpr int64_t kMaxCharacterBytes = 16 << 20;

struct Config {
  uint16_t version = 1;
  uint16_t fileHandles = 8;
  const char* path = "";  // the -F directory, with a trailing separator
  uint16_t buffers = 512;
};

// What a font is made current with.
struct FontContext {
  int32_t fontNumber = 0;          // a numbered resident font, 0 none
  const char* filePath = nullptr;  // a font file, or nullptr
  uint32_t pathSize = 0;
  const uint8_t* header = nullptr;  // a downloaded font's header data
  uint32_t headerSize = 0;
  uint16_t pointSize8 = 96;         // point size in 1/8 point
  int32_t rotation[2] = {65536, 0};  // 16.16 (cos, sin) of the baseline
  uint32_t xResolution = 7874;      // pixels per metre across
  uint32_t yResolution = 7874;      // pixels per metre down
  uint32_t darkness = 8u << 13;
  int32_t boldX = 0;                // emboldening in 1/8782 em
  int32_t boldY = 0;
  int32_t slantSin = 0;             // 16.16
  int32_t slantCos = 65536;
  char symbolSet[3] = "R8";
  // The printer typeface a font file stands for (0 none): when the printer's
  // metrics of this typeface, style and weight are known, characters advance
  // by them and the face is fitted to them.
  uint16_t typeface = 0;
  uint8_t style = 0;
  int8_t strokeWeight = 0;
  int32_t handle = -1;              // the kit's reference, set by KitSelectFont
};

// One character from CGIFchar. The bits stay valid until the next kit call.
struct BitmapRecord {
  uint16_t widthBytes = 0;
  uint16_t height = 0;
  int32_t left = 0;        // 1/16 pixel from the origin to the left column
  int32_t top = 0;         // 1/16 pixel from the baseline up to the top row
  int32_t escapement = 0;  // advance in 1/8782 em
  const uint8_t* bits = nullptr;  // height rows of widthBytes, MSB leftmost
};

struct CacheStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t rasterCalls = 0;  // characters the rasteriser was asked for
  uint32_t bytes = 0;        // bitmap bytes held
  uint32_t facesOpened = 0;  // face files the rasteriser opened
};

// Where the characters of a downloaded scalable font come from: the program
// supplies these when the kit is started (the soft-font store, which keeps
// them in its files).
struct DownloadSource {
  // The number of character slots of the current downloaded font.
  uint16_t (*slots)() = nullptr;
  // The data of one slot's character (null when absent), valid until the
  // next call.
  const uint8_t* (*readSlot)(uint16_t slot, uint32_t* length) = nullptr;
  // The current downloaded font's header data and their length.
  const uint8_t* (*header)(uint32_t* length) = nullptr;
  // Changes whenever characters were added, so that a font taken up before
  // is taken up again.
  uint32_t (*generation)() = nullptr;
  // Tells the downloaded fonts apart (the store's name of the font).
  uint64_t (*fontKey)() = nullptr;
};
void KitSetDownloadSource(const DownloadSource& source);

// The file in which bitmaps of resident characters are kept from one run to
// the next (see glyph_file.h); empty or null for none. Read at KitEnter,
// written at KitExit when characters were rendered.
void KitSetGlyphFile(const char* path);

// When set, KitExit leaves the rasteriser's library and faces to the end of
// the process instead of freeing them one by one (their allocations and
// file mappings): the program ends right after, and the operating system
// takes them back at once. They stay reachable, so leak checkers see no
// leak. Off by default: a process that enters the kit again frees them.
void KitSetLeaveFacesToExit(bool leave);

uint16_t KitInit();
uint16_t KitConfigure(const Config& config);
// pool 1: the buffer pool, pool 0: work and cache memory.
uint16_t KitAddMemory(int pool, void* block, uint32_t size, uint32_t& handle);
uint16_t KitEnter();
uint16_t KitAddFontFile(const char* path);
uint16_t KitExit();
// Resolution (pixels per metre) and darkness used until a font says otherwise.
uint16_t KitSetGlobals(uint32_t xResolution, uint32_t yResolution, uint32_t darkness);
uint16_t KitSelectFont(FontContext& context);
uint16_t KitReleaseFont(FontContext& context);
// Names the selected font and the life of the characters CGIFchar hands out
// for it: while two calls give the same non-zero token, CGIFchar gives the
// same character, at the same address, for the same code and fixed hint.
// 0 makes no such promise (no font, a downloaded font).
uint64_t KitSelectionToken();
// fixedHint != 0: fit the character to that fixed advance (see Ift::GetChar).
uint16_t CGIFchar(uint16_t code, const BitmapRecord*& record, int32_t fixedHint);
// Escapements (1/8782 em) of count codes from first, 16 bits each.
uint16_t CGIFwidth(uint16_t first, uint16_t count, uint16_t bufferSize, uint16_t* widths);
uint16_t KitConvertHeader(uint8_t* header);
uint16_t KitConvertChar(uint8_t* data);

bool KitEntered();
CacheStats KitCacheStats();
void KitResetCacheStats();
// The cache is bounded to this many bitmap bytes (tests lower it).
void KitSetCacheLimit(uint32_t bytes);

}  // namespace kit
