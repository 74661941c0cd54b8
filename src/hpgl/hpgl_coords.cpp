// HP-GL/2 coordinates: the transforms between user units and device space,
// the scale factors and the scaling points, and the commands SC, IP, IR, RO,
// IW and AC.
#include <algorithm>
#include <cmath>

#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"
#include "page/page.h"
#include "pcl/pcl_state.h"

namespace {

// Converts points between user units and device dots and holds the commands that change this
// mapping, all working on the shared state in gHpgl. A command first stores its parameters, such
// as P1 and P2, the user window or the rotation. RecomputeScaling then derives the effective
// points, the dots per user unit and the device position of P1, which UserToDevice and
// DeviceToUser read while scaling is on. Whatever hangs on the mapping, such as an input window in
// user units, has to be converted again after that, so the order of these calls matters.
constexpr float kTiny = 0.000001f;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Large values are limited before the
// cast, since converting a double that does not fit in int32_t is undefined.
int32_t RoundHalfAway(double v) {
  if (v > 2147483000.0) return 2147483000;
  if (v < -2147483000.0) return -2147483000;
  return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}

// A zero divisor is replaced by kTiny, so the result is a million times the dividend instead of an
// infinity, and 0 / 0 gives 0.
float SafeDiv(float a, float b) { return b == 0 ? a / kTiny : a / b; }

// Unscaled transform of the current rotation (user plotter units).
void Unscaled(float x, float y, float& X, float& Y) {
  const HpglState& s = gHpgl;
  const float fR = static_cast<float>(s.frameRight), fB = static_cast<float>(s.frameBottom);
  // Device Y grows downwards, so rotation 0 measures y up from the frame's bottom: with
  // frameBottom 1000 and unitY 0.5, y = 100 lands on Y = 950. In odd rotations user y runs along
  // device X, yet unitX stays with device X and unitY with device Y.
  switch (s.rotation) {
    case 1: X = fR - y * s.unitX; Y = fB - x * s.unitY; break;
    case 2: X = fR - x * s.unitX; Y = y * s.unitY; break;
    case 3: X = y * s.unitX; Y = x * s.unitY; break;
    default: X = x * s.unitX; Y = fB - y * s.unitY; break;
  }
}

void UnscaledInverse(float X, float Y, float& x, float& y) {
  const HpglState& s = gHpgl;
  const float fR = static_cast<float>(s.frameRight), fB = static_cast<float>(s.frameBottom);
  // Has to mirror the cases of Unscaled exactly; CmdSC and CmdRO carry window corners through both
  // directions.
  switch (s.rotation) {
    case 1: y = SafeDiv(fR - X, s.unitX); x = SafeDiv(fB - Y, s.unitY); break;
    case 2: x = SafeDiv(fR - X, s.unitX); y = SafeDiv(Y, s.unitY); break;
    case 3: y = SafeDiv(X, s.unitX); x = SafeDiv(Y, s.unitY); break;
    default: x = SafeDiv(X, s.unitX); y = SafeDiv(fB - Y, s.unitY); break;
  }
}

// Works out the points that scaling really uses. P1 and P2 themselves stay as given, so that a
// later change starts from them again and not from an already shrunken area.
void EffectivePoints() {
  HpglState& s = gHpgl;
  s.effP1X = s.p1X;
  s.effP1Y = s.p1Y;
  s.effP2X = s.p2X;
  s.effP2Y = s.p2Y;
  if (!s.scaling) return;
  // Here the factor is fixed and the window's far edge follows from it: with P1 to P2 1000 units
  // wide, factor 2 and minimum 10, winXMax becomes 1000 / 2 + 10 = 510. Moving P1 or P2 therefore
  // changes the window and keeps the factor.
  if (s.scaleType == 2) {
    float fx = s.factorX == 0 ? kTiny : s.factorX, fy = s.factorY == 0 ? kTiny : s.factorY;
    s.winXMin = s.factorXMin;
    s.winYMin = s.factorYMin;
    s.winXMax = static_cast<float>(s.p2X - s.p1X) / fx + s.factorXMin;
    s.winYMax = static_cast<float>(s.p2Y - s.p1Y) / fy + s.factorYMin;
    return;
  }
  if (s.scaleType != 1) return;
  float wx = s.winXMax - s.winXMin, wy = s.winYMax - s.winYMin;
  float f = SafeDiv(static_cast<float>(s.p2Y - s.p1Y), wy);
  float g = SafeDiv(static_cast<float>(s.p2X - s.p1X), wx);
  // A plotter unit may cover a different number of dots in x and y. c expresses the y scale in x
  // units so that the two can be compared; odd rotations exchange the device axes and with them
  // the ratio.
  float c = (s.rotation & 1) ? SafeDiv(s.unitX, s.unitY) : SafeDiv(s.unitY, s.unitX);
  float d = f * c;
  // The axis with the larger scale has room to spare and is shrunk to match the other. With P1 =
  // (0,0), P2 = (2000,1000), a window of 10 by 10 and equal units, g is 200 and d is 100, so w is
  // 1000; isoLeft 50 puts half of the spare 1000 on the left, giving 500 to 1500. Equal scales
  // leave the points alone.
  if (std::fabs(g) > std::fabs(d)) {
    float w = std::fabs(d * wx);
    if (s.p1X < s.p2X) {
      s.effP1X = s.p1X + RoundHalfAway(s.isoLeft / 100.0 * (static_cast<double>(s.p2X) - s.p1X - w));
      s.effP2X = s.effP1X + RoundHalfAway(w);
    } else {
      // P1 lies to the right of P2, so the margin and the width are subtracted to keep the axis
      // mirrored.
      s.effP1X = s.p1X - RoundHalfAway(s.isoLeft / 100.0 * (static_cast<double>(s.p1X) - s.p2X - w));
      s.effP2X = s.effP1X - RoundHalfAway(w);
    }
  } else if (std::fabs(d) > std::fabs(g)) {
    float h = std::fabs(SafeDiv(g, c) * wy);
    if (s.p1Y < s.p2Y) {
      s.effP1Y = s.p1Y + RoundHalfAway(s.isoBottom / 100.0 * (static_cast<double>(s.p2Y) - s.p1Y - h));
      s.effP2Y = s.effP1Y + RoundHalfAway(h);
    } else {
      s.effP1Y = s.p1Y - RoundHalfAway(s.isoBottom / 100.0 * (static_cast<double>(s.p1Y) - s.p2Y - h));
      s.effP2Y = s.effP1Y - RoundHalfAway(h);
    }
  }
}

void SubmitWindow() {
  HpglState& s = gHpgl;
  // Pending output goes out ahead of the new clip, because it was drawn under the previous window.
  if (s.pathPending) Hpgl::FlushPath();
  Hpgl::FlushBuffers();
  HpglPoint corners[2] = {{s.iwDev[0], s.iwDev[1]}, {s.iwDev[2], s.iwDev[3]}};
  gPlotDevice.Submit(DEV_CLIP, corners, 2);
}

// An input window given in user units follows a change of the scaling.
void RecomputeUserWindow() {
  HpglState& s = gHpgl;
  if (!s.iwSet || !s.iwInUserUnits) return;
  float ax, ay, bx, by;
  Hpgl::UserToDevice(s.iwUser[0], s.iwUser[1], ax, ay);
  Hpgl::UserToDevice(s.iwUser[2], s.iwUser[3], bx, by);
  // Rotation or a mirrored scale can exchange the corners, so they are sorted to left, top, right,
  // bottom.
  s.iwDev[0] = RoundHalfAway(std::min(ax, bx));
  s.iwDev[1] = RoundHalfAway(std::min(ay, by));
  s.iwDev[2] = RoundHalfAway(std::max(ax, bx));
  s.iwDev[3] = RoundHalfAway(std::max(ay, by));
  SubmitWindow();
}

// Parameters of IP (plotter units) or IR (percent of the plot size).
void ScalingPoints(const HpglParams& p, bool percent) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    Hpgl::ResetScalingPoints();
  } else {
    // More than four parameters count as an error, but the first two or four are still used.
    if (p.count != 2 && p.count != 4) Hpgl::Error(2);
    if (p.count == 1 || p.count == 3) return;  // no complete point: nothing is taken
    int n = p.count >= 4 ? 4 : 2;
    double v[4] = {};
    int converted = 0;
    for (int i = 0; i < n; ++i) {
      float f;
      if (Hpgl::ToFloat(p.items[i], f)) {
        v[i] = f;
        ++converted;
      }
    }
    if (converted == 0) {
      Hpgl::Error(3);
      return;
    }
    if (percent) {
      // Odd positions are y values and take the height: 25 percent of a plot 8000 units high gives
      // 2000.
      for (int i = 0; i < n; ++i) v[i] = v[i] * ((i & 1) ? Hpgl::PlotHeightUnits() : Hpgl::PlotWidthUnits()) / 100.0;
    }
    int32_t q[4];
    for (int i = 0; i < n; ++i) q[i] = RoundHalfAway(v[i]);
    if (n == 2) {
      // With one point given, P2 moves along and the size of the area is kept: from P1 (0,0) and
      // P2 (1000,800), a new P1 of (100,50) puts P2 at (1100,850).
      int32_t dx = q[0] - s.p1X, dy = q[1] - s.p1Y;
      s.p1X = q[0];
      s.p1Y = q[1];
      s.p2X += dx;
      s.p2Y += dy;
    } else {
      s.p1X = q[0];
      s.p1Y = q[1];
      s.p2X = q[2];
      s.p2Y = q[3];
    }
  }
  // P1 and P2 must differ on both axes, or the scale of that axis would become zero.
  if (s.p1X == s.p2X) ++s.p2X;
  if (s.p1Y == s.p2Y) ++s.p2Y;
  // The scaling comes first, since the window is converted with the factors stored here.
  Hpgl::RecomputeScaling();
  Hpgl::SetLineWidth();
  RecomputeUserWindow();
}

}  // namespace

