// The soft-font store's second layout: downloaded scalable fonts (Intellifont
// and TrueType). The file keeps the download header as received and the
// character data by slot; the kit reads them back through ReadScalableChar.
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/messages.h"
#include "fonts/ift.h"
#include "fonts/soft_font_store.h"
#include "fonts/sft_bytes.h"
#include "platform/file.h"

namespace {

// The offsets take 4 bytes per slot, so slot n is at 48 + 4n. A TrueType file continues with 2
// bytes of glyph ID per slot.
constexpr uint32_t kFirstSlot = 48;  // the offset array after the scalable header
constexpr uint32_t kRecordHeader = 4;

using sftbytes::Get16;
using sftbytes::Get32;
using sftbytes::Put16;
using sftbytes::Put32;
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool IsTrueType(uint8_t tableType) { return tableType == 5 || tableType == 6; }

// Every scalable font added or character stored changes this, so that a
// font the kit took up before is taken up again.
uint32_t gScalableGeneration = 1;

}  // namespace

// Writes a file with empty slots and the whole descriptor, then enters the font in the list;
// characters follow through AddScalableChar. An unknown format gives a warning and still returns
// true, with the previous font already closed.
bool SoftFontStore::CreateScalableFont(int16_t fontId, uint8_t* pcl, uint32_t length) {
  CloseFont();
  const uint8_t format = length > 2 ? pcl[2] : 0;
  const bool trueType = format == 15 || format == 16;
  // Everything read below lies in the first 72 bytes of the descriptor.
  if (length < 72 || (trueType && pcl[70] != 1)) {
    PrintWarning("Unknown scalable softfont format.");
    return true;
  }
  // Formats 10 and 11 give types 3 and 4. Formats 15 and 16 give type 5, or 6 when byte 3 is 10 or
  // more.
  const bool unbound = format == 11 || (trueType && pcl[3] >= 10);
  uint8_t type = format == 10 ? 3 : format == 11 ? 4 : unbound ? 6 : 5;
  lastCode = Be16(pcl + 38);
  // TrueType gets 512 spare slots above the codes, for characters whose code lies beyond lastCode.
  // With lastCode 255 it has 768 slots and Intellifont 256, and nextSlot starts at 256.
  uint32_t count = trueType ? lastCode + 513u : lastCode + 1u;
  if (count > 65535) count = 65535;
  slots = static_cast<uint16_t>(count);
  nextSlot = static_cast<uint16_t>(lastCode + 1u);
  designUnits = Be16(pcl + 64);

  std::memset(header, 0, sizeof header);
  header[0] = 5;
  std::memcpy(header + 2, "~Scalable-IF ~", 14);
  // The template has IF at offset 10 and a blank at 12. A TrueType font of type 5 becomes
  // ~Scalable-TTb~, one of type 6 ~Scalable-TTu~.
  if (trueType) std::memcpy(header + 2 + 10, "TT", 2);
  header[2 + 12] = static_cast<uint8_t>(type == 3 || type == 5 ? 'b' : 'u');
  Put16(header + 16, static_cast<uint16_t>(fontId));
  header[18] = HF_SCALABLE;
  header[19] = type;
  header[22] = 0;
  header[23] = pcl[13];
  Put16(header + 24, unbound ? 0 : Be16(pcl + 14));
  Put16(header + 26, Be16(pcl + 16));
  Put16(header + 28, 0);
  Put16(header + 30, static_cast<uint32_t>(pcl[23]) | static_cast<uint32_t>(pcl[4]) << 8);
  // The byte is signed: 0xFD is -3 and must be stored as 0xFFFD, not as 0x00FD.
  Put16(header + 32, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(pcl[24]))));
  Put16(header + 34, static_cast<uint32_t>(pcl[25]) | static_cast<uint32_t>(pcl[26]) << 8);

  const uint32_t perSlot = trueType ? 6 : 4;
  // With 768 TrueType slots the descriptor starts at 48 + 6 * 768 = 4656, with 256 Intellifont
  // slots at 1072. ReadScalableHeader recomputes this and refuses a file that differs.
  const uint32_t dataAt = kFirstSlot + perSlot * slots;
  uint8_t scalable[12];
  Put32(scalable, Be32(pcl + 44) & 0xFFFFFF);
  Put32(scalable + 4, dataAt);
  Put16(scalable + 8, length > 65535 ? 65535 : length);
  Put16(scalable + 10, slots);

  char name[8];
  char text[16];
  std::snprintf(text, sizeof text, "%s%05u", gSettings.Has0(Settings::softFontTemp) ? "~ID" : "FID",
                static_cast<unsigned>(static_cast<uint16_t>(fontId)));
  std::memcpy(name, text, 8);
  SetName(name);
  // A tilde name may belong to a concurrent job: it is never truncated.
  const bool exclusive = name[0] == '~' && !gSettings.Has2(Settings::noNetworkSharing);
  if (!exclusive) {
    MakeDirectory();
    handle = platform::CreateTruncate(path);
    if (handle < 0) return FileError("Creating Sft scalable font file ", 33, path);
  } else if (!CreateFile(true)) {
    return false;
  }
  std::memcpy(name, path + nameAt, 8);
  std::memcpy(openName, name, 8);
  flags |= SF_NEW;
  if (!WriteAt(0, header, kHeaderSize, "Writing Sft scalable font file header.")) return false;
  if (!WriteAt(kHeaderSize, scalable, sizeof scalable, "Writing Sft scalable font file scalable header.")) return false;
  // Offset 0 means an empty slot; no record can be there, as the file starts with its header. For
  // TrueType the zeros cover the glyph IDs as well.
  std::vector<uint8_t> zero(perSlot * slots, 0);
  if (!WriteAt(kFirstSlot, zero.data(), static_cast<uint32_t>(zero.size()),
               "Writing Sft scalable font file character offset array.")) {
    return false;
  }
  if (!WriteAt(dataAt, pcl, length, "Writing Sft scalable font file header data.")) return false;
  std::memset(offsets, 0, sizeof offsets);
  ++gScalableGeneration;
  // The header data stay with the open font for the kit.
  if (auxBuf.Get() != pcl) std::memcpy(HeaderBuffer(length), pcl, length);
  scalableHeaderLength = length;

  if (gFontList == nullptr) return true;
  uint8_t h[kHeaderSize];
  std::memcpy(h, header, kHeaderSize);
  if (!gFontList->Add(2, name, AttrsOf(h, fontId), 0)) return false;
  gFontList->current->flags |= FontNode::FN_SCALABLE;
  return true;
}

