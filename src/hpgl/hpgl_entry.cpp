// Entering and leaving HP-GL/2: the picture frame and its scaling, the pen
// start at the PCL cursor, the byte reader that stops at the sequences that
// belong to PCL, the command loop, and the PCL cursor on the way back.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/messages.h"
#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/pcl_state.h"

HpglState gHpgl;

namespace Hpgl {
Reader* gInput = nullptr;
}  // namespace Hpgl

namespace {

uint16_t ClampDots16(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

int32_t RoundHalfAway(double v) { return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5); }

void PrintScale(int32_t num, int32_t den) {
  char text[48];
  int32_t whole = num / den, rest = num % den;
  std::snprintf(text, sizeof text, "%s%ld", "", static_cast<long>(whole));
  PrintPair("", text);
  if (rest != 0) {
    std::snprintf(text, sizeof text, "+(%ld/%d)", static_cast<long>(rest), static_cast<int>(den));
    PrintPair("", text);
  }
}

// Logical page width and length in dots for the current print direction.
void LogicalPage(int32_t& width, int32_t& length) {
  width = gPage->pageWidth;
  length = gPage->LogicalLength();
  if (gPage->Direction() & 1) std::swap(width, length);
}

// Re-derives the frame, its scale and the plot area after a change.
void RebuildFrame(Reader& r) {
  HpglState& s = gHpgl;
  PclState& p = gPcl;
  if (p.frameAnchorX == 0) p.frameAnchorX = static_cast<uint16_t>(s.xDpi / 5);
  if (p.frameAnchorY == 0) p.frameAnchorY = gPage->GetMargin(0);
  if (p.frameWidth == 0) p.frameWidth = ClampDots16(gPage->GetMargin(2) - p.frameAnchorX - 2);
  if (p.frameHeight == 0) p.frameHeight = ClampDots16(gPage->GetMargin(3) - p.frameAnchorY - 2);
  int32_t plotW = p.plotWidth ? p.plotWidth : p.frameWidth;
  int32_t plotH = p.plotHeight ? p.plotHeight : p.frameHeight;
  s.frameScaleDen = std::max(2, 50 * (7200 / s.dpi));
  s.frameScaleX = plotW ? static_cast<int32_t>(static_cast<int64_t>(p.frameWidth) * s.frameScaleDen / plotW) : 0;
  s.frameScaleY = plotH ? static_cast<int32_t>(static_cast<int64_t>(p.frameHeight) * s.frameScaleDen / plotH) : 0;
  s.frameScaleXOn = s.frameScaleX != s.frameScaleDen;
  s.frameScaleYOn = s.frameScaleY != s.frameScaleDen;
  Hpgl::Resize(plotW + 1, plotH + 1);
  int32_t logicalWidth, logicalLength;
  LogicalPage(logicalWidth, logicalLength);
  s.clipWidth = p.frameWidth;
  if (logicalWidth - p.frameAnchorX < p.frameWidth) s.clipWidth = std::max(0, logicalWidth - p.frameAnchorX - 2);
  s.clipHeight = p.frameHeight;
  if (logicalLength - p.frameAnchorY < p.frameHeight) s.clipHeight = std::max(0, logicalLength - p.frameAnchorY - 2);

  Page::HpglFrame& f = gPage->hpglFrame;
  f.scaled = s.frameScaleXOn || s.frameScaleYOn;
  // A zero scale (no plot size) would collapse everything onto one dot;
  // such a frame draws unscaled.
  f.scaleX = static_cast<uint32_t>(s.frameScaleX > 0 ? s.frameScaleX : s.frameScaleDen);
  f.scaleY = static_cast<uint32_t>(s.frameScaleY > 0 ? s.frameScaleY : s.frameScaleDen);
  f.scaleDen = static_cast<uint32_t>(s.frameScaleDen);
  f.clipWidth = ClampDots16(s.clipWidth);
  f.clipHeight = ClampDots16(s.clipHeight);
  f.anchorX = p.frameAnchorX;
  f.anchorY = p.frameAnchorY;

  if (WarningsOn()) {
    char text[128];
    std::snprintf(text, sizeof text, "\n    Resizing HPGL2 system to %u by %u", static_cast<unsigned>(plotW),
                  static_cast<unsigned>(plotH));
    PrintPair("", text);
    std::snprintf(text, sizeof text, "\n    Pt=%u,%u Frame=%u,%u Plot=%u,%u ", p.frameAnchorX, p.frameAnchorY,
                  p.frameWidth, p.frameHeight, p.plotWidth, p.plotHeight);
    PrintPair("", text);
    PrintPair("", "Scale=");
    PrintScale(s.frameScaleX, s.frameScaleDen);
    PrintPair("", ",");
    PrintScale(s.frameScaleY, s.frameScaleDen);
    PrintPair("", "\n  ");
  }
  r.flags &= static_cast<uint16_t>(~PM_FRAME_CHANGED);
}

// Frame dots scaled back into plot dots (rounded half up).
int32_t Unscale(int32_t v, bool on, int32_t scale, int32_t den) {
  if (!on || scale <= 0) return v;
  return static_cast<int32_t>((static_cast<int64_t>(v) * den + scale / 2) / scale);
}

// Plot dots onto the frame, as a numerator in page units.
int32_t ScaledUnits(int32_t v, bool on, int32_t scale, int32_t den, int32_t unitsPerDot) {
  int64_t units = static_cast<int64_t>(v) * unitsPerDot;
  if (on && scale > 0) units = units * scale / den;
  return static_cast<int32_t>(units);
}

// A byte ahead of the cursor, within what the Reader's buffer can hold.
bool PeekByte(uint8_t& b, uint16_t n) {
  if (n + 1u >= Hpgl::gInput->bufferSize) return false;
  return Hpgl::gInput->PeekAt(b, n);
}

// Parses one command's parameters and executes it. Returns false when the
// stream ended inside them.
bool RunCommand(const HpglCommand& cmd, HpglParams& params) {
  if (cmd.flags & kTextParameters) {
    if (!Hpgl::ParseText(cmd, params)) return false;
    Hpgl::Execute(cmd, params);
    return true;
  }
  int ok = 1, more = 0;
  do {
    if (!Hpgl::ParseNumbers(params, ok, more)) return false;
    if (!ok) {
      Hpgl::Error(3);
      return true;
    }
    Hpgl::Execute(cmd, params);
    // Past the last number a command that does not repeat skips the rest
    // of the list as stray characters.
    if (more && !(cmd.flags & HC_REPEAT)) more = 0;
  } while (more && gHpgl.runState == 1);
  return true;
}

}  // namespace