namespace Hpgl {

// Extent of the frame along the user's x axis, in plotter units. In odd rotations that axis runs
// down the device, hence frameBottom and unitY.
float PlotWidthUnits() {
  const HpglState& s = gHpgl;
  return (s.rotation & 1) ? SafeDiv(static_cast<float>(s.frameBottom), s.unitY)
                          : SafeDiv(static_cast<float>(s.frameRight), s.unitX);
}

float PlotHeightUnits() {
  const HpglState& s = gHpgl;
  return (s.rotation & 1) ? SafeDiv(static_cast<float>(s.frameRight), s.unitX)
                          : SafeDiv(static_cast<float>(s.frameBottom), s.unitY);
}

void UserToDevice(float x, float y, float& X, float& Y) {
  const HpglState& s = gHpgl;
  if (!s.scaling) {
    Unscaled(x, y, X, Y);
    return;
  }
  // Scaled points are measured from the window's minimum, which falls on the effective P1. scaleX
  // belongs to user x in every rotation, whichever device axis it runs along.
  const float u = x - s.winXMin, v = y - s.winYMin;
  const float px = static_cast<float>(s.p1DevX), py = static_cast<float>(s.p1DevY);
  switch (s.rotation) {
    case 1: X = px - v * s.scaleY; Y = py - u * s.scaleX; break;
    case 2: X = px - u * s.scaleX; Y = py + v * s.scaleY; break;
    case 3: X = px + v * s.scaleY; Y = py + u * s.scaleX; break;
    default: X = px + u * s.scaleX; Y = py - v * s.scaleY; break;
  }
}

void DeviceToUser(float X, float Y, float& x, float& y) {
  const HpglState& s = gHpgl;
  if (!s.scaling) {
    UnscaledInverse(X, Y, x, y);
    return;
  }
  const float px = static_cast<float>(s.p1DevX), py = static_cast<float>(s.p1DevY);
  float u, v;
  switch (s.rotation) {
    case 1: v = SafeDiv(px - X, s.scaleY); u = SafeDiv(py - Y, s.scaleX); break;
    case 2: u = SafeDiv(px - X, s.scaleX); v = SafeDiv(Y - py, s.scaleY); break;
    case 3: v = SafeDiv(X - px, s.scaleY); u = SafeDiv(Y - py, s.scaleX); break;
    default: u = SafeDiv(X - px, s.scaleX); v = SafeDiv(py - Y, s.scaleY); break;
  }
  x = u + s.winXMin;
  y = v + s.winYMin;
}

// Converts a distance, so no origin takes part; the signs follow the axis directions used in
// Unscaled.
void DeviceToUserRel(float dX, float dY, float& dx, float& dy) {
  const HpglState& s = gHpgl;
  const float sx = s.scaling ? s.scaleX : s.unitX, sy = s.scaling ? s.scaleY : s.unitY;
  const bool swap = s.scaling && (s.rotation & 1);  // scaled odd rotations exchange the factors
  // unitX belongs to device X but scaleX to user x. In odd rotations user x runs along device Y,
  // so just the scaled factors need exchanging to get one factor per device axis.
  const float fx = swap ? sy : sx, fy = swap ? sx : sy;
  switch (s.rotation) {
    case 1: dy = SafeDiv(-dX, fx); dx = SafeDiv(-dY, fy); break;
    case 2: dx = SafeDiv(-dX, fx); dy = SafeDiv(dY, fy); break;
    case 3: dy = SafeDiv(dX, fx); dx = SafeDiv(dY, fy); break;
    default: dx = SafeDiv(dX, fx); dy = SafeDiv(-dY, fy); break;
  }
}

// Spans the whole frame of the current rotation, from the origin to the opposite corner. The scale
// factors are left as they were, so RecomputeScaling has to follow.
void ResetScalingPoints() {
  HpglState& s = gHpgl;
  s.p1X = s.p1Y = 0;
  s.p2X = RoundHalfAway(PlotWidthUnits());
  s.p2Y = RoundHalfAway(PlotHeightUnits());
  if (s.p2X == s.p1X) ++s.p2X;
  if (s.p2Y == s.p1Y) ++s.p2Y;
}

// Has to run after a change of the points, the user window, the scaling type or the rotation, and
// before points are converted again.
void RecomputeScaling() {
  HpglState& s = gHpgl;
  EffectivePoints();
  if (!s.scaling) {
    s.scaleX = s.scaleY = 1;
  } else {
    if (s.winXMax == s.winXMin) s.winXMax += kTiny;
    if (s.winYMax == s.winYMin) s.winYMax += kTiny;
    float a = SafeDiv(static_cast<float>(s.effP2X - s.effP1X), s.winXMax - s.winXMin);
    float b = SafeDiv(static_cast<float>(s.effP2Y - s.effP1Y), s.winYMax - s.winYMin);
    if (s.rotation & 1) {
      s.scaleX = a * s.unitY;
      s.scaleY = b * s.unitX;
    } else {
      s.scaleX = a * s.unitX;
      s.scaleY = b * s.unitY;
    }
  }
  float X, Y;
  // P1 is placed with Unscaled because UserToDevice starts from the very p1DevX and p1DevY being
  // set here.
  Unscaled(static_cast<float>(s.effP1X), static_cast<float>(s.effP1Y), X, Y);
  s.p1DevX = RoundHalfAway(X);
  s.p1DevY = RoundHalfAway(Y);
  float ux = (s.rotation & 1) ? s.unitY : s.unitX, uy = (s.rotation & 1) ? s.unitX : s.unitY;
  // Length in dots between the effective points: 3000 by 4000 units at 0.3 dots each make 900 by
  // 1200, a diagonal of 1500. It is kept up to date with scaling off too.
  double A = static_cast<double>(s.effP2X - s.effP1X) * ux, B = static_cast<double>(s.effP2Y - s.effP1Y) * uy;
  s.diagonal = static_cast<float>(std::sqrt(A * A + B * B));
}

void ResetInputWindow() {
  HpglState& s = gHpgl;
  s.iwDev[0] = 0;
  s.iwDev[1] = 0;
  s.iwDev[2] = s.frameRight;
  s.iwDev[3] = s.frameBottom;
  s.iwSet = 0;
  s.iwInUserUnits = 0;
  if (s.pathPending) FlushPath();
  FlushBuffers();
  gPlotDevice.Submit(DEV_UNCLIP, nullptr, 0);
}

// Hands the anchor to the PCL side as its pattern reference point. Without a page nothing is
// published.
void PublishAnchor() {
  const HpglState& s = gHpgl;
  if (gPage == nullptr) return;
  int32_t x = RoundHalfAway(static_cast<double>(s.dpi) * s.anchorDevX / 1016.0);
  int32_t y = s.plotHeight - RoundHalfAway(static_cast<double>(s.dpi) * s.anchorDevY / 1016.0);
  // The frame scale is applied in 64 bits so that the product cannot overflow, and just where it
  // is switched on and positive.
  int64_t fx = x - 1, fy = y - 1;
  if (s.frameScaleXOn && s.frameScaleX > 0) fx = fx * s.frameScaleX / s.frameScaleDen;
  if (s.frameScaleYOn && s.frameScaleY > 0) fy = fy * s.frameScaleY / s.frameScaleDen;
  int64_t px = gPcl.frameAnchorX + fx, py = static_cast<int64_t>(gPcl.frameAnchorY) + gPcl.frameHeight - fy;
  // Limited to the range of int16_t, as the narrowing would otherwise wrap a distant anchor to the
  // other side.
  gPcl.patternRefX = static_cast<int16_t>(std::clamp<int64_t>(px, -32768, 32767));
  gPcl.patternRefY = static_cast<int16_t>(std::clamp<int64_t>(py, -32768, 32767));
}

void ResetAnchor() {
  HpglState& s = gHpgl;
  UserToDevice(0, 0, s.anchorDevX, s.anchorDevY);
}

void CmdSC(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    if (s.iwSet && s.iwInUserUnits) {
      // Keep the window in place, now in plotter units.
      s.iwInUserUnits = 0;
      float ax, ay, bx, by;
      // The corners are converted while scaling is still on, then expressed in plotter units.
      // iwDev is not touched, so the clip stays where it is.
      UserToDevice(s.iwUser[0], s.iwUser[1], ax, ay);
      UserToDevice(s.iwUser[2], s.iwUser[3], bx, by);
      s.scaling = 0;
      UnscaledInverse(ax, ay, s.iwUser[0], s.iwUser[1]);
      UnscaledInverse(bx, by, s.iwUser[2], s.iwUser[3]);
    }
    s.scaling = 0;
    s.winXMin = s.winYMin = s.winXMax = s.winYMax = 0;
    RecomputeScaling();
    return;
  }
  if (p.count < 4) {
    Error(2);
    return;
  }
  float v[4];
  for (int i = 0; i < 4; ++i) {
    if (!ToFloat(p.items[i], v[i])) {
      Error(3);
      return;
    }
  }
  int32_t type = 0;
  // An unreadable or unknown type falls back to 0; the command itself is still carried out.
  if (p.count >= 5 && (!ToInt(p.items[4], type) || type > 2 || type < 0)) type = 0;
  if (type == 2) {
    if (v[1] == 0 || v[3] == 0) return;
    s.factorXMin = v[0];
    s.factorX = v[1];
    s.factorYMin = v[2];
    s.factorY = v[3];
  } else {
    // An empty window is dropped without an error and the former scaling stays. A minimum above
    // the maximum is accepted and mirrors the axis.
    if (v[0] == v[1] || v[2] == v[3]) return;
    s.winXMin = v[0];
    s.winXMax = v[1];
    s.winYMin = v[2];
    s.winYMax = v[3];
    if (type == 1) {
      // The spare room is split evenly unless both percentages are given and lie within 0 to 100.
      s.isoLeft = s.isoBottom = 50;
      float left, bottom;
      if (p.count >= 7 && ToFloat(p.items[5], left) && ToFloat(p.items[6], bottom) && left >= 0 && left <= 100 &&
          bottom >= 0 && bottom <= 100) {
        s.isoLeft = left;
        s.isoBottom = bottom;
      }
    }
  }
  s.scaling = 1;
  s.scaleType = static_cast<uint8_t>(type);
  RecomputeScaling();
  RecomputeUserWindow();
}

