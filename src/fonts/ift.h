// The interface to the font-scaling kit: reads IFMAP.DAT of the -F directory,
// registers the resident scalable fonts in the font list, sizes the kit's
// memory from the pool and starts the kit; during the job makes a font
// current with its size, orientation and synthetic style, and turns the kit's
// characters and widths into Glyphs and HMIs.
#pragma once

#include <cstdint>

#include "driver/fraction.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "fonts/font_list.h"
#include "kit/kit.h"
#include "page/glyph.h"

// Room for the -F path plus the longest font file name.
constexpr int kPathMaxFont = kPathMax + 64;

// One IFMAP.DAT entry, 12 bytes in the file.
struct IftEntry {
  uint8_t spacing = 0;     // 0 fixed, 1 proportional
  uint8_t source = 0;      // 1 a font file named in the name area
  uint16_t symbolSet = 0;  // 0 = any supported set
  int32_t fontNumber = 0;  // kit font number, or the name's offset (source 1)
  uint16_t typeface = 0;
  uint8_t style = 0;
  int8_t strokeWeight = 0;
};

// Called when a glyph bitmap that the Ift handed out may have moved (its
// scaling buffer was relocated by the pool); the PCL text code sets it.
extern void (*gIftGlyphInvalidate)();

class Ift : public PoolUser {
 public:
  enum : uint16_t {
    ST_NO_MEMORY = 10000,
    ST_INVALID = 10001,
    ST_NO_PLUGIN = 10002,
    ST_PATH = 10003,
    ST_FILE = 20000,
  };
  static constexpr uint32_t kAuxBytes = 8192;

  Ift();
  ~Ift() override;
  Ift(const Ift&) = delete;
  Ift& operator=(const Ift&) = delete;

  // Start-up failed: the fonts are unavailable (report with ReportError).
  bool Failed() const { return status != 0; }
  // Prints and records the status; always 0.
  int ReportError();

  // The kit's memory from m KB free above the pool's reserve and the -B and
  // -C values (0 = not given): buffer b KB and cache c KB (0 = no cache).
  // false when there is not enough.
  static bool PlanMemory(int32_t m, int32_t b, int32_t c, int32_t& outB, int32_t& outC, bool print);

  static bool SupportsSetForMatch(uint16_t set);
  static bool SupportsSetForOutput(uint16_t set);
  // The kit's two-letter code for a PCL set, as a font is made current.
  static const char* KitSetCode(uint16_t set);

  bool SelectFont(const char name[8], FontSelection& attrs);
  bool SelectDownloaded(uint8_t fontClass, const FontSelection& attrs, const uint8_t* header);
  bool ReleaseDownloaded();
  bool ReloadDownloaded();
  void SetProportionalHmi();
  int GetChar(uint8_t code, Glyph& glyph);
  Fraction EscapementToHmi(int32_t escapement, uint16_t size) const;
  // The point size of the current font in 1/8 point.
  uint16_t CurrentSize8() const { return size8; }

  // The HP-GL/2 label direction (run, rise in 1/1000), used while HP-GL/2 is
  // active; (1000, 0) is the default.
  void SetLabelDirection(int32_t run, int32_t rise) {
    labelRun = run;
    labelRise = rise;
  }

  bool Rebase() override;

  const IftEntry& Entry(uint16_t i) const { return entries[i]; }
  uint16_t EntryCount() const { return entryCount; }
  // The memory handed to the kit, in KB (0 = none).
  uint16_t BufferKb() const { return bufferKb; }
  uint16_t CacheKb() const { return cacheKb; }

  uint8_t flags = 0;  // 0x01 the kit has been entered
  uint16_t status = 0;

 private:
  bool ReadIndex();
  bool RegisterFonts();
  bool SizeMemory();
  bool StartKit();
  bool SetupContext(const FontSelection& attrs);
  bool DoubleForFaxStandard(Glyph& glyph);
  // The scaler's doubling, for glyphs the direct copy does not take; the
  // doubled bitmap or null (reported).
  uint8_t* ScaleForFaxStandard(Glyph& glyph);
  // Keeps a character made by GetChar for the next request of it.
  void Remember(const Glyph& glyph, const Fraction& hmi, int64_t dpi) const;
  uint8_t* ScaleBuffer(uint32_t size);
  bool Fail(uint16_t st) {
    status = st;
    return false;
  }

  uint8_t* bufferBlock = nullptr;
  uint8_t* auxBlock = nullptr;
  uint8_t* cacheBlock = nullptr;
  uint16_t bufferKb = 0;
  uint16_t cacheKb = 0;
  char path[kPathMaxFont] = {};
  uint16_t pathLength = 0;
  IftEntry* entries = nullptr;
  uint16_t entryCount = 0;
  uint16_t current = 0;
  bool transformActive = false;
  uint16_t unitsPerDot = 180;
  uint16_t scaleHandle = 0;
  uint32_t scaleSize = 0;
  uint8_t* scaleAddress = nullptr;
  uint8_t downloadedClass = 0;
  uint8_t releasedClass = 0;
  uint16_t downloadedTypeface = 0;
  uint8_t downloadedStyle = 0;
  int8_t downloadedWeight = 0;
  FontSelection downloadedAttrs;
  char* nameArea = nullptr;
  uint32_t nameSize = 0;

  kit::FontContext context;
  char filePath[kPathMaxFont] = {};
  uint16_t size8 = 96;        // point size of the current font in 1/8 point
  int32_t extraEscapement = 0;
  int32_t labelRun = 1000;
  int32_t labelRise = 0;
  uint8_t touchBuffer[1024] = {};
};

extern Ift* gIft;
