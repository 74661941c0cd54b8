/*
 * Keeps the linked list of fonts a run can print with and turns a font request into the current
 * font. Select finds a node by ID or by narrowing down attributes, fills in the values a scalable
 * font leaves open, hands the result to softFonts or gIft and sets the page's character advance;
 * GetGlyph then draws on the same engine. Nodes live in gPool, and each link is held as both
 * pointer and handle so that Relink can rebuild the pointers. Search results are remembered in the
 * shared gRemembered, so changes to the list must call ForgetMatches.
 */
#include "fonts/font_list.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "driver/messages.h"
#include "driver/settings.h"
#include "fonts/ift.h"
#include "page/page.h"

FontList* gFontList = nullptr;

// A fontId of -1 asks Select to search by attributes. Pitch 10 and height 12 are stored over the
// given denominator: with den 100 they become 1000/100 and 1200/100.
FontSelection DefaultFontSelection(uint16_t den) {
  FontSelection s;
  s.fontId = -1;
  s.symbolSet = SymbolSetCode(8, 'U');
  s.spacing = 0;
  s.style = 0;
  s.strokeWeight = 0;
  s.typeface = 4099;
  s.pitch = Fraction{10 * den, den};
  s.height = Fraction{12 * den, den};
  return s;
}

namespace {

constexpr uint16_t kMaxNodes = Pool::kHandles + 64;

// v expressed over the denominator den.
int32_t Over(const Fraction& v, uint16_t den) {
  // A zero denominator returns the numerator unscaled, which avoids a division by zero. Otherwise
  // 10/1 over 100 gives 10 * 100 / 1 = 1000; the product is formed in 64 bits and the quotient is
  // truncated.
  if (v.den == den || v.den == 0) return v.num;
  return static_cast<int32_t>(static_cast<int64_t>(v.num) * den / v.den);
}

// c lies within f plus or minus a quarter of f's unit.
bool Within(const Fraction& f, const Fraction& c) {
  // With f = 1000/100, a request of 10.2 becomes 1020 and passes, as 20 <= 25, while 1026 fails.
  // For a denominator below 4 the tolerance is 0 and the values must be equal.
  int32_t d = Over(c, f.den) - f.num;
  if (d < 0) d = -d;
  return d <= f.den / 4;
}

// Handle 0 means there is nothing to look up, so the pointer is kept as it is.
FontNode* Resolve(uint16_t handle, FontNode* ptr) {
  return handle != 0 ? static_cast<FontNode*>(gPool.BlockOf(handle)) : ptr;
}

// Working set of the selection cascade: the candidate nodes.
struct Candidates {
  FontNode* nodes[kMaxNodes];
  uint16_t count = 0;
};

// The selections already made, kept outside the list object, which lives in
// the pool and whose size shows in the free memory reported at start-up. One
// list at a time uses them: owner.
struct Remembered {
  FontSelection request;
  uint32_t hash = 0;  // of the request, compared first
  const FontNode* current = nullptr;
  FontNode* result = nullptr;
};
// A request is remembered with the font current when it was made, so that
// a few fonts alternating on every word make a few times as many entries.
constexpr uint8_t kRemembered = 32;
// A ring: count entries are valid and next is the slot written next, so a full table overwrites
// its oldest entry. The entries hold raw node pointers and are valid only while the owner's nodes
// stay unchanged and in place.
struct RememberedMatches {
  const FontList* owner = nullptr;
  uint8_t count = 0;
  uint8_t next = 0;
  Remembered entries[kRemembered];
};
RememberedMatches gRemembered;

// Two requests may share a hash without harm, because SameRequest still compares the fields.
uint32_t RequestHash(const FontSelection& a) {
  uint32_t h = static_cast<uint16_t>(a.fontId) ^ (static_cast<uint32_t>(a.symbolSet) << 16);
  h = h * 0x9E3779B1u ^ (a.orientation | a.spacing << 2 | a.style << 3 | static_cast<uint8_t>(a.strokeWeight) << 11);
  h = h * 0x9E3779B1u ^ (a.typeface | static_cast<uint32_t>(a.pitch.den) << 16);
  h = h * 0x9E3779B1u ^ static_cast<uint32_t>(a.pitch.num);
  h = h * 0x9E3779B1u ^ static_cast<uint32_t>(a.height.num) ^ (static_cast<uint32_t>(a.height.den) << 20);
  return h;
}

// Fractions are compared as stored, so 10/1 and 1000/100 count as different requests. That costs
// an extra entry but cannot give a wrong font.
bool SameRequest(const FontSelection& a, const FontSelection& b) {
  return a.fontId == b.fontId && a.symbolSet == b.symbolSet && a.orientation == b.orientation &&
         a.spacing == b.spacing && a.style == b.style && a.strokeWeight == b.strokeWeight &&
         a.typeface == b.typeface && a.pitch.num == b.pitch.num && a.pitch.den == b.pitch.den &&
         a.height.num == b.height.num && a.height.den == b.height.den;
}

}  // namespace

