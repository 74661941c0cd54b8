// HP-GL/2 labels: the font definitions (SD, AD, SS, SA, FI, FN), the label
// attributes (DI, DR, DV, LO, SI, SR, SL, ES, TD, CF), LB, CP and the symbol
// of symbol mode. Labels are laid out in label units of 1/7200 inch in the
// unscaled user frame and drawn in the stick font as vectors through the
// path machinery, or in a PCL font character by character.
#include <algorithm>
#include <cmath>

#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"
#include "hpgl/stick_font.h"
#include "page/page.h"

namespace {

constexpr float kUnitsPerLabel = 1016.0f / 7200.0f;  // plotter units per label unit
constexpr float kLabelPerCm = 2834.6456692913384f;
constexpr float kLimit = 32767.0f;

struct Metrics {
  StickFont::Variant variant;
  bool pcl;           // a PCL font prints the characters
  bool proportional;  // proportional spacing (the cell's shape follows it)
  float advance;      // cell advance, label units
  float lineSpacing;  // label units
  float glyphW, glyphH;
  float strokeUnits;  // stroke width in plotter units, 0: keep the pen's
};

struct Vec {
  float x, y;
};

// Label point (label units, unscaled user frame) to device plotter units.
// Scaling is off while a label is processed.
void ToDevice(Vec p, float& X, float& Y) { Hpgl::UserToDevice(p.x * kUnitsPerLabel, p.y * kUnitsPerLabel, X, Y); }

Vec FromDevice(float X, float Y) {
  float x, y;
  Hpgl::DeviceToUser(X, Y, x, y);
  return {x / kUnitsPerLabel, y / kUnitsPerLabel};
}

// Where the last label or CP left the pen: the CR point holds only while
// the pen stays there.
float gLabelPenX = 0, gLabelPenY = 0;

// Pitch and height of a PCL font description, x100 as in a definition.
int32_t Hundredths(Fraction f) {
  if (f.den == 0) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(f.num) * 100 / f.den, 0, 3276799));
}

// pcl: the characters come from the PCL font selected for labels, whose
// description gives the cell.
Metrics ComputeMetrics(bool pcl) {
  const HpglState& s = gHpgl;
  const HpglState::FontDef& def = s.fontDef[s.labelFont];
  Metrics m{};
  m.variant = StickFont::ForSymbolSet(def.symbolSet);
  m.pcl = pcl;
  m.proportional = m.variant.proportional;
  int32_t pitch = def.pitch, height = def.height;
  if (pcl) {
    const FontSelection& f = s.labelSelection;
    m.proportional = f.spacing == 1;
    if (Hundredths(f.pitch) > 0) pitch = Hundredths(f.pitch);
    if (Hundredths(f.height) > 0) height = Hundredths(f.height);
  }
  float cellW, cellH;
  if (m.proportional) {
    cellH = static_cast<float>(height);
    cellW = cellH / 1.4375f;
  } else {
    cellW = pitch > 0 ? 720000.0f / static_cast<float>(pitch) : 0;
    cellH = cellW * 1.4375f;
  }
  float w = cellW, h = cellH;
  if (s.sizeMode == 1) {
    w = s.sizeWidth * kLabelPerCm;
    h = s.sizeHeight * kLabelPerCm;
  } else if (s.sizeMode >= 2) {
    float ex = std::fabs(static_cast<float>(s.p2X - s.p1X)) / kUnitsPerLabel;
    float ey = std::fabs(static_cast<float>(s.p2Y - s.p1Y)) / kUnitsPerLabel;
    w = s.sizeWidth / 100.0f * ex * s.signX;
    h = s.sizeHeight / 100.0f * ey * s.signY;
  }
  m.advance = w * 0.99f;
  m.lineSpacing = h * 0.99f;
  m.glyphW = m.advance / 1.35f;
  m.glyphH = m.lineSpacing / 1.35f;
  int weight = def.weight;
  if (weight == 9999) {
    m.strokeUnits = 0;
  } else {
    weight = std::clamp(weight, -7, 7);
    float f = weight >= 0 ? 1.0f + weight / 7.0f : 1.0f + weight / 14.0f;
    float width = std::min(f * std::fabs(m.glyphW) * 0.045f, f * std::fabs(m.glyphH) * 0.045f * 0.95f);
    m.strokeUnits = width * kUnitsPerLabel;
  }
  return m;
}

