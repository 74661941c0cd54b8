/*
 * Finds a typeface's width table by a linear scan for an exact match, then a character's advance
 * in it by binary search.
 */
#include "kit/printer_metrics.h"

namespace kit {

const PrinterMetrics* FindPrinterMetrics(uint16_t typeface, uint8_t style, int8_t strokeWeight) {
  for (int i = 0; i < kPrinterMetricsCount; ++i) {
    const PrinterMetrics& m = kPrinterMetrics[i];
    if (m.typeface == typeface && m.style == style && m.strokeWeight == strokeWeight) return &m;
  }
  return nullptr;
}

int32_t MetricEscapement(const PrinterMetrics& metrics, uint32_t unicode) {
  uint32_t lo = 0, hi = metrics.count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const uint32_t u = metrics.widths[mid].unicode;
    if (u == unicode) return metrics.widths[mid].escapement;
    // Candidates stay in [lo, hi); without the + 1, lo 3 and hi 4 would give mid 3 forever.
    if (u < unicode) lo = mid + 1; else hi = mid;
  }
  return -1;
}

}  // namespace kit