// The remembered matches know their owner by address alone. A new list could be built where an
// earlier one stood, so old entries are dropped here.
FontList::FontList() {
  gPool.SetUser(PoolSlot::FontList, this);
  ForgetMatches();
}

// Frees the nodes but leaves font files on disk; erasing those is left to Remove and Add. The pool
// slot is cleared only if it still names this list.
FontList::~FontList() {
  ForgetMatches();
  while (head != nullptr) {
    FontNode* node = head;
    head = node->next;
    gPool.Free(node, sizeof(FontNode));
  }
  current = defaultFont = nullptr;
  if (gPool.User(PoolSlot::FontList) == this) gPool.SetUser(PoolSlot::FontList, nullptr);
}

uint16_t FontList::Count() const {
  uint16_t n = 0;
  for (FontNode* f = head; f != nullptr; f = f->next) ++n;
  return n;
}

// Rebuilds the pointers from the handles after pool blocks have moved. The order matters: head
// comes first, and each next is resolved before the loop steps through it.
bool FontList::Relink() {
  ForgetMatches();
  head = Resolve(headHandle, head);
  for (FontNode* f = head; f != nullptr; f = f->next) {
    f->next = Resolve(f->nextHandle, f->next);
  }
  defaultFont = Resolve(defaultHandle, defaultFont);
  current = Resolve(currentHandle, current);
  return true;
}

// Tells whether the node's file may be deleted along with the node. An alias shares its file name
// with another node, so its file stays. A temporary file may go even if the font is marked
// permanent; other soft fonts must be neither permanent nor built in.
bool FontList::MayErase(const FontNode* node) const {
  if ((node->flags & FontNode::FN_SOFT) == 0 || (node->flags & FontNode::FN_ALIAS) != 0) {
    return false;
  }
  if ((node->flags & FontNode::FN_TEMPFILE) != 0) return true;
  if ((node->flags & (FontNode::FN_PERMANENT | FontNode::FN_BUILTIN)) != 0) return false;
  return softFonts == nullptr || !softFonts->StoresPermanently();
}

