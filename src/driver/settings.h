// The run's settings: every switch value, path and file name, filled from the
// configuration file and the command line before any object is built.
#pragma once

#include <cstdint>

constexpr int kPathMax = 260;  // paths and names hold up to 259 characters

struct Settings {
  // flags0
  enum : uint16_t {
    faxStandard = 0x0001,
    useControlFile = 0x0004,
    shortPages = 0x0008,
    defaultPcxPage = 0x0010,
    faxStandardOr = 0x0020,
    ramDisk = 0x0040,
    softFontAutoload = 0x0100,
    softFontTemp = 0x0200,
    softFontPerm = 0x0400,
    softFontById = 0x0800,
    macroAutoload = 0x1000,
    macroTemp = 0x2000,
    macroPerm = 0x4000,
    formatsFromExtensions = 0x8000,
  };
  // flags2
  enum : uint16_t {
    rasterSkip = 0x0001,
    writeErrorInfo = 0x0008,
    noNetworkSharing = 0x0010,
    networkSharingOnly = 0x0020,
    warnings = 0x0040,
    pauseAtEnd = 0x0080,
    patternAutoload = 0x0100,
    patternTemp = 0x0200,
    patternPerm = 0x0400,
    writeEmb = 0x0800,
    embVariantF = 0x1000,
    embVariantT = 0x2000,
    inputFaxModeGiven = 0x4000,
    inputFaxStandard = 0x8000,
  };
  // flags5
  enum : uint8_t { subTypeModifier = 0x20 };

  // Input formats.
  enum : int32_t { inPcl = 1, inRaw, inBmp, inPcx, inDcx, inTif, inGp3 };
  // Output formats.
  enum : int32_t { outPcl = 1, outRaw, outBmp, outPcx, outDcx, outTif, outPdf, outGp4, outGp3 };

  uint16_t flags0 = 0;
  uint16_t flags2 = 0;
  uint8_t fixBits = 0;
  uint8_t flags5 = 0;
  int32_t inputFormat = 0;
  int32_t outputFormat = 0;
  uint8_t iftHandles = 0;
  uint8_t iftBufferKb = 0;
  uint8_t iftCacheKb = 0;
  uint8_t iftDarkness = 0;
  uint16_t invalidTokenLimit = 10;
  char homePath[kPathMax] = {};
  char programName[kPathMax] = {};
  char inputFile[kPathMax] = {};
  char outputFile[kPathMax] = {};
  char extOverride[8] = {};
  char controlFile[kPathMax] = {};
  char errorInfoFile[kPathMax] = {};
  char widthFile[kPathMax] = {};
  char tempPath[kPathMax] = {};
  char intellifontPath[kPathMax] = {};
  char softFontPath[kPathMax] = {};
  char macroPath[kPathMax] = {};
  char patternPath[kPathMax] = {};
  char pcxPageFile[kPathMax] = {};
  // Where resident characters' bitmaps are kept between runs (empty: not
  // kept). The program names its user's cache; tests and tools that start
  // the parts themselves leave it empty.
  char glyphFile[kPathMax] = {};
  // The process ends when the run does: what the operating system takes
  // back at exit (the rasteriser's faces) is not freed piece by piece.
  bool processEndsWithRun = false;
  char inputType = 0;
  char outputType = 0;
  int16_t shortPageRows = 0;
  uint16_t inputBufferSize = 0;
  uint16_t outputBufferSize = 0;
  uint16_t dpiFactor = 2;
  char lastFormatSwitch = 0;

  bool Has0(uint16_t bit) const { return (flags0 & bit) != 0; }
  bool Has2(uint16_t bit) const { return (flags2 & bit) != 0; }
  bool HasFix(int n) const { return (fixBits & (1u << (n - 1))) != 0; }
};

extern Settings gSettings;

// The program-wide output resolution (200 or 300) and the fixed-point unit
// that goes with it: one dot is unitsPerDot units of 1/36000 inch.
extern uint16_t gDpi;
extern uint16_t gUnitsPerDot;
void SetDpi(uint16_t dpi);

// Returns the settings to their defaults (start of the run, and tests).
void ResetSettings();

// Turns the arguments and the configuration file into gSettings. Returns true
// when a conversion may start.
bool ParseCommandLine(Settings& settings, int argc, char** argv);
// One switch, without its leading "-". Returns false when parsing must stop.
bool ParseSwitch(Settings& settings, char* text);
// Every switch found in a NUL-terminated text (the configuration file).
bool ParseConfigText(Settings& settings, char* text);
// True when the text looks like a path: it holds ".", ":" or a separator.
bool IsPathArgument(const char* text);
// The usage text, in three screens with a pause after the first two.
void PrintUsage(const char* programName);
