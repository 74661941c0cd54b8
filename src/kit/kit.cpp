// The font-scaling kit on FreeType.
//
// Fonts are outline files in the -F directory (or numbered resident fonts
// that a table below maps onto files there). A selected font plus its size,
// transform, resolution and symbol set form a context; each context keeps the
// bitmaps of the characters rendered in it, so a page of text asks the
// rasteriser for each distinct character once. The bitmaps of all contexts
// together are bounded; when the bound is reached they are all dropped.
// Bitmaps of the resident CFF faces are also kept between runs in a glyph
// file (glyph_file.h), when the program names one.
#include "kit/kit.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/downloaded_font.h"
#include "kit/glyph_file.h"
#include "kit/printer_metrics.h"
#include "kit/symbol_sets.h"
#include "platform/file.h"

#ifdef MORVEX_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#endif

namespace kit {

const SymbolSetTable* FindSymbolSet(const char* code) {
  for (const SymbolSetTable& t : kSymbolSets) {
    if (t.kitCode[0] == code[0] && t.kitCode[1] == code[1]) return &t;
  }
  return nullptr;
}

namespace {

// Numbered resident fonts: the file of each style (regular, bold, italic,
// bold italic). The interface gives these fonts their bold and italic as
// synthetic emboldening and slant; a real bold or italic face is used instead
// when the file is there. They are fixed-pitch: every character advances by
// the font's design escapement, whatever the stand-in face's own advance is
// (Courier and Letter Gothic are 0.6 em at the interface's point size, the
// line printer 16.67 characters per inch at 8.5 points).
struct NumberedFont {
  int32_t number;
  const char* files[4];
  int32_t escapement;  // 1/8782 em
};
constexpr NumberedFont kNumberedFonts[] = {
    {93950,
     {"NimbusMonoPS-Regular.otf", "NimbusMonoPS-Bold.otf", "NimbusMonoPS-Italic.otf",
      "NimbusMonoPS-BoldItalic.otf"},
     5291},
    {92783,
     {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
      "DejaVuSansMono-BoldOblique.ttf"},
     5291},
    {93777,
     {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf",
      "LiberationMono-BoldItalic.ttf"},
     4409},
};

constexpr int32_t kEmUnits = 8782;  // escapements are in 1/8782 em
constexpr size_t kMaxContexts = 64;

struct CachedGlyph {
  BitmapRecord record;
  std::unique_ptr<uint8_t[]> bits;
  uint16_t status = kOk;
};

struct ContextKey {
  int32_t face = -1;  // index into faces
  uint16_t pointSize8 = 0;
  int32_t matrix[4] = {};  // 16.16, the full transform
  uint32_t xDpi = 0;
  int32_t boldX = 0, boldY = 0;
  const SymbolSetTable* symbols = nullptr;
  int32_t fixedHint = 0;
  int32_t designEscapement = 0;             // numbered fonts: every advance
  const PrinterMetrics* metrics = nullptr;  // the printer font's advances
  int32_t fit = 65536;                      // 16.16 scale across of the face
  bool operator==(const ContextKey& o) const {
    return face == o.face && pointSize8 == o.pointSize8 &&
           std::memcmp(matrix, o.matrix, sizeof matrix) == 0 && xDpi == o.xDpi &&
           boldX == o.boldX && boldY == o.boldY && symbols == o.symbols &&
           fixedHint == o.fixedHint && designEscapement == o.designEscapement &&
           metrics == o.metrics && fit == o.fit;
  }
};

struct Context {
  ContextKey key;
  std::unique_ptr<CachedGlyph> glyphs[256];
  int32_t widths[256];
  Context() {
    for (int32_t& w : widths) w = -1;
  }
};

#ifdef MORVEX_HAVE_FREETYPE
struct Face {
  std::string path;
  // Opened at the first need: a face whose facts the glyph file keeps is
  // only opened to draw a character the file does not hold.
  FT_Face face = nullptr;
  bool failed = false;  // it could not be opened after all
  // What tells this face file from any other and from another version of
  // itself, for the glyph file; 0 when nothing of it is kept there.
  uint64_t identity = 0;
  bool keepBitmaps = false;  // the glyph file keeps its characters' bitmaps
  uint16_t unitsPerEm = 0;
  // The fit of this face to the printer metrics it has stood for.
  std::vector<std::pair<const PrinterMetrics*, int32_t>> fits;
  // A downloaded font: its assembled file, the glyph id of each code, the
  // store's generation it was built from and a key of its header data.
  std::shared_ptr<std::vector<uint8_t>> memory;
  std::shared_ptr<uint16_t[]> glyphOfCode;
  uint32_t generation = 0;
  uint64_t headerKey = 0;
};
#endif

struct KitState {
  bool initialised = false;
  bool configured = false;
  bool entered = false;
  std::string path;
  uint32_t memory = 0;
#ifdef MORVEX_HAVE_FREETYPE
  FT_Library library = nullptr;
  std::vector<Face> faces;
#endif
  int32_t plugin = -1;  // face index of the fallback font
  std::vector<std::unique_ptr<Context>> contexts;
  Context* current = nullptr;    // context of the selected font at hint 0
  Context* hinted = nullptr;     // the context last used for a fixed hint
  ContextKey selected;           // key of the selected font (hint 0)
  uint32_t xRes = 7874, yRes = 7874;
  uint32_t darkness = 8u << 13;
  CacheStats stats;
  DownloadSource download;
  std::string glyphPath;  // the glyph file named by the program, or empty
  GlyphFile glyphs;
  uint32_t cacheLimit = 4u << 20;
  bool leaveFacesToExit = false;
  BitmapRecord empty;
  // Outline-font selections already made, newest replacing the oldest:
  // drivers switch between a few fonts on every word, and the same request
  // always makes the same key while the kit stays entered.
  struct Selection {
    FontContext request;
    std::string path;  // the request's file path (its buffer is the caller's)
    ContextKey key;
    uint32_t serial = 0;  // tells the selections apart, never reused
  };
  std::vector<Selection> selections;
  size_t nextSelection = 0;
  // The selection token's two halves: the serial of the selection made
  // (0: none that can be named) and a count of the times characters were
  // thrown away. Neither goes back, not even when the kit is left.
  uint32_t selectedSerial = 0;
  uint32_t serials = 0;
  uint32_t drops = 0;
};

KitState state;

uint32_t DpiOf(uint32_t ppm) { return (ppm * 254 + 5000) / 10000; }

constexpr size_t kMaxSelections = 8;

// The request parts of two contexts are the same (the handle is an output;
// b's file path is compared as text, bPath).
bool SameRequest(const FontContext& a, const FontContext& b, const std::string& bPath) {
  if (a.fontNumber != b.fontNumber || a.header != nullptr || b.header != nullptr ||
      a.pathSize != b.pathSize || a.pointSize8 != b.pointSize8 || a.rotation[0] != b.rotation[0] ||
      a.rotation[1] != b.rotation[1] || a.xResolution != b.xResolution ||
      a.yResolution != b.yResolution || a.darkness != b.darkness || a.boldX != b.boldX ||
      a.boldY != b.boldY || a.slantSin != b.slantSin || a.slantCos != b.slantCos ||
      std::memcmp(a.symbolSet, b.symbolSet, sizeof a.symbolSet) != 0 || a.typeface != b.typeface ||
      a.style != b.style || a.strokeWeight != b.strokeWeight) {
    return false;
  }
  if ((a.filePath == nullptr) != (b.filePath == nullptr)) return false;
  return a.filePath == nullptr || bPath == a.filePath;
}

void DropContexts() {
  ++state.drops;
  state.contexts.clear();
  state.current = nullptr;
  state.hinted = nullptr;
  state.stats.bytes = 0;
}

#ifdef MORVEX_HAVE_FREETYPE

uint16_t StatusOf(FT_Error error) {
  switch (error) {
    case FT_Err_Cannot_Open_Resource:
    case FT_Err_Cannot_Open_Stream:
      return kTypefaceMissing;
    case FT_Err_Out_Of_Memory:
      return kNoMemory;
    default:
      return kTypefaceInvalid;
  }
}

// The facts the glyph file keeps of a face file, under its identity: of the
// face (its units per em, and that it opened as a scalable face with a
// Unicode character map), of each character (its glyph and advance in font
// units, under the character's Unicode value in the key's xDpi) and of a
// glyph's advance at a size (for the fixed-pitch fit: the resolution in
// xDpi, the size in pointSize8, the glyph in shiftX).
constexpr uint32_t kFaceFacts = GlyphFile::kFactsFrom;
constexpr uint32_t kCharacterFacts = GlyphFile::kFactsFrom + 1;
constexpr uint32_t kSizedAdvanceFacts = GlyphFile::kFactsFrom + 2;
constexpr int32_t kUsable = 1;     // face facts: the face opened and is usable
constexpr int32_t kCffFormat = 2;  // face facts: its bitmaps may be kept

GlyphKey FactsKey(uint64_t identity, uint32_t kind, uint32_t value) {
  GlyphKey key;
  key.face = identity;
  key.index = kind;
  key.xDpi = value;
  return key;
}

// The rasteriser, started at the first face opened: a run whose characters
// the glyph file holds never needs it. nullptr when it cannot be started.
FT_Library Library() {
  if (state.library == nullptr && FT_Init_FreeType(&state.library) != 0) state.library = nullptr;
  return state.library;
}

// Opens a face file as a scalable face with a Unicode character map;
// nullptr, and status, when it cannot be.
FT_Face NewFace(const std::string& path, uint16_t& status) {
  if (Library() == nullptr) {
    status = kNoMemory;
    return nullptr;
  }
  FT_Face face = nullptr;
  FT_Error error = FT_New_Face(state.library, path.c_str(), 0, &face);
  if (error != 0) {
    status = StatusOf(error);
    return nullptr;
  }
  ++state.stats.facesOpened;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 || !FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    status = kTypefaceInvalid;
    return nullptr;
  }
  return face;
}

// The face of a file, known once and kept. status on failure. When the
// glyph file keeps the facts of the file as it is now, it is not opened
// yet; otherwise it is, and its facts are kept. Only the bitmaps of CFF
// faces are kept, whose characters are hinted each on its own (a TrueType
// glyph program may leave values behind for the next one, so its bitmap
// could depend on what was rendered before it); the facts of any face are.
int32_t OpenFace(const std::string& path, uint16_t& status) {
  for (size_t i = 0; i < state.faces.size(); ++i) {
    if (state.faces[i].path == path) return static_cast<int32_t>(i);
  }
  Face made;
  made.path = path;
  made.identity = state.glyphs.IsOpen() ? FaceIdentity(path) : 0;
  int32_t units = 0, flags = 0;
  if (made.identity != 0 && state.glyphs.FindFacts(FactsKey(made.identity, kFaceFacts, 0), units, flags) &&
      (flags & kUsable) != 0 && units > 0 && units <= 65535) {
    made.unitsPerEm = static_cast<uint16_t>(units);
    made.keepBitmaps = (flags & kCffFormat) != 0;
    state.faces.push_back(std::move(made));
    return static_cast<int32_t>(state.faces.size() - 1);
  }
  made.face = NewFace(path, status);
  if (made.face == nullptr) return -1;
  made.unitsPerEm = made.face->units_per_EM;
  const char* format = FT_Get_Font_Format(made.face);
  made.keepBitmaps = made.identity != 0 && format != nullptr && std::strcmp(format, "CFF") == 0;
  if (made.identity != 0 && made.unitsPerEm > 0)
    state.glyphs.AddFacts(FactsKey(made.identity, kFaceFacts, 0), made.unitsPerEm,
                          kUsable | (made.keepBitmaps ? kCffFormat : 0));
  state.faces.push_back(std::move(made));
  return static_cast<int32_t>(state.faces.size() - 1);
}

// The face of f, opened now if it was not; nullptr when it cannot be.
FT_Face Opened(Face& f) {
  if (f.face == nullptr && !f.failed && !f.glyphOfCode) {
    uint16_t status = kOk;
    f.face = NewFace(f.path, status);
    f.failed = f.face == nullptr;
  }
  return f.face;
}

// A character of a face: its glyph (0: none) and advance in font units.
struct CharacterFacts {
  FT_UInt index = 0;
  int32_t units = 0;
};

// The advance in font units of a glyph of an opened face, 0 when it has none.
int32_t UnitsOf(FT_Face face, FT_UInt index) {
  FT_Fixed advance = 0;
  if (index == 0 || face == nullptr || FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) != 0 ||
      advance < INT32_MIN || advance > INT32_MAX)
    return 0;
  return static_cast<int32_t>(advance);
}

