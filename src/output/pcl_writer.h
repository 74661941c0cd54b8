// Row helpers of the PCL output writer, shared with its tests.
#pragma once

#include <cstdint>

// Maps srcPixels (1 to 2528) pixels of src (srcBytes bytes used) onto
// dstPixels pixels of dst: shrinking ORs the pixels that fall on one output
// pixel, enlarging repeats each pixel. dst receives dstPixels * 10000 /
// srcPixels * srcBytes / 10000 + 1 bytes (the returned count; 0 for a width
// out of range) and must hold that many and 16 more, into which nothing but
// zero bits is ORed.
uint16_t ScaleRow(const uint8_t* src, uint8_t* dst, uint16_t srcBytes, uint16_t srcPixels, uint16_t dstPixels);
// Whether ScaleRow scales by factors between one half and two with bit
// deposits and extracts (when the processor has them fast); false turns
// the run-by-run path on, for tests. Returns whether that path exists.
bool UsePlannedRows(bool on);

// Compresses n bytes with PCL raster method 1 (run-length pairs) or 2 (TIFF
// PackBits). dst must hold 2 * n + 2 bytes. Returns the coded length.
uint16_t CompressRow(int method, const uint8_t* src, uint8_t* dst, uint16_t n);
