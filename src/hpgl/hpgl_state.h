// The HP-GL/2 interpreter: its one state record, the command table and the
// operations its command groups share.
//
// Coordinates live in four spaces: user units (command parameters), device
// space (plotter units of 1/1016 inch, float, origin at the top-left corner
// of the plot area, Y down), device dots (the same corner, whole dots, Y
// down) and frame dots (Y up from the bottom of the picture frame, used at
// the hand-over with PCL).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "fonts/font_selection.h"
#include "input/reader.h"

// Command flags (bits of HpglCommand::flags).
enum : uint32_t {
  HC_FLUSH_PATH = 0x0002,          // draw a pending polyline first
  HC_RESTART_PATTERN = 0x0004,     // the dash pattern starts afresh
  HC_KEEP_PATTERN_PHASE = 0x0008,  // fixed line types keep their phase across the command
  HC_LABEL_TEXT = 0x0010,          // parameter: text up to the label terminator
  HC_ONE_CHAR = 0x0040,            // parameter: one character (DT)
  HC_SYMBOL_CHAR = 0x0080,         // parameter: one optional printable character (SM)
  HC_REPEAT = 0x0200,              // more than 128 numbers repeat the command
  HC_RAW = 0x0400,                 // the handler reads the stream itself (PE)
  HC_FORGET_LT = 0x0800,           // a solid line type forgets the saved one
  HC_ARC = 0x1000,
  HC_REL_MOVE = 0x2000,
  HC_PEN_DOWN = 0x4000,
  HC_USER_LT = 0x8000,
};
// The flags of commands whose parameter is text, or that read the stream
// themselves: their parameters are not numbers.
constexpr uint32_t kTextParameters = HC_LABEL_TEXT | HC_ONE_CHAR | HC_SYMBOL_CHAR | HC_RAW;

// Character classes of input bytes.
enum : uint16_t {
  CC_POINT = 0x01,
  CC_SIGN = 0x02,
  CC_SEPARATOR = 0x04,
  CC_TERMINATOR = 0x08,
  CC_LETTER = 0x10,
  CC_DIGIT = 0x20,
  CC_CONTROL = 0x40,
  CC_CR = 0x80,
  CC_END = 0xFFFF,  // GetChar: HP-GL/2 is not running
};

struct HpglParams {
  static constexpr int kMaxItems = 128;
  static constexpr int kBufferSize = 1023;
  int16_t count = 0;
  const char* items[kMaxItems] = {};
  uint16_t labelLength = 0;  // bytes of an LB text
};

using HpglHandler = void (*)(const HpglParams&);

struct HpglCommand {
  HpglHandler handler;
  uint32_t flags;
};

struct HpglPoint {
  int32_t x;
  int32_t y;
};

// Where a fixed dash pattern stands at the end of the last vector.
struct PatternPhase {
  uint8_t valid = 0;
  uint8_t inGap = 0;
  uint8_t index = 0;
  float remaining = 0;  // plotter units along the line
};

struct SavedLineType {
  int8_t type = -99;
  uint8_t mode = 0;
  float length = 4;
  PatternPhase phase;
  float penX = 0;  // pen position when saved (phase restored only if unmoved)
  float penY = 0;
};

struct HpglState {
  static constexpr int kBufferPoints = 254;
  static constexpr int kPatternSize = 22;
  static constexpr int kTableRow = 21;
  static constexpr int8_t kSolid = -99;

  // --- Run state and working resolution ------------------------------------
  uint16_t runState = 0;  // 0 idle, 1 running, 2 ended (input left HP-GL/2)
  char mnemonic[2] = {};
  uint16_t xDpi = 200, yDpi = 200, dpi = 200;
  bool initialized = false;  // IN has run since Init
  int pushedBack = -1;       // GetChar's one byte of push-back
  uint8_t lastChar = 0;      // the byte GetChar returned last
  uint8_t carriedLetter = 0;