CharacterFacts CharacterOf(Face& f, uint32_t unicode) {
  CharacterFacts c;
  const GlyphKey key = FactsKey(f.identity, kCharacterFacts, unicode);
  int32_t index = 0, units = 0;
  if (f.identity != 0 && f.face == nullptr && state.glyphs.FindFacts(key, index, units) && index >= 0) {
    c.index = static_cast<FT_UInt>(index);
    c.units = units;
    return c;
  }
  FT_Face face = Opened(f);
  if (face == nullptr) return c;
  c.index = FT_Get_Char_Index(face, unicode);
  c.units = UnitsOf(face, c.index);
  if (f.identity != 0 && c.index <= INT32_MAX) state.glyphs.AddFacts(key, static_cast<int32_t>(c.index), c.units);
  return c;
}

// The character a code of a context's font stands for, and the face it is
// drawn from: the font's own face, or the fallback face for a character the
// font lacks. unicode is 0 for a downloaded font (its codes name glyphs).
CharacterFacts CharacterFor(const ContextKey& key, uint16_t code, Face*& used, uint32_t& unicode) {
  Face& source = state.faces[static_cast<size_t>(key.face)];
  used = &source;
  unicode = 0;
  CharacterFacts character;
  if (code > 255) return character;
  if (source.glyphOfCode) {
    character.index = source.face != nullptr ? source.glyphOfCode[code] : 0;
    character.units = UnitsOf(source.face, character.index);
    return character;
  }
  unicode = key.symbols != nullptr ? key.symbols->unicode[code] : 0;
  if (unicode == 0) return character;
  character = CharacterOf(source, unicode);
  if (character.index == 0 && state.plugin >= 0) {
    used = &state.faces[static_cast<size_t>(state.plugin)];
    character = CharacterOf(*used, unicode);
  }
  return character;
}

