// The two HP-GL/2 resets: IN (Initialize) and DF (DefaultState).
#include "hpgl/hpgl_state.h"

namespace Hpgl {

void DefaultState() {
  HpglState& s = gHpgl;
  // Label attributes that the parser needs.
  s.labelTerminator = 3;
  s.terminatorMode = 1;
  s.symbolChar = 0;
  // Scaling off, window cleared.
  s.scaling = 0;
  s.scaleType = 0;
  s.winXMin = s.winYMin = s.winXMax = s.winYMax = 0;
  s.relativeMode = 0;
  // Solid lines, pattern length 4 % of the diagonal, default line types.
  if (s.pathPending) FlushPath();
  FlushBuffers();
  s.lineType = HpglState::kSolid;
  s.devLineType = HpglState::kSolid;
  s.patternLength = 4;
  s.patternMode = 0;
  s.patternPhase = PatternPhase{};
  DefaultLineTypes();
  s.chordAngle = 5;
  s.lineEnds = 2;
  s.lineJoins = 5;
  s.miterLimit = 5;
  s.transparent = 1;
  DefaultFill();
  DefaultLabels();
  DeleteRfPatterns();
  RecomputeScaling();
  ResetInputWindow();
  ResetAnchor();
  ResetPolygon();
}

void Initialize() {
  HpglState& s = gHpgl;
  s.rotation = 0;
  ResetScalingPoints();
  RecomputeScaling();
  DefaultState();
  if (s.penDown) {
    if (s.pathPending) FlushPath();
    s.penDown = 0;
  }
  s.widthUnit = 0;
  ResetPenWidths();
  SetLineWidth();
  UserToDevice(0, 0, s.penX, s.penY);
  for (int8_t& m : s.lineTypeMarker) m = -1;
}

void CmdIN(const HpglParams&) { Initialize(); }

void CmdDF(const HpglParams& p) {
  if (p.count > 0) Error(2);
  DefaultState();
}

}  // namespace Hpgl
