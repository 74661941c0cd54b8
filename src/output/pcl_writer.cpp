// PCL output: every page as one PCL raster graphic for a LaserJet-class
// printer, scaled to the printable width and length of letter (or legal)
// paper: reset and set-up once per file, then per page the cursor position,
// raster rows (white runs as skips) and a form feed.
#include "output/pcl_writer.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "driver/settings.h"
#include "output/byte_runs.h"
#include "output/fax_changes.h"
#include "output/format_util.h"
#include "output/format_writer.h"
#include "output/writer.h"
#include "page/page.h"
#include "page/set_bytes.h"
#include "platform/cpu.h"

namespace {

static_assert(std::endian::native == std::endian::little, "ScaleRow ORs its runs into words read little-endian");

constexpr int kMaxPixels = 2528;  // widest page row (2520 pixels at 300 dpi)

// Output pixel of each source pixel for the current scale factor:
// pixelMap[i] = i * factor / 10000, for i = 0 .. srcPixels.
uint16_t pixelMap[kMaxPixels + 1];
uint32_t mapFactor = 0;
uint16_t mapPixels = 0;

void PreparePixelMap(uint32_t factor, uint16_t srcPixels) {
  if (factor == mapFactor && srcPixels == mapPixels) return;
  for (uint32_t i = 0; i <= srcPixels; ++i) pixelMap[i] = static_cast<uint16_t>(i * factor / 10000);
  mapFactor = factor;
  mapPixels = srcPixels;
}

// Scaling by a factor between one half and two, which covers every page
// width the writer meets (a 200-dpi page onto 200- or 300-dpi paper, a
// 300-dpi one onto 300-dpi paper), with bit deposits and extracts instead
// of run by run. The row is cut into pieces of up to 57 source and 57
// output pixels, which a word read from the piece's first byte and one ORed
// in at its first output byte hold.
// Shrinking, each output pixel takes one or two source pixels: the second
// of a pair is ORed into the first, and the first pixel of every output
// pixel is extracted. Enlarging, each source pixel covers one or two output
// pixels: every pixel is deposited at its first output pixel, and again at
// its second for those that cover two. A shrinking piece ends where an
// output pixel does; the masks hold a piece's last pixel in bit 0, as the
// deposits and extracts take it.
constexpr uint32_t kPieceLimit = 57;
// Enlarging by less than two, a piece has at least half the limit.
constexpr uint32_t kPieces = kMaxPixels / (kPieceLimit / 2) + 2;
struct ScalePiece {
  uint16_t from;   // first source pixel
  uint16_t count;  // its source pixels
  uint16_t at;     // its first output pixel
  uint16_t width;  // its output pixels
  uint64_t first;  // enlarging: where each pixel goes first; shrinking: the pixels extracted
  uint64_t second;  // enlarging: where the pixels that cover two go again
  uint64_t pairs;   // enlarging: the pixels that cover two; shrinking: the first pixels of pairs
};
struct ScalePlan {
  ScalePiece pieces[kPieces];
  uint32_t count = 0;
  uint32_t factor = 0;
  uint16_t pixels = 0;
} gPlan;

// Deposits and extracts are slow on processors older than those with
// 512-bit vectors.
bool gPlannedRows = platform::Cpu().bmi2 && platform::Cpu().Avx512Bytes();
const bool gPlannedRowsAvailable = gPlannedRows;

bool Planned(uint32_t factor) { return gPlannedRows && factor >= 5000 && factor < 20000; }

// Builds the plan from the pixel map just prepared.
void PreparePlan(uint32_t factor, uint16_t srcPixels) {
  if (factor == gPlan.factor && srcPixels == gPlan.pixels) return;
  const bool shrinking = factor < 10000;
  gPlan.count = 0;
  for (uint32_t from = 0; from < srcPixels;) {
    uint32_t end = std::min<uint32_t>(from + kPieceLimit, srcPixels);
    // An output pixel is not split between pieces, nor are more than the
    // limit made.
    if (shrinking && end < srcPixels && pixelMap[end] == pixelMap[end - 1]) --end;
    while (!shrinking && static_cast<uint32_t>(pixelMap[end] - pixelMap[from]) > kPieceLimit) --end;
    ScalePiece& piece = gPlan.pieces[gPlan.count++];
    const uint32_t count = end - from;
    piece.from = static_cast<uint16_t>(from);
    piece.count = static_cast<uint16_t>(count);
    piece.at = pixelMap[from];
    piece.first = piece.second = 0;
    piece.pairs = 0;
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t i = from + j;
      const uint32_t bit = count - 1 - j;
      if (shrinking) {
        if (j == 0 || pixelMap[i] != pixelMap[i - 1]) piece.first |= 1ull << bit;
        if (j + 1 < count && pixelMap[i + 1] == pixelMap[i]) piece.pairs |= 1ull << bit;
      } else {
        const uint32_t to = pixelMap[i] - piece.at;
        piece.first |= (1ull << 63) >> to;
        if (pixelMap[i + 1] - pixelMap[i] == 2) {
          piece.second |= (1ull << 63) >> (to + 1);
          piece.pairs |= 1ull << bit;
        }
      }
    }
    piece.width = static_cast<uint16_t>(shrinking ? pixelMap[end - 1] + 1 - piece.at : pixelMap[end] - piece.at);
    from = end;
  }
  gPlan.factor = factor;
  gPlan.pixels = srcPixels;
}

