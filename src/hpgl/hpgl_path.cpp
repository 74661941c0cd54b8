// HP-GL/2 path collection: pen-down moves gathered into polylines, dots and
// dash segments, handed to the device layer in batches of up to 254 points.
#include <algorithm>
#include <cmath>

#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"

namespace {

// Sorts pen-down moves into three device batches by how many points a path gathers: a lone start
// becomes a dot, two points a segment, three or more a polyline. StartPath records the start,
// AddPathPoint steps pathState from 1 to 3 to 2, and FlushPath uses that state to finish the path.
// Dots and segments then wait in gHpgl until their batch fills or FlushBuffers sends them.
constexpr int kFull = HpglState::kBufferPoints;

void SubmitPolyline() {
  HpglState& s = gHpgl;
  // A count of 1 can be just the point carried over from a full batch, which is already drawn.
  if (s.polylineCount >= 2) gPlotDevice.Submit(DEV_POLYLINE, s.polyline, s.polylineCount);
  // The last point starts the next batch so that a long polyline stays joined.
  if (s.polylineCount > 0) {
    s.polyline[0] = s.polyline[s.polylineCount - 1];
    s.polylineCount = 1;
  }
}

void PutPolylinePoint(HpglPoint p) {
  HpglState& s = gHpgl;
  s.polyline[s.polylineCount++] = p;
  if (s.polylineCount == kFull) SubmitPolyline();
}

}  // namespace

namespace Hpgl {


void AddDot(HpglPoint p) {
  HpglState& s = gHpgl;
  s.dots[s.dotCount++] = p;
  if (s.dotCount == kFull) {
    gPlotDevice.Submit(DEV_DOTS, s.dots, s.dotCount);
    s.dotCount = 0;
  }
}

void AddSegment(HpglPoint a, HpglPoint b) {
  HpglState& s = gHpgl;
  s.segments[s.segmentCount++] = a;
  s.segments[s.segmentCount++] = b;
  if (s.segmentCount >= kFull) {
    gPlotDevice.Submit(DEV_SEGMENTS, s.segments, s.segmentCount);
    s.segmentCount = 0;
  }
}

void StartPath() {
  HpglState& s = gHpgl;
  if (s.pen == 0 || s.pathPending) return;
  s.pathState = 1;
  s.pathStart = RoundPoint(s.penX, s.penY);
  s.pathPending = 1;
  // AddPathPoint tests this copy, so changing lineType alone does not affect a pending path.
  s.devLineType = s.lineType;
}

// Callers update penX and penY afterwards: the path start and dash vectors begin at the old
// position.
void AddPathPoint(float x, float y) {
  HpglState& s = gHpgl;
  if (s.pen == 0) return;
  if (!s.pathPending) StartPath();
  HpglPoint q = RoundPoint(x, y);
  if (s.devLineType != HpglState::kSolid) {
    DashVector(RoundPoint(s.penX, s.penY), q);
    // State 0 keeps FlushPath from adding a dot at the dashed line's start.
    s.pathState = 0;
    s.pathPending = 0;
    return;
  }
  switch (s.pathState) {
    case 1:
      s.pathSecond = q;
      s.pathState = 3;
      break;
    case 3:
      PutPolylinePoint(s.pathStart);
      PutPolylinePoint(s.pathSecond);
      PutPolylinePoint(q);
      s.pathState = 2;
      break;
    case 2:
      PutPolylinePoint(q);
      break;
    default:
      Error(5);
      break;
  }
}

void FlushPath() {
  HpglState& s = gHpgl;
  switch (s.pathState) {
    case 1: AddDot(s.pathStart); break;
    case 3: AddSegment(s.pathStart, s.pathSecond); break;
    case 2:
      SubmitPolyline();
      // Drops the carried point, which would otherwise join the next path to this one.
      s.polylineCount = 0;
      break;
    default: break;
  }
  s.pathState = 0;
  s.pathPending = 0;
}

void FlushBuffers() {
  HpglState& s = gHpgl;
  if (s.dotCount > 0) gPlotDevice.Submit(DEV_DOTS, s.dots, s.dotCount);
  s.dotCount = 0;
  if (s.polylineCount >= 2) SubmitPolyline();
  // An unfinished polyline keeps its last point so that later points continue it.
  if (s.pathState != 2) s.polylineCount = 0;
  if (s.segmentCount > 0) gPlotDevice.Submit(DEV_SEGMENTS, s.segments, s.segmentCount);
  s.segmentCount = 0;
}

void ClearPath() {
  HpglState& s = gHpgl;
  s.pathState = 0;
  s.pathPending = 0;
  s.dotCount = s.polylineCount = s.segmentCount = 0;
}

}  // namespace Hpgl