Vec Direction() {
  const HpglState& s = gHpgl;
  float run = s.run, rise = s.rise;
  if (!s.directionAbsolute) {
    run = run * std::fabs(static_cast<float>(s.p2X - s.p1X)) / 100.0f * s.signX;
    rise = rise * std::fabs(static_cast<float>(s.p2Y - s.p1Y)) / 100.0f * s.signY;
  }
  float length = std::hypot(run, rise);
  if (!(length > 0) || !std::isfinite(length)) return {1, 0};
  return {run / length, rise / length};
}

// The unit vector along the text path and the one a line feed follows.
void PathVectors(Vec dir, uint8_t path, bool reversed, Vec& along, Vec& feed) {
  Vec down = {dir.y, -dir.x};  // "down" for an upright character
  switch (path & 3) {
    case 1: along = down; feed = {-dir.x, -dir.y}; break;
    case 2: along = {-dir.x, -dir.y}; feed = down; break;
    case 3: along = {-down.x, -down.y}; feed = {-dir.x, -dir.y}; break;
    default: along = dir; feed = down; break;
  }
  if (reversed) feed = {-feed.x, -feed.y};
}

float StickAdvance(const Metrics& m, uint8_t c) {
  if (m.variant.proportional && c >= StickFont::kFirst && c <= StickFont::kLast)
    return m.advance * m.variant.advance[c - StickFont::kFirst] / 32.0f;
  return m.advance;
}

// How a PCL character advances: by its escapement, but by the cell when the
// definition asks for fixed pitch or SI/SR give the size (lead: the share of
// the cell before the character, which centres it).
float PclAdvance(const Metrics& m, float escapement, float& lead) {
  lead = 0;
  const HpglState& s = gHpgl;
  const bool fixedCell = s.fontDef[s.labelFont].spacing == 0 && s.fontDef[s.labelFont].fontId < 0;
  if (m.proportional && fixedCell) {
    lead = (m.advance - escapement) / 2;
    return m.advance;
  }
  if (!m.proportional && s.sizeMode != 0) return m.advance;
  return escapement;
}

// The advance of code c, and whether it prints: controls and codes the font
// has no character for do not.
bool CharAdvance(const Metrics& m, uint8_t c, float& advance, float& lead) {
  lead = 0;
  if (m.pcl) {
    float escapement;
    if (!Hpgl::PclLabelGlyph(c, escapement)) return false;
    advance = PclAdvance(m, escapement, lead);
    return true;
  }
  advance = StickAdvance(m, c);
  return true;
}

// Puts on the page everything drawn so far: the open path, the buffered
// segments and the collected spans.
void FlushDrawing() {
  if (gHpgl.pathPending) Hpgl::FlushPath();
  Hpgl::FlushBuffers();
  SpanCollector::Flush();
}

// The pen and screen a character is stroked with under CF: mode 1 with an
// edge pen strokes in that pen; modes 2 and 3 screen the strokes with the
// fill type's pattern (it shows where screening applies: symbols of PE).
struct CharFillScope {
  HpglState& s = gHpgl;
  uint8_t pen = s.pen;
  uint8_t screenType = s.screenType;
  int16_t screenOption1 = s.screenOption1;
  uint8_t screenOption2 = s.screenOption2;
  CharFillScope() {
    if (s.charFillMode == 1 && s.charEdgePen >= 0) s.pen = static_cast<uint8_t>(s.charEdgePen);
    if (s.charFillMode == 2 || s.charFillMode == 3) {
      // Vectors of another kind collected so far go first.
      Hpgl::FlushBuffers();
      SpanCollector::Flush();
      const int16_t option = static_cast<int16_t>(std::clamp(s.fillOption1, -32768.0f, 32767.0f));
      switch (s.fillType) {
        case 10: s.screenType = 1; s.screenOption1 = option; break;
        case 11:
          s.screenType = 2;
          s.screenOption1 = option;
          s.screenOption2 = s.transparent == 0 ? 1 : 0;
          break;
        case 21: s.screenType = 21; s.screenOption1 = option; break;
        default: s.screenType = 0; break;
      }
    }
  }
  ~CharFillScope() {
    if (s.charFillMode == 2 || s.charFillMode == 3) FlushDrawing();
    s.pen = pen;
    s.screenType = screenType;
    s.screenOption1 = screenOption1;
    s.screenOption2 = screenOption2;
  }
  CharFillScope(const CharFillScope&) = delete;
  CharFillScope& operator=(const CharFillScope&) = delete;
};

