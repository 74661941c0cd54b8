// The parsers of the fax image formats. Each follows the Reader's parse
// convention: 0 failure (message printed, exit code recorded), 1 a page was
// written and more may follow, 2 the file is finished.
#pragma once

#include <cstdint>

#include "input/reader.h"

// The parse function for an image input format (RAW, BMP, PCX, DCX, TIF,
// GP3), or nullptr when none is available.
ParseFn ImageParser(int inputFormat);

int RawParse(Reader& reader);
int BmpParse(Reader& reader);
int PcxParse(Reader& reader);
int DcxParse(Reader& reader);
int TiffParse(Reader& reader);
int Gp3Parse(Reader& reader);

// One PCX image from the current position (PCX files and DCX pages).
// insideDcx selects the result after the page: 1 inside a DCX file, else 2.
// lastPage: the last page of a DCX file, which is still written when its
// data are cut short.
int PcxPage(Reader& reader, bool insideDcx, bool lastPage);

// The strips of a TIFF page: file positions of the offset and byte-count
// arrays (the entries' value fields when the values fit there), the size of
// one value (2 or 4), and the byte count of the first strip (0: unknown, the
// strip is read to the end of its page).
struct G3Strips {
  uint32_t count = 1;
  uint32_t offsetsAt = 0;
  uint32_t countsAt = 0;
  uint8_t offsetSize = 4;
  uint8_t countSize = 4;
  uint32_t firstCount = 0;
};

// Decodes one Group 3 page from the current input position onto the Page and
// writes it (Reader::EndPage). rows: the rows the page may take. strips: the
// TIFF page's strips (the Reader already stands at the first), or nullptr
// for GP3 input. standard: every row is placed twice.
int G3DecodePage(Reader& reader, uint32_t rows, const G3Strips* strips, bool standard);