// Adds a font or replaces the one with the same ID, and makes it current. Type 2 is a soft font;
// kind 0 is temporary, 1 permanent and 2 resident. Residents get a new node without a search for
// duplicates. Returns false, with exit code 31, when no memory can be found.
bool FontList::Add(int type, const char name[8], const FontSelection& attrs, int kind) {
  FontSelection a = attrs;
  FontNode* node = nullptr;
  if (kind == 2) {
    if (type == 1 || a.fontId == -1) a.fontId = static_cast<int16_t>(++residentIds);
  } else {
    for (FontNode* f = head; f != nullptr; f = f->next) {
      if (f->attrs.fontId == a.fontId) {
        node = f;
        break;
      }
    }
    // The old file is erased only when the name differs. With the same name, ignoring case, the
    // erase would hit the file that the new entry refers to.
    if (node != nullptr && strncasecmp(node->name, name, 8) != 0 && MayErase(node) &&
        softFonts != nullptr) {
      softFonts->EraseFile(node->name);
    }
  }
  if (node == nullptr) {
    void* block = nullptr;
    {
      MovableScope movable;
      block = gPool.Alloc(sizeof(FontNode));
      // Second attempt, made only after the plain allocation has failed. The list head is read
      // after this scope, so a Relink during the allocation would not leave a stale link in the
      // new node.
      if (block == nullptr) block = AllocWithEviction(sizeof(FontNode), PoolSlot::FontList);
    }
    if (block == nullptr) {
      PrintError("Not enough memory for a Font list entry.");
      SetExitCode(31);
      return false;
    }
    node = new (block) FontNode();
    // Pointer and handle must be changed as a pair, here and for the head; otherwise the next
    // Relink would bring back the old link. New fonts go to the front of the list.
    node->handle = gPool.HandleOf(block);
    node->next = head;
    node->nextHandle = headHandle;
    head = node;
    headHandle = node->handle;
  }
  if (kind == 0) {
    // A reused node may carry these flags from the font it held before.
    node->flags &= static_cast<uint8_t>(
        ~(FontNode::FN_PERMANENT | FontNode::FN_RESIDENT | FontNode::FN_BUILTIN));
  } else if (kind == 1) {
    node->flags |= FontNode::FN_PERMANENT;
  } else {
    node->flags |= FontNode::FN_RESIDENT | FontNode::FN_BUILTIN;
    // The first resident font with typeface 4099, the one DefaultFontSelection asks for, becomes
    // the default; later ones do not replace it.
    if (defaultFont == nullptr && a.typeface == 4099) {
      defaultFont = node;
      defaultHandle = node->handle;
    }
  }
  if (type == 2) {
    node->flags |= FontNode::FN_SOFT;
    if (name[0] == '~') node->flags |= FontNode::FN_TEMPFILE;
  }
  // A zero here means the font leaves that value open, and Select fills it from the request.
  if (a.symbolSet == 0 || a.pitch.num == 0 || a.height.num == 0) {
    node->flags |= FontNode::FN_SCALABLE;
  }
  // Names are eight raw bytes and need not end in a NUL, so string functions without a length
  // limit must not be used on them.
  std::memcpy(node->name, name, 8);
  node->attrs = a;
  ForgetMatches();
  current = node;
  currentHandle = node->handle;
  currentType = type;
  // The new font is current but no engine has been set up for it yet. Clearing the flag makes
  // AssignId run Select first.
  flags &= static_cast<uint8_t>(~FL_SELECTED);
  return true;
}

