// Soft-font download and font management: font headers (ESC )s#W) and
// characters (ESC (s#W) read out of the stream and handed to the soft-font
// store, and the font id, character code and font control commands
// (ESC *c#D, #E, #F).
#include "pcl/softfont.h"

#include <cstring>
#include <initializer_list>

#include "driver/messages.h"
#include "fonts/font_list.h"
#include "fonts/soft_font_store.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/pcl_parser.h"
#include "pcl/pcl_state.h"
#include "pcl/text.h"

namespace {

constexpr uint8_t kEsc = 27;
// Upper limit on the bytes of one bitmap character; ReadBitmapCharacter cuts a taller character
// down to the whole rows that fit.
constexpr uint32_t kMaxBitmapBytes = 65503;

// Numbers in the download come high byte first, while Put16 stores them low byte first: 300 is
// read as 01 2C and written as 2C 01.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The data bytes of one W command that are still to be read.
struct Data {
  Reader& r;
  int32_t left;
  // Tells the two failures of Read apart: with ended set the caller returns 2, otherwise 1, and
  // the unread rest of the command is skipped.
  bool ended = false;  // the input ended inside the data

  // Reads n bytes (the command must hold them); false when it does not or
  // the input ends.
  bool Read(void* dst, uint32_t n) {
    // A request that is too long takes nothing and leaves the count as it was, so the remainder
    // can still be skipped exactly.
    if (static_cast<int64_t>(n) > left) return false;
    if (!r.Read(dst, n)) {
      ended = true;
      left = 0;
      return false;
    }
    left -= static_cast<int32_t>(n);
    return true;
  }
  bool Byte(uint8_t& b) { return Read(&b, 1); }
};

// Both the list's current node and the font open in the store are checked; IsOpen comes first
// because the flags are read from the open font's header.
bool CurrentIsDownloadedBitmap() {
  if (gFontList == nullptr || gSoftFontStore == nullptr) return false;
  const FontNode* node = gFontList->Current();
  return node != nullptr && (node->flags & FontNode::FN_SOFT) != 0 && gSoftFontStore->IsOpen() &&
         (gSoftFontStore->Header()[18] & SoftFontStore::HF_SCALABLE) == 0;
}

// The font may change under the current selection: select again before the
// next character.
void MarkFontChange() {
  gPcl.fontDirty = true;
  if (gPage != nullptr) gPage->SetFlag(Page::PG_KEEP_HMI, false);
}

// --- Headers ------------------------------------------------------------------

int ReadBitmapHeader(Data& d, uint16_t size, uint8_t format) {
  // Indexes into desc are offsets in the descriptor as sent. The size bytes 0 and 1 were already
  // consumed and stay zero here.
  uint8_t desc[68] = {};
  desc[2] = format;
  // A descriptor shorter than 64 bytes ends after the typeface's low byte.
  const uint32_t last = size < 64 ? 26 : (format == 20 && size >= 68 ? 68 : 64);
  if (!d.Read(desc + 3, last - 3)) return d.ended ? 2 : 1;

  uint16_t resX = 300, resY = 300;
  if (format == 20 && size >= 68) {
    resX = Be16(desc + 64);
    resY = Be16(desc + 66);
    bool unknown = false;
    for (uint16_t* res : {&resX, &resY}) {
      // Zero quietly means 300, multiples of 300 such as 600 are kept, and others such as 400
      // become 300 with a warning. The result is never zero, which the divisions below rely on.
      if (*res == 0) *res = 300;
      if (*res % 300 != 0) {
        *res = 300;
        unknown = true;
      }
    }
    if (unknown) PrintWarning("Unknown softfont resolution, defaulting to 300 dpi.");
  }
  uint8_t h[SoftFontStore::kHeaderSize] = {};
  // A short descriptor ends before the name at offset 48, so a tilde padded with spaces stands in
  // for it.
  if (size < 64) {
    std::memcpy(h + 2, "~             ", 14);
  } else {
    std::memcpy(h + 2, desc + 48, 14);
  }
  h[22] = desc[12];
  h[23] = desc[13];
  Put16(h + 24, Be16(desc + 14));
  // Pitch and height are kept in quarter dots at 300 dpi, whatever the
  // font's own resolution.
  Put16(h + 26, static_cast<uint32_t>(Be16(desc + 16)) * 300u / resX);
  // The division truncates: a height of 401 quarter dots at 600 dpi is stored as 200.
  Put16(h + 28, static_cast<uint32_t>(Be16(desc + 18)) * 300u / resY);
  h[30] = desc[23];
  h[31] = desc[4];
  // The byte is signed and is widened with its sign: 0xFD, which is -3, becomes 0xFFFD.
  Put16(h + 32, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(desc[24]))));
  Put16(h + 34, static_cast<uint32_t>(desc[25]) | (size >= 64 ? static_cast<uint32_t>(desc[26]) << 8 : 0u));
  gSoftFontStore->SetResolution(resX, resY);
  return gSoftFontStore->CreateFont(gPcl.fontIdParam, h) ? 1 : 0;
}

