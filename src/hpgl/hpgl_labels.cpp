// HP-GL/2 labels: the font definitions (SD, AD, SS, SA, FI, FN), the label
// attributes (DI, DR, DV, LO, SI, SR, SL, ES, TD, CF), LB and CP. Labels are
// laid out in label units of 1/7200 inch in the unscaled user frame and
// drawn in the stick font as vectors through the path machinery.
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

Metrics ComputeMetrics() {
  const HpglState& s = gHpgl;
  const HpglState::FontDef& def = s.fontDef[s.labelFont];
  Metrics m{};
  m.variant = StickFont::ForSymbolSet(def.symbolSet);
  float cellW, cellH;
  if (m.variant.proportional) {
    cellH = static_cast<float>(def.height);
    cellW = cellH / 1.4375f;
  } else {
    cellW = def.pitch > 0 ? 720000.0f / static_cast<float>(def.pitch) : 0;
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

float CharAdvance(const Metrics& m, uint8_t c) {
  if (m.variant.proportional && c >= StickFont::kFirst && c <= StickFont::kLast)
    return m.advance * StickFont::kAdvance[c - StickFont::kFirst] / 32.0f;
  return m.advance;
}

// Draws the glyph of c with its cell's baseline-left corner at p.
void StrokeGlyph(const Metrics& m, const int8_t* steps, Vec p, Vec dir) {
  HpglState& s = gHpgl;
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
    if (s.pathPending) Hpgl::FlushPath();
    Hpgl::FlushBuffers();
    SpanCollector::Flush();
    s.scaling = scaling;
    s.lineType = lineType;
    s.devLineType = devLineType;
    gPlotDevice.width = width;
    s.penDown = penDown;
  }
};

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

bool Printable(uint8_t c) { return c >= 32 && c < 128; }

// Extent of one line along the path, in label units.
float LineExtent(const Metrics& m, const char* text, int n, float extra) {
  float x = 0, widest = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 8) {
      x -= m.advance * (1 + extra);
    } else if (c == 9) {
      float tab = 8 * m.advance * (1 + extra);
      if (tab > 0) x = (std::floor(x / tab) + 1) * tab;
    } else if (Printable(c) || gHpgl.transparentData) {
      x += CharAdvance(m, c) * (1 + extra);
    }
    widest = std::max(widest, x);
  }
  return widest;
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

void DrawLabel(const char* text, int n) {
  HpglState& s = gHpgl;
  LabelScope scope;
  Vec pos;
  if (!StartLabel(pos)) return;
  const Metrics m = ComputeMetrics();
  uint8_t path = s.textPath;
  bool reversed = s.lineFeedDir != 0;
  float extra = s.extraSpaceChars;
  if (extra < -1) {
    path = static_cast<uint8_t>((path + 2) & 3);
    extra = -extra - 2;
    reversed = !reversed;
  }
  const Vec dir = Direction();
  Vec along, feed;
  PathVectors(dir, path, reversed, along, feed);
  const float lineStep = m.lineSpacing * (1 + s.extraSpaceLines);
  s.lineType = HpglState::kSolid;
  s.devLineType = HpglState::kSolid;
  if (m.strokeUnits > 0) gPlotDevice.SubmitWidth(static_cast<int32_t>(std::lround(m.strokeUnits)));
  if (gPage != nullptr && n > 0) gPage->SetFlag(Page::PG_DIRTY, true);

  int origin = s.labelOrigin > 10 ? s.labelOrigin - 10 : s.labelOrigin;
  int column = (origin - 1) / 3, row = (origin - 1) % 3;  // 1 left-bottom ... 9 right-top
  for (int start = 0; start <= n;) {
    int end = start;
    while (end < n && text[end] != 13) ++end;
    // Move the start back by the share of the line's extents the origin asks.
    float extent = LineExtent(m, text + start, end - start, extra);
    float offAlong = -column / 2.0f * extent, offAcross = -row / 2.0f * m.glyphH;
    if (s.labelOrigin > 10 && origin != 5) {
      float e = m.variant.proportional ? 0.8f * m.advance : m.advance / 3.0f, q = 0.25f * m.lineSpacing;
      offAlong += column == 0 ? e : column == 2 ? -e : 0;
      offAcross += row == 0 ? q : row == 2 ? -q : 0;
    }
    // Across the path means "up" for the characters: the opposite of a line feed.
    pos = {pos.x + offAlong * along.x - offAcross * feed.x, pos.y + offAlong * along.y - offAcross * feed.y};
    Vec lineStart = pos;
    for (int i = start; i < end; ++i) {
      uint8_t c = static_cast<uint8_t>(text[i]);
      if (!s.transparentData && (c < 32 || c >= 128)) {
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
            pos = {pos.x + feed.x * lineStep, pos.y + feed.y * lineStep};
            s.crPointX += feed.x * lineStep;
            s.crPointY += feed.y * lineStep;
            break;
          case 14: s.labelFont = 1; break;
          case 15: s.labelFont = 0; break;
          default: break;
        }
        continue;
      }
      float adv = CharAdvance(m, c);
      const int8_t* glyph = StickFont::Glyph(m.variant, c);
      if (glyph != nullptr && s.pen != 0) StrokeGlyph(m, glyph, pos, dir);
      pos = {pos.x + along.x * adv * (1 + extra), pos.y + along.y * adv * (1 + extra)};
    }
    (void)lineStart;
    if (end >= n) break;
    pos = {s.crPointX, s.crPointY};  // CR
    start = end + 1;
  }
  EndLabel(pos);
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
  const Metrics m = ComputeMetrics();
  Vec along, feed;
  PathVectors(Direction(), s.textPath, s.lineFeedDir != 0, along, feed);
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
void CmdSS(const HpglParams& p) {
  if (p.count > 0) Error(2);
  else gHpgl.labelFont = 0;
}
void CmdSA(const HpglParams& p) {
  if (p.count > 0) Error(2);
  else gHpgl.labelFont = 1;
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
  s.charEdgePen = static_cast<int8_t>(p.count > 1 ? edge : (p.count == 0 ? -1 : 0));
}

}  // namespace Hpgl
