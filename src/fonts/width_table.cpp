/*
 * Loads the directory of a width file when gDpi is 200, picks the entry that fits a font
 * description and yields character advances from it. The constructor reads just the header and the
 * entries; the file stays open because Match fetches the widths themselves when it settles on a
 * new entry. Match also sets inUse, which HasWidths checks, and may set the page's HMI. Advance
 * reads the array that Match filled last, so Match has to run first.
 */
#include "fonts/width_table.h"

#include <cstdio>
#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "page/page.h"
#include "platform/file.h"

WidthTable* gWidthTable = nullptr;

namespace {

bool ReadAll(int fd, void* dst, uint32_t n) {
  return platform::Read(fd, dst, n) == static_cast<long>(n);
}

}  // namespace

WidthTable::WidthTable() {
  gPool.SetUser(PoolSlot::WidthTable, this);
  handle = -1;
  currentIndex = -1;
  loaded = 0;
  bool byteOrder = false;
  if (gDpi == 200 && gSettings.widthFile[0] != 0) {
    std::snprintf(filePath, sizeof filePath, "%s%s", gSettings.homePath, gSettings.widthFile);
    const std::string native = platform::NativePath(filePath);
    handle = platform::OpenRead(native.c_str());
    if (handle < 0) {
      FileError("Opening Width Table file ", 74, filePath);
    } else {
      PrintPair("\nUsing Width Table file ", filePath);
      uint8_t header[20];
      if (!ReadAll(handle, header, 20)) {
        FileError("Reading Table header from ", 75, filePath);
      } else if (header[0] != 3) {
        PrintError("Old version of Width Table file.");
        SetExitCode(70);
        platform::Close(handle);
        handle = -1;
      } else {
        uint16_t n = static_cast<uint16_t>(header[2] | (header[3] << 8));
        bool ok = true;
        // A small count in the other byte order reads as 256 or more: 5 becomes 1280. Only then is
        // the first entry's layout bit 0x08 tested, and the seek returns to the start of the
        // entries.
        if (n >= 256) {
          Entry first;
          if (ReadAll(handle, &first, 20) && (first.layout & 0x08) != 0) {
            PrintError("Wid file byte order is incorrect.");
            SetExitCode(70);
            byteOrder = true;
            ok = false;
          } else {
            platform::Seek(handle, 20, 0);
          }
        }
        if (ok) {
          count = n;
          const uint32_t bytes = n * 20u;
          entries = n == 0 ? nullptr : static_cast<Entry*>(gPool.Alloc(bytes));
          if (n != 0 && entries == nullptr) {
            PrintError("Allocating memory for a width table list.");
            PrintUnsigned(" Bytes: ", static_cast<uint16_t>(bytes));
            SetExitCode(71);
            count = 0;
          } else if (n != 0 && !ReadAll(handle, entries, bytes)) {
            // loaded stays 0, so Match ignores these entries; count is kept because the destructor
            // needs it to free the block.
            FileError("Reading Width header from ", 75, filePath);
          } else {
            loaded = 1;
          }
        }
      }
    }
  }
  if (!loaded && !byteOrder) PrintPair("", "\nNo Width Table being used.");
}

WidthTable::~WidthTable() {
  if (handle >= 0) platform::Close(handle);
  handle = -1;
  if (entries != nullptr) gPool.Free(entries, count * 20u);
  entries = nullptr;
  // The slot is cleared only while it still names this object, so a table registered later is not
  // dropped.
  if (gPool.User(PoolSlot::WidthTable) == this) gPool.SetUser(PoolSlot::WidthTable, nullptr);
}

bool WidthTable::ReadWidths(uint16_t index) {
  std::memset(widths, 0, sizeof widths);
  const Entry& e = entries[index];
  // Layout 2 stores all 256 codes, 0 just codes 32 to 127, and 1 adds 160 to 255. Codes not stored
  // stay zero.
  const int layout = e.layout & 3;
  bool ok = layout != 3 && platform::Seek(handle, e.offset, 0) >= 0;
  if (ok && layout == 2) {
    ok = ReadAll(handle, widths, 256);
  } else if (ok) {
    ok = ReadAll(handle, widths + 32, 96);
    if (ok && layout == 1) ok = ReadAll(handle, widths + 160, 96);
  }
  if (!ok) {
    std::memset(widths, 0, sizeof widths);
    return FileError("Reading character widths from ", 75, gSettings.widthFile);
  }
  return true;
}

int WidthTable::Match(const FontSelection& d) {
  if (!loaded || d.spacing != 1 || d.typeface > 255) {
    inUse = 0;
    return 1;
  }
  uint16_t set = d.symbolSet == 369 ? 14 : d.symbolSet;
  const int64_t den = d.height.den == 0 ? 1 : d.height.den;
  // Height in 1/1200 inch, rounded: 41/4 points gives 683 / 4 = 170 remainder 3, so 171.
  const int64_t scaled = static_cast<int64_t>(d.height.num) * 1200 / 72;
  int64_t h = scaled / den;
  if (den > 1 && (scaled % den) * 2 >= den) ++h;
  auto sameSign = [](int a, int b) { return (a == 0 && b == 0) || (a > 0 && b > 0) || (a < 0 && b < 0); };
  int found = -1;
  // The first fitting entry wins. Stroke weights need only agree in sign, and heights may differ
  // by 4/1200 inch. Symbol set 21 gets a second pass as 277.
  for (int attempt = 0; attempt < 2 && found < 0; ++attempt) {
    for (uint16_t i = 0; i < count; ++i) {
      const Entry& e = entries[i];
      if (e.symbolSet == set && e.style == d.style && e.typeface == d.typeface &&
          sameSign(e.strokeWeight, d.strokeWeight) && h >= e.height - 4 && h <= e.height + 4) {
        found = i;
        break;
      }
    }
    if (set != 21) break;
    set = 277;
  }
  if (found < 0) {
    inUse = 0;
    return 1;
  }
  if (found != currentIndex) {
    if (!ReadWidths(static_cast<uint16_t>(found))) return 0;
    currentIndex = static_cast<int16_t>(found);
  }
  // The entry's HMI is converted to dots: 120 at 200 dpi gives 20. Multiplying by the height's
  // denominator first keeps part of the fraction.
  if (gPage != nullptr && !gPage->HasFlag(Page::PG_KEEP_HMI)) {
    const int64_t u = den;
    const int64_t dpi = gPage->dirDpiX != 0 ? gPage->dirDpiX : gDpi;
    gPage->SetHmi(Fraction{static_cast<int32_t>(dpi * entries[found].hmi * u / 1200),
                           static_cast<uint16_t>(u)},
                  false);
  }
  inUse = 1;
  return 2;
}

bool WidthTable::HasWidths() const {
  return inUse == 1 && gFontList != nullptr && gFontList->currentType == 1;
}

Fraction WidthTable::Advance(uint8_t code) const {
  const uint8_t w = widths[code];
  // Zero means no stored width, so the page's HMI is used instead.
  if (w == 0) return gPage != nullptr ? gPage->Hmi() : Fraction{0, gUnitsPerDot};
  // Widths count quarter dots: 80 gives 20 dots.
  return Fraction{static_cast<int32_t>(w) * gUnitsPerDot / 4, gUnitsPerDot};
}
