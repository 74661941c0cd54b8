// HP-GL/2 polygons: the polygon buffer and polygon mode (PM), filling and
// outlining it (FP, EP), and the rectangle and wedge commands that build a
// polygon of their own in the same buffer (RA, RR, EA, ER, WG, EW).
#include <algorithm>
#include <cmath>

#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"
#include "page/page.h"

namespace {

constexpr int kMaxVertices = 2048;
constexpr int kCloseAt = 2046;  // the subpolygon is closed when the buffer holds this many
constexpr double kDegrees = 3.14159265358979 / 180.0;

// Device plotter units, rounded; flag 2 starts a subpolygon, 1 pen down, 0 pen up.
PolygonVertex gVertices[kMaxVertices];
int gCount = 0;
PolygonVertex gSubStart = {0, 0, 2};
// The same vertices in dots for the filler.
PolygonVertex gDots[kMaxVertices + 1];

void Record(int32_t x, int32_t y, int32_t flag) {
  if (gCount < kMaxVertices) gVertices[gCount++] = {x, y, flag};
}

void CloseSubpolygon() {
  if (gCount == 0) return;
  const PolygonVertex& last = gVertices[gCount - 1];
  if (last.x == gSubStart.x && last.y == gSubStart.y) return;
  Record(gSubStart.x, gSubStart.y, 1);
}

// Snaps a dot position back to plotter units that convert to the same dot.
int32_t DotsToUnits(int32_t dots) {
  return static_cast<int32_t>(std::lround(static_cast<double>(dots) * 1016.0 / gHpgl.dpi));
}

// Fills (fill) or outlines the buffer with the pen position, state and the
// polygon mode kept.
void Finish(bool fill, int rule) {
  if (fill) {
    Hpgl::FillPolygon(rule);
  } else {
    Hpgl::EdgePolygon();
  }
}

// The cosines and sines of a wedge's point angles: a0 for the first point,
// a0 + step * i for point i. Plot markers drawn as wedges repeat the same
// angles wedge after wedge, so the last wedge's values are kept and used
// again when start, step and count are the same (the same arguments give
// the same values).
struct WedgeAngles {
  static constexpr int kMaxPoints = 722;  // 360 degrees in chords of 0.5, and the closing point
  double a0 = 0;
  double step = 0;
  int n = -1;
  double cosines[kMaxPoints];
  double sines[kMaxPoints];
};
WedgeAngles gWedgeAngles;

// The angles of points 0..n, or null when a wedge has more points than are
// kept (it then computes its own).
// The cosine and sine of point i's angle.
void PointAngle(double a0, double step, int i, double& c, double& s) {
  const double a = i == 0 ? a0 : a0 + step * i;
  c = std::cos(a * kDegrees);
  s = std::sin(a * kDegrees);
}

const WedgeAngles* AnglesFor(double a0, double step, int n) {
  WedgeAngles& w = gWedgeAngles;
  if (n + 1 > WedgeAngles::kMaxPoints) return nullptr;
  if (w.n != n || w.a0 != a0 || w.step != step) {
    for (int i = 0; i <= n; ++i) PointAngle(a0, step, i, w.cosines[i], w.sines[i]);
    w.a0 = a0;
    w.step = step;
    w.n = n;
  }
  return &w;
}

// Records point i of a wedge (angle a0 for the first, a0 + step * i after
// it) on a circle of radius r around (cx, cy), its offset turned into device
// units.
void WedgePoint(float cx, float cy, double r, const WedgeAngles* angles, double a0, double step, int i,
                int32_t flag) {
  double c, s;
  if (angles != nullptr) {
    c = angles->cosines[i];
    s = angles->sines[i];
  } else {
    PointAngle(a0, step, i, c, s);
  }
  float dx, dy;
  Hpgl::UserToDeviceRel(static_cast<float>(r * c), static_cast<float>(r * s), dx, dy);
  HpglPoint p = Hpgl::RoundPoint(cx + dx, cy + dy);
  Record(p.x, p.y, flag);
}

void Rectangle(const HpglParams& p, bool relative, bool fill) {
  HpglState& s = gHpgl;
  if (p.count < 2) {
    Hpgl::Error(2);
    return;
  }
  if (p.count > 2) Hpgl::Error(2);
  float ux, uy;
  if (!Hpgl::ToFloat(p.items[0], ux) || !Hpgl::ToFloat(p.items[1], uy)) {
    Hpgl::Error(4);
    return;
  }
  if (s.polygonMode) return;
  float cx, cy;
  if (relative) {
    Hpgl::UserToDeviceRel(ux, uy, cx, cy);
    cx += s.penX;
    cy += s.penY;
  } else {
    Hpgl::UserToDevice(ux, uy, cx, cy);
  }
  if (!std::isfinite(cx) || !std::isfinite(cy)) {
    Hpgl::Error(4);
    return;
  }
  HpglPoint pen = Hpgl::RoundPoint(s.penX, s.penY), corner = Hpgl::RoundPoint(cx, cy);
  int32_t px = gPlotDevice.ToDots(pen.x), py = gPlotDevice.ToDots(pen.y);
  int32_t qx = gPlotDevice.ToDots(corner.x), qy = gPlotDevice.ToDots(corner.y);
  if (qy == py) qy = py + (corner.y < pen.y ? -1 : 1);  // at least one dot high
  int32_t x0 = DotsToUnits(px), y0 = DotsToUnits(py), x1 = DotsToUnits(qx), y1 = DotsToUnits(qy);
  gCount = 0;
  gSubStart = {x0, y0, 2};
  Record(x0, y0, 2);
  Record(x1, y0, 1);
  Record(x1, y1, 1);
  Record(x0, y1, 1);
  Record(x0, y0, 1);
  Finish(fill, 0);
}

void Wedge(const HpglParams& p, bool fill) {
  HpglState& s = gHpgl;
  if (p.count < 3) {
    Hpgl::Error(2);
    return;
  }
  float radius, start, sweep;
  if (!Hpgl::ToFloat(p.items[0], radius) || !Hpgl::ToFloat(p.items[1], start) ||
      !Hpgl::ToFloat(p.items[2], sweep))
    return;
  if (s.polygonMode) return;
  float chord = s.chordAngle;
  if (p.count > 3) Hpgl::ToFloat(p.items[3], chord);
  chord = Hpgl::NormaliseChord(chord);
  double a0 = std::fmod(static_cast<double>(start), 360.0);
  double sw = std::clamp(static_cast<double>(sweep), -360.0, 360.0);
  double r = radius;
  if (r < 0) {
    r = -r;
    a0 += 180.0;
  }
  const float cx = s.penX, cy = s.penY;
  HpglPoint centre = Hpgl::RoundPoint(cx, cy);
  int n = Hpgl::ChordCount(static_cast<float>(std::fabs(sw)), chord);
  double step = sw / n;
  const WedgeAngles* angles = AnglesFor(a0, step, n);
  gCount = 0;
  if (std::fabs(sw) >= 360.0) {
    WedgePoint(cx, cy, r, angles, a0, step, 0, 2);
    gSubStart = gVertices[0];
    for (int i = 1; i <= n; ++i) WedgePoint(cx, cy, r, angles, a0, step, i, 1);
    CloseSubpolygon();
  } else {
    gSubStart = {centre.x, centre.y, 2};
    Record(centre.x, centre.y, 2);
    WedgePoint(cx, cy, r, angles, a0, step, 0, 1);
    for (int i = 1; i <= n; ++i) WedgePoint(cx, cy, r, angles, a0, step, i, 1);
    Record(centre.x, centre.y, 1);
  }
  Finish(fill, 0);
}

}  // namespace

