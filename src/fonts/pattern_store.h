// The pattern store: every fill pattern the drawing primitives can use.
//
// Eleven built-in patterns (seven shading levels, four cross-hatches) live in
// static tables. Patterns downloaded by PCL and HP-GL/2 raster fills are scaled
// to the page resolution, written to a .pat file of their own in the pattern
// directory (one subdirectory per resolution other than 200 dpi) and read back
// into one shared bitmap buffer when a fill needs them, so that permanent
// patterns survive to the next run's autoload.
//
// .pat file, little-endian: a 16-byte header (version 5, 0, resolution code in
// bits 0-1 and the wrong-byte-order mark in bit 3, 0, width in bits, height in
// rows, horizontal and vertical resolution as downloaded, 4 zero bytes), then
// height rows of width / 8 bytes.
#pragma once

#include <cstdint>

#include "driver/pool.h"
#include "driver/settings.h"
#include "platform/file.h"

// Identifiers: PCL user patterns use their PCL id, HP-GL/2 raster fill n uses
// kRasterFillBase + n, the built-ins kBuiltinFirst..kBuiltinLast.
constexpr uint16_t kRasterFillBase = 50000;
constexpr uint16_t kBuiltinFirst = 60001;
constexpr uint16_t kBuiltinLast = 60011;

struct PatternEntry {
  enum : uint8_t { kTemporary = 0, kPermanent = 1, kAutoloaded = 2, kBuiltin = 3 };
  PatternEntry* next;
  uint16_t nextHandle;
  uint16_t id;
  char name[9];          // file name without extension ("PID00007", "~ID00007")
  uint8_t kind;
  uint16_t width;        // bits, a multiple of 8
  uint16_t height;       // rows
  const uint8_t* rows;   // the static rows of a built-in pattern, else null
};

// What a downloader tells Define about the rows it put in the download buffer.
struct PatternHeader {
  uint16_t width;   // bits
  uint16_t height;  // rows
  uint16_t xRes;    // resolution as downloaded
  uint16_t yRes;
};

class PatternStore : public PoolUser {
 public:
  PatternStore();
  ~PatternStore() override;
  PatternStore(const PatternStore&) = delete;
  PatternStore& operator=(const PatternStore&) = delete;

  // Construction failed (the built-in patterns could not be registered); the
  // failure's message and exit code are recorded.
  bool Failed() const { return failed; }

  // Scales the rows in the download buffer to the page, writes them to the
  // pattern's file and registers it. false on failure (reported).
  bool Define(uint16_t id, PatternHeader header);
  // Makes the pattern current. false when it is unknown (silently) or could
  // not be loaded (reported).
  bool Get(uint16_t id);
  // The current pattern and its rows (width / 8 bytes each), or null.
  const PatternEntry* Current() const { return current; }
  const uint8_t* CurrentBits() const;

  void SetKind(uint16_t id, uint8_t kind);
  void Delete(uint16_t id);
  void DeleteUpTo(uint8_t kind);

  // The buffer a downloader writes the unscaled rows into before Define.
  uint8_t* DownloadBuffer(uint32_t size);
  bool AllocBitmap(uint32_t size);

  bool Release();
  void Relink();

  // PoolUser
  bool Rebase() override {
    Relink();
    return true;
  }
  bool ReleaseMemory() override { return Release(); }

  // The directory the files go to, with its trailing separator.
  const char* Directory() const { return path; }

  // The first entry with this id, or null.
  PatternEntry* Find(uint16_t id) const;

 private:
  bool AddEntry(uint16_t id, uint16_t width, uint16_t height, uint8_t kind, const uint8_t* rows);
  bool ScaleToPage(PatternHeader& header);
  bool CreateFile(platform::File& file);
  void SetName(const char* name);
  void EraseFile(const PatternEntry* entry);
  void Remove(PatternEntry* entry);
  void Autoload();
  void FreeBitmap();

  char path[kPathMax + 32] = {};
  uint32_t nameAt = 0;  // where the file name goes in path
  uint16_t headHandle = 0;
  PatternEntry* head = nullptr;
  PatternEntry* current = nullptr;
  uint16_t currentHandle = 0;
  uint16_t bitmapHandle = 0;
  uint32_t bitmapSize = 0;
  uint8_t* bitmap = nullptr;
  uint8_t resolutionCode = 0;
  bool failed = false;
};

extern PatternStore* gPatternStore;
