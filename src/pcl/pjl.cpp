// PJL after a Universal Exit Language: the job resolution, INITIALIZE and
// RESET, and the switch to PostScript or PCL XL, whose data are skipped up to
// the next Universal Exit Language. Everything else in the lines is read past.
#include "pcl/pjl.h"

#include <cstring>

#include "driver/messages.h"
#include "input/reader.h"
#include "pcl/pcl_state.h"

namespace {

constexpr uint8_t kEsc = 27;

inline uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// True when the bytes at offset from the cursor spell word (upper case),
// compared without regard to case. Nothing is consumed.
bool NextBytesAre(Reader& r, const char* word, uint16_t offset = 0) {
  for (uint16_t i = 0; word[i] != '\0'; ++i) {
    uint8_t c;
    if (!r.PeekAt(c, static_cast<uint16_t>(offset + i)) || Upper(c) != static_cast<uint8_t>(word[i])) return false;
  }
  return true;
}

// What a PJL line is doing at the current byte.
enum class LineState {
  Start,         // start of a line: "@PJL" or the end of PJL
  Words,         // the rest of a "@PJL" line, searched for the words that matter
  AfterSet,      // "SET" was read: RESOLUTION or an unsupported variable
  AfterVariable, // "SET RESOLUTION": the '='
  Value,         // "SET RESOLUTION =": the value
  Rest,          // the rest of the line is read past
};

// Discards every byte up to and including the next ESC %-12345X. False when
// the input ends first.
bool SkipToNextUel(Reader& r) {
  for (;;) {
    // Runs of data are passed over inside the buffer.
    if (r.available == 0 && !r.Fill()) return false;
    const void* esc = std::memchr(r.cursor, kEsc, r.available);
    if (esc == nullptr) {
      r.cursor += r.available;
      r.available = 0;
      continue;
    }
    uint16_t before = static_cast<uint16_t>(static_cast<const uint8_t*>(esc) - r.cursor);
    r.cursor += before + 1;
    r.available = static_cast<uint16_t>(r.available - before - 1);
    uint8_t c;
    if (!r.PeekAt(c, 0)) return false;
    if (c != '%') continue;
    r.SkipByte();
    r.GetValue();
    if (!r.PeekAt(c, 0)) return false;
    if (r.valueInt == -12345 && c == 'X') {
      r.SkipByte();
      return true;
    }
  }
}

// ENTER LANGUAGE = POSTSCRIPT or PCLXL: the job in that language is skipped.
bool SkipLanguage(Reader& r, bool postScript) {
  const char* level = postScript ? "LJ3 (PCL-5) " : "LJ6 (PCL-6) ";
  const char* category = postScript ? "PostScript print data." : "PCL-XL print data.";
  if (WarningsOn()) {
    WarnUnsupportedToken("%", -12345, 'X');
    PrintPair(level, category);
  }
  PrintSkipping(category);
  // The language word itself, then the data.
  if (!r.Skip(postScript ? 10 : 5)) return false;
  return SkipToNextUel(r);
}

// Bytes that PJL syntax reserves for free text: the rest of a COMMENT or
// ECHO line, and quoted strings (job names, display messages). Words in them
// are a document's title or a message, not commands.
bool StartsFreeTextLine(Reader& r) { return NextBytesAre(r, "COMMENT") || NextBytesAre(r, "ECHO"); }

}  // namespace

int ParsePjl(Reader& r) {
  LineState state = LineState::Start;
  bool unsupportedSet = false;
  bool inQuotes = false;
  bool ended = false;
  int result = 1;
  while (!ended) {
    uint8_t b;
    if (!r.PeekAt(b, 0)) {
      result = 0;  // the input ends inside PJL
      break;
    }
    if (b == kEsc) break;
    if (b == '\n') {
      r.SkipByte();
      state = LineState::Start;
      inQuotes = false;
      continue;
    }
    if (b == '\t' || b == '\r' || b == ' ') {
      r.SkipByte();
      continue;
    }
    switch (state) {
      case LineState::Start:
        if (!NextBytesAre(r, "@PJL")) {
          ended = true;  // PCL resumes at this byte
          break;
        }
        r.Skip(4);
        while (r.PeekAt(b, 0) && (b == ' ' || b == '\t')) r.SkipByte();
        state = StartsFreeTextLine(r) ? LineState::Rest : LineState::Words;
        break;

      case LineState::Words: {
        uint8_t c = Upper(b);
        if (b == '"') {
          inQuotes = !inQuotes;
          r.SkipByte();
        } else if (inQuotes) {
          r.SkipByte();  // inside a quoted string nothing is a command
        } else if ((c == 'I' && NextBytesAre(r, "INITIALIZE")) || (c == 'R' && NextBytesAre(r, "RESET"))) {
          gPcl.pjlResolution = 300;
          r.Skip(c == 'I' ? 10 : 5);
        } else if (c == 'S' && NextBytesAre(r, "SET")) {
          r.Skip(3);
          state = LineState::AfterSet;
        } else if (c == 'P' && (NextBytesAre(r, "POSTSCRIPT") || NextBytesAre(r, "PCLXL"))) {
          state = LineState::Start;
          if (!SkipLanguage(r, NextBytesAre(r, "POSTSCRIPT"))) {
            result = 0;  // the skipped job runs to the end of the input
            ended = true;
          }
        } else {
          r.SkipByte();
        }
        break;
      }

      case LineState::AfterSet:
        if (NextBytesAre(r, "RESOLUTION")) {
          r.Skip(10);
          state = LineState::AfterVariable;
        } else {
          unsupportedSet = true;
          state = LineState::Rest;
        }
        break;

      case LineState::AfterVariable:
        if (b == '=') r.SkipByte();
        state = b == '=' ? LineState::Value : LineState::Rest;
        break;

      case LineState::Value:
        gPcl.pjlResolution = NextBytesAre(r, "600") ? 600 : 300;
        // Up to three bytes of the value; the line's end stays for the
        // next line, so a short value never swallows the following command.
        for (int i = 0; i < 3 && r.PeekAt(b, 0) && b != '\n' && b != kEsc; ++i) r.SkipByte();
        state = LineState::Rest;
        break;

      case LineState::Rest:
        r.SkipByte();
        break;
    }
  }
  if (unsupportedSet && WarningsOn()) PrintPair("\nWARNING: ", "Unsupported PJL SET commands.");
  return result;
}