int ReadScalableHeader(Data& d, uint16_t size, uint8_t format) {
  // ReadFontHeader has already taken three bytes, so the block is put together again in the
  // store's buffer: for a count of 1000, left is 997 and n is 1000. The size written back is the
  // one limited to the command's length.
  const uint32_t n = static_cast<uint32_t>(d.left) + 3;
  uint8_t* buf = gSoftFontStore->HeaderBuffer(n);
  if (buf == nullptr) {
    PrintWarning("Unable to add a scalable softfont hdr due to an allocation failure.");
    return 1;
  }
  buf[0] = static_cast<uint8_t>(size >> 8);
  buf[1] = static_cast<uint8_t>(size);
  buf[2] = format;
  if (!d.Read(buf + 3, n - 3)) return d.ended ? 2 : 1;
  return gSoftFontStore->CreateScalableFont(gPcl.fontIdParam, buf, n) ? 1 : 0;
}

// Like the other readers here, returns 0 for a failure that is passed up, 1 to go on after
// skipping what is left, and 2 when the input ended.
int ReadFontHeader(Data& d) {
  gPcl.japaneseHeader = false;
  uint8_t head[3];
  if (!d.Read(head, 3)) return d.ended ? 2 : 1;
  uint16_t size = Be16(head);
  const uint8_t format = head[2];
  // The descriptor may claim more than the command carries: a size of 80 in a 64-byte command is
  // taken as 64, so later tests on size don't count on bytes that aren't there.
  if (size > d.left + 3) size = static_cast<uint16_t>(d.left + 3);
  switch (format) {
    case 0:
    case 20:
      return ReadBitmapHeader(d, size, format);
    case 10:
    case 11:
    case 15:
      return ReadScalableHeader(d, size, format);
    case 16:
      // ReadCharacter refuses characters while this is set; the next header or a reset clears it.
      gPcl.japaneseHeader = true;
      if (gFontList != nullptr) gFontList->Next(0);
      if (WarningsOn()) {
        WarnUnsupportedToken(")s", format, 'W');
        PrintPair("LJ5 (PCL-5E) ", "Japanese softfont download");
      }
      PrintSkipping("Japanese softfont download");
      return 1;
    default:
      if (gFontList != nullptr) gFontList->Next(0);
      PrintWarning("Unknown softfont download format.");
      return 1;
  }
}

// --- Characters ---------------------------------------------------------------

// After a block that ended short of the bitmap: the next block must be a
// continuation, ESC ( s <count> W with a non-zero continuation flag. It is
// consumed up to its flag; false when the stream does not hold one.
bool NextContinuation(Data& d) {
  Reader& r = d.r;
  // The command is only peeked at until it proves to be a continuation, so anything else stays in
  // the stream for the parser.
  uint8_t b[14];
  int n = 0;
  for (; n < 14 && r.PeekAt(b[n], static_cast<uint16_t>(n)); ++n) {
  }
  if (n < 5 || b[0] != kEsc || b[1] != '(' || b[2] != 's') return false;
  int w = -1;
  for (int i = 3; i < n; ++i) {
    if (b[i] == 'W') {
      w = i;
      break;
    }
    if (!((b[i] >= '0' && b[i] <= '9') || b[i] == '+' || b[i] == ' ')) return false;
  }
  // The format byte follows the W and the flag follows that: in ESC ( s 100 W the W is at index 6
  // and the flag at 8.
  if (w < 0 || w + 2 >= n || b[w + 2] == 0) return false;
  r.Skip(3);
  r.GetValue();
  const int32_t count = r.valueInt;
  // Takes the W, the format and the flag.
  uint8_t skip[3];
  if (!r.Read(skip, 3)) {
    d.ended = true;
    return false;
  }
  // The count includes the format and flag bytes, so a count of 100 leaves 98 bytes of bitmap.
  d.left = count - 2;
  return true;
}