// Narrows the candidates one attribute at a time and returns as soon as a single one is left. An
// attribute that no candidate meets is relaxed or skipped, so a non-empty list gives a font. The
// criteria are altered on the way, so callers should pass a copy.
FontNode* FontList::Match(FontSelection& c) {
  // Whether a font for any set serves the requested one: the same answer for
  // every candidate, so asked once.
  bool anySetServes = Ift::SupportsSetForMatch(c.symbolSet);
  // Quick accept of the current font.
  if (current != nullptr) {
    const FontSelection& f = current->attrs;
    bool setOk = f.symbolSet == c.symbolSet || (f.symbolSet == 0 && anySetServes);
    if (setOk && f.spacing == c.spacing && f.style == c.style &&
        f.strokeWeight == c.strokeWeight && f.orientation == c.orientation &&
        f.typeface == c.typeface) {
      // Pitch counts only for fixed spacing, and a font with pitch or height 0 fits any size.
      bool pitchOk = c.spacing != 0 || f.pitch.num == 0 || Within(f.pitch, c.pitch);
      if (pitchOk && (f.height.num == 0 || Within(f.height, c.height))) return current;
    }
  }
  // Paired symbol sets and typefaces.
  if (c.symbolSet == 15 || c.typeface == 104) c.symbolSet = 15, c.typeface = 104;
  if (c.symbolSet == 47 || c.typeface == 110) c.symbolSet = 47, c.typeface = 110;
  // The pairing above may have changed the symbol set, so the earlier answer may no longer hold.
  anySetServes = Ift::SupportsSetForMatch(c.symbolSet);

  const uint8_t requestedOrientation = c.orientation;
  const int8_t requestedWeight = c.strokeWeight;
  FontNode* result = First();
  static Candidates cand;  // selection is not reentrant
  cand.count = 0;
  for (FontNode* f = head; f != nullptr && cand.count < kMaxNodes; f = f->next) {
    cand.nodes[cand.count++] = f;
  }
  if (cand.count == 0) return nullptr;

  // One pass: keeps the candidates that pass the test when there are any.
  // Returns 1 when exactly one is left (result set), 2 several, 0 none.
  auto pass = [&](auto test) -> int {
    // Survivors are counted before anything is moved, so a test that nobody passes leaves the
    // candidates intact for a looser one. Each test can run twice per node and must therefore have
    // no side effects. With several left, result is the one nearest the tail of the list.
    uint16_t kept = 0;
    FontNode* last = nullptr;
    for (uint16_t i = 0; i < cand.count; ++i) {
      if (test(cand.nodes[i])) last = cand.nodes[i], ++kept;
    }
    if (kept == 0) return 0;
    uint16_t k = 0;
    for (uint16_t i = 0; i < cand.count; ++i) {
      if (test(cand.nodes[i])) cand.nodes[k++] = cand.nodes[i];
    }
    cand.count = k;
    result = last;
    return kept == 1 ? 1 : 2;
  };

  int r;
  // Symbol set.
  auto setTest = [&](FontNode* f) {
    return f->attrs.symbolSet == c.symbolSet || (f->attrs.symbolSet == 0 && anySetServes);
  };
  r = pass(setTest);
  if (r == 0) {
    // No font serves the requested set, so the search goes on with 8U, and fonts for any set are
    // accepted without asking Ift again.
    c.symbolSet = SymbolSetCode(8, 'U');
    r = pass([&](FontNode* f) { return f->attrs.symbolSet == c.symbolSet || f->attrs.symbolSet == 0; });
  }
  if (r == 1) return result;
  // Spacing.
  r = pass([&](FontNode* f) { return f->attrs.spacing == c.spacing; });
  if (r == 1) return result;
  // Pitch (fixed spacing only).
  if (c.spacing == 0) {
    r = pass([&](FontNode* f) { return f->attrs.pitch.num == 0 || Within(f->attrs.pitch, c.pitch); });
    if (r == 0) {
      // The next larger pitch below 100 cpi, else the largest smaller one;
      // compared over the request's denominator.
      const uint16_t den = c.pitch.den == 0 ? 1 : c.pitch.den;
      int64_t want = c.pitch.num;
      int64_t larger = -1, smaller = -1;
      for (uint16_t i = 0; i < cand.count; ++i) {
        int64_t p = Over(cand.nodes[i]->attrs.pitch, den);
        // For a request of 1200/100 with fonts at 1000 and 1666, larger becomes 1666 and wins.
        // With only the 1000 font, smaller is taken. If neither is found, pick stays -1 and pitch
        // is ignored.
        if (p > want && p < 100LL * den && (larger < 0 || p < larger)) larger = p;
        if (p < want && p > smaller) smaller = p;
      }
      int64_t pick = larger >= 0 ? larger : smaller;
      if (pick >= 0) r = pass([&](FontNode* f) { return Over(f->attrs.pitch, den) == pick; });
    }
    if (r == 1) return result;
  }
  // Height.
  r = pass([&](FontNode* f) { return f->attrs.height.num == 0 || Within(f->attrs.height, c.height); });
  if (r == 0) {
    const uint16_t den = c.height.den == 0 ? 1 : c.height.den;
    int64_t want = c.height.num, best = -1;
    for (uint16_t i = 0; i < cand.count; ++i) {
      int64_t d = Over(cand.nodes[i]->attrs.height, den) - want;
      if (d < 0) d = -d;
      // Finds the smallest distance, then keeps the heights at that distance on both sides: for
      // 1200, fonts at 1000 and 1400 both stay and later steps decide between them.
      if (best < 0 || d < best) best = d;
    }
    if (best >= 0) {
      r = pass([&](FontNode* f) {
        int64_t h = Over(f->attrs.height, den);
        return h == want - best || h == want + best;
      });
    }
  }
  if (r == 1) return result;
  // Style.
  r = pass([&](FontNode* f) { return f->attrs.style == c.style; });
  if (r == 0) {
    c.style = 0;
    r = pass([&](FontNode* f) { return f->attrs.style == c.style; });
  }
  if (r == 1) return result;
  // Stroke weight: heavier first, then lighter.
  r = pass([&](FontNode* f) { return f->attrs.strokeWeight == c.strokeWeight; });
  // A request for weight 3 with fonts of 0 and 5 tries 4, then 5, and stops there; lighter weights
  // are tried only when no heavier one exists.
  for (int w = requestedWeight + 1; r == 0 && w <= 8; ++w) {
    r = pass([&](FontNode* f) { return f->attrs.strokeWeight == w; });
  }
  for (int w = requestedWeight - 1; r == 0 && w >= -8; --w) {
    r = pass([&](FontNode* f) { return f->attrs.strokeWeight == w; });
  }
  c.strokeWeight = requestedWeight;
  if (r == 1) return result;
  // Typeface, then the family (low byte).
  r = pass([&](FontNode* f) { return f->attrs.typeface == c.typeface; });
  if (r == 0) {
    // 4099 is 0x1003, so it shares the family byte 3 with a plain typeface 3.
    r = pass([&](FontNode* f) { return (f->attrs.typeface & 0xFF) == (c.typeface & 0xFF); });
  }
  if (r == 1) return result;
  // Downloaded fonts, then the lowest ID.
  r = pass([&](FontNode* f) { return (f->flags & FontNode::FN_SOFT) != 0; });
  if (r == 1) return result;
  {
    uint16_t lowest = 0xFFFF;
    for (uint16_t i = 0; i < cand.count; ++i) {
      // Read as unsigned, an ID of -1 becomes 65535 and ranks last. At least one candidate always
      // has the lowest ID, so result is a real candidate from here on.
      uint16_t id = static_cast<uint16_t>(cand.nodes[i]->attrs.fontId);
      if (id < lowest) lowest = id;
    }
    r = pass([&](FontNode* f) { return static_cast<uint16_t>(f->attrs.fontId) == lowest; });
    if (r == 1) return result;
  }
  // Orientation.
  r = pass([&](FontNode* f) { return f->attrs.orientation == c.orientation; });
  // Higher orientations come first, then lower ones: for 1 the order is 1, 2, 3, 0.
  for (int o = requestedOrientation + 1; r == 0 && o <= 3; ++o) {
    r = pass([&](FontNode* f) { return f->attrs.orientation == o; });
  }
  for (int o = requestedOrientation - 1; r == 0 && o >= 0; --o) {
    r = pass([&](FontNode* f) { return f->attrs.orientation == o; });
  }
  if (r == 1) return result;
  // The current font.
  pass([&](FontNode* f) { return f == current; });
  if ((result->flags & FontNode::FN_SOFT) == 0) c.orientation = requestedOrientation;
  return result;
}

