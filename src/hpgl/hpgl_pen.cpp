// HP-GL/2 pens and pen moves: PU, PD, PA, PR, SP, PW and WU.
#include <algorithm>
#include <cmath>

#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"

namespace {

// The pairs of a PA, PR, PU or PD list.
void MovePairs(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count & 1) Hpgl::Error(2);
  // An odd count still moves through the complete pairs: five values give two moves and the last
  // is ignored.
  for (int i = 0; i + 1 < p.count; i += 2) {
    float x, y;
    if (!Hpgl::ToFloat(p.items[i], x) || !Hpgl::ToFloat(p.items[i + 1], y)) {
      Hpgl::Error(3);
      return;
    }
    Hpgl::MovePen(x, y, s.penDown, s.relativeMode);
  }
}

}  // namespace

namespace Hpgl {

void MovePen(float x, float y, int penDown, int relative) {
  HpglState& s = gHpgl;
  if (relative) {
    float dX, dY;
    UserToDeviceRel(x, y, dX, dY);
    s.nextX = s.penX + dX;
    s.nextY = s.penY + dY;
  } else {
    UserToDevice(x, y, s.nextX, s.nextY);
  }
  // Checked before penX and penY change, so a failed conversion leaves the pen where it was.
  if (!std::isfinite(s.nextX) || !std::isfinite(s.nextY)) {
    Error(3);
    return;
  }
  // Keep the pen inside the range every later conversion can represent.
  constexpr float kLimit = 5242880.0f;
  s.nextX = std::clamp(s.nextX, -kLimit, kLimit);
  s.nextY = std::clamp(s.nextY, -kLimit, kLimit);
  if (s.polygonMode) {
    s.penX = s.nextX;
    s.penY = s.nextY;
    AddVertex(s.penX, s.penY, penDown ? 1 : 0);
    return;
  }
  // Must come before the pen update, because AddPathPoint takes the start of the vector from penX
  // and penY.
  if (penDown) AddPathPoint(s.nextX, s.nextY);
  s.penX = s.nextX;
  s.penY = s.nextY;
  if (s.symbolChar != 0) DrawSymbol();
}

void CmdPU(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (s.penDown && s.pathPending && !s.polygonMode) FlushPath();
  s.penDown = 0;
  if (p.count == 0) {
    if (s.polygonMode) AddVertex(s.penX, s.penY, 0);
    return;
  }
  MovePairs(p);
}

void CmdPD(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (!s.penDown && s.pathPending) FlushPath();
  s.penDown = 1;
  if (p.count == 0) {
    if (s.polygonMode) {
      AddVertex(s.penX, s.penY, 1);
    } else {
      // With no further move, this lone point becomes a dot when the path is flushed.
      StartPath();
    }
    return;
  }
  if (!s.pathPending && !s.polygonMode) StartPath();
  MovePairs(p);
}

void CmdPA(const HpglParams& p) {
  gHpgl.relativeMode = 0;
  MovePairs(p);
}

void CmdPR(const HpglParams& p) {
  gHpgl.relativeMode = 1;
  MovePairs(p);
}

void ResetPenWidths() {
  HpglState& s = gHpgl;
  float w;
  if (s.widthUnit == 0) {
    w = 0.025f * static_cast<float>(s.dpi) / 1016.0f;
  } else {
    // Chosen so that SetLineWidth arrives at one dot: diagonal and resolution cancel, leaving
    // 101600 / 100 / 1016 = 1.
    w = s.diagonal > 0 ? 101600.0f / (static_cast<float>(s.dpi) * s.diagonal) : 1.0f;
  }
  s.penWidth[0] = s.penWidth[1] = w;
}

void SetLineWidth() {
  HpglState& s = gHpgl;
  float width = s.penWidth[s.pen];
  float dots;
  if (s.widthUnit == 0) {
    // Widths in unit 0 are stored already scaled by dpi / 1016: 0.35 at 200 dpi is kept as 0.0689
    // and, with both unit factors 1, gives 2.76 dots.
    dots = width * 40.0f * std::min(s.unitX, s.unitY);
  } else {
    dots = s.diagonal * width / 100.0f * static_cast<float>(s.dpi) / 1016.0f;
  }
  if (!(dots >= 1.0f)) dots = 1.0f;  // also catches NaN
  s.lineWidthDots = dots;
  // Everything collected so far must be submitted before the new width is, since it belongs to the
  // old one.
  if (s.pathPending) FlushPath();
  FlushBuffers();
  // Back to plotter units, rounded to nearest: 2.76 dots at 200 dpi give 14. The limit is applied
  // before the cast, so a huge width can't overflow it.
  double units = static_cast<double>(dots) * 1016.0 / s.dpi + 0.5;
  int32_t pu = static_cast<int32_t>(std::min(units, 32767.0));
  gPlotDevice.SubmitWidth(std::max(pu, 1));
}

void CmdSP(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t pen = 0;
  if (p.count > 1) {
    Error(2);
    return;
  }
  if (p.count == 1) {
    if (!ToInt(p.items[0], pen) || pen < 0) {
      Error(3);
      return;
    }
  }
  // Pens above 1 become pen 1, which keeps the index inside penWidth; with pen 0 no path is
  // collected.
  s.pen = static_cast<uint8_t>(pen > 1 ? 1 : pen);
  SetLineWidth();
}

void CmdPW(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    ResetPenWidths();
    SetLineWidth();
    return;
  }
  float width;
  if (!ToFloat(p.items[0], width)) {
    Error(3);
    return;
  }
  width = std::clamp(width, 0.0f, 32767.0f);
  if (s.widthUnit == 0) width = width * static_cast<float>(s.dpi) / 1016.0f;
  if (p.count >= 2) {
    int32_t pen;
    if (!ToInt(p.items[1], pen) || pen < 0 || pen > 1) {
      Error(3);
      return;
    }
    s.penWidth[pen] = width;
    // The width of the other pen takes effect when SP selects it.
    if (pen == s.pen) SetLineWidth();
    return;
  }
  s.penWidth[0] = s.penWidth[1] = width;
  SetLineWidth();
}

void CmdWU(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t unit = 0;
  if (p.count > 1) {
    Error(2);
    return;
  }
  if (p.count == 1 && (!ToInt(p.items[0], unit) || unit < 0 || unit > 1)) {
    Error(3);
    return;
  }
  s.widthUnit = static_cast<uint8_t>(unit);
  // Stored widths mean something different in each unit, so both are replaced before the line
  // width is derived again.
  ResetPenWidths();
  SetLineWidth();
}

}  // namespace Hpgl
