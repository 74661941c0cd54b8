// The PCX page overlay on a real Page: where each placement puts the image,
// what the decoder draws of a row, the files it refuses, and the -Z page
// image at read-out.
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "page/page.h"
#include "page_fixture.h"

namespace {

using pagetest::PageFixture;
using testsupport::WriteFile;

// Rows of page ink (1 = black), row length in bytes as given.
using Ink = std::vector<std::vector<uint8_t>>;

struct PcxHeader {
  uint8_t manufacturer = 10;
  uint8_t bitsPerPixel = 1;
  uint8_t planes = 1;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bytesPerLine = 0;  // 0: the row length rounded up to even
};

void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

// Run-length codes one line of file bytes (1 = white) the way PCX writers do.
void EncodeLine(std::string& out, const std::vector<uint8_t>& line) {
  for (size_t i = 0; i < line.size();) {
    size_t n = 1;
    while (i + n < line.size() && n < 63 && line[i + n] == line[i]) ++n;
    if (n > 1 || line[i] >= 0xC0) out += static_cast<char>(0xC0 | n);
    out += static_cast<char>(line[i]);
    i += n;
  }
}

std::string PcxFile(PcxHeader h, const Ink& ink) {
  uint16_t rowBytes = static_cast<uint16_t>((h.width + 7) / 8);
  if (h.bytesPerLine == 0) h.bytesPerLine = static_cast<uint16_t>((rowBytes + 1) & ~1);
  std::string file(128, '\0');
  file[0] = static_cast<char>(h.manufacturer);
  file[1] = 5;
  file[2] = 1;
  file[3] = static_cast<char>(h.bitsPerPixel);
  Put16(file, 4, 0);
  Put16(file, 6, 0);
  Put16(file, 8, static_cast<uint16_t>(h.width - 1));
  Put16(file, 10, static_cast<uint16_t>(h.height - 1));
  file[65] = static_cast<char>(h.planes);
  Put16(file, 66, h.bytesPerLine);
  for (const auto& row : ink) {
    std::vector<uint8_t> line(h.bytesPerLine, 0xFF);
    for (size_t i = 0; i < row.size() && i < line.size(); ++i) line[i] = static_cast<uint8_t>(~row[i]);
    EncodeLine(file, line);
  }
  return file;
}

// A solid black image of w x h pixels (the padding bits of the last byte
// black too: the decoder must mask them).
Ink Solid(uint16_t w, uint16_t h) { return Ink(h, std::vector<uint8_t>((w + 7) / 8, 0xFF)); }

struct Box {
  int32_t left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 = nothing black
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "[" << b.left << "," << b.top << " .. " << b.right << "," << b.bottom << "]";
}

Box BlackBox(const Page& page) {
  Box box;
  for (int32_t y = 0; y < page.pageRows; ++y) {
    const uint8_t* row = page.flatImage + static_cast<size_t>(y) * page.rowBytes;
    for (int32_t i = 0; i < page.rowBytes; ++i) {
      if (row[i] == 0) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if (!(row[i] & (0x80 >> bit))) continue;
        int32_t x = i * 8 + bit;
        if (box.left < 0 || x < box.left) box.left = x;
        if (x > box.right) box.right = x;
        if (box.top < 0) box.top = y;
        box.bottom = y;
      }
    }
  }
  return box;
}

class PcxOverlayTest : public PageFixture {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir->File(name);
    WriteFile(path, bytes);
    return path;
  }
  // Runs the overlay, capturing the console.
  bool Overlay(Page& page, const std::string& path, char letter) {
    testing::internal::CaptureStdout();
    bool ok = page.OverlayPcx(path.c_str(), letter);
    console = testing::internal::GetCapturedStdout();
    return ok;
  }
  std::string console;
};

