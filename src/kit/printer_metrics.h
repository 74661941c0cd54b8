// The character advances of the printer's own proportional typefaces, which
// the resident fonts take over from their stand-in outline faces, and the fit
// of each stand-in face to them.
//
// The tables are generated at build time by tools/gen_fonts.py from the
// LaserJet font descriptions that groff installs; each gives one typeface
// and style (PCL typeface number, style and stroke weight) and the advance
// of every character it has, by Unicode, in 1/8782 em.
#pragma once

#include <cstdint>

namespace kit {

struct MetricWidth {
  uint32_t unicode;
  uint16_t escapement;  // 1/8782 em
};

struct PrinterMetrics {
  uint16_t typeface;
  uint8_t style;
  int8_t strokeWeight;
  const char* name;            // the font description it came from
  const MetricWidth* widths;   // sorted by unicode
  uint16_t count;
};

// count entries, then one empty entry.
extern const PrinterMetrics kPrinterMetrics[];
extern const int kPrinterMetricsCount;

// The metrics of a typeface and style, or nullptr when the printer has none.
const PrinterMetrics* FindPrinterMetrics(uint16_t typeface, uint8_t style, int8_t strokeWeight);

// The advance of a character in 1/8782 em, or -1 when the typeface has no
// metric for it.
int32_t MetricEscapement(const PrinterMetrics& metrics, uint32_t unicode);

}  // namespace kit