// Draws the glyph of c with its cell's baseline-left corner at p.
void StrokeGlyph(const Metrics& m, const int8_t* steps, Vec p, Vec dir) {
  HpglState& s = gHpgl;
  CharFillScope fill;
  if (s.pen == 0) return;
  float gx = 0, gy = 0;
  const float sx = m.glyphW / 32.0f, sy = m.glyphH / 64.0f;
  const float slant = (m.glyphW < 0) != (m.glyphH < 0) ? -s.slant : s.slant;
  // A glyph has at most a few hundred steps; the bound guards the data.
  for (int i = 0; i < 1024 && steps[3 * i] != StickFont::kEnd; ++i) {
    gx += steps[3 * i + 1];
    gy += steps[3 * i + 2];
    float c = gx * sx, d = gy * sy;
    c += d * slant;
    Vec q = {p.x + c * dir.x - d * dir.y, p.y + c * dir.y + d * dir.x};
    float X, Y;
    ToDevice(q, X, Y);
    if (steps[3 * i] == StickFont::kMove) {
      if (s.pathPending) Hpgl::FlushPath();
      s.penX = X;
      s.penY = Y;
      Hpgl::StartPath();
    } else {
      Hpgl::AddPathPoint(X, Y);
      s.penX = X;
      s.penY = Y;
    }
  }
  if (s.pathPending) Hpgl::FlushPath();
}

// Saves and restores what a label changes for its drawing.
struct LabelScope {
  HpglState& s = gHpgl;
  uint8_t scaling = s.scaling;
  int8_t lineType = s.lineType;
  int8_t devLineType = s.devLineType;
  int32_t width = gPlotDevice.width;
  int penDown = s.penDown;
  LabelScope() {
    if (s.pathPending) Hpgl::FlushPath();
    Hpgl::FlushBuffers();
    s.scaling = 0;
  }
  ~LabelScope() {
    FlushDrawing();
    s.scaling = scaling;
    s.lineType = lineType;
    s.devLineType = devLineType;
    gPlotDevice.width = width;
    s.penDown = penDown;
  }
};

// The label direction on the page (Y up), which turns a PCL font's
// characters.
Vec PageDirection(Vec dir) {
  float dX, dY;
  Hpgl::UserToDeviceRel(dir.x, dir.y, dX, dY);
  const float length = std::hypot(dX, dY);
  if (!(length > 0) || !std::isfinite(length)) return {1, 0};
  return {dX / length, -dY / length};
}

bool StartLabel(Vec& pos) {
  HpglState& s = gHpgl;
  pos = FromDevice(s.penX, s.penY);
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) return false;
  if (!s.crValid || s.penX != gLabelPenX || s.penY != gLabelPenY) {
    s.crPointX = pos.x;
    s.crPointY = pos.y;
    s.crValid = 1;
  }
  return true;
}

void EndLabel(Vec pos) {
  HpglState& s = gHpgl;
  float X, Y;
  ToDevice(pos, X, Y);
  constexpr float kPenLimit = 5242880.0f;
  s.penX = std::clamp(X, -kPenLimit, kPenLimit);
  s.penY = std::clamp(Y, -kPenLimit, kPenLimit);
  gLabelPenX = s.penX;
  gLabelPenY = s.penY;
}

// Whether code c is a character to print rather than a control: with
// transparent data every code; otherwise codes 32-127, and codes from 128
// in a PCL font (which prints them when it has a character).
bool Printable(const Metrics& m, uint8_t c) {
  if (gHpgl.transparentData) return true;
  return (c >= 32 && c < 128) || (c >= 128 && m.pcl);
}

}  // namespace