// Giving up ownership is enough: the next RememberedMatch finds a foreign owner and restarts with
// an empty table.
void FontList::ForgetMatches() {
  if (gRemembered.owner == this) gRemembered.owner = nullptr;
}

// Answers a repeated request without running Match. The current font is part of the key because
// Match uses it both for its quick accept and as the last tie-break.
FontNode* FontList::RememberedMatch(const FontSelection& criteria) {
  RememberedMatches& m = gRemembered;
  const uint32_t hash = RequestHash(criteria);
  if (m.owner == this) {
    for (uint8_t i = 0; i < m.count; ++i) {
      const Remembered& r = m.entries[i];
      if (r.hash == hash && r.current == current && SameRequest(r.request, criteria)) return r.result;
    }
  } else {
    m.owner = this;
    m.count = 0;
    m.next = 0;
  }
  // Match works on a copy, so the entry is stored under the request as it was made, not as Match
  // altered it.
  FontSelection w = criteria;
  FontNode* node = Match(w);
  if (node == nullptr) return nullptr;
  Remembered& r = m.entries[m.next];
  r.request = criteria;
  r.hash = hash;
  r.current = current;
  r.result = node;
  m.next = static_cast<uint8_t>((m.next + 1) % kRemembered);
  if (m.count < kRemembered) ++m.count;
  return node;
}

// The current font is checked first, so it is kept when several nodes share the ID. An unknown ID
// is noted in unfoundId and the current or first font stands in.
FontNode* FontList::FindById(uint16_t id) {
  if (current != nullptr && static_cast<uint16_t>(current->attrs.fontId) == id) return current;
  for (FontNode* f = head; f != nullptr; f = f->next) {
    if (static_cast<uint16_t>(f->attrs.fontId) == id) return f;
  }
  unfoundId = id;
  return current != nullptr ? current : First();
}