// The first `pixels` pixels of src (srcBytes bytes) scaled by the plan and
// ORed into dst. A piece's output is ORed in as eight bytes from the one
// holding its first pixel, which may lie up to 16 bytes past the row's;
// only zero bits fall past them.
[[gnu::target("bmi2")]] void ScalePlanned(const uint8_t* src, uint8_t* dst, uint16_t srcBytes, uint32_t pixels,
                                          bool shrinking) {
  for (uint32_t k = 0; k < gPlan.count; ++k) {
    const ScalePiece& piece = gPlan.pieces[k];
    if (piece.from >= pixels) break;
    // The piece's pixels from the top of a word, then down to bit 0.
    const uint32_t byte = piece.from >> 3;
    uint64_t word = 0;
    if (byte + 8u <= srcBytes) {
      std::memcpy(&word, src + byte, 8);
    } else {
      std::memcpy(&word, src + byte, srcBytes - byte);
    }
    word = __builtin_bswap64(word) << (piece.from & 7u);
    const uint32_t left = pixels - piece.from;
    if (left < piece.count) word &= ~0ull << (64 - left);
    const uint64_t s = word >> (64 - piece.count);
    if (s == 0) continue;
    uint64_t out;
    if (shrinking) {
      out = _pext_u64(s | ((s << 1) & piece.pairs), piece.first) << (64 - piece.width);
    } else {
      out = _pdep_u64(s, piece.first) | _pdep_u64(_pext_u64(s, piece.pairs), piece.second);
    }
    const uint32_t at = piece.at >> 3;
    const uint32_t shift = piece.at & 7u;
    uint64_t row;
    std::memcpy(&row, dst + at, 8);
    row |= __builtin_bswap64(out >> shift);  // the row's bytes, read little-endian
    std::memcpy(dst + at, &row, 8);
  }
}

// Rows of one page: the held row of rows merged while shrinking, and the
// scaled and compressed forms of the row being written.
uint8_t heldRow[kMaxPixels / 8 + 8];
uint8_t scaledRow[512 + 16];
uint8_t codedRow[2 * sizeof scaledRow + 2];
uint16_t changeBuffer[kChangeListFront + kMaxPixels + kChangeListBack];

// A command of the page's raster rows, which go through the row batch.
// The count is written out by hand: a formatted print for every raster row
// cost a few percent of a conversion to PCL.
bool PutCommand(output::RowBatch& batch, Writer& writer, const char* prefix, unsigned count, char terminator) {
  uint8_t text[24];
  const size_t prefixLength = std::strlen(prefix);
  std::memcpy(text, prefix, prefixLength);
  uint8_t digits[10];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<uint8_t>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  uint8_t* p = text + prefixLength;
  while (n > 0) *p++ = digits[--n];
  *p++ = static_cast<uint8_t>(terminator);
  return batch.Put(writer, text, static_cast<uint32_t>(p - text));
}