  // --- Plot area ------------------------------------------------------------
  int32_t plotWidth = 0, plotHeight = 0;  // dots, without the extra dot
  int32_t frameRight = 0, frameBottom = 0;  // plotter units
  int32_t frameScaleX = 1, frameScaleY = 1, frameScaleDen = 1;
  bool frameScaleXOn = false, frameScaleYOn = false;
  int32_t clipWidth = 0, clipHeight = 0;

  // --- Pen --------------------------------------------------------------------
  float penX = 0, penY = 0;
  float nextX = 0, nextY = 0;
  int penDown = 0;
  uint8_t relativeMode = 0;
  uint8_t pen = 0;
  float penWidth[2] = {1, 1};
  uint8_t widthUnit = 0;
  float lineWidthDots = 1;

  // --- Coordinates and scaling ---------------------------------------------
  uint8_t rotation = 0;
  int32_t p1X = 0, p1Y = 0, p2X = 0, p2Y = 0;
  int32_t effP1X = 0, effP1Y = 0, effP2X = 0, effP2Y = 0;
  uint8_t scaling = 0;
  uint8_t scaleType = 0;
  float winXMin = 0, winYMin = 0, winXMax = 0, winYMax = 0;
  float isoLeft = 50, isoBottom = 50;
  float factorX = 1, factorY = 1, factorXMin = 0, factorYMin = 0;
  float scaleX = 1, scaleY = 1;
  float unitX = 1, unitY = 1;
  int32_t p1DevX = 0, p1DevY = 0;
  float diagonal = 1;
  int32_t iwDev[4] = {};
  float iwUser[4] = {};
  uint8_t iwInUserUnits = 0;
  uint8_t iwSet = 0;
  float anchorDevX = 0, anchorDevY = 0;

