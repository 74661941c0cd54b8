// The PCL token parser: control codes, the escape-sequence grammar, combined
// sequences kept in the Reader's callback slot, and the routing of every
// parameter to the command group that carries it out.
#include "pcl/pcl_parser.h"

#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/page.h"
#include "hpgl/hpgl_state.h"
#include "pcl/macros.h"
#include "pcl/page_control.h"
#include "pcl/pcl_state.h"
#include "pcl/pjl.h"
#include "pcl/raster.h"
#include "pcl/rectangles.h"
#include "pcl/softfont.h"
#include "pcl/text.h"

namespace {

// Splits the bytes of a Reader into text, control codes and escape sequences and hands the work to
// the page, font, raster, rectangle and macro commands. Reader::parse holds the function that
// reads next: PclParse normally, a group handler while a combined sequence is open. PclParse
// prints runs of ordinary bytes and passes the rest to Escape or ControlCode; Escape looks up a
// group handler, which goes through RunParameter to its routing function. Parse results are 1 to
// go on, 0 to stop and 2 when the input ended. Values travel in the Reader, shared state in gPcl.
constexpr uint8_t kEsc = 27;

inline uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
// The range is '@' to 'Z'. In ESC &a5c10R the 'c' (0x63) leaves the sequence open for another
// parameter and the 'R' (0x52) closes it.
inline bool EndsSequence(uint8_t c) { return c >= 0x40 && c <= 0x5A; }

using ParamFn = int (*)(Reader&, uint8_t param);

// True when the value field ahead begins with a sign: the positioning
// commands then move relative to the cursor. Leading blanks are consumed
// here; the value field ignores them anyway.
bool ValueIsSigned(Reader& r) {
  // b is read only after PeekAt has succeeded, so a value field cut off by the end of the input
  // counts as unsigned. The sign itself is only peeked at and stays there for GetValue.
  uint8_t b;
  while (r.PeekAt(b, 0) && b == ' ') r.SkipByte();
  return r.PeekAt(b, 0) && (b == '+' || b == '-');
}

// One parameter of a parameterised group: value field, parameter character,
// the command, then the end test that decides whether the handler stays in
// the callback slot for the next parameter of a combined sequence.
int RunParameter(Reader& r, ParseFn self, const char* group, ParamFn carry, bool signedValue) {
  // From here on the slot holds the group handler, so a return that ends the sequence must put
  // PclParse back; otherwise the following text would be read as another parameter.
  r.parse = self;
  // The sign has to be looked at before GetValue consumes it: +0 and 0 give the same number, but
  // one is a relative move and the other an absolute one.
  if (signedValue) gPcl.valueSigned = ValueIsSigned(r);
  r.GetValue();
  uint8_t raw;
  if (!r.GetByte(raw)) {
    r.parse = PclParse;
    return 2;
  }
  // The command gets the upper-case letter, so 'c' and 'C' do the same thing. raw keeps the
  // original case, which the end test below depends on.
  int result = carry(r, Upper(raw));
  if (result == kUnknownParameter) {
    if (WarningsOn()) WarnInvalidToken(group, r.valueInt, static_cast<char>(raw));
    // Escape compares this count with the job's limit. An unknown parameter does not end a
    // combined sequence by itself: result becomes 1 below, and a lower-case letter still lets the
    // next parameter be carried out.
    ++gPcl.invalidTokens;
    if (raw < 32) {
      // A control code ends the sequence and is then carried out as such.
      r.UnreadByte();
      r.parse = PclParse;
      return 1;
    }
    result = 1;
  }
  // A result of 0 or 2 goes straight to the caller, with the sequence closed even if its letter
  // was lower case.
  if (result != 1) {
    r.parse = PclParse;
    return result;
  }
  if (EndsSequence(raw)) {
    r.parse = PclParse;
    return 1;
  }
  // After a lower-case letter the handler stays only if a byte that can continue the sequence
  // follows. In ESC &l1o followed by ESC E, the next byte is 27, so the slot returns to PclParse
  // and the new sequence is seen.
  uint8_t next;
  if (!r.PeekAt(next, 0) || next < 32) r.parse = PclParse;  // ESC is below 32 too
  return 1;
}

// --- Parameter routing, one function per group -----------------------------

int ParamAmpA(Reader& r, uint8_t p) {
  switch (p) {
    case 'C': case 'H': case 'R': case 'V': return PclCursorPosition(r, p);
    case 'G': return PclDuplexSide(r);
    case 'L': case 'M': return PclHorizontalMargin(r, p);
    case 'P': return PclPrintDirection(r);
    default: return PclUnsupported(r, "&a", p);
  }
}

int ParamAmpB(Reader& r, uint8_t p) { return PclUnsupported(r, "&b", p); }

int ParamAmpC(Reader& r, uint8_t p) {
  return PclUnsupported(r, "&c", p);  // T: only -1 is reported, other values are ignored
}

int ParamAmpD(Reader& r, uint8_t p) {
  if (p == 'D' || p == '@') return PclUnderline(r, p);
  return PclUnsupported(r, "&d", p);
}

int ParamAmpF(Reader& r, uint8_t p) {
  if (p == 'S') return PclPushPop(r);
  if (p == 'X' || p == 'Y') return PclMacroCommand(r, p);
  return PclUnsupported(r, "&f", p);
}

int ParamAmpK(Reader& r, uint8_t p) {
  if (p == 'G') return PclLineTermination(r);
  if (p == 'H') return PclSetHmi(r);
  if (p == 'S') return PclPitchMode(r);
  return PclUnsupported(r, "&k", p);
}

int ParamAmpL(Reader& r, uint8_t p) {
  switch (p) {
    case 'A': return PclPageSize(r, r.valueInt);
    case 'C': return PclSetVmi(r);
    case 'D': return PclLinesPerInch(r);
    case 'E': return PclTopMargin(r);
    case 'F': return PclTextLength(r);
    case 'H': return PclPaperSource(r);
    case 'L': return PclPerforationSkip(r);
    case 'O': return PclOrientation(r);
    case 'P': return PclPageLength(r);
    case 'U': case 'Z': return PclRegistration(r, p);
    case 'X': return PclCopies(r);
    default: return PclUnsupported(r, "&l", p);
  }
}

int ParamAmpN(Reader& r, uint8_t p) {
  // W announces valueInt bytes of binary data. They must be consumed here, or they would be parsed
  // as text and commands: ESC &n5W drops the next 5 bytes.
  if (p == 'W') return SkipData(r, r.valueInt);  // skipped without a message
  return PclUnsupported(r, "&n", p);
}

int ParamAmpP(Reader& r, uint8_t p) {
  if (p == 'X') return PclTransparentData(r);
  if (p == 'W') return SkipData(r, r.valueInt);  // skipped without a message
  return PclUnsupported(r, "&p", p);
}

int ParamAmpR(Reader& r, uint8_t p) {
  if (p == 'F') return PclFlushPages(r);
  return PclUnsupported(r, "&r", p);
}

int ParamAmpS(Reader& r, uint8_t p) {
  if (p == 'C') return PclEndOfLineWrap(r);
  return PclUnsupported(r, "&s", p);
}

int ParamAmpT(Reader& r, uint8_t p) { return PclUnsupported(r, "&t", p); }

int ParamAmpU(Reader& r, uint8_t p) {
  if (p == 'D') return PclUnitOfMeasure(r);
  return PclUnsupported(r, "&u", p);
}

int ParamAmpV(Reader& r, uint8_t p) { return PclUnsupported(r, "&v", p); }

int ParamStarB(Reader& r, uint8_t p) {
  // Raster commands from *b, *r and *t meet in one function; the group letter tells it where the
  // parameter came from. The rectangle commands of *c, *p and *v work the same way.
  if (p == 'M' || p == 'W' || p == 'Y') return PclRasterCommand(r, 'b', p);
  return PclUnsupported(r, "*b", p);
}

int ParamStarC(Reader& r, uint8_t p) {
  switch (p) {
    case 'A': case 'B': case 'H': case 'V': case 'G': case 'P': case 'Q': case 'W':
      return PclRectangleCommand(r, 'c', p);
    case 'D': case 'E': case 'F':
      return PclFontControl(r, p);
    case 'K': case 'L': case 'T': case 'X': case 'Y':
      return PclPictureFrame(r, p);
    default:
      return PclUnsupported(r, "*c", p);
  }
}

int ParamStarI(Reader& r, uint8_t p) { return PclUnsupported(r, "*i", p); }
int ParamStarL(Reader& r, uint8_t p) { return PclUnsupported(r, "*l", p); }
int ParamStarM(Reader& r, uint8_t p) { return PclUnsupported(r, "*m", p); }

int ParamStarP(Reader& r, uint8_t p) {
  if (p == 'X' || p == 'Y') return PclCursorPosition(r, p);
  if (p == 'R') return PclRectangleCommand(r, 'p', p);
  return PclUnsupported(r, "*p", p);
}

int ParamStarR(Reader& r, uint8_t p) {
  switch (p) {
    case 'A': case 'B': case 'C': case 'F': case 'S': case 'T':
      return PclRasterCommand(r, 'r', p);
    default:
      return PclUnsupported(r, "*r", p);
  }
}

int ParamStarS(Reader& r, uint8_t p) { return PclUnsupported(r, "*s", p); }

int ParamStarT(Reader& r, uint8_t p) {
  if (p == 'R') return PclRasterCommand(r, 't', p);
  return PclUnsupported(r, "*t", p);
}

int ParamStarV(Reader& r, uint8_t p) {
  if (p == 'N' || p == 'O' || p == 'T') return PclRectangleCommand(r, 'v', p);
  return PclUnsupported(r, "*v", p);
}

int ParamFontS(Reader& r, uint8_t p) {
  switch (p) {
    case 'P': case 'H': case 'V': case 'S': case 'B': case 'T': case 'Q':
      return PclFontAttribute(r, p);
    case 'W':
      return PclFontDownload(r);
    default:
      return PclUnsupported(r, "(s", p);
  }
}

int ParamFontF(Reader& r, uint8_t p) { return PclUnsupported(r, "(f", p); }

// --- Control codes ----------------------------------------------------------

// The bytes that are not printed as characters: control codes, ESC, space,
// the double quote and '@'.
struct ByteClass {
  bool special[256] = {};
};
constexpr ByteClass MakeByteClass() {
  ByteClass table;
  // This list and the cases of ControlCode belong together: a new case there is never reached
  // until its code is listed here. Codes left out, such as 11, are printed as characters.
  const uint8_t codes[] = {0, 7, 8, 9, 10, 12, 13, 14, 15, 27, 32, 34, 64};
  for (uint8_t c : codes) table.special[c] = true;
  return table;
}
constexpr ByteClass kByteClass = MakeByteClass();

int PrintCharacter(Reader& r, uint8_t b) {
  // A reset leaves the cursor placement pending, so it has to be settled before the first
  // character is put on the page.
  if (gPcl.firstLinePending) FirstLinePlacement();
  return PclPrintCharacter(r, b);
}

// '@' and an unrecognised double quote: a Tobit command line in Tobit mode
// when another '@' follows, otherwise a printable character.
int AtSign(Reader& r, uint8_t b) {
  // Both bytes are gone before CopyTobitLine runs: the caller read the first, and SkipByte takes
  // the second. A single '@' falls through and is printed.
  if (gSettings.Has2(Settings::embVariantT)) {
    uint8_t next;
    if (r.PeekAt(next, 0) && next == '@') {
      r.SkipByte();
      return CopyTobitLine(r);
    }
  }
  return PrintCharacter(r, b);
}

int ControlCode(Reader& r, uint8_t b) {
  switch (b) {
    case 0:
      // Only called to consume the whole run of zero bytes in one go; the count is not needed.
      CountRepeats(r, b);
      return 1;
    case 7:
      return 1;
    case 8: {
      uint16_t n = CountRepeats(r, b);
      FirstLinePlacement();
      Fraction step = PclBackspaceStep();
      Fraction move;
      move.den = gUnitsPerDot;
      // The whole run becomes one move, so rounding happens once. If gUnitsPerDot were 4, three
      // backspaces with a step of 61/2 would give 3 * 61 * 4 / 2 = 366, a move of -366/4 dots. The
      // product is formed in 64 bits to keep it from overflowing, and a zero denominator is taken
      // as 1.
      move.num = -static_cast<int32_t>(static_cast<int64_t>(n) * step.num * gUnitsPerDot / (step.den ? step.den : 1));
      gPage->Position(4, move);
      return 1;
    }
    case 9: {
      uint16_t n = CountRepeats(r, b);
      FirstLinePlacement();
      // A pending font change is settled before the tab moves the cursor; if no font can be
      // selected, parsing stops.
      if (gPcl.fontDirty && !PclSelectFont()) return 0;
      gPage->Move(12, n);
      return 1;
    }
    case 10: {
      // The run is counted before the test below, so line feeds that are ignored during raster
      // data or a control file are still consumed.
      uint16_t n = CountRepeats(r, b);
      if (gPcl.controlFileRunning || (r.flags & PM_RASTER)) return 1;
      FirstLinePlacement();
      // One carriage return is enough for the whole run, since repeating it would leave the cursor
      // at the same margin; the line feeds then move down n lines.
      if (r.flags & PM_LF_ADDS_CR) gPage->Move(6, 1);
      gPage->Move(7, n);
      // The moves report nothing here, so a failure inside them shows only in the exit code.
      return GetExitCode() ? 0 : 1;
    }
    // Form feeds are not counted as a run: each one comes through here and calls EndPage itself.
    case 12:
      if (r.flags & PM_FF_ADDS_CR) gPage->Move(6, 1);
      return r.EndPage(0) ? 1 : 0;
    case 13: {
      uint16_t n = CountRepeats(r, b);
      if (gPcl.controlFileRunning || (r.flags & PM_RASTER)) return 1;
      FirstLinePlacement();
      gPage->Move(6, 1);
      // Three carriage returns need one move to the margin, but when each of them adds a line
      // feed, the cursor must go down three lines, hence n here and 1 above.
      if (r.flags & PM_CR_ADDS_LF) gPage->Move(7, n);
      return GetExitCode() ? 0 : 1;
    }
    case 14:
      PclShiftFont(1);
      return 1;
    case 15:
      PclShiftFont(0);
      return 1;
    case 32: {
      uint16_t n = CountRepeats(r, b);
      FirstLinePlacement();
      return PclPrintSpace(r, n);
    }
    case 34: {
      int result = ParseEmbedded(r);
      // A result of 0 can mean a failure or simply a quote that starts no embedded command. The
      // exit code is tested first so that a failure is not printed as a character.
      if (GetExitCode()) return 0;
      if (result) return 1;
      return AtSign(r, b);
    }
    case 64:
      return AtSign(r, b);
    default:
      return PrintCharacter(r, b);
  }
}

// --- Escape sequences -------------------------------------------------------

ParseFn AmpersandGroup(uint8_t c) {
  // Group letters are matched in lower case only. A null result sends the sequence to
  // UnknownSequence, so a new group needs a case here as well as its handler.
  switch (c) {
    case 'a': return GroupAmpA;
    case 'b': return GroupAmpB;
    case 'c': return GroupAmpC;
    case 'd': return GroupAmpD;
    case 'f': return GroupAmpF;
    case 'k': return GroupAmpK;
    case 'l': return GroupAmpL;
    case 'n': return GroupAmpN;
    case 'p': return GroupAmpP;
    case 'r': return GroupAmpR;
    case 's': return GroupAmpS;
    case 't': return GroupAmpT;
    case 'u': return GroupAmpU;
    case 'v': return GroupAmpV;
    default: return nullptr;
  }
}

ParseFn StarGroup(uint8_t c) {
  switch (c) {
    case 'b': return GroupStarB;
    case 'c': return GroupStarC;
    case 'i': return GroupStarI;
    case 'l': return GroupStarL;
    case 'm': return GroupStarM;
    case 'p': return GroupStarP;
    case 'r': return GroupStarR;
    case 's': return GroupStarS;
    case 't': return GroupStarT;
    case 'v': return GroupStarV;
    default: return nullptr;
  }
}

// An unknown group or two-character sequence: warning, then the rest of the
// sequence is discarded. The count of a trailing W comes only from this
// sequence's own value field, never from an earlier one.
int UnknownSequence(Reader& r, const char* prefix, uint8_t c) {
  if (WarningsOn()) {
    PrintWarning("Invalid token <ESC>");
    char text[3] = {0, 0, 0};
    size_t n = 0;
    if (prefix) text[n++] = *prefix;
    text[n] = static_cast<char>(c);
    PrintPair("", text);
  }
  // Without this, an unknown ESC &zW that follows ESC *b80W would skip 80 bytes of the job.
  r.valueInt = 0;
  return SkipUnknownSequence(r, c);
}

int GroupEscape(Reader& r, const char* prefix, ParseFn (*lookup)(uint8_t)) {
  uint8_t c;
  if (!r.GetByte(c)) return 2;
  ParseFn handler = lookup(c);
  if (!handler) return UnknownSequence(r, prefix, c);
  // The first parameter is read at once by the direct call; later ones of a combined sequence
  // reach the handler through the slot, without passing here again.
  r.parse = handler;
  return handler(r);
}

// ESC ( and ESC ): symbol set, font by id, default font; (s and (f groups.
int FontEscape(Reader& r, uint8_t target) {
  // Stored in gPcl because later parameters of a combined (s sequence arrive through the slot,
  // where the opening parenthesis is no longer known.
  gPcl.fontTarget = target;
  uint8_t next;
  if (!r.PeekAt(next, 0)) return 2;
  if (next == 's') {
    r.SkipByte();
    r.parse = GroupFontS;
    return GroupFontS(r);
  }
  if (next == 'f') {
    r.SkipByte();
    r.parse = GroupFontF;
    return GroupFontF(r);
  }
  // Any other byte belongs to the value field or is the terminator: ESC (8U gives valueInt 8 and
  // terminator U. This form never leaves a handler in the slot.
  r.GetValue();
  uint8_t terminator;
  if (!r.GetByte(terminator)) return 2;
  return PclFontDesignation(r, Upper(terminator));
}

// ESC %: enter PCL, enter HP-GL/2, or the Universal Exit Language.
int PercentEscape(Reader& r) {
  r.GetValue();
  uint8_t terminator;
  if (!r.GetByte(terminator)) return 2;
  // PCL is already being parsed, so entering it changes nothing. The terminators are compared
  // without Upper; a lower-case 'a' is reported as invalid.
  if (r.valueInt >= 0 && terminator == 'A') return 1;
  if (r.valueInt >= 0 && terminator == 'B') {
    // PM_HPGL is set for as long as Enter runs and cleared only when it succeeds. On failure an
    // exit code already set by the HP-GL/2 side is kept, and 100 is used only when there is none.
    r.flags |= PM_HPGL;
    int result = Hpgl::Enter(r);
    if (result == 0) {
      if (GetExitCode()) return 0;
      PrintError("Failure processing HP-GL/2 data.");
      SetExitCode(100);
      return 0;
    }
    r.flags &= static_cast<uint16_t>(~PM_HPGL);
    return 1;
  }
  if (r.valueInt == -12345 && terminator == 'X') {
    // The order matters: a page with marks is finished under the old job's state, then the PJL
    // commands are read, and only then is the printer reset.
    if (gPage->IsMarked() && !r.EndPage(0)) return 0;
    if (!ParsePjl(r)) return 0;
    return PclReset(r) ? 1 : 0;
  }
  if (WarningsOn()) WarnInvalidToken("%", r.valueInt, static_cast<char>(terminator));
  // valueInt is not cleared as in UnknownSequence, because here it was read from this very
  // sequence.
  return SkipUnknownSequence(r, terminator);
}

// ESC + name: a PCL file parsed in place. The name runs up to and including
// the first '.', then three more bytes.
int NestedFile(Reader& r) {
  char name[kPathMax];
  size_t length = 0;
  int afterDot = -1;
  // The bound leaves room for the closing zero. For form.pcl the dot is byte 5 and the loop stops
  // after byte 8. Only the first dot counts, so a name like a.b.pcl is cut to a.b.p and rejected
  // below.
  while (length < kPathMax - 1) {
    uint8_t c;
    if (!r.GetByte(c)) return 2;
    name[length++] = static_cast<char>(c);
    if (afterDot >= 0) {
      if (++afterDot == 3) break;
    } else if (c == '.') {
      afterDot = 0;
    }
  }
  name[length] = 0;
  bool isPcl = length >= 3 && Upper(static_cast<uint8_t>(name[length - 3])) == 'P' &&
               Upper(static_cast<uint8_t>(name[length - 2])) == 'C' &&
               Upper(static_cast<uint8_t>(name[length - 1])) == 'L';
  if (!isPcl) {
    if (WarningsOn()) {
      PrintWarning("Invalid token <ESC>+<PCLfile> redirection: ");
      PrintPair("", name);
    }
    ++gPcl.invalidTokens;
    return 1;
  }
  // PushInput only makes the file the current input; its bytes are then parsed by the same loop as
  // the rest of the job.
  return r.PushInput(name) ? 1 : 0;
}

int Escape(Reader& r) {
  // Tested at the start of an escape sequence, not where tokens are counted. With a limit of 10,
  // ten invalid tokens pass, and the next ESC after the eleventh ends the job with exit code 2.
  if (gPcl.invalidTokens > gSettings.invalidTokenLimit) {
    PrintError("Too many Invalid PCL Tokens encountered.");
    SetExitCode(2);
    return 0;
  }
  uint8_t c;
  if (!r.GetByte(c)) return 2;
  switch (c) {
    case '%': return PercentEscape(r);
    case '&': return GroupEscape(r, "&", AmpersandGroup);
    case '*': return GroupEscape(r, "*", StarGroup);
    case '(': return FontEscape(r, 0);
    case ')': return FontEscape(r, 1);
    case '+': return NestedFile(r);
    case '9':
      PclClearHorizontalMargins();
      return 1;
    case '=':
      FirstLinePlacement();
      gPage->Move(9, 1);
      return GetExitCode() ? 0 : 1;
    case 'E':
      // The page is ended before the reset touches its state; without marks no page is put out, so
      // repeated resets do not produce blank sheets.
      if (gPage->IsMarked() && !r.EndPage(0)) return 0;
      return PclReset(r) ? 1 : 0;
    case 'Y':
    case 'Z':
      PclUnsupportedTwoCharacter(c);
      return 1;
    default:
      return UnknownSequence(r, nullptr, c);
  }
}

}  // namespace

