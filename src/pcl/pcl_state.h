// The PCL interpreter's state: one record for the whole run.
//
// Members are grouped by the command group that owns them. Groups added later
// (raster, rectangles and patterns, fonts, macros) append their own block.
#pragma once

#include <cstdint>

#include "driver/fraction.h"
#include "fonts/font_selection.h"
#include "page/glyph.h"

// Mode bits that the PCL interpreter keeps in the Reader's flag word, beside
// the Reader's own RD_ bits.
enum : uint16_t {
  PM_CR_ADDS_LF = 0x0001,      // CR also performs LF (ESC &k#G)
  PM_LF_ADDS_CR = 0x0002,      // LF also performs CR
  PM_FF_ADDS_CR = 0x0004,      // FF also performs CR
  PM_RASTER = 0x0008,          // raster graphics mode is active
  PM_RASTER_ROTATES = 0x0010,  // raster follows the print orientation
  PM_SOURCE_OPAQUE = 0x0100,   // source transparency opaque (ESC *v1N)
  PM_PATTERN_OPAQUE = 0x0200,  // pattern transparency opaque (ESC *v1O)
  PM_HPGL = 0x0400,            // HP-GL/2 is being interpreted
  PM_FRAME_CHANGED = 0x0800,   // picture frame or plot size changed
};

struct PclState {
  // --- Parser ---------------------------------------------------------------
  uint16_t invalidTokens = 0;    // invalid sequences since job start
  bool firstLinePending = true;  // cursor still has to go to the first line
  bool fontDirty = true;         // select the font before the next character
  uint8_t activeFont = 0;        // 0 primary, 1 secondary
  uint8_t fontTarget = 0;        // font addressed by ESC ( (0) or ESC ) (1)
  uint8_t lastPrinted = ' ';     // last byte printed as a character
  bool controlFileRunning = false;  // the -c control file is being executed
  bool valueSigned = false;      // the last value field began with + or -

  // --- Units, orientation, page size -----------------------------------------
  uint16_t unitsH = 300;  // PCL units per inch, across
  uint16_t unitsV = 300;  // PCL units per inch, down
  uint8_t pageOrientation = 0;       // ESC &l#O, 0-3
  uint8_t printDirection = 0;        // ESC &a#P / 90, 0-3
  uint8_t effectiveOrientation = 0;  // (pageOrientation + printDirection) % 4
  uint8_t pageSizeCode = 2;          // 1, 2, 3 or 26

  // --- Pattern reference point (dots) --------------------------------------
  int16_t patternRefX = 0;
  int16_t patternRefY = 0;

  // --- HP-GL/2 picture frame (dots) ----------------------------------------
  uint16_t frameAnchorX = 0;
  uint16_t frameAnchorY = 0;
  uint16_t frameWidth = 0;
  uint16_t frameHeight = 0;
  uint16_t plotWidth = 0;
  uint16_t plotHeight = 0;

  // --- Raster graphics --------------------------------------------------------
  uint8_t rasterStep = 8;         // raster pixel size in 1/600 inch (600 / dpi)
  uint8_t rasterCompression = 0;  // 0, 1, 2, 3 or 5
  Fraction rasterLeft;            // left raster margin in dots; 0 = not set
  int16_t rasterWidth = -1;       // source width in raster pixels; -1 = not set
  int16_t rasterHeight = -1;      // source rows still to draw; -1 = not set
  int16_t lastRasterRow = 0;      // page row last drawn in skip mode

  // --- Rectangles, area fill and the print model -----------------------------
  uint16_t rectWidth = 0;      // dots
  uint16_t rectHeight = 0;     // dots
  uint16_t patternId = 0;      // ESC *c#G: pattern id, shading percent or hatch
  uint8_t currentPattern = 0;  // ESC *v#T: 0 black, 1 white, 2 shading, 3 hatch, 4 user
  struct {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
  } lastBlackRect;  // General Fix 4 at 200 dpi

  // --- Fonts and text -------------------------------------------------------
  FontSelection fontSpec[2];  // primary (0) and secondary (1) description
  Glyph cachedGlyph;          // the glyph last fetched
  int16_t cachedCode = -1;    // its code; -1 = none
  uint8_t underlineMode = 0;  // 0 fixed or off; floating: largest distance so far

  // --- Soft fonts ------------------------------------------------------------
  bool japaneseHeader = false;
  int16_t fontIdParam = 0;  // ESC *c#D: the font id downloads and font control address
  uint16_t charCode = 0;    // ESC *c#E: code of the next character download

  // --- Macros ------------------------------------------------------------------
  int16_t macroId = 0;    // ESC &f#Y
  uint8_t envDepth = 0;   // macro calls and overlays in progress (environments saved up to 3)

  // --- PJL -------------------------------------------------------------------
  int pjlResolution = 300;
};

extern PclState gPcl;

// Returns the state to its construction values (tests).
void ResetPclStateForTests();