  // --- Line types -------------------------------------------------------------
  int8_t lineType = kSolid;
  float patternLength = 4;
  uint8_t patternMode = 0;
  SavedLineType savedLineType;
  uint8_t savedValid = 0;
  float lineTypeTable[8][kTableRow] = {};
  int8_t lineTypeMarker[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  float workPattern[kPatternSize] = {};
  PatternPhase patternPhase;
  int8_t devLineType = kSolid;
  uint8_t lineEnds = 2, lineJoins = 5;
  int16_t miterLimit = 5;

  // --- Other attributes kept for the label and fill commands ---------------
  uint8_t transparent = 1;
  float chordAngle = 5;
  char labelTerminator = 3;
  uint8_t terminatorMode = 0;
  char symbolChar = 0;
  uint8_t polygonMode = 0;

  // --- Area fill ------------------------------------------------------------------
  static constexpr int kFillSlots = 8;
  struct FillMemory {
    int16_t type;
    float option1, option2;
  };
  int16_t fillType = 1;
  float fillOption1 = 0, fillOption2 = 0;
  FillMemory fillMemory[kFillSlots] = {};
  uint8_t spacingMode[2] = {1, 1};
  uint8_t screenType = 0;
  int16_t screenOption1 = 0;
  uint8_t screenOption2 = 0;
  uint8_t rfPatterns = 0;

  // --- Labels -------------------------------------------------------------------------
  struct FontDef {
    int16_t symbolSet = 0;
    uint8_t spacing = 0;
    int32_t pitch = 900;    // x100 characters per inch
    int32_t height = 1150;  // x100 points
    int16_t posture = 0, weight = 0, typeface = 48;
    int32_t fontId = -1;  // FI / FN: the PCL font of this id, -1 by attributes
  };
  // The stick font's typeface number: a definition with it and no font id
  // labels in the stick font.
  static constexpr int16_t kStickTypeface = 48;
  FontDef fontDef[2];
  uint8_t labelFont = 0;
  uint8_t sizeMode = 0;  // 0 font, 1 SI, 2 SR default, 3 SR given
  float sizeWidth = 0, sizeHeight = 0;
  uint8_t directionAbsolute = 1;
  float run = 1, rise = 0;
  uint8_t textPath = 0, lineFeedDir = 0, labelOrigin = 1;
  float extraSpaceChars = 0, extraSpaceLines = 0, slant = 0;
  uint8_t transparentData = 0;
  uint8_t charFillMode = 0;
  int8_t charEdgePen = 0;
  float crPointX = 0, crPointY = 0;  // label units
  uint8_t crValid = 0;
  int8_t signX = 1, signY = 1;
  // Labels in PCL fonts. usePclFont: a definition asks for a PCL font;
  // fontChanged: the definition or direction changed since the last
  // selection; pclFontActive: the last selection gave a PCL font;
  // pclFontCurrent: that font is the font list's current font (cleared when
  // HP-GL/2 is entered, since PCL text selects its own fonts in between).
  uint8_t usePclFont = 0, fontChanged = 0, pclFontActive = 0, pclFontCurrent = 0;
  FontSelection labelSelection;  // what the last selection gave
  Fraction labelHmi;             // the page HMI that selection set
  int32_t labelRun = 1000, labelRise = 0;  // direction it was selected for

  // --- Path collection ---------------------------------------------------------
  uint16_t pathPending = 0;
  uint8_t pathState = 0;  // 0 none, 1 one point, 3 two points, 2 polyline
  HpglPoint pathStart = {}, pathSecond = {};
  HpglPoint dots[kBufferPoints] = {};
  uint16_t dotCount = 0;
  HpglPoint polyline[kBufferPoints] = {};
  uint16_t polylineCount = 0;
  HpglPoint segments[kBufferPoints] = {};
  uint16_t segmentCount = 0;
};

extern HpglState gHpgl;

namespace Hpgl {

// --- Entry, exit and the command loop (hpgl_entry.cpp) ---------------------
int Enter(Reader& reader);
void Init(uint16_t xDpi, uint16_t yDpi);
void Resize(int32_t widthDots, int32_t heightDots);
void Run(uint16_t xDots, uint16_t yDots);
void PenToDots(int32_t& x, int32_t& y);
// The Reader HP-GL/2 reads from.
extern Reader* gInput;
// The class bits of every byte value.
extern const std::array<uint8_t, 256> kCharClasses;
inline uint16_t CharClass(uint8_t c) { return kCharClasses[c]; }
// GetChar for the bytes the inline part does not take: a pushed-back byte,
// an empty buffer, an escape that may leave HP-GL/2.
uint16_t GetCharOther(uint8_t& c);
// Class bits of the next byte, CC_END when HP-GL/2 is not running. A plain
// buffered byte is taken here, without a call.
inline uint16_t GetChar(uint8_t& c) {
  HpglState& s = gHpgl;
  Reader& r = *gInput;
  if (s.runState != 1 || s.pushedBack >= 0 || r.available == 0 || *r.cursor == 27) return GetCharOther(c);
  c = *r.cursor++;
  --r.available;
  s.lastChar = c;
  return CharClass(c);
}
void UngetChar();

// GetChar for a loop that reads many bytes: the Reader's cursor, its count
// and the last byte are held here, where stores of the bytes read (into
// the parameter text, say) cannot be taken to change them. Store() puts
// them back; it must come before anything else reads the stream or the
// last byte (UngetChar, a handler, another window), and Load() after it.
// Bytes that GetChar takes itself are taken here the same way; the others
// go through GetCharOther with the state put back first.
class ByteWindow {
 public:
  ByteWindow() { Load(); }
  ByteWindow(const ByteWindow&) = delete;
  ByteWindow& operator=(const ByteWindow&) = delete;

