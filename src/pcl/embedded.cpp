// Strings embedded in the text that address the fax software rather than the
// page: "+VER:" prints the identification, "+PCX" places a PCX image, "+FAX:"
// is recorded in the EMB file; in Tobit mode the "@@" command lines are
// copied into the JOB file. This file owns the EMB (or JOB) file.
#include <algorithm>
#include <cstring>

#include "driver/format_digits.h"
#include "driver/messages.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "output/writer.h"
#include "page/page.h"
#include "pcl/page_control.h"
#include "pcl/pcl_state.h"
#include "pcl/pjl.h"
#include "pcl/text.h"
#include "platform/file.h"

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint16_t kMaxPcxName = 76;
constexpr uint16_t kMaxFaxText = 115;
constexpr uint16_t kEmbRecordSize = 128;
constexpr uint16_t kMaxTobitLine = 116;

platform::File embFile;
char embName[kPathMax] = {};

inline uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

void PutWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Clamp16(int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }

bool WriteEmb(const void* bytes, uint32_t n, const char* action, uint16_t code) {
  if (platform::Write(embFile.fd(), bytes, n) == static_cast<long>(n)) return true;
  return FileError(action, code, embName);
}

// The embedded string takes the room it would take as text: the cursor is
// placed as for a printed character and moves on by columns.
bool PrepareCursor() {
  FirstLinePlacement();
  return !gPcl.fontDirty || PclSelectFont();
}

// The identification printed by "+VER:".
const char* const kIdentification[] = {
    "Morvex 8.4  PCL 5e, HP-GL/2 and fax image converter",
    "Copyright (c) 2026 the Morvex authors. All rights reserved.",
    "Contact: the Morvex project, support for fax servers",
    "Written by the Morvex founding engineers",
};

}  // namespace