// --- Entry points -------------------------------------------------------------

int PclStartJob(Reader& reader) {
  gPcl.activeFont = 0;
  // Starting from zero gives the job its full allowance of invalid tokens.
  gPcl.invalidTokens = 0;
  gPcl.japaneseHeader = false;
  gPcl.envDepth = 0;
  reader.value.den = gUnitsPerDot;
  PclTextJobStart();
  reader.parse = PclParse;
  gPcl.pjlResolution = 300;
  return PclReset(reader) ? 1 : 0;
}

int PclParse(Reader& reader) {
  uint8_t b;
  if (!reader.GetByte(b)) return 2;
  if (!kByteClass.special[b]) {
    // Text comes in runs of printable bytes: the rest of a run that is in
    // the buffer is printed here, with the checks the reader's loop makes
    // between two calls, rather than one call a byte.
    int result = PrintCharacter(reader, b);
    // Cursor may only be read while available is above zero; at the end of the buffer the run
    // breaks off, and the next PclParse call refills it through GetByte. The test of parse ends
    // the run if printing has changed the handler.
    while (result == 1 && reader.available > 0 && !kByteClass.special[*reader.Cursor()] &&
           reader.parse == PclParse && reader.GoesOn()) {
      reader.GetByte(b);
      result = PrintCharacter(reader, b);
    }
    return result;
  }
  if (b == kEsc) return Escape(reader);
  return ControlCode(reader, b);
}

