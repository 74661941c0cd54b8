// HP-GL/2 arcs and circles: AA, AR, CI, AT and RT, drawn as chords.
#include <algorithm>
#include <cmath>

#include "hpgl/hpgl_state.h"

namespace {

constexpr double kPi = 3.1415927;
constexpr double kDegrees = kPi / 180.0;

// One point of an arc: a path point with the pen down, a vertex in polygon
// mode; the pen follows.
void ArcTo(float x, float y, bool down) {
  HpglState& s = gHpgl;
  // A point that is not finite is dropped and the pen stays, so the next chord starts from the
  // last good point.
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  if (s.polygonMode) {
    Hpgl::AddVertex(x, y, down ? 1 : 0);
  } else if (down) {
    Hpgl::AddPathPoint(x, y);
  }
  s.penX = x;
  s.penY = y;
}

bool Mirrored() {
  const HpglState& s = gHpgl;
  // One negative scale reverses the sense of rotation; two cancel out.
  return s.scaling && (s.scaleX * s.scaleY) < 0;
}

// Device angle (degrees) of a user-space start angle.
double DeviceAngle(double userAngle) {
  const HpglState& s = gHpgl;
  if (s.scaling && s.scaleX < 0) userAngle = 180 - userAngle;
  if (s.scaling && s.scaleY < 0) userAngle = -userAngle;
  // Device angles run opposite to user angles: a user angle of 30 with rotation 1 gives -120.
  return -(90.0 * s.rotation + userAngle);
}

// The chord points of an arc around the device centre, from the device
// angle start, over sweep degrees (user sense) in n steps.
void ArcPoints(float cx, float cy, float radius, double start, double sweep, int n, bool down) {
  float rx, ry;
  // The two radii differ when the axes are scaled differently, which makes an ellipse. Their signs
  // are dropped because the start angle and direction already account for mirroring.
  Hpgl::UserToDeviceRel(radius, radius, rx, ry);
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 && ry == 0) {
    ArcTo(cx, cy, down);
    return;
  }
  double direction = sweep >= 0 ? -1 : 1;
  if (Mirrored()) direction = -direction;
  double step = std::fabs(sweep) / n;
  // The start point is not emitted, as the pen is already there. A sweep of 90 in 18 steps moves 5
  // degrees at a time and ends exactly on the full sweep. n must be at least 1, which ChordCount
  // ensures.
  for (int i = 1; i <= n; ++i) {
    double theta = (start + direction * step * i) * kDegrees;
    ArcTo(static_cast<float>(cx + std::cos(theta) * rx), static_cast<float>(cy + std::sin(theta) * ry), down);
  }
}

float ChordParam(const HpglParams& p, int index) {
  float chord;
  if (p.count > index && Hpgl::ToFloat(p.items[index], chord)) return Hpgl::NormaliseChord(chord);
  // A chord that is absent or not a number falls back to the current chord angle.
  return Hpgl::NormaliseChord(gHpgl.chordAngle);
}

// AA and AR once the centre (device space) is known.
void Arc(float cx, float cy, const HpglParams& p) {
  HpglState& s = gHpgl;
  float sweep;
  if (!Hpgl::ToFloat(p.items[2], sweep) || sweep == 0) {
    Hpgl::Error(3);
    return;
  }
  float chord = ChordParam(p, 3);
  float ux, uy, pux, puy;
  Hpgl::DeviceToUser(cx, cy, ux, uy);
  Hpgl::DeviceToUser(s.penX, s.penY, pux, puy);
  // Radius and start angle are measured in user space, because ArcPoints and DeviceAngle apply
  // scaling and rotation themselves.
  double dx = pux - ux, dy = puy - uy;
  double radius = std::sqrt(dx * dx + dy * dy);
  double deviceDistance = std::hypot(s.penX - cx, s.penY - cy);
  // With the pen practically on the centre the direction is meaningless, so 180 degrees is used.
  double angle = deviceDistance < std::sqrt(0.5) ? 180.0 : std::atan2(dy, dx) / kDegrees;
  double sweepDeg = std::clamp<double>(sweep, -360.0, 360.0);
  int n = Hpgl::ChordCount(static_cast<float>(std::fabs(sweepDeg)), chord);
  bool down = s.penDown != 0;
  // The path is opened while the pen is still at the start of the arc, before ArcTo moves it.
  if (down && !s.polygonMode) Hpgl::StartPath();
  ArcPoints(cx, cy, static_cast<float>(radius), DeviceAngle(angle), sweepDeg, n, down);
}

bool Near(float ax, float ay, float bx, float by) { return std::fabs(ax - bx) < 0.5f && std::fabs(ay - by) < 0.5f; }