// Checks the layout of the open file, loads the first offsets and the descriptor, and finds the
// next free slot. The general header must already be in memory.
bool SoftFontStore::ReadScalableHeader() {
  const FontNode* node = gFontList != nullptr ? gFontList->Current() : nullptr;
  if (node != nullptr && node->attrs.fontId >= 0 && node->attrs.fontId != OpenFontId() &&
      std::memcmp(node->name, openName, 8) == 0) {
    PrintError("FontId does not match the FontId in the file header.");
    SetExitCode(30);
    return Corrupt();
  }
  uint8_t scalable[12];
  if (!ReadAt(kHeaderSize, scalable, sizeof scalable)) {
    PrintError("Reading Sft scalable font file scalable header.");
    SetExitCode(35);
    return Corrupt();
  }
  slots = Get16(scalable + 10);
  const uint32_t dataAt = Get32(scalable + 4);
  const uint32_t length = Get16(scalable + 8);
  const bool trueType = IsTrueType(header[19]);
  const long long fileLength = platform::FileLength(handle);
  // The layout follows from the slot count, so dataAt must match exactly. The minimum of 72 bytes
  // covers the descriptor fields read below, which end at byte 65.
  if (header[19] < 3 || header[19] > 6 || dataAt != kFirstSlot + (trueType ? 6u : 4u) * slots || length < 72 ||
      fileLength < static_cast<long long>(dataAt) + length) {
    PrintError("Reading Sft scalable font file scalable header.");
    SetExitCode(30);
    return Corrupt();
  }
  uint8_t raw[4 * 256];
  // Only slots 0 to 255 are cached in offsets; for higher ones the file is read at each use.
  const uint32_t first = slots < 256 ? slots : 256;
  std::memset(offsets, 0, sizeof offsets);
  if (!ReadAt(kFirstSlot, raw, 4 * first)) {
    PrintError("Reading Sft scalable font file scalable offset data.");
    SetExitCode(35);
    return Corrupt();
  }
  for (uint32_t i = 0; i < first; ++i) offsets[i] = Get32(raw + 4 * i);
  uint8_t* data = HeaderBuffer(length);
  if (data == nullptr) {
    PrintError("Not enough memory for a ");
    PrintUnsigned("", length);
    PrintPair("", " byte Sft font header buffer.");
    SetExitCode(32);
    // A lack of memory is no fault of the file, so this does not go through Corrupt.
    return false;
  }
  if (!ReadAt(dataAt, data, length)) {
    PrintError("Reading Sft scalable font file scalable header data.");
    SetExitCode(35);
    return Corrupt();
  }
  scalableHeaderLength = length;
  lastCode = Be16(data + 38);
  designUnits = Be16(data + 64);
  // The next free slot above the codes of the font.
  nextSlot = static_cast<uint16_t>(lastCode + 1u);
  if (trueType) {
    // Slots above lastCode are filled without gaps, so the first empty one is next: with lastCode
    // 255 and three such characters stored, the scan stops at 259.
    while (nextSlot < slots) {
      uint8_t o[4];
      if (nextSlot < 256) {
        if (offsets[nextSlot] == 0) break;
      } else if (!ReadAt(kFirstSlot + 4LL * nextSlot, o, 4) || Get32(o) == 0) {
        break;
      }
      ++nextSlot;
    }
  }
  return true;
}