namespace Hpgl {

bool ToFloatPair(const HpglParams& p, float& a, float& b) {
  return p.count >= 2 && ToFloat(p.items[0], a) && ToFloat(p.items[1], b) && std::isfinite(a) && std::isfinite(b);
}

void DefaultLabels() {
  HpglState& s = gHpgl;
  s.fontDef[0] = HpglState::FontDef{};
  s.fontDef[1] = HpglState::FontDef{};
  s.labelFont = 0;
  s.sizeMode = 0;
  s.sizeWidth = s.sizeHeight = 0;
  s.directionAbsolute = 1;
  s.run = 1;
  s.rise = 0;
  s.textPath = 0;
  s.lineFeedDir = 0;
  s.labelOrigin = 1;
  s.extraSpaceChars = s.extraSpaceLines = 0;
  s.slant = 0;
  s.transparentData = 0;
  s.charFillMode = 0;
  s.charEdgePen = 0;
  s.crValid = 0;
  s.signX = s.signY = 1;
}

void DrawLabel(const char* text, int n, bool symbol) {
  HpglState& s = gHpgl;
  LabelScope scope;
  Vec pos;
  if (!StartLabel(pos)) return;
  uint8_t path = s.textPath;
  bool reversed = s.lineFeedDir != 0;
  float extra = s.extraSpaceChars;
  if (extra < -1 && !symbol) {
    path = static_cast<uint8_t>((path + 2) & 3);
    extra = -extra - 2;
    reversed = !reversed;
  }
  const Vec dir = Direction();
  Vec along, feed;
  PathVectors(dir, path, reversed, along, feed);
  const Vec pageDir = PageDirection(dir);
  Hpgl::PclLabelScope pageState;
  Metrics m{};
  float lineStep = 0;
  // The active font's metrics; SO and SI inside the label switch fonts.
  auto setUp = [&]() {
    m = ComputeMetrics(Hpgl::PrepareLabelFont(pageDir.x, pageDir.y));
    lineStep = m.lineSpacing * (1 + s.extraSpaceLines);
    if (!m.pcl && m.strokeUnits > 0) gPlotDevice.SubmitWidth(static_cast<int32_t>(std::lround(m.strokeUnits)));
  };
  // SO and SI inside the label switch between the two definitions.
  auto switchFont = [&](uint8_t font) {
    if (font == s.labelFont) return;
    s.labelFont = font;
    if (s.usePclFont) s.fontChanged = 1;
    setUp();
  };
  // The extent of one line along the path and the height of its largest
  // characters, in label units.
  auto lineExtent = [&](const char* line, int count, float& height) {
    const uint8_t font = s.labelFont;
    float x = 0, widest = 0;
    height = m.glyphH;
    for (int i = 0; i < count; ++i) {
      uint8_t c = static_cast<uint8_t>(line[i]);
      float advance, lead;
      if (Printable(m, c)) {
        if (CharAdvance(m, c, advance, lead)) x += advance * (1 + extra);
      } else if (c == 8) {
        x -= m.advance * (1 + extra);
      } else if (c == 9) {
        float tab = 8 * m.advance * (1 + extra);
        if (tab > 0) x = (std::floor(x / tab) + 1) * tab;
      } else if (c == 14 || c == 15) {
        switchFont(c == 14 ? 1 : 0);
        if (std::fabs(m.glyphH) > std::fabs(height)) height = m.glyphH;
      }
      widest = std::max(widest, x);
    }
    switchFont(font);
    return widest;
  };
  s.lineType = HpglState::kSolid;
  s.devLineType = HpglState::kSolid;
  setUp();
  if (gPage != nullptr && n > 0) gPage->SetFlag(Page::PG_DIRTY, true);

  int origin = s.labelOrigin > 10 ? s.labelOrigin - 10 : s.labelOrigin;
  int column = (origin - 1) / 3, row = (origin - 1) % 3;  // 1 left-bottom ... 9 right-top
  for (int start = 0; start <= n;) {
    int end = start;
    while (end < n && text[end] != 13) ++end;
    // Move the start back by the share of the line's extents the origin asks.
    float height;
    float extent = lineExtent(text + start, end - start, height);
    float offAlong = -column / 2.0f * extent, offAcross = -row / 2.0f * height;
    if (s.labelOrigin > 10 && origin != 5) {
      float e = m.proportional ? 0.8f * m.advance : m.advance / 3.0f, q = 0.25f * m.lineSpacing;
      offAlong += column == 0 ? e : column == 2 ? -e : 0;
      offAcross += row == 0 ? q : row == 2 ? -q : 0;
    }
    // Across the path means "up" for the characters: the opposite of a line feed.
    pos = {pos.x + offAlong * along.x - offAcross * feed.x, pos.y + offAlong * along.y - offAcross * feed.y};
    for (int i = start; i < end; ++i) {
      uint8_t c = static_cast<uint8_t>(text[i]);
      if (!Printable(m, c)) {
        switch (c) {
          case 8:
            pos = {pos.x - along.x * m.advance * (1 + extra), pos.y - along.y * m.advance * (1 + extra)};
            break;
          case 9: {
            float tab = 8 * m.advance * (1 + extra);
            float dx = pos.x - s.crPointX, dy = pos.y - s.crPointY;
            float done = dx * along.x + dy * along.y;
            if (tab > 0 && std::isfinite(done)) {
              float next = (std::floor(done / tab) + 1) * tab;
              pos = {pos.x + along.x * (next - done), pos.y + along.y * (next - done)};
            }
            break;
          }
          case 10:
            // A line feed moves the pen one line on and the carriage-return
            // point with it; only CR goes back to the start of the line.
            s.crPointX += feed.x * lineStep;
            s.crPointY += feed.y * lineStep;
            pos = {pos.x + feed.x * lineStep, pos.y + feed.y * lineStep};
            break;
          case 14:
          case 15: switchFont(c == 14 ? 1 : 0); break;
          default: break;
        }
        continue;
      }
      float adv, lead;
      if (!CharAdvance(m, c, adv, lead)) continue;
      if (m.pcl) {
        if (s.pen != 0) {
          const Vec at = {pos.x + along.x * lead, pos.y + along.y * lead};
          float X, Y;
          ToDevice(at, X, Y);
          Hpgl::PutPclLabelGlyph(X, Y);
        }
      } else {
        const int8_t* glyph = StickFont::Glyph(m.variant, c);
        if (glyph != nullptr) StrokeGlyph(m, glyph, pos, dir);
      }
      pos = {pos.x + along.x * adv * (1 + extra), pos.y + along.y * adv * (1 + extra)};
    }
    if (end >= n) break;
    pos = {s.crPointX, s.crPointY};  // CR
    start = end + 1;
  }
  EndLabel(pos);
}

void DrawSymbol() {
  HpglState& s = gHpgl;
  if (s.symbolChar == 0 || s.polygonMode) return;
  // The path ends at the vertex and goes on from there after the symbol.
  const bool down = s.penDown != 0 && s.pathPending;
  if (s.pathPending) FlushPath();
  const float penX = s.penX, penY = s.penY;
  const float crX = s.crPointX, crY = s.crPointY;
  const uint8_t crValid = s.crValid, origin = s.labelOrigin, path = s.textPath, feed = s.lineFeedDir;
  const uint8_t font = s.labelFont;
  s.crValid = 0;
  s.labelOrigin = 5;
  s.textPath = 0;
  s.lineFeedDir = 0;
  DrawLabel(&s.symbolChar, 1, true);
  s.labelOrigin = origin;
  s.textPath = path;
  s.lineFeedDir = feed;
  s.crPointX = crX;
  s.crPointY = crY;
  s.crValid = crValid;
  s.labelFont = font;
  s.penX = penX;
  s.penY = penY;
  if (down) StartPath();
}

void CmdLB(const HpglParams& p) {
  const char* text = p.count > 0 ? p.items[0] : "";
  DrawLabel(text, p.labelLength);
}

void CmdCP(const HpglParams& p) {
  HpglState& s = gHpgl;
  float spaces = 0, lines = 0;
  bool crlf = p.count == 0;
  if (p.count == 1) return;
  if (p.count >= 2) {
    if (!Hpgl::ToFloatPair(p, spaces, lines)) {
      Error(3);
      return;
    }
    spaces = std::clamp(spaces, -kLimit, kLimit);
    lines = std::clamp(lines, -kLimit, kLimit);
  }
  LabelScope scope;
  Vec pos;
  if (!StartLabel(pos)) return;
  const Vec dir = Direction();
  Hpgl::PclLabelScope pageState;
  const Metrics m = ComputeMetrics(Hpgl::PrepareLabelFont(PageDirection(dir).x, PageDirection(dir).y));
  Vec along, feed;
  PathVectors(dir, s.textPath, s.lineFeedDir != 0, along, feed);
  const float lineStep = m.lineSpacing * (1 + s.extraSpaceLines);
  if (crlf) {
    pos = {s.crPointX + feed.x * lineStep, s.crPointY + feed.y * lineStep};
    s.crPointX = pos.x;
    s.crPointY = pos.y;
  } else {
    float a = spaces * m.advance * (1 + s.extraSpaceChars);
    float l = -lines * lineStep;
    pos = {pos.x + along.x * a + feed.x * l, pos.y + along.y * a + feed.y * l};
    s.crPointX += feed.x * l;
    s.crPointY += feed.y * l;
  }
  EndLabel(pos);
}

namespace {
void Definition(const HpglParams& p, int which) {
  HpglState& s = gHpgl;
  HpglState::FontDef& d = s.fontDef[which];
  if (p.count == 0) {
    int16_t typeface = d.typeface;
    d = HpglState::FontDef{};
    d.typeface = typeface;
    s.usePclFont = 0;
    s.fontChanged = 0;
    return;
  }
  for (int i = 0; i + 1 < p.count; i += 2) {
    float kind, value;
    if (!ToFloat(p.items[i], kind) || !ToFloat(p.items[i + 1], value)) break;
    switch (static_cast<int>(kind)) {
      case 1: d.symbolSet = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f)); break;
      case 2:
        if (value == 0 || value == 1) d.spacing = static_cast<uint8_t>(value);
        break;
      case 3:
        if (value >= 0 && value <= 32767.9999f) d.pitch = static_cast<int32_t>(std::lround(value * 100));
        break;
      case 4:
        if (value >= 0 && value <= 32767.9999f) d.height = static_cast<int32_t>(std::lround(value * 100));
        break;
      case 5:
        if (value >= 0 && value <= 2) d.posture = static_cast<int16_t>(value);
        break;
      case 6:
        if ((value >= -7 && value <= 7) || value == 9999) d.weight = static_cast<int16_t>(value);
        break;
      case 7: d.typeface = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f)); break;
      default: break;
    }
  }
  // The definition describes the font by attributes from now on.
  d.fontId = -1;
  s.usePclFont = 1;
  s.fontChanged = 1;
}

