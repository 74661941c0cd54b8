// Character bitmaps kept from one run of the program to the next.
//
// Rasterising an outline character costs far more than printing it, and a
// fax job of a page or two prints most of its characters only a few times:
// there, rasterising is most of the work of the run. The glyph file keeps
// each bitmap made, under everything it was made from, so that the next run
// of the same build takes it instead of rasterising it again.
//
// The file belongs to one build: a file written by any other build (whose
// rasteriser may draw differently) is not read, and is replaced when this
// one has something to add. It is replaced whole, by renaming a complete new
// file over it, so that runs side by side read either version, never a part.
// Every entry carries a check of its bytes; an entry that fails it, or that
// does not fit the file, is never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kit {

// Everything a character's bitmap is made from. Fixed-width fields without
// padding: it is written as it stands and compared byte for byte.
struct GlyphKey {
  uint64_t face = 0;  // identity of the face file (its path and stamp)
  uint32_t index = 0;  // glyph index in the face
  uint32_t xDpi = 0;
  int32_t matrix[4] = {};  // 16.16 transform
  int32_t shiftX = 0;      // 26.6 shift after the transform
  int32_t shiftY = 0;
  int32_t boldX = 0;  // emboldening in 1/8782 em
  int32_t boldY = 0;
  uint32_t pointSize8 = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(GlyphKey) == 56, "GlyphKey is written as it stands");

// What tells a face file from any other and from another version of itself
// (its path, size, time and inode), for GlyphKey::face; 0 when the file
// cannot be looked at.
uint64_t FaceIdentity(const std::string& path);

// A bitmap as the file holds it: height rows of widthBytes, MSB leftmost.
struct StoredGlyph {
  int32_t left = 0;  // whole pixels from the origin to the left column
  int32_t top = 0;   // whole pixels from the baseline up to the top row
  uint16_t widthBytes = 0;
  uint16_t height = 0;
  const uint8_t* bits = nullptr;
};

class GlyphFile {
 public:
  // The largest file written, and the largest bitmap kept in it. A file of
  // the characters of a few hundred fonts and sizes at fax resolutions.
  static constexpr size_t kMaxFileBytes = 512u << 10;
  static constexpr size_t kMaxGlyphBytes = 64u << 10;
  // A file up to this size is written again whenever a run adds to it; a
  // larger one only when a run adds a sixteenth of its size, so that runs
  // that each meet a few new characters do not each copy the whole file.
  static constexpr size_t kSmallFileBytes = 128u << 10;

  GlyphFile() = default;
  GlyphFile(const GlyphFile&) = delete;
  GlyphFile& operator=(const GlyphFile&) = delete;
  ~GlyphFile() { Close(); }

  // Names the file at path for the build program (its identity, never 0).
  // The file is read when a bitmap is first looked for, and used when that
  // build wrote it: a missing or foreign file gives none, and Save writes
  // one.
  void Open(const std::string& path, uint64_t program);
  bool IsOpen() const { return program_ != 0; }
  // The bitmap kept for key, from the file or added since; its bits stay
  // valid until Close.
  bool Find(const GlyphKey& key, StoredGlyph& glyph);
  // Keeps a bitmap made in this run (copied) for Save. One larger than
  // kMaxGlyphBytes is not kept.
  void Add(const GlyphKey& key, const StoredGlyph& glyph);
  // Two numbers kept under a key instead of a bitmap: what a face file
  // tells of itself and of its characters, so that a run whose bitmaps are
  // all kept need not open it. Their keys have an index of kFactsFrom or
  // above, which names no glyph.
  static constexpr uint32_t kFactsFrom = 0xFFFFFF00u;
  bool FindFacts(const GlyphKey& key, int32_t& first, int32_t& second);
  void AddFacts(const GlyphKey& key, int32_t first, int32_t second);
  // When bitmaps were added (enough of them, see kSmallFileBytes), writes
  // the file anew with them and as many of those it had as fit
  // kMaxFileBytes. False when it could not be written (the file is then as
  // it was).
  bool Save();
  // Forgets the file and what was added, without writing.
  void Close();

 private:
  const uint8_t* FindInFile(const GlyphKey& key, uint64_t hash, StoredGlyph& glyph) const;
  // Reads the file, once after Open.
  void Load();

  std::string path_;
  uint64_t program_ = 0;
  // The file as it was read (a copy: a file changed under a run must not
  // change what the run has read).
  std::unique_ptr<uint8_t[]> file_;
  bool loaded_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint32_t count_ = 0;  // entries in its index
  // Entries added in this run, as the file holds them, by key hash.
  std::vector<std::vector<uint8_t>> added_;
  std::unordered_multimap<uint64_t, size_t> addedIndex_;
  size_t addedBytes_ = 0;
};

}  // namespace kit