// The row's bytes up to its last one that holds black (at least one): the
// white end is passed over eight bytes at a time.
uint16_t UsedBytes(const uint8_t* row, uint16_t n) {
  while (n >= 9) {
    uint64_t word;
    std::memcpy(&word, row + n - 8, 8);
    if (word != 0) break;
    n = static_cast<uint16_t>(n - 8);
  }
  while (n > 1 && row[n - 1] == 0) --n;
  return n;
}

class PclWriter final : public FormatWriter {
 public:
  bool WritePage(Writer& writer) override;

 private:
  bool PutSetup(Writer& writer);

  int32_t lastPaper = 0;
  bool paperSent = false;
  char resolution[8] = "\033*t300R";
  char compression[6] = "\033*b0M";
};

bool PclWriter::PutSetup(Writer& writer) {
  return writer.PutText("\033&l0E") && writer.PutText(resolution) && writer.PutText(compression);
}

bool PclWriter::WritePage(Writer& writer) {
  if (!gPage->StartReadOut()) return false;
  ++writer.pagesWritten;

  char subType = gSettings.outputType != 0 ? gSettings.outputType : '4';
  int method = subType == '1' ? 0 : subType == '2' ? 1 : 2;
  uint32_t R = subType == '4' ? gDpi : 300;
  bool modifier = (gSettings.flags5 & Settings::subTypeModifier) != 0;

  if ((writer.flags & Writer::WR_STARTED) == 0) {
    resolution[3] = static_cast<char>('0' + R / 100);
    compression[3] = static_cast<char>('0' + method);
    if (!writer.PutText("\033E") || !writer.PutText("\033&l0O")) return false;
    if (!modifier && !PutSetup(writer)) return false;
    writer.flags |= Writer::WR_STARTED;
  }
  bool legal = gPage->paperCode == 1;
  if (modifier && (!paperSent || gPage->paperCode != lastPaper)) {
    if (!writer.PutText(legal ? "\033&l3A" : "\033&l2A") || !PutSetup(writer)) return false;
    lastPaper = gPage->paperCode;
    paperSent = true;
  }

  // Scaling: the page's rows map onto T output rows, its width onto W pixels.
  uint32_t inches = legal && modifier ? 14 : 11;
  uint32_t W = legal && !modifier ? R * 88 / 14 : 8 * R;
  uint32_t T = inches * R - R / 3;
  uint32_t paperRows = gPage->logicalLengths[inches == 14 ? 1 : 0];
  if (gSettings.Has0(Settings::faxStandard)) paperRows >>= 1;
  uint32_t S = gPage->rowsLeft > paperRows ? gPage->rowsLeft : paperRows;
  if (S == 0) S = 1;
  uint32_t F = T * 10000 / S;
  uint32_t position = T < S ? F : 0;

  uint16_t pageWidth = gPage->pageWidth;
  uint16_t rowBytes = gPage->rowBytes;

  if (!writer.PutText("\033*p0x50Y") || !writer.PutText("\033*rA")) return false;

  uint32_t whiteRun = 0;
  bool held = false;
  uint16_t heldBytes = 0;
  std::memset(heldRow, 0, rowBytes);

  output::RowBatch& batch = output::gRowBatch;
  // Writes one row (bytes used: n) count times.
  auto putRow = [&](const uint8_t* data, uint16_t n, uint32_t count) {
    if (W != pageWidth) {
      n = ScaleRow(data, scaledRow, n, pageWidth, static_cast<uint16_t>(W));
      data = scaledRow;
    }
    if (method != 0) {
      n = CompressRow(method, data, codedRow, n);
      data = codedRow;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!PutCommand(batch, writer, "\033*b", n, 'W') || !batch.Put(writer, data, n)) return false;
    }
    return true;
  };

  const uint8_t* row;
  uint16_t length;
  for (;;) {
    int r = gPage->NextRow(row, length);
    if (r == 0) return false;
    if (r == 2) break;
    if (length == 0) {
      ++whiteRun;
      continue;
    }
    if (whiteRun != 0) {
      position += whiteRun * F;
      uint32_t skip = position / 10000;
      position %= 10000;
      whiteRun = 0;
      // Rows held for merging belong to the output row the white run now
      // completes: write them there, or they would land on the next marked
      // row below the gap.
      if (held && skip != 0) {
        if (!putRow(heldRow, heldBytes, 1)) return false;
        std::memset(heldRow, 0, heldBytes);
        held = false;
        heldBytes = 0;
        --skip;
      }
      if (skip != 0 && !PutCommand(batch, writer, "\033*b", skip, 'Y')) return false;
    }
    uint16_t n = UsedBytes(row, rowBytes);
    position += F;
    uint32_t k = position / 10000;
    position %= 10000;
    if (k == 0 || held) {
      // Rows that fall on the same output row are merged.
      OrRowBytes(heldRow, row, n);
      if (n > heldBytes) heldBytes = n;
      held = true;
      if (k == 0) continue;
      row = heldRow;
      n = heldBytes;
    }
    if (!putRow(row, n, k)) return false;
    if (held) {
      std::memset(heldRow, 0, heldBytes);
      held = false;
      heldBytes = 0;
    }
  }
  // Rows still held at the end of the page are written, not lost.
  if (held && !putRow(heldRow, heldBytes, 1)) return false;
  return batch.Flush(writer) && writer.PutText("\033*rB") && writer.PutByte(0x0C);
}

}  // namespace