// FI / FN: the definition is the PCL font of an id.
void FontById(const HpglParams& p, int which) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    Definition(p, which);
    return;
  }
  float id;
  if (!ToFloat(p.items[0], id) || !(id >= 0 && id <= 32767)) {
    Error(3);
    return;
  }
  s.fontDef[which].fontId = static_cast<int32_t>(id);
  s.usePclFont = 1;
  s.fontChanged = 1;
}

// The label font follows a switch of definitions or a new direction.
void MarkFontChange() {
  HpglState& s = gHpgl;
  if (s.usePclFont) s.fontChanged = 1;
}

void SetSigns() {
  HpglState& s = gHpgl;
  s.signX = s.p2X < s.p1X ? -1 : 1;
  s.signY = s.p2Y < s.p1Y ? -1 : 1;
}

void DirectionCommand(const HpglParams& p, bool absolute) {
  HpglState& s = gHpgl;
  float run = 1, rise = 0;
  if (p.count == 1) {
    Error(absolute ? 3 : 2);
    return;
  }
  if (p.count >= 2) {
    if (!Hpgl::ToFloatPair(p, run, rise) || (run == 0 && rise == 0)) {
      Error(3);
      return;
    }
  }
  if (!absolute) SetSigns();
  s.directionAbsolute = absolute ? 1 : 0;
  s.run = run;
  s.rise = rise;
  s.crValid = 0;
  MarkFontChange();
}

