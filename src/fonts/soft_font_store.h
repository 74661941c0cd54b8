// The soft-font store: every font a print job downloads lives in an .sft file
// of its own in the soft-font directory. The store creates and opens these
// files, appends characters as they arrive (scaled from the font's resolution
// to the page's), reads characters back for printing (turned to the print
// direction and prepared for fax standard resolution), registers the fonts in
// the font list and erases their files when they are deleted. Downloaded
// scalable fonts are kept in a second layout and rendered by the kit, which
// reads their data back through ReadScalableChar.
//
// Only one font file is open at a time: the file of the current soft font.
// Several processes may share the directory; characters are then added under
// byte-range locks.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/pool.h"
#include "driver/settings.h"
#include "fonts/font_list.h"
#include "page/glyph.h"

// One downloaded bitmap character as the PCL side hands it over.
struct SoftCharHeader {
  int16_t leftOffset = 0;  // dots from the cursor to the left column
  int16_t topOffset = 0;   // dots from the baseline up to the top row
  uint16_t width = 0;      // dots
  uint16_t height = 0;     // rows
  int32_t deltaX = 0;      // escapement in quarter dots
};

class SoftFontStore : public PoolUser, public SoftFontClient {
 public:
  enum : uint8_t {
    SF_NEW = 0x01,
    SF_MODIFIED = 0x02,
    SF_HEADER_DIRTY = 0x04,
    SF_ROTATE = 0x08,
    SF_SHARED = 0x10,
  };
  static constexpr uint32_t kHeaderSize = 36;
  // Header flag bits.
  static constexpr uint8_t HF_ESC24 = 0x04;        // escapements in 1/24 dot
  static constexpr uint8_t HF_WRONG_ORDER = 0x08;  // written in the other byte order
  static constexpr uint8_t HF_SCALABLE = 0x80;     // second layout

  SoftFontStore();
  ~SoftFontStore() override;
  SoftFontStore(const SoftFontStore&) = delete;
  SoftFontStore& operator=(const SoftFontStore&) = delete;

  // Header fields of a downloaded bitmap font, in the file's layout (36 bytes;
  // version, id, flags and table type are filled here).
  bool CreateFont(int16_t fontId, const uint8_t header36[kHeaderSize]);
  // A downloaded scalable header: size (big-endian), format, then the rest.
  bool CreateScalableFont(int16_t fontId, uint8_t* pclHeader, uint32_t length);
  bool PrepareChar(int16_t fontId);
  bool MayAddChar(uint16_t code);
  bool AddChar(int16_t fontId, uint8_t code, SoftCharHeader hdr, uint8_t* bitmap);
  bool AddScalableChar(int16_t fontId, uint16_t code, uint8_t* data, uint32_t length);
  // Buffers the PCL side reads download data into (null: no memory).
  uint8_t* HeaderBuffer(uint32_t size);
  uint8_t* CharBuffer(uint32_t size);
  // Resolution of the bitmap font header being added (300 unless given).
  void SetResolution(uint16_t x, uint16_t y) {
    fontResX = x;
    fontResY = y;
  }

  bool SelectFont(const char name[8], FontSelection& attrs);
  bool GetChar(uint8_t code, Glyph& glyph);
  void DeleteChar(int16_t fontId, uint16_t code);
  bool CloseFont();

  // The kit's callbacks for downloaded scalable fonts.
  const uint8_t* ReadScalableChar(uint16_t slot, uint32_t* length = nullptr);
  int32_t SlotOfGlyphId(uint16_t glyphId);
  // Restarts the character data assembly (before each character).
  void ResetCharData() { charDataOffset = 0; }
  // The header data of the open scalable font and its length (null: none).
  const uint8_t* ScalableHeader(uint32_t& length);
  // Grows by one with every character added to the open scalable font, so
  // that the kit knows when to take the font up again.
  uint32_t Generation() const;
  uint16_t Slots() const { return slots; }
  uint16_t LastCode() const { return lastCode; }
  uint16_t DesignUnits() const { return designUnits; }