// The pointer is to the store's own buffer, not a copy, so it must not outlast the open font.
// Without an open scalable font the result is null and length 0.
const uint8_t* SoftFontStore::ScalableHeader(uint32_t& length) {
  length = 0;
  if (handle < 0 || (header[18] & HF_SCALABLE) == 0 || auxBuf.Get() == nullptr) return nullptr;
  length = scalableHeaderLength;
  return auxBuf.Get();
}

// Appends a record to the file and enters its offset. True can also mean that nothing was stored:
// PrepareChar refused, the font is not scalable, or the slot already has a character.
bool SoftFontStore::AddScalableChar(int16_t fontId, uint16_t code, uint8_t* data, uint32_t length) {
  if (!PrepareChar(fontId) || (header[18] & HF_SCALABLE) == 0) return true;
  const bool trueType = IsTrueType(header[19]);
  uint32_t slot = code;
  // In a TrueType font a code above lastCode does not name a slot; the character takes nextSlot.
  // With lastCode 255 the first such character goes to slot 256, whatever its code.
  const bool high = trueType && code > lastCode;
  if (high) slot = nextSlot;
  if (slot >= slots) {
    PrintWarning("Scalable softfont character out of CharSet range.");
    return false;
  }
  // A character already stored is kept.
  if (!high) {
    uint8_t o[4];
    uint32_t present = slot < 256 ? offsets[slot] : (ReadAt(kFirstSlot + 4LL * slot, o, 4) ? Get32(o) : 0);
    if (present != 0) return true;
  }
  if (length > 65535) length = 65535;
  const long long end = platform::FileLength(handle);
  if (end < 0) {
    PrintError("Writing Sft scalable font file character header.");
    SetExitCode(36);
    return Corrupt();
  }
  uint8_t rec[kRecordHeader];
  Put16(rec, slot);
  Put16(rec + 2, length);
  // The order counts: the offset is written after the record and its data, so a failed write
  // before it leaves the slot empty instead of pointing to a partial record.
  if (!WriteAt(end, rec, kRecordHeader, "Writing Sft scalable font file character header.")) return false;
  if (!WriteAt(end + kRecordHeader, data, length, "Writing Sft scalable font file character data.")) return false;
  uint8_t o[4];
  Put32(o, static_cast<uint32_t>(end));
  if (!WriteAt(kFirstSlot + 4LL * slot, o, 4, "Writing Sft scalable font file character offset.")) return false;
  if (slot < 256) offsets[slot] = static_cast<uint32_t>(end);
  if (trueType) {
    // Byte 2 says how far the glyph ID lies behind byte 4: a value of 2 puts it in bytes 6 and 7.
    // Data that end before that get ID 0.
    const uint32_t at = 4u + data[2];
    const uint16_t glyphId = length >= at + 2 ? Be16(data + at) : 0;
    uint8_t g[2];
    Put16(g, glyphId);
    if (!WriteAt(kFirstSlot + 4LL * slots + 2LL * slot, g, 2, "Writing Sft scalable font file character ID.")) {
      return false;
    }
  }
  // Moved on only after all writes, so a failed character does not use up a slot.
  if (high) ++nextSlot;
  flags |= SF_MODIFIED;
  if (length > Get16(header + 20)) {
    Put16(header + 20, length);
    flags |= SF_HEADER_DIRTY;
  }
  ++gScalableGeneration;
  return true;
}