void CmdIP(const HpglParams& p) { ScalingPoints(p, false); }
void CmdIR(const HpglParams& p) { ScalingPoints(p, true); }

void CmdRO(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t angle = 0;
  if (p.count > 0 && !ToInt(p.items[0], angle)) {
    Error(3);
    return;
  }
  if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
    Error(3);
    return;
  }
  uint8_t rotation = static_cast<uint8_t>(angle / 90);
  if (rotation == s.rotation) return;
  float ax, ay;
  // The anchor keeps its user coordinates across the turn, so they are read before the rotation
  // changes and converted back after RecomputeScaling.
  DeviceToUser(s.anchorDevX, s.anchorDevY, ax, ay);
  // The window's corners relative to the frame edges of the old rotation.
  float c[4] = {};
  const uint8_t scaling = s.scaling;
  s.scaling = 0;
  UnscaledInverse(static_cast<float>(s.iwDev[0]), static_cast<float>(s.iwDev[1]), c[0], c[1]);
  UnscaledInverse(static_cast<float>(s.iwDev[2]), static_cast<float>(s.iwDev[3]), c[2], c[3]);
  s.scaling = scaling;
  s.rotation = rotation;
  RecomputeScaling();
  UserToDevice(ax, ay, s.anchorDevX, s.anchorDevY);
  if (s.iwSet && s.iwInUserUnits) {
    RecomputeUserWindow();
  } else if (s.iwSet) {
    float X0, Y0, X1, Y1;
    // A window in plotter units keeps its distances from the rotated origin; the turn may change
    // which corner is top left, so the corners are sorted again.
    Unscaled(c[0], c[1], X0, Y0);
    Unscaled(c[2], c[3], X1, Y1);
    s.iwDev[0] = RoundHalfAway(std::min(X0, X1));
    s.iwDev[1] = RoundHalfAway(std::min(Y0, Y1));
    s.iwDev[2] = RoundHalfAway(std::max(X0, X1));
    s.iwDev[3] = RoundHalfAway(std::max(Y0, Y1));
    SubmitWindow();
  }
}