  bool Release();
  bool Relink();

  // PoolUser
  bool Rebase() override { return Relink(); }
  bool ReleaseMemory() override { return Release(); }

  // SoftFontClient
  bool MakeCurrent(const char name[8], FontSelection& attrs) override { return SelectFont(name, attrs); }
  bool GetGlyph(uint8_t code, Glyph& glyph) override { return GetChar(code, glyph); }
  void SetProportionalHmi() override;
  void EraseFile(const char name[8]) override;
  void CloseCurrentFile() override { CloseFont(); }
  void ReleaseScalable() override;
  bool StoresPermanently() const override { return gSettings.Has0(Settings::softFontPerm); }

  // The directory the files go to, with its trailing separator.
  const char* Directory() const { return dir; }
  bool IsOpen() const { return handle >= 0; }
  int16_t OpenFontId() const;
  const uint8_t* Header() const { return header; }
  // The 8-character name of the open font's file.
  std::string_view OpenName() const { return std::string_view(openName, 8); }

  uint8_t flags = 0;

 private:
  // A movable pool block reached through its handle.
  struct Block {
    uint16_t handle = 0;
    uint32_t size = 0;
    uint8_t* address = nullptr;
    uint8_t* Get() const { return handle != 0 ? static_cast<uint8_t*>(gPool.BlockOf(handle)) : address; }
  };
  bool Grow(Block& block, uint32_t size);
  void Free(Block& block);

  void Autoload();
  void SetName(const char name[8]);
  void MakeDirectory() const;
  void MakeName(int16_t fontId, char name[8]) const;
  FontSelection AttrsOf(const uint8_t* h, int16_t fontId) const;
  // opened: the file when the caller has opened it already.
  bool OpenFont(const char name[8], int opened = -1);
  bool CreateFile(bool exclusive);
  bool ReadScalableHeader();
  bool Corrupt();
  bool ReadAt(long long pos, void* dst, uint32_t n);
  bool WriteAt(long long pos, const void* src, uint32_t n, const char* action);
  bool AddRecordShared(uint8_t code, const uint8_t* record, uint32_t size);
  bool AddRecordLocal(uint8_t code, const uint8_t* record, uint32_t size);
  bool ScaleToPage(SoftCharHeader& hdr, uint8_t*& bitmap, uint32_t& widthBytes);
  bool Rotate(Glyph& glyph, uint8_t*& bits);
  void PrepareForHalving(Glyph& glyph, uint8_t* bits, uint32_t capacity);
  uint32_t TableBytes() const;
  void DropRecords();
  const uint8_t* CachedRecord(uint32_t at, uint32_t& size);
  // The characters of the open bitmap font turned for the print direction,
  // kept so that each is turned once (see soft_font_store.cpp).
  bool PrepareTurned(int turn);
  const uint8_t* TurnedChar(int turn, uint8_t code, uint32_t at) const;
  void KeepTurned(int turn, uint8_t code, uint32_t at, const Glyph& glyph);
  void DropTurned();
  int SlotOf(uint16_t code) const;

  int handle = -1;
  char dir[kPathMax + 16] = {};
  char path[kPathMax + 32] = {};
  uint32_t nameAt = 0;
  char openName[8] = {};
  uint8_t header[kHeaderSize] = {};
  uint32_t offsets[256] = {};
  Block charBuf;
  Block auxBuf;
  // The character records of the open bitmap font, read in one piece at its
  // first character so that printing does not read the file per character.
  Block records;
  uint32_t recordsAt = 0;
  bool recordsTried = false;
  uint16_t charDataOffset = 0;
  uint16_t slots = 0;
  uint16_t lastCode = 0;
  uint16_t nextSlot = 0;
  uint16_t designUnits = 0;
  uint16_t fontResX = 300;
  uint16_t fontResY = 300;
  uint32_t scalableHeaderLength = 0;
  uint8_t resolutionCode = 0;
  bool intellifontWarned = false;
};

extern SoftFontStore* gSoftFontStore;