uint16_t ScaleRow(const uint8_t* src, uint8_t* dst, uint16_t srcBytes, uint16_t srcPixels, uint16_t dstPixels) {
  if (srcPixels == 0 || srcPixels > kMaxPixels) return 0;
  uint32_t factor = static_cast<uint32_t>(dstPixels) * 10000 / srcPixels;
  uint16_t outBytes = static_cast<uint16_t>(factor * srcBytes / 10000 + 1);
  std::memset(dst, 0, outBytes);
  PreparePixelMap(factor, srcPixels);
  uint32_t pixels = static_cast<uint32_t>(srcBytes) * 8;
  if (pixels > srcPixels) pixels = srcPixels;
  if (Planned(factor)) {
    PreparePlan(factor, srcPixels);
    ScalePlanned(src, dst, srcBytes, pixels, factor < 10000);
    return outBytes;
  }
  // Shrinking, a black pixel sets its output pixel; enlarging, it is repeated
  // up to the next source pixel's position. Either way a run of black source
  // pixels covers one run of output pixels (the map rises by at most one a
  // pixel when shrinking), which is set at once. The runs come from the fax
  // coders' change finder: black runs start at the even changes.
  static const ChangeFinder finder = ChangeFinderBest();
  const ChangeList changes = FindChanges(finder, src, srcBytes, pixels, changeBuffer);
  // The runs are gathered in a 64-bit window over eight output bytes, held
  // as a big-endian word, and each window is ORed into the row once, when a
  // run no longer fits it: a dithered row has a run every few pixels, and a
  // store for each would overlap the next run's bytes. A run longer than a
  // window is set directly. Windows that would reach past the row's bytes
  // are ORed in byte by byte.
  uint32_t window = 0;  // the window's first byte
  uint64_t bits = 0;
  const auto flush = [&] {
    if (bits == 0) return;
    if (window + 8 <= outBytes) {
      uint64_t word;
      std::memcpy(&word, dst + window, 8);
      word |= __builtin_bswap64(bits);  // the row's bytes, read little-endian
      std::memcpy(dst + window, &word, 8);
    } else {
      for (uint32_t i = 0; window + i < outBytes; ++i) dst[window + i] |= static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    bits = 0;
  };
  const bool shrinking = factor < 10000;
  const uint32_t count = changes.Count();
  for (uint32_t k = 0; k < count; k += 2) {
    const uint32_t from = pixelMap[changes.first[k]];
    const uint32_t end = changes.first[k + 1];  // the sentinel at the width after an odd count
    const uint32_t to = shrinking ? pixelMap[end - 1] + 1u : pixelMap[end];
    if (from >= to) continue;
    if (to > 8 * window + 64) {
      flush();
      window = from >> 3;
      if (to > 8 * window + 64) {
        SetRowBits(dst, from, to);
        continue;
      }
    }
    bits |= (~0ull << (64 - (to - from))) >> (from - 8 * window);
  }
  flush();
  return outBytes;
}

bool UsePlannedRows(bool on) {
  gPlannedRows = on && gPlannedRowsAvailable;
  return gPlannedRowsAvailable;
}

uint16_t CompressRow(int method, const uint8_t* src, uint8_t* dst, uint16_t n) {
  uint8_t* out = dst;
  if (method == 1) {
    output::ForEachRun(src, n, [&](uint32_t start, uint32_t end) {
      uint32_t left = end - start;
      while (left > 256) {
        *out++ = 254;  // a piece of 255 bytes
        *out++ = src[start];
        left -= 255;
      }
      *out++ = static_cast<uint8_t>(left - 1);
      *out++ = src[start];
    });
    return static_cast<uint16_t>(out - dst);
  }

  // PackBits: repeat groups for runs of three or more, literal groups for
  // the bytes between them; a group covers at most 128 bytes.
  auto putLiteral = [&](uint32_t from, uint32_t count) {
    while (count > 0) {
      uint32_t piece = count > 128 ? 127 : count;
      *out++ = static_cast<uint8_t>(piece - 1);
      std::memcpy(out, src + from, piece);
      out += piece;
      from += piece;
      count -= piece;
    }
  };
  // Only the runs of three or more matter, and a row of text has a short
  // run every few bytes: the runs are found from bit masks instead. Bit k of
  // same is set when byte k equals the byte before it; bit k of triple when
  // bytes k - 1, k and k + 1 are equal. A run [s, e) of three or more is
  // then a stretch of triple bits from s + 1 to e - 2, and two runs are at
  // least two clear bits apart.
  uint64_t triple[65536 / 64 + 1];
  const uint32_t words = (n + 63u) / 64u;
  uint64_t same = 0;
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t word = ~output::RunBoundaries(src, n, 64 * w);
    if (w == 0) word &= ~1ull;  // the first byte has none before it
    const uint32_t left = n - 64 * w;
    if (left < 64) word &= (1ull << left) - 1u;
    if (w > 0) triple[w - 1] = same & (same >> 1 | word << 63);
    same = word;
  }
  if (words > 0) triple[words - 1] = same & (same >> 1);
  triple[words] = 0;
  // Each stretch of triple bits is a run: its first bit, set with the bit
  // before it clear, and its last, set with the bit after it clear, are
  // taken off the words' masks in turn (a stretch may go on into the next
  // word).
  uint32_t literalStart = 0;
  uint32_t start = 0;
  bool inRun = false;
  for (uint32_t w = 0; w < words; ++w) {
    const uint64_t t = triple[w];
    const uint64_t before = w > 0 ? triple[w - 1] >> 63 : 0;
    uint64_t firsts = t & ~(t << 1 | before);
    uint64_t lasts = t & ~(t >> 1 | triple[w + 1] << 63);
    for (;;) {
      if (!inRun) {
        if (firsts == 0) break;
        start = 64 * w + static_cast<uint32_t>(std::countr_zero(firsts)) - 1;
        firsts &= firsts - 1;
        inRun = true;
      }
      if (lasts == 0) break;
      const uint32_t end = 64 * w + static_cast<uint32_t>(std::countr_zero(lasts)) + 2;
      lasts &= lasts - 1;
      inRun = false;
      putLiteral(literalStart, start - literalStart);
      uint32_t left = end - start;
      while (left > 0) {
        uint32_t piece = left > 128 ? 127 : left;
        *out++ = static_cast<uint8_t>(1 - piece);
        *out++ = src[start];
        left -= piece;
      }
      literalStart = end;
    }
  }
  putLiteral(literalStart, n - literalStart);
  return static_cast<uint16_t>(out - dst);
}

FormatWriter* CreatePclWriter(FormatWriterStorage& storage) { return BuildFormatWriter<PclWriter>(storage); }