TEST_F(PcxOverlayTest, PlacementsPutTheImageWhereTheLetterSays) {
  struct Case {
    const char* name;
    char letter;
    uint16_t left, right;  // margins in dots
    int32_t cursorX, cursorY;
    uint16_t w, h;
    Box box;
  } cases[] = {
      {"C, W 800", 'C', 0, 1680, 333, 500, 800, 10, {440, 500, 1239, 509}},
      {"C, W 803 rounds 438 up to 440", 'C', 0, 1680, 333, 500, 803, 10, {440, 500, 1242, 509}},
      {"C between margins", 'C', 200, 1000, 333, 500, 400, 5, {400, 500, 799, 504}},
      {"L at margin 100 rounds down to 96", 'L', 100, 1680, 333, 700, 16, 4, {96, 700, 111, 703}},
      {"L at margin 101 rounds up to 104", 'L', 101, 1680, 333, 700, 16, 4, {104, 700, 119, 703}},
      {"R", 'R', 0, 1000, 333, 20, 200, 3, {800, 20, 999, 22}},
      {"R wider than the margin goes to 0", 'R', 0, 150, 333, 20, 200, 3, {0, 20, 199, 22}},
      {"H at the cursor", 'H', 0, 1680, 333, 900, 24, 2, {336, 900, 359, 901}},
      {"P in portrait is H", 'P', 0, 1680, 333, 900, 24, 2, {336, 900, 359, 901}},
      {"T centred at the top", 'T', 0, 1680, 333, 900, 800, 2, {440, 0, 1239, 1}},
      {"Z at the top-left corner", 'Z', 300, 1680, 333, 900, 24, 2, {0, 0, 23, 1}},
      {"a row wider than the page is clipped", 'L', 0, 1680, 0, 50, 1728, 2, {0, 50, 1679, 51}},
      {"W 13 masks the second byte", 'H', 0, 1680, 80, 60, 13, 1, {80, 60, 92, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = MakePage(200, false);
    page->currentEnv.leftMargin = c.left;
    page->currentEnv.rightMargin = c.right;
    page->MoveTo(c.cursorX, c.cursorY);
    std::string path = Write("image.pcx", PcxFile({.width = c.w, .height = c.h}, Solid(c.w, c.h)));
    ASSERT_TRUE(Overlay(*page, path, c.letter)) << console;
    EXPECT_EQ(GetExitCode(), 0);
    EXPECT_EQ(BlackBox(*page), c.box);
    EXPECT_EQ(page->GetX(), c.cursorX);
    EXPECT_EQ(page->GetY(), c.cursorY);
    EXPECT_EQ(page->stackDepth, 0);
  }
}

// In landscape (print direction 1) the upright letters keep the image upright,
// the others turn it with the text; the direction is unchanged afterwards.
TEST_F(PcxOverlayTest, PrintDirectionTurnsOnlyTheTextRelativeLetters) {
  const uint16_t w = 48, h = 16;
  struct Case {
    char letter;
    Box box;
  } cases[] = {
      // Cursor at physical column 400, row 1000. Z: the page corner.
      {'Z', {0, 0, w - 1, h - 1}},
      // P: upright, its bottom row just above the cursor, starting at it.
      {'P', {400, 1000 - h, 400 + w - 1, 999}},
      // H: turned with the text: rows run across, columns run up the page.
      {'H', {400, 1000 - w + 1, 400 + h - 1, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    auto page = MakePage(200, false);
    page->SetDirection(1);
    page->X = 400 * page->unitsPerDot;
    page->Y = 1000 * page->unitsPerDot;
    std::string path = Write("image.pcx", PcxFile({.width = w, .height = h}, Solid(w, h)));
    ASSERT_TRUE(Overlay(*page, path, c.letter)) << console;
    EXPECT_EQ(BlackBox(*page), c.box);
    EXPECT_EQ(page->Direction(), 1);
    EXPECT_EQ(page->X, 400 * page->unitsPerDot);
    EXPECT_EQ(page->Y, 1000 * page->unitsPerDot);
  }
}

TEST_F(PcxOverlayTest, RowsAreDecodedAsTheFileSays) {
  auto page = MakePage(200, false);
  page->MoveTo(0, 10);
  // Row 1 is white in the file: nothing is drawn there, but the next row
  // still lands one row further down.
  Ink ink = {{0xF0, 0x0F}, {0x00, 0x00}, {0x81, 0x18}};
  std::string path = Write("rows.pcx", PcxFile({.width = 16, .height = 3}, ink));
  ASSERT_TRUE(Overlay(*page, path, 'H')) << console;
  const uint8_t* image = page->flatImage;
  const uint16_t rb = page->rowBytes;
  EXPECT_EQ(image[10 * rb], 0xF0);
  EXPECT_EQ(image[10 * rb + 1], 0x0F);
  EXPECT_EQ(image[11 * rb], 0x00);
  EXPECT_EQ(image[11 * rb + 1], 0x00);
  EXPECT_EQ(image[12 * rb], 0x81);
  EXPECT_EQ(image[12 * rb + 1], 0x18);
  EXPECT_EQ(BlackBox(*page), (Box{0, 10, 15, 12}));
}

// The file data come in blocks of 5120 bytes: a run whose count byte ends a
// block takes its data byte from the next one.
TEST_F(PcxOverlayTest, RunSplitAcrossBlocks) {
  auto page = MakePage(200, false);
  page->MoveTo(0, 0);
  const uint16_t bpl = 100;
  std::string file = PcxFile({.width = 800, .height = 60, .bytesPerLine = bpl}, {});
  // 51 rows of 100 single bytes, then 19 more: the next byte is the 5120th.
  for (int i = 0; i < 51 * bpl + 19; ++i) file += '\x55';
  file += '\xC2';  // two bytes of 0x00 (black) across the block boundary
  file += '\x00';
  for (int i = 21; i < bpl; ++i) file += '\x55';
  ASSERT_EQ(file.size() - 128 - 51 * bpl, static_cast<size_t>(bpl));
  ASSERT_EQ(file[128 + 5119], '\xC2');
  ASSERT_TRUE(Overlay(*page, Write("split.pcx", file), 'H')) << console;
  const uint8_t* row51 = page->flatImage + 51 * page->rowBytes;
  EXPECT_EQ(row51[18], 0xAA);
  EXPECT_EQ(row51[19], 0xFF);
  EXPECT_EQ(row51[20], 0xFF);
  EXPECT_EQ(row51[21], 0xAA);
  // The file ends after 52 of its 60 rows: those stay on the page.
  EXPECT_EQ(GetExitCode(), 0);
  EXPECT_EQ(BlackBox(*page).bottom, 51);
}

// A large random image: every pixel arrives where the file puts it.
TEST_F(PcxOverlayTest, LargeImageMatchesItsPixels) {
  auto page = MakePage(200, false);
  page->MoveTo(0, 0);
  const uint16_t w = 1203, h = 700;
  std::mt19937 random(7);
  Ink ink(h, std::vector<uint8_t>((w + 7) / 8));
  for (auto& row : ink) {
    for (auto& b : row) b = static_cast<uint8_t>((random() % 4 == 0) ? random() : (random() & 1) * 0xFF);
    row.back() &= static_cast<uint8_t>(~(0xFF >> (w % 8)));
  }
  ASSERT_TRUE(Overlay(*page, Write("big.pcx", PcxFile({.width = w, .height = h}, ink)), 'L')) << console;
  for (uint16_t y = 0; y < h; ++y) {
    const uint8_t* row = page->flatImage + static_cast<size_t>(y) * page->rowBytes;
    ASSERT_TRUE(std::equal(ink[y].begin(), ink[y].end(), row)) << "row " << y;
    ASSERT_TRUE(std::all_of(row + ink[y].size(), row + page->rowBytes, [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(PcxOverlayTest, UnusableFilesFailWithExitCode67) {
  std::string good = PcxFile({.width = 16, .height = 2}, Solid(16, 2));
  std::string twoBits = good, fourPlanes = good, wideLine = good, notPcx = good;
  twoBits[3] = 2;
  fourPlanes[65] = 4;
  Put16(wideLine, 66, 352);
  notPcx[0] = 11;
  ASSERT_EQ(mkfifo(dir->File("pipe.pcx").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir->File("folder.pcx").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string file;     // written under the name below unless empty
    std::string path;
    const char* message;
  } cases[] = {
      {"two bits per pixel", twoBits, "a.pcx", "\nIgnoring unacceptable PCX file image "},
      {"four planes", fourPlanes, "b.pcx", "\nIgnoring unacceptable PCX file image "},
      {"352 bytes per line", wideLine, "c.pcx", "\nIgnoring unacceptable PCX file image "},
      {"not made by a PCX writer", notPcx, "d.pcx", "\nIgnoring unacceptable PCX file image "},
      {"short header", good.substr(0, 100), "e.pcx", "\nERROR: reading PCX header in file "},
      {"missing", "", "absent.pcx", "\nERROR: opening PCX file "},
      {"a PCX image under another extension", good, "logo.bmp", "\nIgnoring unacceptable PCX file image "},
      {"a named pipe is not waited on", "", "pipe.pcx", "\nERROR: opening PCX file "},
      {"a directory", "", "folder.pcx", "\nERROR: opening PCX file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetExitCodeForTests();
    auto page = MakePage(200, false);
    std::string path = c.file.empty() ? dir->File(c.path) : Write(c.path, c.file);
    EXPECT_FALSE(Overlay(*page, path, 'H'));
    EXPECT_EQ(GetExitCode(), 67);
    EXPECT_EQ(console.rfind(std::string(c.message) + path + "\nOS errno=", 0), 0u) << console;
    EXPECT_FALSE(page->IsMarked());
    EXPECT_EQ(page->stackDepth, 0);
  }
  // The first failure's code stays.
  ResetExitCodeForTests();
  SetExitCode(44);
  auto page = MakePage(200, false);
  EXPECT_FALSE(Overlay(*page, dir->File("absent.pcx"), 'H'));
  EXPECT_EQ(GetExitCode(), 44);
}

// A full cursor stack only skips the push: the image is still placed and the
// cursor comes back.
TEST_F(PcxOverlayTest, FullCursorStack) {
  auto page = MakePage(200, false);
  page->MoveTo(0, 100);
  for (int i = 0; i < Page::kStackSize; ++i) ASSERT_TRUE(page->PushCursor());
  page->MoveTo(160, 300);
  std::string path = Write("image.pcx", PcxFile({.width = 8, .height = 2}, Solid(8, 2)));
  gSettings.flags2 |= Settings::warnings;
  EXPECT_TRUE(Overlay(*page, path, 'H'));
  EXPECT_NE(console.find("\nWARNING: Cursor Push stack overflow."), std::string::npos) << console;
  EXPECT_EQ(page->GetX(), 160);
  EXPECT_EQ(page->GetY(), 300);
  EXPECT_EQ(page->stackDepth, Page::kStackSize);
  EXPECT_EQ(BlackBox(*page), (Box{160, 300, 167, 301}));
  // The entries below are the caller's own, untouched.
  ASSERT_TRUE(page->PopCursor());
  EXPECT_EQ(page->GetY(), 100);
}

// -Z: the image is ORed over the finished page at read-out; a failure fails
// the read-out.
TEST_F(PcxOverlayTest, DefaultPageImageAtReadOut) {
  std::string path = Write("form.pcx", PcxFile({.width = 32, .height = 3}, Solid(32, 3)));
  gSettings.flags0 |= Settings::defaultPcxPage;
  std::snprintf(gSettings.pcxPageFile, sizeof gSettings.pcxPageFile, "%s", path.c_str());
  auto page = MakePage(200, false);
  gPage = page.get();
  page->SetDirection(1);
  pagetest::ReadOut out = pagetest::ReadPage(*page);
  ASSERT_EQ(out.result, 2);
  EXPECT_EQ(out.rows[0][0], 0xFF);
  EXPECT_EQ(out.rows[2][3], 0xFF);
  EXPECT_EQ(out.rows[3][0], 0x00);
  EXPECT_EQ(page->Direction(), 1);

  std::snprintf(gSettings.pcxPageFile, sizeof gSettings.pcxPageFile, "%s", dir->File("gone.pcx").c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(page->StartReadOut(), 0);
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetExitCode(), 67);
  EXPECT_NE(text.find("opening PCX file "), std::string::npos);
}

// A file written by netpbm's PCX writer lands pixel for pixel.
TEST_F(PcxOverlayTest, NetpbmImage) {
  if (!testsupport::HaveTool("ppmtopcx")) GTEST_SKIP() << "netpbm not installed";
  const int w = 203, h = 37;
  std::string pbm = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  Ink ink(h, std::vector<uint8_t>((w + 7) / 8));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if ((x / 7 + y / 5) % 2 == 0 || x == w - 1) ink[y][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    pbm.append(ink[y].begin(), ink[y].end());
  }
  Write("in.pbm", pbm);
  // Its progress lines go to standard error, which must stay out of the file.
  ASSERT_EQ(testsupport::Shell("(ppmtopcx " + dir->File("in.pbm") + " > " + dir->File("net.pcx") + ")"), 0);
  auto page = MakePage(200, false);
  page->MoveTo(0, 40);
  ASSERT_TRUE(Overlay(*page, dir->File("net.pcx"), 'H')) << console;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = page->flatImage + static_cast<size_t>(40 + y) * page->rowBytes;
    ASSERT_TRUE(std::equal(ink[y].begin(), ink[y].end(), row)) << "row " << y;
  }
  EXPECT_EQ(BlackBox(*page), (Box{0, 40, w - 1, 40 + h - 1}));
}

}  // namespace
