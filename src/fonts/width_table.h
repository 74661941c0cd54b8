// Width tables: the character advances of another printer's fonts, imposed on
// the resident proportional fonts so that text keeps its line lengths on a
// 200-dpi page (-W file).
#pragma once

#include <cstdint>

#include "driver/fraction.h"
#include "driver/pool.h"
#include "fonts/font_list.h"

class WidthTable : public PoolUser {
 public:
  // One 20-byte directory entry of the file.
  struct Entry {
    uint32_t offset;
    uint8_t layout;
    uint8_t unused[3];
    uint16_t symbolSet;
    uint16_t hmi;     // 1/1200 inch
    uint16_t height;  // 1/1200 inch
    uint16_t style;
    int16_t strokeWeight;
    uint16_t typeface;
  };
  static_assert(sizeof(Entry) == 20, "directory entries are 20 bytes");

  WidthTable();
  ~WidthTable() override;
  WidthTable(const WidthTable&) = delete;
  WidthTable& operator=(const WidthTable&) = delete;

  // 2 an entry matched, 1 none applies, 0 reading its widths failed.
  int Match(const FontSelection& description);
  bool HasWidths() const;
  Fraction Advance(uint8_t code) const;
  bool Rebase() override { return true; }

  int loaded = 0;
  int inUse = 0;
  int handle = -1;
  int16_t currentIndex = -1;
  uint16_t count = 0;
  Entry* entries = nullptr;
  uint8_t widths[256] = {};

 private:
  bool ReadWidths(uint16_t index);
  char filePath[600] = {};
};

extern WidthTable* gWidthTable;