// The point where the ray from (x, y) along (ux, uy) leaves the plot area
// enlarged by its own size on every side.
void FarPoint(double x, double y, double ux, double uy, float& fx, float& fy) {
  const HpglState& s = gHpgl;
  double lo[2] = {-static_cast<double>(s.frameRight), -static_cast<double>(s.frameBottom)};
  double hi[2] = {2.0 * s.frameRight, 2.0 * s.frameBottom};
  double start[2] = {x, y}, dir[2] = {ux, uy};
  // The direction has unit length, so t is a distance. With frameRight 1000, a ray from x = 500
  // towards positive x stops at 2000, where t = 1500. A start already beyond the limit stays where
  // it is, as t is not allowed below 0.
  double t = 1e12;
  for (int a = 0; a < 2; ++a) {
    if (dir[a] > 0) t = std::min(t, (hi[a] - start[a]) / dir[a]);
    if (dir[a] < 0) t = std::min(t, (lo[a] - start[a]) / dir[a]);
  }
  t = std::max(t, 0.0);
  fx = static_cast<float>(x + ux * t);
  fy = static_cast<float>(y + uy * t);
}

// AT and RT with the three points in device space.
void ThreePointArc(float ix, float iy, float ex, float ey, float chord) {
  HpglState& s = gHpgl;
  const float sx = s.penX, sy = s.penY;
  const bool down = s.penDown != 0;
  if (down && !s.polygonMode) Hpgl::StartPath();
  // Points less than half a device unit apart on both axes count as equal. These cases must be
  // handled first, since the divisions further down need distinct points.
  bool es = Near(ex, ey, sx, sy), is = Near(ix, iy, sx, sy), ie = Near(ix, iy, ex, ey);
  if (es && is) {
    ArcTo(ex, ey, down);  // a dot: a vector of no length
    return;
  }
  if (es) {
    // The circle through S and I around their midpoint.
    float cx = (sx + ix) / 2, cy = (sy + iy) / 2;
    double r = std::hypot(sx - cx, sy - cy);
    double start = std::atan2(sy - cy, sx - cx);
    int n = Hpgl::ChordCount(360, chord);
    for (int i = 1; i <= n; ++i) {
      double theta = start - 2 * kPi * i / n;
      ArcTo(static_cast<float>(cx + std::cos(theta) * r), static_cast<float>(cy + std::sin(theta) * r), down);
    }
    return;
  }
  // Two distinct points fix no arc, so a straight line to the end point is drawn.
  if (is || ie) {
    ArcTo(ex, ey, down);
    return;
  }
  double ax = ix - sx, ay = iy - sy, bx = ex - sx, by = ey - sy;
  double cross = ax * by - ay * bx;
  double dSE = std::hypot(bx, by), dSI = std::hypot(ax, ay), dIE = std::hypot(ex - ix, ey - iy);
  double longest = std::max({dSE, dSI, dIE});
  // cross divided by the longest side is the triangle's height over that side; below half a unit
  // the points count as collinear. S (0,0), I (50,0.3), E (100,0) gives 30 / 100 = 0.3.
  if (std::fabs(cross) / longest < 0.5) {
    double t = (ax * bx + ay * by) / (dSE * dSE);
    if (t > 0 && t < 1) {
      ArcTo(ex, ey, down);
      return;
    }
    double ux = -bx / dSE, uy = -by / dSE;
    float fx, fy;
    FarPoint(sx, sy, ux, uy, fx, fy);
    ArcTo(fx, fy, down);
    FarPoint(ex, ey, -ux, -uy, fx, fy);
    if (s.polygonMode) {
      Hpgl::AddVertex(fx, fy, 0);
    } else if (down) {
      // The jump between the two far points must not be drawn: the first piece is flushed, and the
      // pen is moved before a new path starts.
      Hpgl::FlushPath();
      s.penX = fx;
      s.penY = fy;
      Hpgl::StartPath();
    }
    s.penX = fx;
    s.penY = fy;
    ArcTo(ex, ey, down);
    return;
  }
  // Circumcentre of S, I, E.
  double d = 2 * cross;
  if (d == 0) return;
  double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by;
  // For S (0,0), I (50,50), E (100,0), d is -10000 and the centre comes out at (50,0) with radius
  // 50.
  double cx = sx + (by * a2 - ay * b2) / d;
  double cy = sy + (ax * b2 - bx * a2) / d;
  double r = std::hypot(sx - cx, sy - cy);
  double aS = std::atan2(sy - cy, sx - cx), aI = std::atan2(iy - cy, ix - cx), aE = std::atan2(ey - cy, ex - cx);
  auto wrap = [](double v) {
    v = std::fmod(v, 2 * kPi);
    return v < 0 ? v + 2 * kPi : v;
  };
  double toE = wrap(aE - aS), toI = wrap(aI - aS);
  double sweep = toI < toE ? toE : toE - 2 * kPi;
  int n = Hpgl::ChordCount(static_cast<float>(std::fabs(sweep) / kDegrees), chord);
  for (int i = 1; i <= n; ++i) {
    // The last chord ends on the given point itself, so rounding leaves no gap.
    if (i == n) {
      ArcTo(ex, ey, down);
      break;
    }
    double theta = aS + sweep * i / n;
    ArcTo(static_cast<float>(cx + std::cos(theta) * r), static_cast<float>(cy + std::sin(theta) * r), down);
  }
}