namespace Hpgl {

void SetReader(Reader* reader) { gInput = reader; }

void Init(uint16_t xDpi, uint16_t yDpi) {
  HpglState& s = gHpgl;
  s.runState = 0;
  s.mnemonic[0] = s.mnemonic[1] = 0;
  s.xDpi = xDpi ? xDpi : 200;
  s.yDpi = yDpi ? yDpi : 200;
  s.dpi = std::max(s.xDpi, s.yDpi);
  s.pen = 0;
  s.rotation = 0;
  s.unitX = s.unitY = 1;
  s.penX = s.penY = 0;
  s.penDown = 0;
  s.initialized = false;
  s.pushedBack = -1;
  s.carriedLetter = 0;
  s.terminatorMode = 0;
  s.labelTerminator = 3;
  ClearPath();
}

void Resize(int32_t widthDots, int32_t heightDots) {
  HpglState& s = gHpgl;
  s.plotWidth = std::max(widthDots - 1, 0);
  s.plotHeight = std::max(heightDots - 1, 0);
  s.frameRight = static_cast<int32_t>(static_cast<int64_t>(s.plotWidth) * 1016 / s.dpi);
  s.frameBottom = static_cast<int32_t>(static_cast<int64_t>(s.plotHeight) * 1016 / s.dpi);
  gPlotDevice.SetHardClip(widthDots, heightDots);
  ClearPath();
  ResetPolygon();
  s.runState = 1;
  if (!s.initialized) {
    Initialize();
    s.initialized = true;
    return;
  }
  ResetScalingPoints();
  ResetInputWindow();
  ResetAnchor();
  RecomputeScaling();
  SetLineWidth();
}

void Run(uint16_t xDots, uint16_t yDots) {
  HpglState& s = gHpgl;
  if (xDots != 0xFFFF) s.penX = static_cast<float>(xDots) * 1016.0f / static_cast<float>(s.dpi);
  if (yDots != 0xFFFF)
    s.penY = static_cast<float>(s.plotHeight - static_cast<int32_t>(yDots)) * 1016.0f / static_cast<float>(s.dpi);
  HpglParams params;
  uint8_t c1 = s.carriedLetter;
  s.carriedLetter = 0;
  // The window is put back before anything else reads the stream and taken
  // up again when the command is done. Only GetChar's slow path changes the
  // run state while the window is held, and that goes through the window.
  ByteWindow in;
  while (s.runState == 1) {
    uint8_t c;
    uint16_t cls;
    const uint8_t* bytes;
    uint32_t n;
    in.Buffered(bytes, n);
    if (c1 == 0 && n >= 2 && (CharClass(bytes[0]) & CharClass(bytes[1]) & CC_LETTER)) {
      // A mnemonic of two buffered letters, as the two reads below take it.
      c1 = bytes[0];
      c = bytes[1];
      in.Skip(2);
    } else {
      if (c1 == 0) {
        do cls = in.Get(c1);
        while (cls != CC_END && s.runState == 1 && !(cls & CC_LETTER));
        if (cls == CC_END || s.runState != 1) break;
      }
      do cls = in.Get(c);
      while (cls != CC_END && s.runState == 1 && (cls & CC_CONTROL));
      if (cls == CC_END || s.runState != 1) break;
      if (!(cls & CC_LETTER)) {
        c1 = 0;
        continue;
      }
    }
    uint8_t u1 = static_cast<uint8_t>(c1 & ~0x20), u2 = static_cast<uint8_t>(c & ~0x20);
    const HpglCommand* cmd = FindCommand(u1, u2);
    if (cmd == nullptr) {
      Error(1);
      c1 = c;
      continue;
    }
    c1 = 0;
    s.mnemonic[0] = static_cast<char>(u1);
    s.mnemonic[1] = static_cast<char>(u2);
    if (!(cmd->flags & kTextParameters)) {
      // Plain parameters are taken from the window at once.
      const uint8_t* bytes;
      uint32_t n;
      in.Buffered(bytes, n);
      const int taken = TakePlainNumbers(bytes, n, params);
      if (taken >= 0) {
        in.Skip(static_cast<uint32_t>(taken));
        in.Store();
        Execute(*cmd, params);
        in.Load();
        continue;
      }
    }
    in.Store();
    const bool goesOn = RunCommand(*cmd, params);
    in.Load();
    if (!goesOn) break;
  }
  in.Store();
  if (s.pathPending) FlushPath();
  FlushBuffers();
  if (s.polygonMode) ResetPolygon();
  s.runState = 1;
}

void PenToDots(int32_t& x, int32_t& y) {
  const HpglState& s = gHpgl;
  x = RoundHalfAway(static_cast<double>(s.dpi) * s.penX / 1016.0);
  y = s.plotHeight - RoundHalfAway(static_cast<double>(s.dpi) * s.penY / 1016.0);
}

uint16_t GetCharOther(uint8_t& c) {
  HpglState& s = gHpgl;
  if (s.runState != 1) return CC_END;
  if (s.pushedBack >= 0) {
    c = static_cast<uint8_t>(s.pushedBack);
    s.pushedBack = -1;
    s.lastChar = c;
    return CharClass(c);
  }
  Reader& r = *gInput;
  if (r.available == 0 && !r.Fill()) {
    s.runState = 2;
    c = ';';
    return CC_TERMINATOR;
  }
  c = *r.cursor;
  if (c == 27) {
    uint8_t next;
    bool leaves = false;
    if (PeekByte(next, 1)) {
      if (next == 'E') {
        leaves = true;
      } else if (next == '%') {
        // Any run of bytes that are not upper-case letters, then A or X.
        for (uint16_t n = 2; n < 32; ++n) {
          uint8_t b;
          if (!PeekByte(b, n)) break;
          if (b >= 'A' && b <= 'Z') {
            leaves = b == 'A' || b == 'X';
            break;
          }
        }
      }
    }
    if (leaves) {
      s.runState = 2;
      c = ';';
      return CC_TERMINATOR;
    }
  }
  ++r.cursor;
  --r.available;
  s.lastChar = c;
  return CharClass(c);
}

void UngetChar() {
  HpglState& s = gHpgl;
  if (s.runState != 1) return;
  s.pushedBack = s.lastChar;
}

int Enter(Reader& reader) {
  HpglState& s = gHpgl;
  gInput = &reader;
  s.pclFontCurrent = 0;  // PCL text may have selected other fonts since
  const int16_t mode = reader.valueInt;
  const int16_t savedRefX = gPcl.patternRefX, savedRefY = gPcl.patternRefY;
  const uint16_t savedPatternId = gPcl.patternId;
  if (WarningsOn()) PrintPair("", "\n  Begin HP-GL/2 processing...");
  if ((reader.flags & PM_FRAME_CHANGED) || s.runState == 0) RebuildFrame(reader);

  uint16_t x = 0xFFFF, y = 0xFFFF;
  if (mode != 0) {
    int32_t fx = gPage->GetX() - gPcl.frameAnchorX;
    int32_t fy = gPcl.frameHeight + gPcl.frameAnchorY - gPage->GetY();
    fx = Unscale(fx, s.frameScaleXOn, s.frameScaleX, s.frameScaleDen);
    fy = Unscale(fy, s.frameScaleYOn, s.frameScaleY, s.frameScaleDen);
    // Positions off the frame still place the pen, clamped to 16 bits.
    x = static_cast<uint16_t>(std::clamp(fx, 0, 0xFFFE));
    y = static_cast<uint16_t>(std::clamp(fy, 0, 0xFFFE));
    gPcl.firstLinePending = false;
  }

  if (gPage->HasFlag(Page::PG_UNDERLINE)) gPage->FlushUnderline();
  const bool pushed = gPage->PushCursor();
  Run(x, y);
  if (gPage->HasFlag(Page::PG_UNDERLINE)) gPage->FlushUnderline();
  if (pushed) gPage->PopCursor();
  if (gPage->HasFlag(Page::PG_UNDERLINE)) gPage->FlushUnderline();
  if (GetExitCode() != 0) return 0;

  // A macro or overlay that ends inside HP-GL/2 returns to the input that
  // called it; that is not a failure of the job.
  if (reader.flags & Reader::RD_POPPED) return 1;

  // HP-GL/2 stopped at ESC E or at ESC % ... A/X; anything else means the
  // input ended inside it. (ESC E may be the last two bytes of the file.)
  uint8_t b0, b1, b2 = 0;
  if (!reader.PeekAt(b0, 0) || !reader.PeekAt(b1, 1) || b0 != 27) return 0;
  if (b1 == '%' && !reader.PeekAt(b2, 2)) return 0;
  if (b1 == '%' && b2 != '-') {
    reader.Skip(2);
    reader.GetValue();
    uint8_t letter;
    if (!reader.GetByte(letter)) return 0;
    if (letter == 'A' && reader.valueInt >= 1) {
      int32_t px, py;
      PenToDots(px, py);
      const int32_t u = gPage->unitsPerDot;
      Fraction fxf{gPcl.frameAnchorX * u + ScaledUnits(px - 1, s.frameScaleXOn, s.frameScaleX, s.frameScaleDen, u),
                   static_cast<uint16_t>(u)};
      Fraction fyf{(gPcl.frameAnchorY + gPcl.frameHeight) * u -
                       ScaledUnits(py - 1, s.frameScaleYOn, s.frameScaleY, s.frameScaleDen, u),
                   static_cast<uint16_t>(u)};
      gPage->SetXFraction(fxf);
      gPage->SetYFraction(fyf);
    }
  }
  if (WarningsOn()) PrintPair("", "End.");
  gPcl.patternRefX = savedRefX;
  gPcl.patternRefY = savedRefY;
  gPcl.patternId = savedPatternId;
  return 1;
}

}  // namespace Hpgl