void SizeCommand(const HpglParams& p, bool relative) {
  HpglState& s = gHpgl;
  if (p.count == 1) return;
  if (p.count == 0) {
    s.sizeMode = relative ? 2 : 0;
    s.sizeWidth = relative ? 0.75f : 0;
    s.sizeHeight = relative ? 1.5f : 0;
    if (relative) SetSigns();
    return;
  }
  float w, h;
  if (!Hpgl::ToFloatPair(p, w, h) || w == 0 || h == 0) {
    Error(3);
    return;
  }
  s.sizeMode = relative ? 3 : 1;
  s.sizeWidth = std::clamp(w, -kLimit, kLimit);
  s.sizeHeight = std::clamp(h, -kLimit, kLimit);
  if (relative) SetSigns();
}
}  // namespace

void CmdSD(const HpglParams& p) { Definition(p, 0); }
void CmdAD(const HpglParams& p) { Definition(p, 1); }
void CmdFI(const HpglParams& p) { FontById(p, 0); }
void CmdFN(const HpglParams& p) { FontById(p, 1); }
void CmdSS(const HpglParams& p) {
  if (p.count > 0) {
    Error(2);
    return;
  }
  gHpgl.labelFont = 0;
  MarkFontChange();
}
void CmdSA(const HpglParams& p) {
  if (p.count > 0) {
    Error(2);
    return;
  }
  gHpgl.labelFont = 1;
  MarkFontChange();
}
void CmdDI(const HpglParams& p) { DirectionCommand(p, true); }
void CmdDR(const HpglParams& p) { DirectionCommand(p, false); }
void CmdSI(const HpglParams& p) { SizeCommand(p, false); }
void CmdSR(const HpglParams& p) { SizeCommand(p, true); }