// A glyph's unhinted advance (16.16 pixels) at a size and resolution, 0 when
// it has none.
FT_Fixed SizedAdvance(Face& f, FT_UInt index, uint32_t pointSize8, uint32_t dpi) {
  GlyphKey key = FactsKey(f.identity, kSizedAdvanceFacts, dpi);
  key.pointSize8 = pointSize8;
  key.shiftX = static_cast<int32_t>(index);
  int32_t natural = 0, known = 0;
  if (f.identity != 0 && f.face == nullptr && state.glyphs.FindFacts(key, natural, known)) return natural;
  FT_Face face = Opened(f);
  if (face == nullptr) return 0;
  FT_Fixed advance = 0;
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(pointSize8) * 8, dpi, dpi);
  FT_Set_Transform(face, nullptr, nullptr);
  if (FT_Get_Advance(face, index, FT_LOAD_NO_HINTING, &advance) != 0 || advance < 0 || advance > INT32_MAX)
    return 0;
  if (f.identity != 0 && index <= INT32_MAX) state.glyphs.AddFacts(key, static_cast<int32_t>(advance), 1);
  return advance;
}

FT_Fixed Mul16(FT_Fixed a, FT_Fixed b) { return FT_MulFix(a, b); }

// The 16.16 product a * b of two 2x2 matrices {xx, xy, yx, yy}.
void MatMul(const int32_t a[4], const int32_t b[4], int32_t out[4]) {
  int32_t r[4];
  r[0] = static_cast<int32_t>(Mul16(a[0], b[0]) + Mul16(a[1], b[2]));
  r[1] = static_cast<int32_t>(Mul16(a[0], b[1]) + Mul16(a[1], b[3]));
  r[2] = static_cast<int32_t>(Mul16(a[2], b[0]) + Mul16(a[3], b[2]));
  r[3] = static_cast<int32_t>(Mul16(a[2], b[1]) + Mul16(a[3], b[3]));
  std::memcpy(out, r, sizeof r);
}