void CmdIW(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    ResetInputWindow();
    return;
  }
  if (p.count < 4) {
    Error(2);
    return;
  }
  if (p.count > 4) Error(2);
  float v[4] = {};
  int converted = 0;
  for (int i = 0; i < 4; ++i) converted += ToFloat(p.items[i], v[i]) ? 1 : 0;
  if (converted == 0) {
    Error(3);
    return;
  }
  for (int i = 0; i < 4; ++i) s.iwUser[i] = v[i];
  s.iwSet = 1;
  // Remembers which units the corners are in: a window set while scaling is on follows later
  // scaling changes, one set with it off stays put.
  s.iwInUserUnits = s.scaling;
  float ax, ay, bx, by;
  UserToDevice(v[0], v[1], ax, ay);
  UserToDevice(v[2], v[3], bx, by);
  s.iwDev[0] = RoundHalfAway(std::min(ax, bx));
  s.iwDev[1] = RoundHalfAway(std::min(ay, by));
  s.iwDev[2] = RoundHalfAway(std::max(ax, bx));
  s.iwDev[3] = RoundHalfAway(std::max(ay, by));
  SubmitWindow();
}

void CmdAC(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    const float fR = static_cast<float>(s.frameRight), fB = static_cast<float>(s.frameBottom);
    // The corner where the unscaled origin lies in each rotation, the same as Unscaled gives for
    // (0, 0).
    switch (s.rotation) {
      case 1: s.anchorDevX = fR; s.anchorDevY = fB; break;
      case 2: s.anchorDevX = fR; s.anchorDevY = 0; break;
      case 3: s.anchorDevX = 0; s.anchorDevY = 0; break;
      default: s.anchorDevX = 0; s.anchorDevY = fB; break;
    }
  } else if (p.count == 1) {
    Error(2);
    return;
  } else {
    float x = 0, y = 0;
    bool okX = ToFloat(p.items[0], x), okY = ToFloat(p.items[1], y);
    if (!okX && !okY) return;
    UserToDevice(x, y, s.anchorDevX, s.anchorDevY);
  }
  PublishAnchor();
}

}  // namespace Hpgl