// Returns 2 when a font is ready to print and 0 on failure. Warning notes from the previous
// selection are cleared first. With writeBack the caller receives the full attributes of the
// chosen font, otherwise just its ID.
int FontList::Select(FontSelection& criteria, bool writeBack) {
  unfoundId = 0xFFFF;
  unfoundSymbolSet = 0;
  unmatchedTypeface = 0;
  mismatchFlags = 0;
  if (head == nullptr) {
    PrintError("No fonts are available to print with.");
    SetExitCode(29);
    return 0;
  }
  const bool byAttributes = criteria.fontId == -1;
  FontNode* node =
      byAttributes ? RememberedMatch(criteria) : FindById(static_cast<uint16_t>(criteria.fontId));
  current = node;
  currentHandle = node->handle;
  currentType = (node->flags & FontNode::FN_SOFT) != 0 ? 2 : 1;

  // The open values are filled in a copy, so the node keeps its zeros and can be used at another
  // size next time.
  FontSelection a = node->attrs;
  a.orientation = criteria.orientation;
  if ((node->flags & FontNode::FN_SCALABLE) != 0) {
    if (a.symbolSet == 0) a.symbolSet = criteria.symbolSet;
    if (a.spacing == 0) {
      if (a.pitch.num == 0) a.pitch = criteria.pitch;
      if (a.pitch.num == 0) a.pitch = Fraction{10 * a.pitch.den, a.pitch.den};
      if (a.height.den == 0) a.height.den = a.pitch.den;
      // Height in points is 120 divided by the pitch: 1000/100 over a height denominator of 100
      // gives 100 * 120 * 100 / 1000 = 1200, or 12 points. The proportional branch uses the same
      // relation the other way round.
      a.height.num = a.pitch.num == 0 ? 0
                                      : static_cast<int32_t>(static_cast<int64_t>(a.height.den) * 120 *
                                                             a.pitch.den / a.pitch.num);
    } else {
      if (a.height.num == 0) a.height = criteria.height;
      if (a.height.num == 0) a.height = Fraction{12 * a.height.den, a.height.den};
      if (a.pitch.den == 0) a.pitch.den = a.height.den;
      a.pitch.num = a.height.num == 0 ? 0
                                      : static_cast<int32_t>(static_cast<int64_t>(a.pitch.den) * 120 *
                                                             a.height.den / a.height.num);
    }
  }
  if (byAttributes) {
    // Only the family byte is compared, as in Match's last typeface step, so another member of the
    // same family gives no warning.
    if ((a.typeface & 0xFF) != (criteria.typeface & 0xFF)) unmatchedTypeface = criteria.typeface;
    if (a.style != criteria.style) {
      if (criteria.style == 1) mismatchFlags |= MM_ITALIC;
      else if (criteria.style > 1) mismatchFlags |= MM_STYLE;
    }
    if (a.strokeWeight != criteria.strokeWeight) {
      if (criteria.strokeWeight < 0) mismatchFlags |= MM_LIGHT;
      else if (criteria.strokeWeight > 0) mismatchFlags |= MM_BOLD;
    }
  } else if (unfoundId != 0xFFFF && WarningsOn()) {
    PrintWarning("Using default font for an unfound selection");
    PrintUnsigned(" for FontId ", unfoundId);
  }

  if (currentType == 2) {
    if (softFonts == nullptr || !softFonts->MakeCurrent(node->name, a)) {
      if (softFonts == nullptr) {
        PrintError("Soft fonts cannot be printed in this run.");
        SetExitCode(29);
      }
      return 0;
    }
  } else {
    if (!Ift::SupportsSetForOutput(criteria.symbolSet)) unfoundSymbolSet = criteria.symbolSet;
    if (Round(a.height) == 0) mismatchFlags |= MM_SIZE_ZERO;
    if (gIft == nullptr || !gIft->SelectFont(node->name, a)) {
      if (gIft == nullptr) {
        PrintError("No fonts are available to print with.");
        SetExitCode(29);
      }
      return 0;
    }
  }

  if (a.spacing == 0) {
    flags &= static_cast<uint8_t>(~FL_PROPORTIONAL);
    if (gPage != nullptr && a.pitch.num != 0) {
      const int64_t u = gPage->unitsPerDot != 0 ? gPage->unitsPerDot : gUnitsPerDot;
      const int64_t dpi = gPage->dirDpiX != 0 ? gPage->dirDpiX : gDpi;
      const int64_t x = dpi * u;
      // The advance is one inch in units divided by the pitch. At 200 dpi and 180 units per dot x
      // is 36000, so 10 cpi gives 3600, or 20 dots, for a soft font. Other fonts get half a dot
      // more: (36000 + 900) / 10 = 3690.
      int64_t num = currentType == 2 ? a.pitch.den * x / a.pitch.num
                                     : (a.pitch.den * x * 10 / a.pitch.num + 5 * u) / 10;
      gPage->SetHmi(Fraction{static_cast<int32_t>(num), static_cast<uint16_t>(u)}, false);
    }
  } else {
    flags |= FL_PROPORTIONAL;
    if (currentType == 2) {
      softFonts->SetProportionalHmi();
    } else {
      gIft->SetProportionalHmi();
    }
  }
  if (writeBack) criteria = a;
  // The caller's criteria now name the font by ID. To search by attributes again, fontId must be
  // set back to -1, as DeleteAll does.
  criteria.fontId = node->attrs.fontId;
  flags |= FL_SELECTED;
  return 2;
}