int ParseEmbedded(Reader& r) {
  uint8_t k[6];
  uint16_t n = 0;
  while (n < 6 && r.PeekAt(k[n], n)) ++n;
  auto starts = [&](const char* word) {
    for (uint16_t i = 0; word[i] != '\0'; ++i) {
      if (i >= n || Upper(k[i]) != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
  };
  if (starts("+VER:")) return PrintIdentification(r);
  if (starts("+PCX") && n == 6 && k[5] == ':' && std::strchr("CHLPRT", Upper(k[4])) != nullptr && k[4] != 0) {
    return PlacePcx(r, static_cast<char>(Upper(k[4])));
  }
  if (starts("+FAX:")) return RecordFax(r);
  return 0;
}

int PrintIdentification(Reader& r) {
  uint8_t quote;
  if (!r.PeekAt(quote, 5) || quote != '"') return 0;
  r.Skip(6);
  FirstLinePlacement();
  bool first = true;
  for (const char* line : kIdentification) {
    if (!first) {
      gPage->Move(6, 1);
      gPage->Move(7, 1);
      if (GetExitCode() != 0) return 0;
    }
    first = false;
    for (const char* p = line; *p != '\0'; ++p) {
      uint8_t c = static_cast<uint8_t>(*p);
      int result = c == ' ' ? PclPrintSpace(r, 1) : PclPrintCharacter(r, c);
      if (result == 0 || GetExitCode() != 0) return 0;
    }
  }
  return 1;
}

int PlacePcx(Reader& r, char letter) {
  char name[kMaxPcxName + 1];
  uint16_t length = 0;
  uint8_t b;
  while (length < kMaxPcxName && r.PeekAt(b, static_cast<uint16_t>(6 + length)) && b > 34) {
    name[length++] = static_cast<char>(b);
  }
  name[length] = '\0';
  // Only a closing quote belongs to the string; any other end is left for
  // the parser, so no byte of the document is lost.
  const bool closed = r.PeekAt(b, static_cast<uint16_t>(6 + length)) && b == '"';
  if (!PrepareCursor()) return 0;
  if (!gPage->OverlayPcx(name, letter)) return 0;
  gPage->Move(10, static_cast<uint16_t>(length + 8));
  r.Skip(6u + length + (closed ? 1u : 0u));
  return GetExitCode() == 0 ? 1 : 0;
}

int RecordFax(Reader& r) {
  if (gSettings.Has2(Settings::embVariantT) || !embFile.IsOpen()) return 0;
  uint8_t text[kMaxFaxText + 1] = {};
  uint16_t length = 0;
  uint8_t b;
  while (length < kMaxFaxText && r.PeekAt(b, static_cast<uint16_t>(5 + length)) && b != '"') text[length++] = b;
  const bool closed = r.PeekAt(b, static_cast<uint16_t>(5 + length)) && b == '"';
  if (!PrepareCursor()) return 0;

  // The opening quote, already consumed, is the byte before the cursor; in
  // a nested file the position is that of the command that opened it.
  const int32_t offset = r.depth == 0 ? r.consumed - r.available - 1 : r.consumed;
  const uint16_t page = static_cast<uint16_t>((gWriter != nullptr ? gWriter->pagesWritten : 0) + 1);
  if (gSettings.Has2(Settings::embVariantF)) {
    uint8_t record[2 + kMaxFaxText + 1] = {};
    PutWord(record, page);
    std::memcpy(record + 2, text, length);
    if (!WriteEmb(record, 2u + length + 1u, "Writing EMB file ", 46)) return 0;
  } else {
    uint8_t record[kEmbRecordSize] = {};
    PutWord(record, page);
    PutWord(record + 2, Clamp16(gPage->GetX()));
    PutWord(record + 4, Clamp16(gPage->GetY()));
    PutWord(record + 6, 6u + length + (closed ? 1u : 0u));
    const uint32_t at = offset < 0 ? 0u : static_cast<uint32_t>(offset);
    PutWord(record + 8, at & 0xFFFF);
    PutWord(record + 10, at >> 16);
    std::memcpy(record + 12, text, length);
    if (!WriteEmb(record, kEmbRecordSize, "Writing EMB file ", 46)) return 0;
  }
  gPage->Move(10, static_cast<uint16_t>(length + 7));
  r.Skip(5u + length + (closed ? 1u : 0u));
  return 1;
}

int CopyTobitLine(Reader& r) {
  // Room for the CR LF that ends every line written.
  uint8_t line[kMaxTobitLine];
  uint16_t length = 0;
  line[length++] = '@';
  line[length++] = '@';
  uint8_t b;
  const bool indented = r.PeekAt(b, 0) && b == ' ';
  uint8_t previous = 0;
  bool ended = false;
  while (!ended && length < kMaxTobitLine - 2) {
    if (!r.PeekAt(b, 0)) break;
    if (b == 12) {
      // The form feed stays for the parser: the page still ends.
      line[length++] = '\r';
      line[length++] = '\n';
      ended = true;
      break;
    }
    r.SkipByte();
    if (b == '@' && previous == '@') {
      line[length - 1] = '\r';
      line[length++] = '\n';
      ended = true;
    } else if (b == '\n') {
      // A line end of the document ends the command too.
      if (previous != '\r') line[length++] = '\r';
      line[length++] = '\n';
      ended = true;
    } else if (b == kEsc) {
      // An escape sequence inside the line is read past and kept as a space.
      while (r.GetByte(b) && !(b >= 0x40 && b <= 0x5A)) {
      }
      line[length++] = ' ';
      b = ' ';
    } else {
      line[length++] = b;
    }
    previous = b;
  }
  if (!ended) {
    line[length++] = '\r';
    line[length++] = '\n';
  }
  if (indented) {
    if (!PrepareCursor()) return 0;
    gPage->Move(10, length);
  }
  if (!embFile.IsOpen()) return 1;
  if (!WriteEmb(line, length, "Writing EMB file ", 46)) return 0;
  char position[16] = "@@;0000,0000\r\n";
  FormatDigits(position + 3, 4, static_cast<uint32_t>(std::min<int32_t>(std::max<int32_t>(gPage->GetX(), 0), 9999)));
  FormatDigits(position + 8, 4, static_cast<uint32_t>(std::min<int32_t>(std::max<int32_t>(gPage->GetY(), 0), 9999)));
  return WriteEmb(position, 14, "Writing EMB file ", 46) ? 1 : 0;
}

bool OpenEmbFile() {
  const bool tobit = gSettings.Has2(Settings::embVariantT);
  std::memcpy(embName, tobit ? gSettings.outputFile : gSettings.inputFile, sizeof embName);
  embName[sizeof embName - 1] = '\0';
  if (!Writer::SetExtension(embName, tobit ? "JOB" : "EMB")) {
    platform::SetLastError(0);
    return FileError("Creating EMB file ", 45, embName);
  }
  // An input file that happens to carry the name is never truncated.
  if (platform::SameFile(embName, gSettings.inputFile)) {
    platform::SetLastError(0);
    return FileError("Creating EMB file ", 45, embName);
  }
  embFile.Reset(platform::CreateTruncate(embName));
  if (!embFile.IsOpen()) return FileError("Creating EMB file ", 45, embName);
  return true;
}

void CloseEmbFile() { embFile.Reset(); }

bool TobitPageEnd() {
  if (!embFile.IsOpen()) return true;
  static const uint8_t kPageEnd[3] = {12, '\r', '\n'};
  return WriteEmb(kPageEnd, 3, "Writing Tobit JOB file ", 44);
}