Context* FindContext(const ContextKey& key) {
  for (auto& c : state.contexts) {
    if (c->key == key) return c.get();
  }
  if (state.contexts.size() >= kMaxContexts) DropContexts();
  state.contexts.push_back(std::make_unique<Context>());
  state.contexts.back()->key = key;
  return state.contexts.back().get();
}

// Sets face up for the context: size, transform, and a shift of the outline
// (26.6 pixels, after the transform).
void Prepare(FT_Face face, const ContextKey& key, FT_Vector* shift) {
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(key.pointSize8) * 8, key.xDpi, key.xDpi);
  FT_Matrix m;
  m.xx = key.matrix[0];
  m.xy = key.matrix[1];
  m.yx = key.matrix[2];
  m.yy = key.matrix[3];
  FT_Set_Transform(face, &m, shift);
}

// The face's own advance of a glyph (units of its em) in 1/8782 em.
int32_t OwnEscapement(const Face& f, int32_t units) {
  if (f.unitsPerEm == 0) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(units) * kEmUnits + f.unitsPerEm / 2) / f.unitsPerEm);
}

// The escapement the kit reports for a character: a numbered font's design
// escapement, else the printer font's metric, else the face's own advance.
int32_t EscapementOf(const ContextKey& key, const Face& f, const CharacterFacts& c, uint32_t unicode) {
  if (key.designEscapement != 0) return key.designEscapement;
  if (key.metrics != nullptr) {
    const int32_t e = MetricEscapement(*key.metrics, unicode);
    if (e >= 0) return e;
  }
  return c.index == 0 ? 0 : OwnEscapement(f, c.units);
}

// The horizontal scale (16.16) that fits a stand-in face to a printer font:
// the ratio of their average advances over running text, that is over the
// letters weighted by how often English uses them, with the capitals and
// digits. (Punctuation and signs are left out: their widths differ between
// designs far more than the letters' and would skew the fit.)
int32_t FitOf(int32_t faceIndex, const PrinterMetrics& metrics) {
  Face& f = state.faces[static_cast<size_t>(faceIndex)];
  for (const auto& [m, fit] : f.fits) {
    if (m == &metrics) return fit;
  }
  // Letter frequencies per mille, a to z.
  static constexpr int kLetters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2, 8, 40, 24,
                                       67, 75, 19, 1,  60, 63, 91, 28, 10, 24, 2,  20, 1};
  int64_t printer = 0, own = 0;
  auto add = [&](uint32_t u, int weight) {
    const int32_t e = MetricEscapement(metrics, u);
    const CharacterFacts c = CharacterOf(f, u);
    if (e <= 0 || c.index == 0) return;
    const int32_t o = OwnEscapement(f, c.units);
    if (o <= 0) return;
    printer += static_cast<int64_t>(e) * weight;
    own += static_cast<int64_t>(o) * weight;
  };
  for (uint32_t i = 0; i < 26; ++i) {
    add('a' + i, kLetters[i]);
    add('A' + i, 3);
  }
  for (uint32_t d = '0'; d <= '9'; ++d) add(d, 3);
  const int32_t fit = own == 0 ? 65536 : static_cast<int32_t>((printer * 65536 + own / 2) / own);
  f.fits.emplace_back(&metrics, fit);
  return fit;
}

// Whether the bitmap of outline fits the character buffer: at most
// kMaxCharacterBytes, and rows and bytes across that the bitmap record can
// count. The bound is the pixel box the outline covers, one pixel wider and
// taller to be safe of the rasteriser's rounding. Every character of the
// resident faces at the largest PCL point size on a 300-dpi page, turned by
// any label direction, needs less than half of it; larger ones (from point
// sizes past that, fixed-pitch stretching, slants or a downloaded outline)
// would cost their size in memory and time for every use.
bool FitsTheBuffer(const FT_Outline& outline) {
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  const int64_t wide = ((static_cast<int64_t>(box.xMax) + 63) >> 6) - (static_cast<int64_t>(box.xMin) >> 6) + 1;
  const int64_t tall = ((static_cast<int64_t>(box.yMax) + 63) >> 6) - (static_cast<int64_t>(box.yMin) >> 6) + 1;
  const int64_t bytes = (wide + 7) / 8;
  return tall <= 65535 && bytes <= 65535 && bytes * tall <= kMaxCharacterBytes;
}

// Gives a cache entry its bitmap (copied) and offsets, and counts its bytes.
void TakeBitmap(CachedGlyph& out, const StoredGlyph& glyph) {
  BitmapRecord& r = out.record;
  r.left = glyph.left * 16;
  r.top = glyph.top * 16;
  const size_t bytes = static_cast<size_t>(glyph.widthBytes) * glyph.height;
  if (bytes > 0) {
    r.widthBytes = glyph.widthBytes;
    r.height = glyph.height;
    out.bits.reset(new uint8_t[bytes]);
    std::memcpy(out.bits.get(), glyph.bits, bytes);
    r.bits = out.bits.get();
  }
  state.stats.bytes += static_cast<uint32_t>(bytes + sizeof(CachedGlyph));
}