namespace Hpgl {

void AddVertex(float x, float y, int flag) {
  HpglState& s = gHpgl;
  if (!s.polygonMode) return;
  HpglPoint p = RoundPoint(x, y);
  if (flag == 2 && s.polygonMode == 1 && gCount > 0) CloseSubpolygon();
  if (flag == 0 && s.polygonMode == 1 && gCount > 0 && gVertices[gCount - 1].flag == 2) {
    // A pen-up move from a subpolygon's first point only moves that point.
    gVertices[gCount - 1].x = p.x;
    gVertices[gCount - 1].y = p.y;
    gSubStart = gVertices[gCount - 1];
    return;
  }
  if (s.polygonMode == 2 || flag == 2) {
    gSubStart = {p.x, p.y, 2};
    Record(p.x, p.y, 2);
    s.polygonMode = 1;
  } else {
    Record(p.x, p.y, flag ? 1 : 0);
  }
  if (gCount >= kCloseAt) {
    // The buffer is full: the polygon ends here and later moves draw.
    CloseSubpolygon();
    s.polygonMode = 0;
  }
}

void ClosePolygonPart() {
  HpglState& s = gHpgl;
  if (s.polygonMode != 1) return;
  CloseSubpolygon();
  s.polygonMode = 2;
}

void ResetPolygon() {
  gHpgl.polygonMode = 0;
  gCount = 0;
}

int PolygonVertexCount() { return gCount; }

void CmdPM(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t m = 0;
  if (p.count > 0 && (!ToInt(p.items[0], m) || (m != 1 && m != 2))) m = 0;
  if (m == 0) {
    gCount = 0;
    s.polygonMode = 2;
    AddVertex(s.penX, s.penY, 2);
  } else if (m == 1) {
    if (!s.polygonMode) return;
    if (s.polygonMode == 1 && gCount < kMaxVertices) {
      HpglPoint q = RoundPoint(s.penX, s.penY);
      // The pen's place starts the next subpolygon unless it is the last vertex already.
      const PolygonVertex& last = gVertices[gCount - 1];
      if (last.x != q.x || last.y != q.y) Record(q.x, q.y, 2);
    }
    CloseSubpolygon();
    s.polygonMode = 2;
  } else {
    if (s.polygonMode == 1) CloseSubpolygon();
    s.polygonMode = 0;
  }
}

bool FillPolygon(int rule) {
  HpglState& s = gHpgl;
  if (gCount == 0) return true;
  if (s.pen == 0 && s.fillType != 11) return true;
  if (gPage != nullptr) gPage->SetFlag(Page::PG_DIRTY, true);
  int n = 0;
  for (int i = 0; i < gCount; ++i)
    gDots[n++] = {gPlotDevice.ToDots(gVertices[i].x), gPlotDevice.ToDots(gVertices[i].y), gVertices[i].flag};
  // A subpolygon still being collected is filled as if closed.
  if (s.polygonMode == 1 && (gVertices[gCount - 1].x != gSubStart.x || gVertices[gCount - 1].y != gSubStart.y))
    gDots[n++] = {gPlotDevice.ToDots(gSubStart.x), gPlotDevice.ToDots(gSubStart.y), 1};
  SpanCollector::Flush();
  BeginFill();
  bool ok = Raster::FillPolygon(gDots, n, rule == 1, true);
  SpanCollector::Flush();
  EndFill();
  return ok;
}

void EdgePolygon() {
  HpglState& s = gHpgl;
  if (gCount == 0 || s.pen == 0) return;
  if (gPage != nullptr) gPage->SetFlag(Page::PG_DIRTY, true);
  if (s.pathPending) FlushPath();
  const float penX = s.penX, penY = s.penY;
  const int penDown = s.penDown;
  const uint8_t mode = s.polygonMode;
  s.polygonMode = 0;
  for (int i = 0; i < gCount; ++i) {
    const PolygonVertex& v = gVertices[i];
    if (v.flag != 1) {
      if (s.pathPending) FlushPath();
      s.penX = static_cast<float>(v.x);
      s.penY = static_cast<float>(v.y);
      continue;
    }
    if (!s.pathPending) StartPath();
    AddPathPoint(static_cast<float>(v.x), static_cast<float>(v.y));
    s.penX = static_cast<float>(v.x);
    s.penY = static_cast<float>(v.y);
  }
  if (s.pathPending) FlushPath();
  FlushBuffers();
  s.polygonMode = mode;
  s.penX = penX;
  s.penY = penY;
  s.penDown = penDown;
}

void CmdFP(const HpglParams& p) {
  int32_t rule = 0;
  if (p.count > 0 && (!ToInt(p.items[0], rule) || (rule != 0 && rule != 1))) {
    Error(3);
    return;
  }
  FillPolygon(rule);
}

void CmdEP(const HpglParams&) {
  EdgePolygon();
}

void CmdRA(const HpglParams& p) { Rectangle(p, false, true); }
void CmdRR(const HpglParams& p) { Rectangle(p, true, true); }
void CmdEA(const HpglParams& p) { Rectangle(p, false, false); }
void CmdER(const HpglParams& p) { Rectangle(p, true, false); }
void CmdWG(const HpglParams& p) { Wedge(p, true); }
void CmdEW(const HpglParams& p) { Wedge(p, false); }

}  // namespace Hpgl