uint16_t CountRepeats(Reader& reader, uint8_t b) {
  // Starts at 1 for the byte the caller has already read. The count stops at 65535 to fit the
  // type: of 70000 equal bytes the remaining 4465 are left in the input and form a run of their
  // own.
  uint16_t n = 1;
  uint8_t next;
  // Runs are counted in the buffer directly; PeekAt refills it at its end.
  while (n < 0xFFFF && reader.PeekAt(next, 0) && next == b) {
    while (n < 0xFFFF && reader.available > 0 && *reader.cursor == b) {
      ++reader.cursor;
      --reader.available;
      ++n;
    }
  }
  return n;
}

int SkipUnknownSequence(Reader& reader, uint8_t c) {
  for (;;) {
    // An ESC inside the broken sequence starts a new one, so it is put back for PclParse instead
    // of being dropped.
    if (c == kEsc) {
      reader.UnreadByte();
      reader.parse = PclParse;
      break;
    }
    if (EndsSequence(c)) break;
    if (!reader.GetByte(c)) return 2;
    if (c >= '0' && c <= '9') {
      // The digit is put back so that GetValue sees the whole number; the loop then goes on with
      // the byte after it. ESC &z12x3W reads 12, passes 'x', reads 3 and ends at 'W', so 3 data
      // bytes are skipped.
      reader.UnreadByte();
      reader.GetValue();
    }
  }
  ++gPcl.invalidTokens;
  if (c == 'W' && SkipData(reader, reader.valueInt) == 2) return 2;
  return 1;
}

