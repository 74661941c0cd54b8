#include "kit/glyph_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/run_morvex.h"

namespace {

using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

constexpr uint64_t kBuild = 0x1234;

kit::GlyphKey KeyOf(uint32_t index, uint32_t dpi = 200) {
  kit::GlyphKey key;
  key.face = 0xfeed;
  key.index = index;
  key.xDpi = dpi;
  key.matrix[0] = key.matrix[3] = 65536;
  key.pointSize8 = 96;
  return key;
}

struct Bitmap {
  std::vector<uint8_t> bits;
  kit::StoredGlyph glyph;
};

Bitmap BitmapOf(uint16_t widthBytes, uint16_t height, uint8_t seed) {
  Bitmap b;
  b.bits.resize(static_cast<size_t>(widthBytes) * height);
  for (size_t i = 0; i < b.bits.size(); ++i) b.bits[i] = static_cast<uint8_t>(seed + 37 * i);
  b.glyph.left = -seed;
  b.glyph.top = seed + 10;
  b.glyph.widthBytes = widthBytes;
  b.glyph.height = height;
  b.glyph.bits = b.bits.data();
  return b;
}

void ExpectSame(const kit::StoredGlyph& got, const Bitmap& want) {
  EXPECT_EQ(got.left, want.glyph.left);
  EXPECT_EQ(got.top, want.glyph.top);
  ASSERT_EQ(got.widthBytes, want.glyph.widthBytes);
  ASSERT_EQ(got.height, want.glyph.height);
  EXPECT_TRUE(want.bits.empty() || std::memcmp(got.bits, want.bits.data(), want.bits.size()) == 0);
}

// Writes a file of three bitmaps (one of them empty) at path.
void WriteThree(const std::string& path) {
  kit::GlyphFile file;
  file.Open(path, kBuild);
  const Bitmap a = BitmapOf(3, 20, 1), b = BitmapOf(0, 0, 2), c = BitmapOf(5, 7, 3);
  file.Add(KeyOf(1), a.glyph);
  file.Add(KeyOf(2), b.glyph);
  file.Add(KeyOf(3), c.glyph);
  ASSERT_TRUE(file.Save());
}

TEST(GlyphFile, KeepsBitmapsForTheNextRunOfTheSameBuild) {
  ScratchDir dir;
  const std::string path = dir.File("cache/morvex/glyphs");
  const Bitmap a = BitmapOf(3, 20, 1), empty = BitmapOf(0, 0, 2);
  {
    kit::GlyphFile file;
    file.Open(path, kBuild);
    kit::StoredGlyph got;
    EXPECT_FALSE(file.Find(KeyOf(1), got));
    file.Add(KeyOf(1), a.glyph);
    file.Add(KeyOf(2), empty.glyph);
    ASSERT_TRUE(file.Find(KeyOf(1), got));  // what was added is found at once
    ExpectSame(got, a);
    ASSERT_TRUE(file.Save());
  }
  struct stat st;
  ASSERT_EQ(stat(dir.File("cache/morvex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // made private to the user
  EXPECT_EQ(ListDir(dir.File("cache/morvex")), std::vector<std::string>{"glyphs"});

  kit::GlyphFile again;
  again.Open(path, kBuild);
  kit::StoredGlyph got;
  ASSERT_TRUE(again.Find(KeyOf(1), got));
  ExpectSame(got, a);
  ASSERT_TRUE(again.Find(KeyOf(2), got));
  ExpectSame(got, empty);
  EXPECT_FALSE(again.Find(KeyOf(1, 300), got));  // any field of the key tells bitmaps apart
  kit::GlyphKey turned = KeyOf(1);
  turned.matrix[1] = 1;
  EXPECT_FALSE(again.Find(turned, got));

  // A run that adds keeps what the file had.
  const Bitmap c = BitmapOf(2, 4, 9);
  again.Add(KeyOf(7), c.glyph);
  ASSERT_TRUE(again.Save());
  again.Close();
  kit::GlyphFile third;
  third.Open(path, kBuild);
  ASSERT_TRUE(third.Find(KeyOf(1), got));
  ExpectSame(got, a);
  ASSERT_TRUE(third.Find(KeyOf(7), got));
  ExpectSame(got, c);

  // Another build reads nothing of it, and puts its own file in its place.
  kit::GlyphFile other;
  other.Open(path, kBuild + 1);
  EXPECT_FALSE(other.Find(KeyOf(1), got));
  other.Add(KeyOf(5), c.glyph);
  ASSERT_TRUE(other.Save());
  kit::GlyphFile fourth;
  fourth.Open(path, kBuild);
  EXPECT_FALSE(fourth.Find(KeyOf(1), got));
}

// Damage of any kind makes the damaged bitmaps unknown: never a wrong
// bitmap, a read outside the file or a crash. The next save leaves them out.
TEST(GlyphFile, DamagedFilesGiveNothingWrong) {
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
    bool othersFound;  // the undamaged entries are still found
  };
  const size_t indexAt = 32, entriesAt = 32 + 3 * 16;
  auto u32At = [](std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };
  const std::vector<Damage> damages = {
      {"a bit of a bitmap", [&](std::string& s) { s[s.size() - 1] ^= 1; }, true},
      {"a bit of a record", [&](std::string& s) { s[entriesAt + 60] ^= 4; }, true},
      {"an offset past the end", [&](std::string& s) { for (int i = 0; i < 3; ++i) u32At(s, indexAt + 16 * i + 8, 1u << 30); }, false},
      {"a length past the end", [&](std::string& s) { for (int i = 0; i < 3; ++i) u32At(s, indexAt + 16 * i + 12, 0xffffffffu); }, false},
      {"an offset into the index", [&](std::string& s) { u32At(s, indexAt + 8, 0); }, true},
      {"the end cut off", [&](std::string& s) { s.resize(s.size() - 5); }, false},
      {"only the header", [&](std::string& s) { s.resize(20); }, false},
      {"a count past the index", [&](std::string& s) { u32At(s, 24, 1000000); }, false},
      {"another format", [&](std::string& s) { s[7] = '9'; }, false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    ScratchDir dir;
    const std::string path = dir.File("glyphs");
    WriteThree(path);
    std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), entriesAt + 100);
    d.apply(bytes);
    WriteFile(path, bytes);

    kit::GlyphFile file;
    file.Open(path, kBuild);
    const Bitmap a = BitmapOf(3, 20, 1), b = BitmapOf(0, 0, 2), c = BitmapOf(5, 7, 3);
    const Bitmap* want[3] = {&a, &b, &c};
    int found = 0;
    for (uint32_t i = 1; i <= 3; ++i) {
      kit::StoredGlyph got;
      if (!file.Find(KeyOf(i), got)) continue;
      ++found;
      ExpectSame(got, *want[i - 1]);
    }
    if (d.othersFound) {
      EXPECT_EQ(found, 2);
    } else {
      EXPECT_EQ(found, 0);
    }
    // Saving again gives what was whole before, and what was added.
    const Bitmap e = BitmapOf(1, 1, 5);
    file.Add(KeyOf(9), e.glyph);
    ASSERT_TRUE(file.Save());
    file.Close();
    kit::GlyphFile after;
    after.Open(path, kBuild);
    int kept = 0;
    for (uint32_t i = 1; i <= 3; ++i) {
      kit::StoredGlyph got;
      if (after.Find(KeyOf(i), got)) ++kept;
    }
    EXPECT_EQ(kept, found);
    kit::StoredGlyph got;
    EXPECT_TRUE(after.Find(KeyOf(9), got));
  }
}

// The file stays within its bound, keeping what the last run made; a large
// file is not copied again for a character or two.
TEST(GlyphFile, StaysBoundedAndIsNotCopiedForLittle) {
  ScratchDir dir;
  const std::string path = dir.File("glyphs");
  const Bitmap big = BitmapOf(150, 200, 7);  // 30,000 bytes
  const Bitmap small = BitmapOf(2, 10, 8);
  kit::StoredGlyph got;
  for (uint32_t run = 0; run < 4; ++run) {
    kit::GlyphFile file;
    file.Open(path, kBuild);
    for (uint32_t i = 0; i < 10; ++i) file.Add(KeyOf(100 * run + i), big.glyph);
    ASSERT_TRUE(file.Save());
    EXPECT_LE(ReadFile(path).size(), kit::GlyphFile::kMaxFileBytes);
  }
  kit::GlyphFile file;
  file.Open(path, kBuild);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(file.Find(KeyOf(300 + i), got)) << i;
  const std::string before = ReadFile(path);
  ASSERT_GT(before.size(), kit::GlyphFile::kSmallFileBytes);
  file.Add(KeyOf(1), small.glyph);
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(ReadFile(path), before);
  // A run that adds more makes it worth writing.
  for (uint32_t i = 0; i < 2; ++i) file.Add(KeyOf(500 + i), big.glyph);
  ASSERT_TRUE(file.Save());
  file.Close();
  file.Open(path, kBuild);
  EXPECT_TRUE(file.Find(KeyOf(1), got));
  EXPECT_TRUE(file.Find(KeyOf(501), got));
}

// A font file replaced (a package upgrade) or rewritten in place is another
// face: its characters kept before are not taken for it.
TEST(GlyphFile, FacesAreToldApartByPathAndVersion) {
  ScratchDir dir;
  WriteFile(dir.File("a.otf"), "one");
  WriteFile(dir.File("b.otf"), "one");
  const uint64_t a = kit::FaceIdentity(dir.File("a.otf"));
  EXPECT_NE(a, 0u);
  EXPECT_EQ(kit::FaceIdentity(dir.File("a.otf")), a);
  EXPECT_NE(kit::FaceIdentity(dir.File("b.otf")), a);  // same bytes, another file
  WriteFile(dir.File("a.otf"), "other");
  EXPECT_NE(kit::FaceIdentity(dir.File("a.otf")), a);
  WriteFile(dir.File("new.otf"), "one");
  ASSERT_EQ(std::rename(dir.File("new.otf").c_str(), dir.File("a.otf").c_str()), 0);
  EXPECT_NE(kit::FaceIdentity(dir.File("a.otf")), a);
  EXPECT_EQ(kit::FaceIdentity(dir.File("missing.otf")), 0u);
}

// A cache directory that others may write to is neither read nor written:
// a file someone else put there could put any bitmap on the pages.
TEST(GlyphFile, ADirectoryOthersMayWriteToIsNotUsed) {
  ScratchDir dir;
  const std::string cache = dir.File("cache");
  const std::string path = cache + "/glyphs";
  WriteThree(path);
  const std::string before = ReadFile(path);
  ASSERT_EQ(chmod(cache.c_str(), 0777), 0);
  kit::GlyphFile file;
  file.Open(path, kBuild);
  kit::StoredGlyph got;
  EXPECT_FALSE(file.Find(KeyOf(1), got));
  const Bitmap e = BitmapOf(1, 1, 5);
  file.Add(KeyOf(9), e.glyph);
  EXPECT_FALSE(file.Save());
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(ListDir(cache), std::vector<std::string>{"glyphs"});
  // Made private again, it is used.
  ASSERT_EQ(chmod(cache.c_str(), 0700), 0);
  kit::GlyphFile again;
  again.Open(path, kBuild);
  EXPECT_TRUE(again.Find(KeyOf(1), got));
}

TEST(GlyphFile, AFileThatCannotBeWrittenLeavesNothingBehind) {
  ScratchDir dir;
  WriteFile(dir.File("plain"), "x");
  kit::GlyphFile file;
  file.Open(dir.File("plain/glyphs"), kBuild);  // its directory would be a file
  const Bitmap a = BitmapOf(1, 1, 1);
  file.Add(KeyOf(1), a.glyph);
  EXPECT_FALSE(file.Save());
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"plain"});
  // Nothing is kept without a build identity.
  kit::GlyphFile none;
  none.Open(dir.File("glyphs"), 0);
  none.Add(KeyOf(1), a.glyph);
  kit::StoredGlyph got;
  EXPECT_FALSE(none.Find(KeyOf(1), got));
  EXPECT_TRUE(none.Save());
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"plain"});
}

}  // namespace