void FontList::PrintPendingWarnings() {
  if (unfoundId != 0xFFFF) {
    PrintWarning("Using default font for an unfound selection");
    PrintUnsigned(" for FontId ", unfoundId);
    unfoundId = 0xFFFF;
  }
  if (unfoundSymbolSet != 0) {
    PrintWarning("Using default symbol set");
    // Splits the code into number and letter: 277 gives 277 / 32 = 8 and (277 & 31) + 64 = 85,
    // printed as 8U.
    PrintUnsigned(" for unfound IF symbol set ", unfoundSymbolSet / 32u);
    std::printf("%c", static_cast<char>((unfoundSymbolSet & 31) + 64));
    unfoundSymbolSet = 0;
  }
  if (unmatchedTypeface != 0) {
    PrintWarning("Using default for unmatched font");
    PrintUnsigned(" selection: ", unmatchedTypeface);
    PrintPair("", (mismatchFlags & MM_LIGHT) ? " Lite" : (mismatchFlags & MM_BOLD) ? " Bold" : "     ");
    PrintPair("", (mismatchFlags & MM_ITALIC) ? " Ital" : (mismatchFlags & MM_STYLE) ? " Cond" : "     ");
    unmatchedTypeface = 0;
  }
  if ((mismatchFlags & MM_SIZE_ZERO) != 0) {
    PrintWarning("Using default point size of 12 for font point size of 0.");
  }
  // Cleared even when no text was printed for a flag, so that GetGlyph does not come back here for
  // each following character.
  mismatchFlags = 0;
}

int FontList::GetGlyph(uint8_t code, Glyph& glyph) {
  if (current == nullptr) return 0;
  int r = currentType == 2 ? (softFonts != nullptr && softFonts->GetGlyph(code, glyph) ? 1 : 0)
                           : (gIft != nullptr ? gIft->GetChar(code, glyph) : 0);
  if (r == 0) return 0;
  // In a fixed-pitch font the page's advance replaces the glyph's own width, so that all
  // characters step equally.
  if ((flags & FL_PROPORTIONAL) == 0 && gPage != nullptr) glyph.escapement = gPage->Hmi();
  if (WarningsOn() && (unfoundId != 0xFFFF || unfoundSymbolSet != 0 || unmatchedTypeface != 0 ||
                       mismatchFlags != 0)) {
    PrintPendingWarnings();
  }
  return r;
}

// Gives the current font a further ID by adding a second node for the same file, with open values
// filled from the criteria. Nothing is added when the font already has that ID.
bool FontList::AssignId(uint16_t id, FontSelection& criteria) {
  if ((flags & FL_SELECTED) == 0 && Select(criteria, false) == 0) return false;
  if (current == nullptr) return false;
  if (static_cast<uint16_t>(current->attrs.fontId) == id) return true;
  FontSelection a = current->attrs;
  a.fontId = static_cast<int16_t>(id);
  if (a.symbolSet == 0) a.symbolSet = criteria.symbolSet;
  if (Round(a.height) == 0) a.height = criteria.height;
  if (Round(a.pitch) == 0) a.pitch = criteria.pitch;
  char name[8];
  // Add allocates from the pool, and a pointer into a node would not survive its block being
  // moved, so the name is copied out first.
  std::memcpy(name, current->name, 8);
  if (!Add(currentType, name, a, 0)) return false;
  // Add has made the new node current, so this marks the copy and not the original. The mark keeps
  // MayErase from deleting the shared file.
  current->flags |= FontNode::FN_ALIAS;
  Select(criteria, false);
  return true;
}