int SkipData(Reader& reader, int32_t count) {
  // A zero or negative count means there is no data, which is no error. The test also keeps a
  // negative count from turning into a huge unsigned one.
  if (count <= 0) return 1;
  return reader.Skip(static_cast<uint32_t>(count)) ? 1 : 2;
}

// --- Group handlers -----------------------------------------------------------

#define MORVEX_GROUP(name, text, param, sign) \
  int name(Reader& reader) { return RunParameter(reader, name, text, param, sign); }

// The last argument is true only for &a and *p, the groups that hold the cursor positioning
// commands; the others leave gPcl.valueSigned as it was. The text is used in warnings. Each
// handler passes itself to RunParameter, which is how it stays in the slot.
MORVEX_GROUP(GroupAmpA, "&a", ParamAmpA, true)
MORVEX_GROUP(GroupAmpB, "&b", ParamAmpB, false)
MORVEX_GROUP(GroupAmpC, "&c", ParamAmpC, false)
MORVEX_GROUP(GroupAmpD, "&d", ParamAmpD, false)
MORVEX_GROUP(GroupAmpF, "&f", ParamAmpF, false)
MORVEX_GROUP(GroupAmpK, "&k", ParamAmpK, false)
MORVEX_GROUP(GroupAmpL, "&l", ParamAmpL, false)
MORVEX_GROUP(GroupAmpN, "&n", ParamAmpN, false)
MORVEX_GROUP(GroupAmpP, "&p", ParamAmpP, false)
MORVEX_GROUP(GroupAmpR, "&r", ParamAmpR, false)
MORVEX_GROUP(GroupAmpS, "&s", ParamAmpS, false)
MORVEX_GROUP(GroupAmpT, "&t", ParamAmpT, false)
MORVEX_GROUP(GroupAmpU, "&u", ParamAmpU, false)
MORVEX_GROUP(GroupAmpV, "&v", ParamAmpV, false)
MORVEX_GROUP(GroupStarB, "*b", ParamStarB, false)
MORVEX_GROUP(GroupStarC, "*c", ParamStarC, false)
MORVEX_GROUP(GroupStarI, "*i", ParamStarI, false)
MORVEX_GROUP(GroupStarL, "*l", ParamStarL, false)
MORVEX_GROUP(GroupStarM, "*m", ParamStarM, false)
MORVEX_GROUP(GroupStarP, "*p", ParamStarP, true)
MORVEX_GROUP(GroupStarR, "*r", ParamStarR, false)
MORVEX_GROUP(GroupStarS, "*s", ParamStarS, false)
MORVEX_GROUP(GroupStarT, "*t", ParamStarT, false)
MORVEX_GROUP(GroupStarV, "*v", ParamStarV, false)
MORVEX_GROUP(GroupFontS, "(s", ParamFontS, false)
MORVEX_GROUP(GroupFontF, "(f", ParamFontF, false)

#undef MORVEX_GROUP