  [[gnu::always_inline]] uint16_t Get(uint8_t& c) {
    if (open_ && left_ != 0 && *cursor_ != 27) {
      c = *cursor_++;
      --left_;
      last_ = c;
      return CharClass(c);
    }
    Store();
    const uint16_t cls = GetCharOther(c);
    Load();
    return cls;
  }
  // The bytes the window holds: n of them from bytes (none when GetChar's
  // slow path must see every byte). Skip(k) takes the first k of them.
  [[gnu::always_inline]] void Buffered(const uint8_t*& bytes, uint32_t& n) const {
    bytes = cursor_;
    n = open_ ? left_ : 0;
  }
  [[gnu::always_inline]] void Skip(uint32_t k) {
    if (k == 0) return;
    last_ = cursor_[k - 1];
    cursor_ += k;
    left_ = static_cast<uint16_t>(left_ - k);
  }
  [[gnu::always_inline]] void Store() {
    if (!open_) return;
    reader_->cursor = cursor_;
    reader_->available = left_;
    gHpgl.lastChar = last_;
  }
  [[gnu::always_inline]] void Load() {
    reader_ = gInput;
    open_ = gHpgl.runState == 1 && gHpgl.pushedBack < 0;
    cursor_ = reader_->cursor;
    left_ = reader_->available;
    last_ = gHpgl.lastChar;
  }