// Releases the engine's hold on a current soft font before its file is erased, and frees the node
// last because its name is still needed for the erase.
void FontList::Remove(FontNode* node) {
  if (node == current) {
    if ((node->flags & FontNode::FN_SOFT) != 0 && softFonts != nullptr) {
      if ((node->flags & FontNode::FN_SCALABLE) != 0) softFonts->ReleaseScalable();
      softFonts->CloseCurrentFile();
    }
    current = nullptr;
    currentHandle = 0;
    currentType = 0;
    flags &= static_cast<uint8_t>(~FL_SELECTED);
  }
  // link points at the field that leads to the node, be it head or some next, so the first node
  // needs no special case. linkHandle follows in step.
  FontNode** link = &head;
  uint16_t* linkHandle = &headHandle;
  while (*link != nullptr && *link != node) {
    linkHandle = &(*link)->nextHandle;
    link = &(*link)->next;
  }
  if (*link == nullptr) return;
  ForgetMatches();
  *link = node->next;
  *linkHandle = node->nextHandle;
  if (node == defaultFont) {
    defaultFont = nullptr;
    defaultHandle = 0;
  }
  if (MayErase(node) && softFonts != nullptr) softFonts->EraseFile(node->name);
  gPool.Free(node, sizeof(FontNode));
}

// Removes the first font with this ID and leaves at once, since the node the loop stands on has
// been freed.
void FontList::Delete(uint16_t id) {
  for (FontNode* f = head; f != nullptr; f = f->next) {
    if (static_cast<uint16_t>(f->attrs.fontId) == id) {
      Remove(f);
      return;
    }
  }
}

// With which set to 1 the soft fonts go, permanent ones included; with other values whatever is
// not permanent goes. Resident fonts stay in both cases.
void FontList::DeleteAll(int which) {
  const bool hadCurrent = current != nullptr;
  FontSelection former = hadCurrent ? current->attrs : FontSelection();
  FontNode* f = head;
  while (f != nullptr) {
    // Taken before Remove frees the node.
    FontNode* next = f->next;
    bool doomed = (f->flags & FontNode::FN_RESIDENT) == 0 &&
                  (which == 1 ? (f->flags & FontNode::FN_SOFT) != 0
                              : (f->flags & FontNode::FN_PERMANENT) == 0);
    if (doomed) Remove(f);
    f = next;
  }
  if (hadCurrent && current == nullptr && head != nullptr) {
    // The former ID may be gone, so the replacement is looked up by the attributes saved before
    // the loop.
    former.fontId = -1;
    Select(former, false);
  }
}

// The flag decides what DeleteAll and MayErase spare. Match does not test it, so remembered
// matches stay valid.
void FontList::SetPermanent(uint16_t id, bool on) {
  for (FontNode* f = head; f != nullptr; f = f->next) {
    if (static_cast<uint16_t>(f->attrs.fontId) == id) {
      if (on) f->flags |= FontNode::FN_PERMANENT;
      else f->flags &= static_cast<uint8_t>(~FontNode::FN_PERMANENT);
      return;
    }
  }
}

// Steps through the fonts of one type using current as the cursor: type 0 rewinds, 2 finds soft
// fonts and other values the rest. When it returns false the cursor stays where it was.
bool FontList::Next(int type) {
  if (type == 0) {
    current = nullptr;
    currentHandle = 0;
    currentType = 0;
    return true;
  }
  FontNode* f = current == nullptr ? head : current->next;
  for (; f != nullptr; f = f->next) {
    bool soft = (f->flags & FontNode::FN_SOFT) != 0;
    if ((type == 2) == soft) {
      current = f;
      currentHandle = f->handle;
      currentType = soft ? 2 : 1;
      return true;
    }
  }
  return false;
}