void CmdDV(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t path = 0, line = 0;
  if ((p.count > 0 && (!ToInt(p.items[0], path) || path < 0 || path > 3)) ||
      (p.count > 1 && (!ToInt(p.items[1], line) || line < 0 || line > 1))) {
    Error(3);
    return;
  }
  s.textPath = static_cast<uint8_t>(path);
  s.lineFeedDir = static_cast<uint8_t>(line);
  s.crValid = 0;
}

void CmdLO(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t o = 1;
  if (p.count > 0 && !ToInt(p.items[0], o)) return;
  if ((o >= 1 && o <= 9) || (o >= 11 && o <= 19)) s.labelOrigin = static_cast<uint8_t>(o);
  s.crValid = 0;
}

void CmdES(const HpglParams& p) {
  HpglState& s = gHpgl;
  float c = 0, l = 0;
  if (p.count > 0 && !ToFloat(p.items[0], c)) return;
  if (p.count > 1 && !ToFloat(p.items[1], l)) return;
  s.extraSpaceChars = std::clamp(c, -kLimit, kLimit);
  s.extraSpaceLines = std::clamp(l, -kLimit, kLimit);
}

void CmdSL(const HpglParams& p) {
  float t = 0;
  if (p.count > 0 && !ToFloat(p.items[0], t)) return;
  gHpgl.slant = std::clamp(t, -kLimit, kLimit);
}

void CmdTD(const HpglParams& p) {
  int32_t v = 0;
  if (p.count > 0 && (!ToInt(p.items[0], v) || (v != 0 && v != 1))) {
    Error(3);
    return;
  }
  gHpgl.transparentData = static_cast<uint8_t>(v);
}

void CmdCF(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t mode = 0, edge = -1;
  if (p.count > 0 && (!ToInt(p.items[0], mode) || mode < 0 || mode > 3)) {
    Error(3);
    return;
  }
  if (p.count > 1 && (!ToInt(p.items[1], edge) || edge < 0 || edge > 1 || (mode != 1 && mode != 3))) {
    Error(3);
    return;
  }
  s.charFillMode = static_cast<uint8_t>(mode);
  // Without an edge pen characters are edged in the current pen.
  s.charEdgePen = static_cast<int8_t>(p.count > 1 ? edge : -1);
}

}  // namespace Hpgl