 private:
  Reader* reader_;
  uint8_t* cursor_;
  uint16_t left_;
  uint8_t last_;
  bool open_;
};
// The Reader HP-GL/2 reads (tests may run the loop on their own Reader).
void SetReader(Reader* reader);

// --- Parameters (hpgl_params.cpp) -------------------------------------------
int ParseNumbers(HpglParams& params, int& ok, int& more);
// The parameters of a command as ParseNumbers takes them, from n buffered
// bytes, when they are plain: numbers, spaces and commas up to a ';' (taken)
// or the next mnemonic (not taken). Returns the bytes taken, or -1 when the
// list is anything else, which ParseNumbers then reads from the start.
int TakePlainNumbers(const uint8_t* bytes, uint32_t n, HpglParams& params);
int ParseText(const HpglCommand& cmd, HpglParams& params);
bool ToFloat(const char* text, float& f);
bool ToFloat16(const char* text, float& f);
bool ToInt(const char* text, int32_t& v);
bool ToInt16(const char* text, int32_t& v);

// --- Command table (hpgl_commands.cpp) ----------------------------------------
const HpglCommand* Lookup(uint8_t c1, uint8_t c2);
// What Lookup gives for every pair of bytes from '@' to '_' (the letters of
// either case, once upper-cased).
extern const HpglCommand* gDirectCommands[32][32];
// Lookup, from the direct table without a call for the letters.
inline const HpglCommand* FindCommand(uint8_t c1, uint8_t c2) {
  if ((c1 & 0xE0) == 0x40 && (c2 & 0xE0) == 0x40) return gDirectCommands[c1 & 31][c2 & 31];
  return Lookup(c1, c2);
}
// Carries out a command with its flags (below, after what it uses).
inline void Execute(const HpglCommand& cmd, const HpglParams& params);
bool Error(int n);
// Errors reported since the counter was cleared (tests).
extern uint32_t errorCount;
extern int lastError;

// --- State resets (hpgl_reset.cpp) ---------------------------------------------
void Initialize();
void DefaultState();
void CmdIN(const HpglParams& p);
void CmdDF(const HpglParams& p);

// --- Coordinates and scaling (hpgl_coords.cpp) -------------------------------
void UserToDevice(float x, float y, float& X, float& Y);
// A relative move in user units as a move in device space; inline, as every
// point of an encoded polyline takes it.
inline void UserToDeviceRel(float dx, float dy, float& dX, float& dY) {
  const HpglState& s = gHpgl;
  const float sx = s.scaling ? s.scaleX : s.unitX, sy = s.scaling ? s.scaleY : s.unitY;
  if (!s.scaling) {
    switch (s.rotation) {
      case 1: dX = -dy * sx; dY = -dx * sy; break;
      case 2: dX = -dx * sx; dY = dy * sy; break;
      case 3: dX = dy * sx; dY = dx * sy; break;
      default: dX = dx * sx; dY = -dy * sy; break;
    }
    return;
  }
  switch (s.rotation) {
    case 1: dX = -dy * sy; dY = -dx * sx; break;
    case 2: dX = -dx * sx; dY = dy * sy; break;
    case 3: dX = dy * sy; dY = dx * sx; break;
    default: dX = dx * sx; dY = -dy * sy; break;
  }
}
void DeviceToUser(float X, float Y, float& x, float& y);
void DeviceToUserRel(float dX, float dY, float& dx, float& dy);
void ResetScalingPoints();
void RecomputeScaling();
void ResetInputWindow();
void ResetAnchor();
void PublishAnchor();
// Plot width and height in the plotter units of the current rotation.
float PlotWidthUnits();
float PlotHeightUnits();
void CmdSC(const HpglParams& p);
void CmdIP(const HpglParams& p);
void CmdIR(const HpglParams& p);
void CmdRO(const HpglParams& p);
void CmdIW(const HpglParams& p);
void CmdAC(const HpglParams& p);

// --- Pens and moves (hpgl_pen.cpp) --------------------------------------------
void MovePen(float x, float y, int penDown, int relative);
void SetLineWidth();
void ResetPenWidths();
void CmdPU(const HpglParams& p);
void CmdPD(const HpglParams& p);
void CmdPA(const HpglParams& p);
void CmdPR(const HpglParams& p);
void CmdSP(const HpglParams& p);
void CmdPW(const HpglParams& p);
void CmdWU(const HpglParams& p);

// --- Path collection (hpgl_path.cpp) ---------------------------------------------
void StartPath();
void AddPathPoint(float x, float y);
void FlushPath();
void FlushBuffers();
void ClearPath();
// Device space to device dots, halves away from zero, within the range the
// pen is kept in.
inline HpglPoint RoundPoint(float x, float y) {
  constexpr float kLimit = 5242880.0f;
  x = std::clamp(x, -kLimit, kLimit);
  y = std::clamp(y, -kLimit, kLimit);
  return {static_cast<int32_t>(x < 0 ? x - 0.5f : x + 0.5f), static_cast<int32_t>(y < 0 ? y - 0.5f : y + 0.5f)};
}
void AddDot(HpglPoint p);
void AddSegment(HpglPoint a, HpglPoint b);

// --- Line types (hpgl_line_type.cpp) -----------------------------------------
void DefaultLineTypes();
void DefaultLineType(int index);
void BuildPattern();
void PatternRule(uint32_t flags);
void DashVector(HpglPoint p, HpglPoint q);
float PatternLengthUnits();
void CmdLT(const HpglParams& p);
void CmdUL(const HpglParams& p);
void CmdLA(const HpglParams& p);

// --- Arcs and circles (hpgl_arcs.cpp) ------------------------------------------
float NormaliseChord(float chord);
int ChordCount(float sweep, float chord);
void CmdAA(const HpglParams& p);
void CmdAR(const HpglParams& p);
void CmdCI(const HpglParams& p);
void CmdAT(const HpglParams& p);
void CmdRT(const HpglParams& p);

// --- Encoded polylines (hpgl_encoded.cpp) ----------------------------------------
void CmdPE(const HpglParams& p);

// --- Label commands that steer the parser (hpgl_pending.cpp) --------------------
void CmdDT(const HpglParams& p);
void CmdSM(const HpglParams& p);

// --- Polygons (hpgl_polygon.cpp) ---------------------------------------------------
void CmdPM(const HpglParams& p);
void CmdFP(const HpglParams& p);
void CmdEP(const HpglParams& p);
void CmdRA(const HpglParams& p);
void CmdRR(const HpglParams& p);
void CmdEA(const HpglParams& p);
void CmdER(const HpglParams& p);
void CmdWG(const HpglParams& p);
void CmdEW(const HpglParams& p);
// Records a vertex (device plotter units) while polygon mode is on; flag 2
// starts a subpolygon, 1 pen down, 0 pen up.
void AddVertex(float x, float y, int flag);
// Closes the subpolygon being collected (a circle inside polygon mode).
void ClosePolygonPart();
void ResetPolygon();
int PolygonVertexCount();
// Fills the buffer (rule 0 even-odd, 1 non-zero winding); false when a scan
// line had too many crossings.
bool FillPolygon(int rule);
void EdgePolygon();

// --- Labels (hpgl_labels.cpp) --------------------------------------------------------
void DefaultLabels();
// Draws a label at the pen; a symbol (SM) keeps its path whatever ES says.
void DrawLabel(const char* text, int length, bool symbol = false);
// Two finite numbers from the first two parameters.
bool ToFloatPair(const HpglParams& p, float& a, float& b);
void CmdLB(const HpglParams& p);
void CmdCP(const HpglParams& p);
void CmdSD(const HpglParams& p);
void CmdAD(const HpglParams& p);
void CmdSS(const HpglParams& p);
void CmdSA(const HpglParams& p);
void CmdDI(const HpglParams& p);
void CmdDR(const HpglParams& p);
void CmdDV(const HpglParams& p);
void CmdLO(const HpglParams& p);
void CmdSI(const HpglParams& p);
void CmdSR(const HpglParams& p);
void CmdES(const HpglParams& p);
void CmdSL(const HpglParams& p);
void CmdTD(const HpglParams& p);
void CmdCF(const HpglParams& p);
void CmdFI(const HpglParams& p);
void CmdFN(const HpglParams& p);
// Draws the symbol character at the pen (after a vertex of PA, PD, PR, PU
// and PE outside polygon mode); path and pen stay as they were.
void DrawSymbol();

// --- Labels in PCL fonts (hpgl_label_font.cpp) -------------------------------------
// Makes the PCL font of the active definition current for a label going in
// the device direction (dirX, dirY) (unit vector, Y up). false: labels use
// the stick font. Called inside a PclLabelScope.
bool PrepareLabelFont(float dirX, float dirY);
// What the next label in a PCL font needs of the page (HMI, cursor), kept
// and given back afterwards.
class PclLabelScope {
 public:
  PclLabelScope();
  ~PclLabelScope();
  PclLabelScope(const PclLabelScope&) = delete;
  PclLabelScope& operator=(const PclLabelScope&) = delete;