uint32_t SoftFontStore::Generation() const { return gScalableGeneration; }

// Returns the data inside charBuf, or null for an empty slot or an error. Loading a second
// character can make the buffer grow, so the pointer to the first must not be kept across that
// call.
const uint8_t* SoftFontStore::ReadScalableChar(uint16_t slot, uint32_t* lengthOut) {
  if (lengthOut != nullptr) *lengthOut = 0;
  if (handle < 0 || (header[18] & HF_SCALABLE) == 0 || slot >= slots) return nullptr;
  uint32_t at = 0;
  if (slot < 256) {
    at = offsets[slot];
  } else {
    uint8_t o[4];
    if (!ReadAt(kFirstSlot + 4LL * slot, o, 4)) {
      PrintError("Reading Sft scalable font file char file offset.");
      SetExitCode(35);
      Corrupt();
      return nullptr;
    }
    at = Get32(o);
  }
  if (at == 0) return nullptr;
  uint8_t rec[kRecordHeader];
  if (!ReadAt(at, rec, kRecordHeader)) {
    PrintError("Reading Sft scalable font file char header.");
    SetExitCode(35);
    Corrupt();
    return nullptr;
  }
  // The record repeats its slot, so an offset that leads elsewhere is caught here.
  if (Get16(rec) != slot) {
    PrintError("Reading Sft scalable font file char header.");
    SetExitCode(30);
    Corrupt();
    return nullptr;
  }
  const uint32_t length = Get16(rec + 2);
  // The first character starts at 0 and sets charDataOffset to its length. After 300 bytes a
  // component of 120 goes to 300 and needs 420; a further one starts at 300 again.
  const uint32_t start = charDataOffset;
  // A second character (a component) goes behind the first, which stays.
  const uint32_t need = start + length;
  if (charBuf.Get() == nullptr || charBuf.size < need) {
    std::vector<uint8_t> keep;
    if (start > 0 && charBuf.Get() != nullptr) keep.assign(charBuf.Get(), charBuf.Get() + start);
    if (!Grow(charBuf, need)) {
      PrintError("Not enough memory for a ");
      PrintUnsigned("", need);
      PrintPair("", " byte Sft character bitmap buffer.");
      SetExitCode(32);
      return nullptr;
    }
    if (!keep.empty()) std::memcpy(charBuf.Get(), keep.data(), keep.size());
  }
  uint8_t* dst = charBuf.Get() + start;
  if (length > 0 && !ReadAt(at + kRecordHeader, dst, length)) {
    PrintError("Reading Sft scalable font file char data.");
    SetExitCode(35);
    Corrupt();
    return nullptr;
  }
  if (charDataOffset == 0) charDataOffset = static_cast<uint16_t>(length > 65535 ? 65535 : length);
  if (lengthOut != nullptr) *lengthOut = length;
  return dst;
}

// Searches the ID array of a TrueType font. Without a match, or for another kind of font, the ID
// itself is returned; -1 is given only for a read error.
int32_t SoftFontStore::SlotOfGlyphId(uint16_t glyphId) {
  if (handle < 0 || !IsTrueType(header[19])) return glyphId;
  uint8_t chunk[512];
  const long long base = kFirstSlot + 4LL * slots;
  // Each read covers up to 256 IDs, so 768 slots take three reads.
  for (uint32_t first = 0; first < slots; first += sizeof chunk / 2) {
    uint32_t n = slots - first;
    if (n > sizeof chunk / 2) n = sizeof chunk / 2;
    if (!ReadAt(base + 2LL * first, chunk, 2 * n)) {
      PrintError("Reading Sft scalable font TrueType ID array.");
      SetExitCode(35);
      Corrupt();
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (Get16(chunk + 2 * i) == glyphId) {
        // Only a slot that holds a character counts.
        uint32_t slot = first + i;
        if (slot < 256 && offsets[slot] == 0) continue;
        return static_cast<int32_t>(slot);
      }
    }
  }
  return glyphId;
}

void SoftFontStore::ReleaseScalable() {
  if (gIft != nullptr) gIft->ReleaseDownloaded();
}
