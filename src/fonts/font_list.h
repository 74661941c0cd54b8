// The font list: every font the interpreters can select, resident scalable
// fonts registered by the Ift at start-up and soft fonts registered by the
// soft-font store, and PCL font selection over them.
#pragma once

#include <cstdint>

#include "driver/fraction.h"
#include "driver/pool.h"
#include "fonts/font_selection.h"
#include "page/glyph.h"

struct FontNode {
  enum : uint8_t {
    FN_PERMANENT = 0x01,
    FN_RESIDENT = 0x02,
    FN_TEMPFILE = 0x04,
    FN_BUILTIN = 0x08,
    FN_SOFT = 0x10,
    FN_SCALABLE = 0x20,
    FN_ALIAS = 0x40,
  };
  FontNode* next = nullptr;
  uint16_t nextHandle = 0;
  char name[8] = {};
  uint8_t flags = 0;
  FontSelection attrs;
  uint16_t marks = 0;
  uint16_t handle = 0;  // this node's own pool handle (0: a fixed block)
};

// What the font list needs of the soft-font store. The store registers itself
// with FontList::SetSoftFontClient; without one, soft fonts cannot be made
// current.
class SoftFontClient {
 public:
  virtual ~SoftFontClient() = default;
  // Make the soft font named name current with the description attrs.
  virtual bool MakeCurrent(const char name[8], FontSelection& attrs) = 0;
  virtual bool GetGlyph(uint8_t code, Glyph& glyph) = 0;
  // The HMI of the current proportional soft font.
  virtual void SetProportionalHmi() = 0;
  virtual void EraseFile(const char name[8]) = 0;
  // Closes the current font's file when one is open.
  virtual void CloseCurrentFile() = 0;
  // Releases a current scalable soft font from the kit.
  virtual void ReleaseScalable() = 0;
  virtual bool StoresPermanently() const = 0;
};

class FontList : public PoolUser {
 public:
  enum : uint8_t { FL_PROPORTIONAL = 0x01, FL_SELECTED = 0x02 };
  enum : uint8_t { MM_BOLD = 0x01, MM_LIGHT = 0x02, MM_ITALIC = 0x04, MM_STYLE = 0x08,
                   MM_SIZE_ZERO = 0x80 };

  FontList();
  ~FontList() override;
  FontList(const FontList&) = delete;
  FontList& operator=(const FontList&) = delete;

  // type 1 kit font, 2 soft font; kind 0 temporary, 1 permanent, 2 resident.
  bool Add(int type, const char name[8], const FontSelection& attrs, int kind);
  // 2 selected, 0 failure (message and exit code recorded by the store or kit).
  int Select(FontSelection& criteria, bool writeBack);
  // The bitmap of one character of the current font; 0 without one.
  int GetGlyph(uint8_t code, Glyph& glyph);
  FontNode* FindById(uint16_t id);
  FontNode* Match(FontSelection& criteria);
  bool AssignId(uint16_t id, FontSelection& criteria);
  void Delete(uint16_t id);
  void DeleteAll(int which);
  void SetPermanent(uint16_t id, bool on);
  bool Next(int type);
  bool Relink();
  bool Rebase() override { return Relink(); }

  void SetSoftFontClient(SoftFontClient* client) { softFonts = client; }
  FontNode* Head() const { return head; }
  FontNode* Current() const { return current; }
  FontNode* DefaultFont() const { return defaultFont; }
  bool IsEmpty() const { return head == nullptr; }
  uint16_t Count() const;

  uint8_t flags = 0;
  uint16_t headHandle = 0;
  FontNode* head = nullptr;
  FontNode* defaultFont = nullptr;
  FontNode* current = nullptr;
  int currentType = 0;  // 0 none, 1 kit font, 2 soft font

  // Warning state, cleared at each Select and printed by the next GetGlyph.
  uint16_t unfoundId = 0xFFFF;
  uint16_t unfoundSymbolSet = 0;
  uint16_t unmatchedTypeface = 0;
  uint8_t mismatchFlags = 0;

 private:
  // Match through the selections already made: a request and the font
  // current when it is made always give the same match until the list
  // changes, and drivers switch back and forth between a few fonts on every
  // word.
  FontNode* RememberedMatch(const FontSelection& criteria);
  // Called whenever nodes are added, removed, changed or moved.
  void ForgetMatches();

  void Remove(FontNode* node);
  bool MayErase(const FontNode* node) const;
  void PrintPendingWarnings();
  FontNode* First() const { return defaultFont != nullptr ? defaultFont : head; }

  uint16_t residentIds = 60000;
  uint16_t defaultHandle = 0;
  uint16_t currentHandle = 0;
  SoftFontClient* softFonts = nullptr;
};

extern FontList* gFontList;