int ReadBitmapCharacter(Data& d) {
  SoftFontStore& store = *gSoftFontStore;
  const uint8_t code = static_cast<uint8_t>(gPcl.charCode);
  if (!store.PrepareChar(gPcl.fontIdParam) || !store.MayAddChar(code)) return 1;
  uint8_t desc[16];
  // Bytes 0 and 1 were read by ReadCharacter; filling from 2 keeps the indexes equal to the
  // descriptor's offsets.
  if (!d.Read(desc + 2, 14)) return d.ended ? 2 : 1;
  const uint8_t charClass = desc[3];
  SoftCharHeader hdr;
  hdr.leftOffset = static_cast<int16_t>(Be16(desc + 6));
  hdr.topOffset = static_cast<int16_t>(Be16(desc + 8));
  hdr.width = Be16(desc + 10);
  hdr.height = Be16(desc + 12);
  hdr.deltaX = static_cast<int16_t>(Be16(desc + 14));
  if (hdr.width > 2040) {
    PrintError("Softfont character bitmap width is too large.");
    SetExitCode(32);
    return 0;
  }
  // Rows are padded to whole bytes: a width of 17 takes 3.
  const uint32_t bpr = (hdr.width + 7u) / 8u;
  if (bpr != 0 && static_cast<uint32_t>(hdr.height) * bpr > kMaxBitmapBytes) {
    PrintWarningAlways("Softfont character bitmap size is too large.");
    // At the widest, 2040 dots or 255 bytes a row, 256 rows remain. The total below must be worked
    // out after this cut.
    hdr.height = static_cast<uint16_t>(kMaxBitmapBytes / bpr);
  }
  PclDropCachedGlyph();
  const uint32_t total = bpr * hdr.height;
  uint8_t* bits = store.CharBuffer(total);
  if (bits == nullptr) {
    PrintWarning("Unable to add a softfont char due to a buffer allocation failure.");
    return 1;
  }
  // Class 1 is a plain bitmap that may run over several W commands. With 300 bytes due and 200 in
  // the first block, a continuation with a count of 102 supplies the last 100. Other classes are
  // decoded as run lengths.
  if (charClass == 1) {
    uint32_t got = 0;
    while (got < total) {
      uint32_t take = total - got;
      if (static_cast<int64_t>(take) > d.left) take = static_cast<uint32_t>(d.left > 0 ? d.left : 0);
      // Since take never exceeds what the block holds, a failed read can only mean the end of the
      // input.
      if (take > 0 && !d.Read(bits + got, take)) return 2;
      got += take;
      if (got < total && !NextContinuation(d)) {
        if (d.ended) return 2;
        PrintWarning("Expected but did not find Softfont character continuation data.");
        // Only complete rows are kept: 200 bytes at 3 a row give 66 rows, and the 2 odd bytes are
        // dropped.
        hdr.height = static_cast<uint16_t>(got / bpr);
        break;
      }
    }
    if ((hdr.width & 7) != 0) {
      // Clears the padding bits after the last dot: for a width of 17 the mask is 0x80, which
      // keeps one dot of the third byte.
      const uint8_t mask = static_cast<uint8_t>(0xFF00 >> (hdr.width & 7));
      for (uint32_t row = 0; row < hdr.height; ++row) bits[row * bpr + bpr - 1] &= mask;
    }
  } else {
    // Runs only set black dots, so the buffer must start white; rows the data does not reach stay
    // white.
    std::memset(bits, 0, total);
    uint32_t row = 0;
    uint8_t repeat;
    // Each row is a repeat count followed by run lengths, alternately white and black, until the
    // width is filled. At width 10 the bytes 2, 3, 4, 3 draw 3 white, 4 black and 3 white dots,
    // then copy that row twice more. A zero run just switches colour, which lets a colour go on
    // past 255 dots.
    while (row < hdr.height && d.Byte(repeat)) {
      uint8_t* out = bits + row * bpr;
      uint32_t col = 0;
      bool black = false;
      uint8_t run;
      while (col < hdr.width && d.Byte(run)) {
        if (black) {
          const uint32_t end = col + run < hdr.width ? col + run : hdr.width;
          for (uint32_t x = col; x < end; ++x) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
        col += run;
        black = !black;
      }
      // Copies stop at the last row even when the repeat count asks for more.
      for (uint32_t k = 1; k <= repeat && row + k < hdr.height; ++k) std::memcpy(out + k * bpr, out, bpr);
      row += 1u + repeat;
    }
    if (d.ended) return 2;
  }
  return store.AddChar(gPcl.fontIdParam, code, hdr, bits) ? 1 : 0;
}

int ReadScalableCharacter(Data& d, uint8_t format) {
  // Puts back the two bytes ReadCharacter consumed. The second is always zero here because
  // continuations were turned away there.
  const uint32_t n = static_cast<uint32_t>(d.left) + 2;
  uint8_t* buf = gSoftFontStore->CharBuffer(n);
  if (buf == nullptr) {
    PrintWarning("Unable to add a scalable softfont char due to an allocation failure.");
    return 1;
  }
  buf[0] = format;
  buf[1] = 0;
  if (!d.Read(buf + 2, n - 2)) return d.ended ? 2 : 1;
  return gSoftFontStore->AddScalableChar(gPcl.fontIdParam, gPcl.charCode, buf, n) ? 1 : 0;
}

int ReadCharacter(Data& d) {
  uint8_t head[2];
  if (!d.Read(head, 2)) return d.ended ? 2 : 1;
  const uint8_t format = head[0];
  // A bitmap character fetches its own continuations in NextContinuation, so one that arrives here
  // belongs to no character being read.
  if (head[1] != 0) {
    PrintWarning("Unsupported ");
    PrintPair("", "softfont character continuation data.");
    return 1;
  }
  if (gPcl.japaneseHeader || (format != 4 && format != 10 && format != 15)) {
    if (WarningsOn()) {
      PrintWarning("Unsupported ");
      PrintUnsigned("softfont character type: ", gPcl.japaneseHeader ? 16u : format);
    }
    return 1;
  }
  if (format == 4) return ReadBitmapCharacter(d);
  return ReadScalableCharacter(d, format);
}

}  // namespace