// Renders code in context c into a new cache entry.
std::unique_ptr<CachedGlyph> Render(Context& c, uint16_t code) {
  auto out = std::make_unique<CachedGlyph>();
  const Face& source = state.faces[static_cast<size_t>(c.key.face)];
  Face* used = nullptr;
  uint32_t unicode = 0;
  const CharacterFacts character = CharacterFor(c.key, code, used, unicode);
  const FT_UInt index = character.index;
  if (index == 0) {
    out->status = kNoCharacter;
    return out;
  }
  ContextKey key = c.key;
  // Fixed-pitch fit: scale across so that the advance is the hinted one.
  if (key.fixedHint != 0) {
    const FT_Fixed natural = SizedAdvance(*used, index, key.pointSize8, key.xDpi);
    if (natural > 0) {
      // Wanted advance in 16.16 pixels: hint * size8 / 25400 dots.
      double wanted = static_cast<double>(key.fixedHint) * key.pointSize8 / 25400.0 * 65536.0;
      double ratio = wanted / static_cast<double>(natural);
      if (std::fabs(ratio - 1.0) > 0.03) {
        int32_t fit[4] = {static_cast<int32_t>(ratio * 65536.0), 0, 0, 65536};
        MatMul(key.matrix, fit, key.matrix);
      }
    }
  }
  // A face fitted to printer metrics: scaled across, and each character
  // centred in its printer advance so that the side bearings share what the
  // scaled face's advance lacks or exceeds (a fallback face's character
  // keeps its shape and is only centred).
  FT_Vector shift = {0, 0};
  if (key.metrics != nullptr && key.fixedHint == 0) {
    const int32_t fit = used == &source ? key.fit : 65536;
    const int32_t natural = OwnEscapement(*used, character.units);
    const int32_t metric = MetricEscapement(*key.metrics, unicode);
    if (metric >= 0) {
      // The difference in 1/8782 em, then in 26.6 pixels across the glyph.
      const double slack = metric - natural * (fit / 65536.0);
      const double emPixels = key.pointSize8 / 8.0 * key.xDpi / 72.0;
      const double dx = slack / kEmUnits * emPixels * 64.0 / 2.0;
      shift.x = static_cast<FT_Pos>(std::lround(dx * key.matrix[0] / 65536.0));
      shift.y = static_cast<FT_Pos>(std::lround(dx * key.matrix[2] / 65536.0));
    }
    if (fit != 65536) {
      int32_t scale[4] = {fit, 0, 0, 65536};
      MatMul(key.matrix, scale, key.matrix);
    }
  }
  GlyphKey stored;
  const bool keep = state.glyphs.IsOpen() && used->keepBitmaps;
  if (keep) {
    stored.face = used->identity;
    stored.index = index;
    stored.xDpi = key.xDpi;
    std::memcpy(stored.matrix, key.matrix, sizeof stored.matrix);
    stored.shiftX = static_cast<int32_t>(shift.x);
    stored.shiftY = static_cast<int32_t>(shift.y);
    stored.boldX = key.boldX;
    stored.boldY = key.boldY;
    stored.pointSize8 = key.pointSize8;
    StoredGlyph known;
    if (state.glyphs.Find(stored, known)) {
      TakeBitmap(*out, known);
      out->record.escapement = EscapementOf(c.key, *used, character, unicode);
      return out;
    }
  }
  FT_Face face = Opened(*used);
  if (face == nullptr) {
    out->status = kRasterFailure;
    return out;
  }
  ++state.stats.rasterCalls;
  Prepare(face, key, &shift);
  FT_Int32 loadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO;
  FT_Error error = FT_Load_Glyph(face, index, loadFlags);
  if (error == 0 && (key.boldX != 0 || key.boldY != 0) &&
      face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Pos ppem = face->size->metrics.x_ppem;
    FT_Pos sx = static_cast<FT_Pos>(key.boldX) * ppem * 64 / kEmUnits;
    FT_Pos sy = static_cast<FT_Pos>(key.boldY) * ppem * 64 / kEmUnits;
    error = FT_Outline_EmboldenXY(&face->glyph->outline, sx, sy);
  }
  if (error == 0 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && !FitsTheBuffer(face->glyph->outline)) {
    out->status = kNoMemory;
    return out;
  }
  if (error == 0) error = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
  if (error != 0) {
    out->status = error == FT_Err_Out_Of_Memory ? kNoMemory : kRasterFailure;
    return out;
  }
  FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  StoredGlyph made;
  made.left = slot->bitmap_left;
  made.top = slot->bitmap_top;
  made.widthBytes = static_cast<uint16_t>((bm.width + 7) / 8);
  made.height = static_cast<uint16_t>(bm.rows);
  std::vector<uint8_t> rows(static_cast<size_t>(made.widthBytes) * made.height);
  for (uint32_t row = 0; row < bm.rows; ++row) {
    const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
    std::memcpy(rows.data() + row * made.widthBytes, src, made.widthBytes);
  }
  made.bits = rows.data();
  TakeBitmap(*out, made);
  out->record.escapement = EscapementOf(c.key, *used, character, unicode);
  if (keep) state.glyphs.Add(stored, made);
  return out;
}