void AtCommand(const HpglParams& p, bool relative) {
  HpglState& s = gHpgl;
  if (p.count < 4) {
    Hpgl::Error(2);
    return;
  }
  float v[4];
  for (int i = 0; i < 4; ++i)
    if (!Hpgl::ToFloat(p.items[i], v[i])) return;
  float chord = ChordParam(p, 4);
  float ix, iy, ex, ey;
  // Both points are offsets from the pen's position at the start, added in user space; the end
  // point is not relative to the intermediate one.
  if (relative) {
    float px, py;
    Hpgl::DeviceToUser(s.penX, s.penY, px, py);
    Hpgl::UserToDevice(px + v[0], py + v[1], ix, iy);
    Hpgl::UserToDevice(px + v[2], py + v[3], ex, ey);
  } else {
    Hpgl::UserToDevice(v[0], v[1], ix, iy);
    Hpgl::UserToDevice(v[2], v[3], ex, ey);
  }
  if (!std::isfinite(ix) || !std::isfinite(iy) || !std::isfinite(ex) || !std::isfinite(ey)) return;
  ThreePointArc(ix, iy, ex, ey, chord);
}

}  // namespace

namespace Hpgl {

float NormaliseChord(float chord) {
  // The result lies between 0.5 and 180: 270 becomes 90, and 360 becomes 0 and then 0.5.
  float c = std::fmod(std::fabs(chord), 360.0f);
  if (c > 180) c = 360 - c;
  return std::max(c, 0.5f);
}

int ChordCount(float sweep, float chord) {
  sweep = std::fabs(sweep);
  if (chord > sweep) chord = sweep;
  if (chord <= 0) return 1;
  double q = sweep / chord;
  double whole = std::floor(q);
  // A remainder adds one more chord, unless it is mere rounding noise: 92 / 5 = 18.4 gives 19,
  // while 90 / 5 gives 18.
  int n = static_cast<int>(whole) + (q - whole >= 0.0001 ? 1 : 0);
  return std::max(n, 1);
}

void CmdAA(const HpglParams& p) {
  if (p.count < 3) {
    Error(2);
    return;
  }
  float x, y, cx, cy;
  if (!ToFloat(p.items[0], x) || !ToFloat(p.items[1], y)) {
    Error(3);
    return;
  }
  UserToDevice(x, y, cx, cy);
  if (!std::isfinite(cx) || !std::isfinite(cy)) return;
  Arc(cx, cy, p);
}

void CmdAR(const HpglParams& p) {
  if (p.count < 3) {
    Error(2);
    return;
  }
  float dx, dy, dX, dY;
  if (!ToFloat(p.items[0], dx) || !ToFloat(p.items[1], dy)) {
    Error(3);
    return;
  }
  // The offset is converted without the origin and added to the pen in device space.
  UserToDeviceRel(dx, dy, dX, dY);
  Arc(gHpgl.penX + dX, gHpgl.penY + dY, p);
}

void CmdCI(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    Error(2);
    return;
  }
  float radius;
  if (!ToFloat(p.items[0], radius)) {
    Error(3);
    return;
  }
  float chord = ChordParam(p, 1);
  const float cx = s.penX, cy = s.penY;
  const int wasDown = s.penDown;
  // Earlier lines are flushed before the pen jumps to the circumference, so they stay separate
  // from the circle.
  if (!s.polygonMode && s.pathPending) FlushPath();
  float sx, sy;
  UserToDeviceRel(radius, 0, sx, sy);
  s.penX = cx + sx;
  s.penY = cy + sy;
  if (s.polygonMode) {
    AddVertex(s.penX, s.penY, 2);  // the circle is a subpolygon of its own
  } else {
    StartPath();
  }
  int n = ChordCount(360, chord);
  // A negative radius starts on the opposite side, matching the point computed above from the
  // signed radius.
  double start = DeviceAngle(radius >= 0 ? 0.0 : -180.0);
  // The circle is drawn even with the pen up; centre and pen state are put back afterwards.
  ArcPoints(cx, cy, std::fabs(radius), start, 360.0, n, true);
  if (s.polygonMode) ClosePolygonPart();
  if (!s.polygonMode && s.pathPending) FlushPath();
  s.penX = cx;
  s.penY = cy;
  s.penDown = wasDown;
}

void CmdAT(const HpglParams& p) { AtCommand(p, false); }
void CmdRT(const HpglParams& p) { AtCommand(p, true); }

}  // namespace Hpgl