int PclFontDownload(Reader& reader) {
  Data d{reader, reader.valueInt > 0 ? reader.valueInt : 0};
  // The data must be passed over even with no store, or the parser would take it for text and
  // commands.
  if (gSoftFontStore == nullptr || gFontList == nullptr) return SkipData(reader, d.left);
  // Tested before the download, which may change the font that is open or current.
  if (CurrentIsDownloadedBitmap()) MarkFontChange();
  const FontNode* before = gFontList->Current();
  const int result = gPcl.fontTarget == 1 ? ReadFontHeader(d) : ReadCharacter(d);
  // A download may leave another font current in the list: the text goes on
  // with the selected one.
  if (gFontList->Current() != before) gPcl.fontDirty = true;
  if (result == 0 || result == 2 || d.ended) return result == 0 ? 0 : 2;
  // Skips what the reader left; after a continuation, left counts the bytes of that latest block.
  return SkipData(reader, d.left);
}

int PclFontControl(Reader& r, uint8_t param) {
  if (param == 'D') {
    // The id and character code are only remembered here; later downloads and control commands act
    // on them.
    gPcl.fontIdParam = r.valueInt;
    return 1;
  }
  if (param == 'E') {
    gPcl.charCode = static_cast<uint16_t>(r.valueInt);
    return 1;
  }
  if (r.valueInt < 0 || r.valueInt > 6) return kUnknownParameter;
  if (gFontList == nullptr) return 1;
  const uint16_t id = static_cast<uint16_t>(gPcl.fontIdParam);
  const FontNode* before = gFontList->Current();
  switch (r.valueInt) {
    case 0:
    case 1:
    case 2:
      // Has to come before the deletion, while the current font can still be examined.
      if (CurrentIsDownloadedBitmap()) MarkFontChange();
      if (r.valueInt == 0) gFontList->DeleteAll(1);
      else if (r.valueInt == 1) gFontList->DeleteAll(0);
      else gFontList->Delete(id);
      break;
    case 3:
      // Deletes a character only if the current font is a downloaded bitmap font and is the one
      // the id names; otherwise the command does nothing.
      if (CurrentIsDownloadedBitmap() && gSoftFontStore->OpenFontId() == gPcl.fontIdParam) {
        gSoftFontStore->DeleteChar(gPcl.fontIdParam, gPcl.charCode);
        PclDropCachedGlyph();
      }
      break;
    case 4:
      gFontList->SetPermanent(id, false);
      break;
    case 5:
      gFontList->SetPermanent(id, true);
      break;
    default:
      // Only 6 gets here, given the range check above. A pending selection is settled first, so
      // that the id goes to the font now selected and not to the previous one.
      if (gPcl.fontDirty && !PclSelectFont()) return 0;
      if (!gFontList->AssignId(id, gPcl.fontSpec[gPcl.activeFont])) return 0;
      break;
  }
  if (gFontList->Current() != before) {
    gPcl.fontDirty = true;
    PclDropCachedGlyph();
  }
  return 1;
}

void PclSoftFontReset() {
  gPcl.fontIdParam = 0;
  gPcl.charCode = 0;
  gPcl.japaneseHeader = false;
}

void PclDeleteTemporaryFonts() {
  if (gFontList == nullptr) return;
  const FontNode* before = gFontList->Current();
  gFontList->DeleteAll(0);
  // Selection is repeated only if the deletion changed the list's current font.
  if (gFontList->Current() != before) gPcl.fontDirty = true;
}