constexpr size_t kMaxDownloadedFaces = 4;

uint64_t HeaderKey(const uint8_t* header, uint32_t length) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (uint32_t i = 0; i < length; ++i) h = (h ^ header[i]) * 1099511628211ull;
  return h ^ length;
}

// Puts face into slot index (a new slot when index is -1); the contexts of
// the face it replaces go with it.
int32_t PlaceFace(Face made, int32_t index) {
  if (index < 0) {
    state.faces.push_back(std::move(made));
    return static_cast<int32_t>(state.faces.size() - 1);
  }
  ++state.drops;
  std::vector<std::unique_ptr<Context>> kept;
  for (auto& c : state.contexts) {
    if (c->key.face != index) kept.push_back(std::move(c));
  }
  state.contexts = std::move(kept);
  state.current = nullptr;
  state.hinted = nullptr;
  if (state.faces[static_cast<size_t>(index)].face != nullptr) FT_Done_Face(state.faces[static_cast<size_t>(index)].face);
  state.faces[static_cast<size_t>(index)] = std::move(made);
  return index;
}

uint32_t DownloadGeneration() { return state.download.generation != nullptr ? state.download.generation() : 0; }

// A downloaded font's slot: built at its first character (building reads
// the characters back from the store, which must not happen while the
// store is taking a character in). Generation 0 marks it as not built.
int32_t OpenDownloadedFace(const uint8_t* header, uint16_t&) {
  uint32_t length = 0;
  if (state.download.header != nullptr) state.download.header(&length);
  const uint64_t key = state.download.fontKey != nullptr ? state.download.fontKey() : HeaderKey(header, length);
  int32_t reuse = -1;
  size_t downloaded = 0;
  for (size_t i = 0; i < state.faces.size(); ++i) {
    const Face& f = state.faces[i];
    if (!f.glyphOfCode) continue;
    ++downloaded;
    if (f.headerKey == key) return static_cast<int32_t>(i);
  }
  if (downloaded >= kMaxDownloadedFaces) {
    // The oldest downloaded face makes room.
    for (size_t i = 0; i < state.faces.size() && reuse < 0; ++i) {
      if (state.faces[i].glyphOfCode) reuse = static_cast<int32_t>(i);
    }
  }
  Face slot;
  slot.glyphOfCode.reset(new uint16_t[256]());
  slot.headerKey = key;
  return PlaceFace(std::move(slot), reuse);
}

// The selected downloaded font is built when it has not been, or again when
// characters were added since. A font whose data do not make a usable
// TrueType font has no characters.
uint16_t RefreshDownloadedFace() {
  const int32_t index = state.selected.face;
  if (index < 0 || !state.faces[static_cast<size_t>(index)].glyphOfCode) return kOk;
  const uint32_t generation = DownloadGeneration();
  if (state.faces[static_cast<size_t>(index)].generation == generation) return kOk;
  uint32_t length = 0;
  const uint8_t* header = state.download.header != nullptr ? state.download.header(&length) : nullptr;
  Face made;
  made.glyphOfCode.reset(new uint16_t[256]());
  made.headerKey = state.faces[static_cast<size_t>(index)].headerKey;
  made.generation = generation;
  auto memory = std::make_shared<std::vector<uint8_t>>();
  if (header != nullptr && AssembleDownloaded(header, length, state.download, *memory, made.glyphOfCode.get())) {
    if (Library() == nullptr) return kNoMemory;
    FT_Face face = nullptr;
    FT_Error error = FT_New_Memory_Face(state.library, memory->data(), static_cast<FT_Long>(memory->size()), 0, &face);
    if (error == FT_Err_Out_Of_Memory) return kNoMemory;
    if (error == 0 && FT_IS_SCALABLE(face)) {
      made.face = face;
      made.unitsPerEm = face->units_per_EM;
      made.memory = memory;
    } else if (face != nullptr) {
      FT_Done_Face(face);
    }
  }
  if (made.face == nullptr) std::fill(made.glyphOfCode.get(), made.glyphOfCode.get() + 256, 0);
  ContextKey key = state.selected;
  PlaceFace(std::move(made), index);
  state.selected = key;
  return kOk;
}

#endif  // MORVEX_HAVE_FREETYPE

// The context for the selected font at the fixed hint h.
Context* ContextFor(int32_t h) {
#ifdef MORVEX_HAVE_FREETYPE
  if (h == 0) {
    if (state.current == nullptr) state.current = FindContext(state.selected);
    return state.current;
  }
  if (state.hinted != nullptr && state.hinted->key.fixedHint == h) {
    ContextKey k = state.hinted->key;
    k.fixedHint = 0;
    if (k == state.selected) return state.hinted;
  }
  ContextKey key = state.selected;
  key.fixedHint = h;
  state.hinted = FindContext(key);
  return state.hinted;
#else
  (void)h;
  return nullptr;
#endif
}

}  // namespace

void KitSetDownloadSource(const DownloadSource& source) { state.download = source; }

void KitSetGlyphFile(const char* path) { state.glyphPath = path != nullptr ? path : ""; }

uint16_t KitInit() {
  state.initialised = true;
  return kOk;
}

uint16_t KitConfigure(const Config& config) {
  state.path = config.path;
  state.configured = true;
  return kOk;
}