 private:
  Fraction hmi, cursorX, cursorY;
  bool keepHmi = false, active = false;
};
// Fetches code c of the current PCL label font. false: the font has no
// character for it. advance: its escapement in label units.
bool PclLabelGlyph(uint8_t c, float& advance);
// Draws the character fetched last with its origin at device plotter
// units (X, Y).
void PutPclLabelGlyph(float X, float Y);

// --- Area fill (hpgl_fill.cpp) --------------------------------------------------------
void DefaultFill();
void DeleteRfPatterns();
uint16_t FillKind();
// Kind for the spans being collected: the fill's while a fill runs, the
// screen's for PE while SV is on, black otherwise.
uint16_t CurrentKind();
void BeginFill();
void EndFill();
void CmdFT(const HpglParams& p);
void CmdSV(const HpglParams& p);
void CmdTR(const HpglParams& p);
void CmdRF(const HpglParams& p);

inline void Execute(const HpglCommand& cmd, const HpglParams& params) {
  HpglState& s = gHpgl;
  if ((cmd.flags & HC_FLUSH_PATH) && s.pathPending) FlushPath();
  if (cmd.flags & HC_RESTART_PATTERN) s.patternPhase.valid = 0;
  if ((cmd.flags & HC_FORGET_LT) && s.lineType == HpglState::kSolid) s.savedValid = 0;
  if (s.lineType != HpglState::kSolid && s.lineType != 0) PatternRule(cmd.flags);
  if ((cmd.flags & HC_KEEP_PATTERN_PHASE) && s.lineType > 0) {
    PatternPhase kept = s.patternPhase;
    cmd.handler(params);
    s.patternPhase = kept;
    return;
  }
  cmd.handler(params);
}

}  // namespace Hpgl