uint16_t KitAddMemory(int, void*, uint32_t size, uint32_t& handle) {
  state.memory += size;
  handle = state.memory;
  return kOk;
}

uint16_t KitEnter() {
#ifdef MORVEX_HAVE_FREETYPE
  if (state.entered) return kOk;
  state.entered = true;
  state.plugin = -1;
  state.stats = CacheStats();
  if (!state.glyphPath.empty()) state.glyphs.Open(state.glyphPath, platform::ProgramIdentity());
  return kOk;
#else
  return kNotEntered;
#endif
}

uint16_t KitAddFontFile(const char* path) {
#ifdef MORVEX_HAVE_FREETYPE
  if (!state.entered) return kNotEntered;
  uint16_t status = kOk;
  int32_t face = OpenFace(path, status);
  if (face < 0) return status == kTypefaceMissing || status == kNoMemory ? status : static_cast<uint16_t>(kFileRead);
  if (state.plugin < 0) state.plugin = face;
  return kOk;
#else
  (void)path;
  return kNotEntered;
#endif
}

#ifdef MORVEX_HAVE_FREETYPE
namespace {
// Libraries and faces left to the end of the process (KitSetLeaveFacesToExit),
// held by a pointer that nothing frees: a static object's destructor would
// free them at exit after all.
struct LeftToExit {
  FT_Library library = nullptr;
  std::vector<Face> faces;
};
std::vector<LeftToExit>* gLeftToExit = nullptr;
}  // namespace
#endif

void KitSetLeaveFacesToExit(bool leave) { state.leaveFacesToExit = leave; }

uint16_t KitExit() {
  DropContexts();
  state.glyphs.Save();
  state.glyphs.Close();
#ifdef MORVEX_HAVE_FREETYPE
  if (state.leaveFacesToExit && state.library != nullptr) {
    if (gLeftToExit == nullptr) gLeftToExit = new std::vector<LeftToExit>;
    gLeftToExit->push_back({state.library, std::move(state.faces)});
  } else {
    for (Face& f : state.faces)
      if (f.face != nullptr) FT_Done_Face(f.face);
    if (state.library != nullptr) FT_Done_FreeType(state.library);
  }
  state.faces.clear();
  state.library = nullptr;
#endif
  state.plugin = -1;
  state.entered = false;
  state.memory = 0;
  state.selected = ContextKey();
  state.selections.clear();
  state.nextSelection = 0;
  state.selectedSerial = 0;
  return kOk;
}

bool KitEntered() { return state.entered; }

uint16_t KitSetGlobals(uint32_t xResolution, uint32_t yResolution, uint32_t darkness) {
  state.xRes = xResolution;
  state.yRes = yResolution;
  state.darkness = darkness;
  return kOk;
}

uint16_t KitSelectFont(FontContext& context) {
#ifdef MORVEX_HAVE_FREETYPE
  if (!state.entered) return kNotEntered;
  if (context.header == nullptr) {
    for (const KitState::Selection& known : state.selections) {
      if (!SameRequest(context, known.request, known.path)) continue;
      state.selected = known.key;
      state.selectedSerial = known.serial;
      state.current = nullptr;
      context.handle = known.key.face;
      return kOk;
    }
  }
  state.selectedSerial = 0;
  int32_t boldX = context.boldX, boldY = context.boldY;
  int32_t slantSin = context.slantSin, slantCos = context.slantCos;
  std::string file;
  int32_t designEscapement = 0;
  uint16_t status = kOk;
  int32_t face = -1;
  if (context.header != nullptr) {
    face = OpenDownloadedFace(context.header, status);
    if (face < 0) return status;
  } else if (context.fontNumber != 0) {
    const NumberedFont* numbered = nullptr;
    for (const NumberedFont& f : kNumberedFonts) {
      if (f.number == context.fontNumber) numbered = &f;
    }
    if (numbered == nullptr) return kTypefaceMissing;
    designEscapement = numbered->escapement;
    int style = (boldX > 0 ? 1 : 0) + (slantSin != 0 ? 2 : 0);
    file = state.path + numbered->files[0];
    if (style != 0) {
      // A real bold or italic face when its file is there.
      uint16_t ignored = kOk;
      std::string variant = state.path + numbered->files[style];
      if (OpenFace(variant, ignored) >= 0) {
        file = variant;
        if (style & 1) boldX = boldY = 0;
        if (style & 2) slantSin = 0, slantCos = 65536;
      }
    }
  } else if (context.filePath != nullptr) {
    file = context.filePath;
  } else {
    return kBadContext;
  }
  if (face < 0) face = OpenFace(file, status);
  if (face < 0) return status;
  const SymbolSetTable* symbols = FindSymbolSet(context.symbolSet);
  if (symbols == nullptr) symbols = FindSymbolSet("R8");

  ContextKey key;
  key.face = face;
  key.pointSize8 = context.pointSize8 == 0 ? 96 : context.pointSize8;
  key.xDpi = DpiOf(context.xResolution);
  key.boldX = boldX;
  key.boldY = boldY;
  key.symbols = symbols;
  key.designEscapement = designEscapement;
  if (designEscapement == 0 && context.header == nullptr && context.typeface != 0) {
    key.metrics = FindPrinterMetrics(context.typeface, context.style, context.strokeWeight);
    if (key.metrics != nullptr) key.fit = FitOf(face, *key.metrics);
  }
  // Baseline direction, normalised so that a label direction only turns.
  double c = context.rotation[0], s = context.rotation[1];
  double len = std::sqrt(c * c + s * s);
  if (len == 0) c = 1, s = 0, len = 1;
  int32_t rot[4] = {static_cast<int32_t>(std::lround(c / len * 65536)),
                    static_cast<int32_t>(std::lround(-s / len * 65536)),
                    static_cast<int32_t>(std::lround(s / len * 65536)),
                    static_cast<int32_t>(std::lround(c / len * 65536))};
  int32_t shear[4] = {65536, 0, 0, 65536};
  if (slantSin != 0 && slantCos != 0) {
    shear[1] = static_cast<int32_t>(static_cast<int64_t>(slantSin) * 65536 / slantCos);
  }
  // The page's vertical resolution may be lower than its horizontal one (fax
  // standard mode): squeeze the page's vertical axis after turning.
  uint32_t yDpi = DpiOf(context.yResolution);
  int32_t page[4] = {65536, 0, 0,
                     static_cast<int32_t>(static_cast<int64_t>(yDpi) * 65536 /
                                          (key.xDpi == 0 ? 1 : key.xDpi))};
  int32_t m[4];
  MatMul(rot, shear, m);
  MatMul(page, m, key.matrix);
  state.selected = key;
  state.current = nullptr;
  context.handle = face;
  if (context.header == nullptr) {
    KitState::Selection made{context, context.filePath != nullptr ? context.filePath : "", key, ++state.serials};
    state.selectedSerial = made.serial;
    if (state.selections.size() < kMaxSelections) {
      state.selections.push_back(std::move(made));
    } else {
      state.selections[state.nextSelection] = std::move(made);
      state.nextSelection = (state.nextSelection + 1) % kMaxSelections;
    }
  }
  return kOk;
#else
  (void)context;
  return kNotEntered;
#endif
}

uint16_t KitReleaseFont(FontContext& context) {
  context.handle = -1;
  state.selectedSerial = 0;
  state.selected = ContextKey();
  state.current = nullptr;
  state.hinted = nullptr;
  return kOk;
}

uint64_t KitSelectionToken() {
  if (!state.entered || state.selectedSerial == 0) return 0;
  return static_cast<uint64_t>(state.selectedSerial) << 32 | state.drops;
}

uint16_t CGIFchar(uint16_t code, const BitmapRecord*& record, int32_t fixedHint) {
  record = &state.empty;
#ifdef MORVEX_HAVE_FREETYPE
  if (!state.entered) return kNotEntered;
  if (state.selected.face < 0) return kBadContext;
  if (code > 255) return kNoCharacter;
  const uint16_t fresh = RefreshDownloadedFace();
  if (fresh != kOk) return fresh;
  Context* c = ContextFor(fixedHint);
  std::unique_ptr<CachedGlyph>& slot = c->glyphs[code];
  if (slot) {
    ++state.stats.hits;
  } else {
    ++state.stats.misses;
    if (state.stats.bytes > state.cacheLimit) {
      // Keep the key of the context in use; everything else goes.
      ContextKey key = c->key;
      DropContexts();
      c = FindContext(key);
      if (key.fixedHint == 0) state.current = c; else state.hinted = c;
    }
    std::unique_ptr<CachedGlyph> glyph = Render(*c, code);
    c->glyphs[code] = std::move(glyph);
  }
  const CachedGlyph& g = *c->glyphs[code];
  record = &g.record;
  return g.status;
#else
  (void)code;
  (void)fixedHint;
  return kNotEntered;
#endif
}

uint16_t CGIFwidth(uint16_t first, uint16_t count, uint16_t bufferSize, uint16_t* widths) {
#ifdef MORVEX_HAVE_FREETYPE
  if (!state.entered) return kNotEntered;
  if (state.selected.face < 0) return kBadContext;
  if (bufferSize < 2u * count) return kWidthBuffer;
  const uint16_t fresh = RefreshDownloadedFace();
  if (fresh != kOk) return fresh;
  Context* c = ContextFor(0);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t code = static_cast<uint16_t>(first + i);
    if (code > 255) {
      widths[i] = 0;
      continue;
    }
    if (c->widths[code] < 0) {
      Face* used = nullptr;
      uint32_t unicode = 0;
      const CharacterFacts character = CharacterFor(c->key, code, used, unicode);
      if (character.index != 0) ++state.stats.rasterCalls;
      c->widths[code] = character.index == 0 ? 0 : EscapementOf(c->key, *used, character, unicode);
    }
    widths[i] = static_cast<uint16_t>(c->widths[code]);
  }
  return kOk;
#else
  (void)first;
  (void)count;
  (void)bufferSize;
  (void)widths;
  return kNotEntered;
#endif
}

uint16_t KitConvertHeader(uint8_t*) { return kDownloadUnsupported; }
uint16_t KitConvertChar(uint8_t*) { return kDownloadUnsupported; }

CacheStats KitCacheStats() { return state.stats; }

void KitResetCacheStats() {
  uint32_t bytes = state.stats.bytes;
  state.stats = CacheStats();
  state.stats.bytes = bytes;
}

void KitSetCacheLimit(uint32_t bytes) { state.cacheLimit = bytes; }

}  // namespace kit
