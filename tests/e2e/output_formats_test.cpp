// Every output format and sub-type through the morvex command: a marked
// multi-page PCL job is converted, each result is decoded by independent
// readers (libtiff, netpbm, poppler, qpdf, ImageMagick) and its pixels are
// compared with the RAW output of the same job. Also page numbering, the
// one-page formats, long jobs and the failure paths (no directory, read-only
// directory, full disk, no room for the PDF page files).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "output/fax_test_util.h"
#include "support/run_morvex.h"

namespace {

using faxtest::Image;
using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::RunMorvex;
using testsupport::ScratchDir;

constexpr uint32_t kRawWidth = 1728;  // RAW rows at 200 dpi: 216 bytes

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> Bytes(const std::string& path) { return faxtest::ReadFile(path); }

// A page of the job: a rectangle whose place depends on k, so that pages
// differ, and a thin bar across the whole page width at the top.
std::string MarkedPage(int k) {
  const int x = 50 + (k * 37) % 1400;
  const int y = 100 + (k * 53) % 1900;
  return "\x1b*p" + std::to_string(x) + "x" + std::to_string(y) + "Y\x1b*c" + std::to_string(40 + k % 200) + "a" +
         std::to_string(20 + k % 90) + "b0P\x1b*p0x0Y\x1b*c1680a2b0P\f";
}

std::string PagesJob(int pages) {
  std::string job = "\x1b" "E";
  for (int k = 0; k < pages; ++k) job += MarkedPage(k);
  return job;
}

// The sample letter (text, shaded box, raster) and two more pages.
std::string LetterJob() {
  return testsupport::ReadFile(std::string(MORVEX_SOURCE_DIR) + "/examples/letter.pcl") + MarkedPage(1) +
         MarkedPage(2);
}

// Splits a RAW output of equal pages into page images.
std::vector<Image> RawPages(const std::string& path, int pages) {
  std::vector<uint8_t> data = Bytes(path);
  const size_t rowBytes = kRawWidth / 8;
  std::vector<Image> result;
  if (pages <= 0 || data.size() % (rowBytes * pages) != 0) {
    ADD_FAILURE() << path << ": " << data.size() << " bytes are not " << pages << " pages of whole rows";
    return result;
  }
  const uint32_t rows = static_cast<uint32_t>(data.size() / rowBytes / pages);
  for (int p = 0; p < pages; ++p) {
    Image page = Image::Blank(kRawWidth, rows);
    std::copy(data.begin() + static_cast<long>(p * rows * rowBytes),
              data.begin() + static_cast<long>((p + 1) * rows * rowBytes), page.bits.begin());
    result.push_back(page);
  }
  return result;
}

// Equal pixels where both images have them; whatever only one of them has
// (the fax-width padding, or the page width in PCX and BMP) must be white.
std::string ComparePage(const Image& expected, const Image& decoded) {
  if (decoded.height != expected.height)
    return "height " + std::to_string(decoded.height) + " != " + std::to_string(expected.height);
  const uint32_t width = std::max(expected.width, decoded.width);
  for (uint32_t y = 0; y < expected.height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const bool want = x < expected.width && expected.Pixel(x, y);
      const bool got = x < decoded.width && decoded.Pixel(x, y);
      if (want != got) return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
    }
  return std::string();
}

bool HasMarks(const Image& image) {
  return std::any_of(image.bits.begin(), image.bits.end(), [](uint8_t b) { return b != 0; });
}

// Runs a decoder whose standard output is the image; any diagnostic fails.
bool DecodeWith(const std::string& command, const std::string& pnm, Image& image) {
  std::string errors;
  int rc = faxtest::RunToFile(command, pnm, &errors);
  EXPECT_EQ(rc, 0) << command << "\n" << errors;
  EXPECT_EQ(errors, "") << command;
  if (rc != 0) return false;
  bool ok = faxtest::ReadPbm(pnm, image);
  EXPECT_TRUE(ok) << "unreadable decoder output of " << command;
  return ok;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

// ---------------------------------------------------------------------------
// Decoders: each returns the pages found in the output files of one run.
// Pages that are not wanted (long jobs) are counted but not decoded; they
// appear as empty images.

size_t gWantedA = 0, gWantedB = 0, gWantedC = 0;
bool gAllWanted = true;

bool Wanted(size_t page) { return gAllWanted || page == gWantedA || page == gWantedB || page == gWantedC; }

// Decodes only three pages while alive.
struct OnlyPages {
  OnlyPages(size_t a, size_t b, size_t c) {
    gWantedA = a;
    gWantedB = b;
    gWantedC = c;
    gAllWanted = false;
  }
  ~OnlyPages() { gAllWanted = true; }
};

using Decoder = std::function<std::vector<Image>(const std::vector<std::string>& files, const std::string& work)>;

// TIFF: libtiff's own check of every directory and strip, then every page
// through tiffcp and tifftopnm; ImageMagick must see the same page count.
std::vector<Image> DecodeTiffFiles(const std::vector<std::string>& files, const std::string& /*work*/) {
  std::vector<Image> pages;
  for (const std::string& file : files) {
    std::string info;
    EXPECT_EQ(faxtest::RunShell("tiffinfo -D " + Quote(file) + " 2>&1 >/dev/null", &info), 0) << file;
    EXPECT_EQ(info, "") << "tiffinfo -D " << file;
    std::string listing;
    EXPECT_EQ(faxtest::RunShell("tiffinfo " + Quote(file) + " | grep -c 'TIFF Directory'", &listing), 0);
    const int directories = std::atoi(listing.c_str());
    if (faxtest::HaveTool("identify")) {
      std::string count;
      EXPECT_EQ(faxtest::RunShell("identify " + Quote(file) + " | wc -l", &count), 0);
      EXPECT_EQ(std::atoi(count.c_str()), directories) << "identify " << file;
    }
    for (int d = 0; d < directories; ++d) {
      Image image;
      std::string errors;
      if (!Wanted(pages.size())) {
        pages.emplace_back();
        continue;
      }
      EXPECT_TRUE(faxtest::DecodeTiff(file, image, errors, d)) << file << " page " << d << ": " << errors;
      EXPECT_EQ(errors, "") << file << " page " << d;
      pages.push_back(image);
    }
  }
  return pages;
}

// Splits a one-file fax stream at its end-of-page codes (nine bytes that no
// coded row can contain).
std::vector<std::vector<uint8_t>> SplitAtPageEnds(const std::vector<uint8_t>& data, bool lsb) {
  const uint8_t msb[9] = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};
  const uint8_t rev[9] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
  const uint8_t* end = lsb ? rev : msb;
  std::vector<std::vector<uint8_t>> pieces;
  size_t start = 0;
  for (;;) {
    auto it = std::search(data.begin() + static_cast<long>(start), data.end(), end, end + 9);
    if (it == data.end()) break;
    const size_t at = static_cast<size_t>(it - data.begin());
    pieces.push_back(Slice(data, start, at + 9));
    start = at + 9;
  }
  if (start != data.size()) pieces.push_back(Slice(data, start, data.size()));
  return pieces;
}

// One page of Group 3 rows with EOLs: g3topbm, and fax2tiff then tifftopnm.
// fax2tiff counts the end-of-page EOLs as (white) rows; they are cut off
// after checking that they are white.
Image DecodeG3Page(const std::vector<uint8_t>& page, bool lsb, const std::string& work) {
  const std::string g3 = work + "/page.g3";
  EXPECT_TRUE(faxtest::WriteFile(g3, page));
  Image image;
  DecodeWith(std::string("g3topbm -stop_error ") + (lsb ? "-reversebits " : "") + Quote(g3), work + "/page.pbm",
             image);
  if (faxtest::HaveTool("fax2tiff")) {
    std::string errors;
    const std::string tif = work + "/fax2tiff.tif";
    EXPECT_EQ(faxtest::RunShell(std::string("fax2tiff -1 ") + (lsb ? "-L" : "-M") + " -o " + Quote(tif) + " " +
                                    Quote(g3),
                                &errors),
              0)
        << errors;
    Image other;
    std::string diagnostics;
    if (faxtest::DecodeTiff(tif, other, diagnostics)) {
      EXPECT_EQ(diagnostics, "");
      EXPECT_GE(other.height, image.height);
      EXPECT_LE(other.height, image.height + 6u);
      Image cut = Image::Blank(other.width, image.height);
      std::copy(other.bits.begin(), other.bits.begin() + static_cast<long>(cut.bits.size()), cut.bits.begin());
      Image rest = Image::Blank(other.width, other.height - image.height);
      std::copy(other.bits.begin() + static_cast<long>(cut.bits.size()), other.bits.end(), rest.bits.begin());
      EXPECT_FALSE(HasMarks(rest)) << "fax2tiff found marks after the last row";
      EXPECT_EQ(ComparePage(image, cut), "") << "g3topbm and fax2tiff disagree";
    } else {
      ADD_FAILURE() << "fax2tiff output unreadable: " << diagnostics;
    }
  }
  return image;
}

// Rows of one-dimensional codes without EOLs, each byte-aligned: what a TIFF
// with compression 2 holds.
Image DecodeAlignedRows(const std::vector<uint8_t>& rows, uint32_t count, bool lsb, const std::string& work) {
  const std::string tif = work + "/rows.tif";
  EXPECT_TRUE(faxtest::WriteFile(tif, faxtest::MinimalTiff(kRawWidth, count, 2, lsb ? 2 : 1, 0, rows)));
  Image image;
  std::string errors;
  EXPECT_TRUE(faxtest::DecodeTiff(tif, image, errors)) << errors;
  EXPECT_EQ(errors, "");
  return image;
}

struct Gp3Layout {
  bool lsb;
  uint32_t header;  // bytes before the coded data of each file (B, Z; S is read by its table)
  bool rtc = true;  // pages end with six EOLs
  int rowCountAt = -1;  // where the header keeps the page's row count
};

// The end-of-page code (six EOLs) in the bit order of a layout.
std::vector<uint8_t> Rtc(bool lsb) {
  return lsb ? std::vector<uint8_t>{0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80}
             : std::vector<uint8_t>{0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};
}

Decoder Gp3Decoder(Gp3Layout layout) {
  return [layout](const std::vector<std::string>& files, const std::string& work) {
    std::vector<Image> pages;
    for (const std::string& file : files) {
      std::vector<uint8_t> data = Bytes(file);
      if (data.size() < layout.header) {
        ADD_FAILURE() << file << " shorter than its header";
        continue;
      }
      for (auto piece : SplitAtPageEnds(Slice(data, layout.header, data.size()), layout.lsb)) {
        if (!Wanted(pages.size())) {
          pages.emplace_back();
          continue;
        }
        // Without its end-of-page code a page ends at the end of the file,
        // which g3topbm takes for a cut-off file: the code is added here.
        if (!layout.rtc) {
          const std::vector<uint8_t> rtc = Rtc(layout.lsb);
          piece.pop_back();  // the last row's EOL byte becomes part of the code
          piece.insert(piece.end(), rtc.begin(), rtc.end());
        }
        pages.push_back(DecodeG3Page(piece, layout.lsb, work));
        // The header counts the leading EOL and the six EOLs of the end code as rows.
        if (layout.rowCountAt >= 0) {
          EXPECT_EQ(faxtest::Get16(data, static_cast<size_t>(layout.rowCountAt)),
                    pages.back().height + (layout.rtc ? 7u : 1u));
        }
      }
    }
    return pages;
  };
}

// Layout S: "QLIIFAX " header with the page count and the page table.
std::vector<Image> DecodeQliiFax(const std::vector<std::string>& files, const std::string& work) {
  std::vector<Image> pages;
  std::vector<uint8_t> data = Bytes(files.at(0));
  if (data.size() < 1536 || std::string(data.begin(), data.begin() + 8) != "QLIIFAX ") {
    ADD_FAILURE() << "no QLIIFAX header";
    return pages;
  }
  const uint32_t count = faxtest::Get16(data, 8);
  uint32_t totalRows = 0;
  bool allDecoded = true;
  for (uint32_t n = 1; n <= count; ++n) {
    const uint32_t start = faxtest::Get32(data, 28 + 4 * n);
    const uint32_t end = faxtest::Get32(data, 32 + 4 * n);
    if (start < 1536 || end <= start || end > data.size()) {
      ADD_FAILURE() << "page table entry " << n << ": " << start << ".." << end;
      break;
    }
    if (Wanted(pages.size())) {
      // Each page is followed by nine zero bytes.
      pages.push_back(DecodeG3Page(Slice(data, start, end - 9), true, work));
      // The leading EOL and the six EOLs at the end count as rows.
      totalRows += pages.back().height + 7;
    } else {
      pages.emplace_back();
      allDecoded = false;
    }
  }
  if (allDecoded) {
    EXPECT_EQ(faxtest::Get32(data, 12), totalRows);
  }
  EXPECT_EQ(faxtest::Get32(data, 32 + 4 * count), data.size()) << "end of data entry";
  return pages;
}

// Layout D: every row behind 1B 7A 03 and its 16-bit length; one page per file.
std::vector<Image> DecodeLayoutD(const std::vector<std::string>& files, const std::string& work) {
  std::vector<Image> pages;
  for (const std::string& file : files) {
    std::vector<uint8_t> data = Bytes(file);
    std::vector<uint8_t> rows;
    uint32_t count = 0;
    size_t at = 0;
    while (at + 5 <= data.size()) {
      if (data[at] != 0x1B || data[at + 1] != 0x7A || data[at + 2] != 0x03) break;
      const uint32_t length = faxtest::Get16(data, at + 3);
      if (at + 5 + length > data.size()) break;
      rows.insert(rows.end(), data.begin() + static_cast<long>(at + 5),
                  data.begin() + static_cast<long>(at + 5 + length));
      at += 5 + length;
      ++count;
    }
    EXPECT_EQ(at, data.size()) << file << ": bytes that are not rows";
    pages.push_back(DecodeAlignedRows(rows, count, false, work));
  }
  return pages;
}

// Layout J: rows behind their 16-bit length; a 16-bit 0 before every page
// after the first; least significant bit first.
std::vector<Image> DecodeLayoutJ(const std::vector<std::string>& files, const std::string& work) {
  std::vector<Image> pages;
  std::vector<uint8_t> data = Bytes(files.at(0));
  std::vector<uint8_t> rows;
  uint32_t count = 0;
  size_t at = 0;
  while (at + 2 <= data.size()) {
    const uint32_t length = faxtest::Get16(data, at);
    at += 2;
    if (length == 0) {
      pages.push_back(Wanted(pages.size()) ? DecodeAlignedRows(rows, count, true, work) : Image());
      rows.clear();
      count = 0;
      continue;
    }
    if (at + length > data.size()) {
      ADD_FAILURE() << "row beyond the end of the file";
      return pages;
    }
    rows.insert(rows.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + length));
    at += length;
    ++count;
  }
  EXPECT_EQ(at, data.size());
  if (count != 0) pages.push_back(Wanted(pages.size()) ? DecodeAlignedRows(rows, count, true, work) : Image());
  return pages;
}

// GP4: pages split at their end codes, each wrapped in a TIFF for libtiff;
// the number of rows is not in the file, so the page length of the RAW
// reference is used and libtiff must decode exactly that many.
Decoder Gp4Decoder(bool lsb, uint32_t rows) {
  return [lsb, rows](const std::vector<std::string>& files, const std::string& work) {
    std::vector<Image> pages;
    for (const std::string& file : files)
      for (auto& piece : SplitAtPageEnds(Bytes(file), lsb)) {
        if (piece.size() < 9) {
          ADD_FAILURE() << "page without data";
          continue;
        }
        piece.resize(piece.size() - 9);
        if (!Wanted(pages.size())) {
          pages.emplace_back();
          continue;
        }
        const std::string tif = work + "/g4.tif";
        EXPECT_TRUE(faxtest::WriteFile(tif, faxtest::MinimalTiff(kRawWidth, rows, 4, lsb ? 2 : 1, 0, piece)));
        Image image;
        std::string errors;
        EXPECT_TRUE(faxtest::DecodeTiff(tif, image, errors)) << errors;
        EXPECT_EQ(errors, "");
        pages.push_back(image);
      }
    return pages;
  };
}

// PDF: qpdf's structure check, poppler's page count, its images through
// pdfimages and a rendering through pdftoppm without complaints.
std::vector<Image> DecodePdf(const std::vector<std::string>& files, const std::string& work) {
  std::vector<Image> pages;
  const std::string& pdf = files.at(0);
  std::string out;
  EXPECT_EQ(faxtest::RunShell("qpdf --check " + Quote(pdf), &out), 0) << out;
  EXPECT_TRUE(Contains(out, "No syntax or stream encoding errors")) << out;
  EXPECT_FALSE(Contains(out, "WARNING")) << out;
  EXPECT_EQ(faxtest::RunShell("pdftoppm -r 10 -mono " + Quote(pdf) + " " + Quote(work + "/render"), &out), 0);
  EXPECT_EQ(out, "") << "pdftoppm";
  EXPECT_EQ(faxtest::RunShell("pdfimages " + Quote(pdf) + " " + Quote(work + "/img"), &out), 0);
  EXPECT_EQ(out, "") << "pdfimages";
  for (const std::string& name : ListDir(work)) {
    if (name.rfind("img-", 0) != 0) continue;
    Image image;
    EXPECT_TRUE(faxtest::ReadPbm(work + "/" + name, image)) << name;
    pages.push_back(image);
    ::unlink((work + "/" + name).c_str());
  }
  return pages;
}

// PCX: netpbm's pcxtoppm; ImageMagick must agree.
Image DecodePcxFile(const std::string& pcx, const std::string& work) {
  Image image;
  DecodeWith("pcxtoppm " + Quote(pcx), work + "/pcx.ppm", image);
  if (faxtest::HaveTool("convert")) {
    Image other;
    // ImageMagick shows one-bit PCX files with the colours swapped whatever
    // their palette says (pcxtoppm follows the palette).
    DecodeWith("convert " + Quote(pcx) + " -negate pbm:-", work + "/pcx.pbm", other);
    EXPECT_EQ(ComparePage(image, other), "") << "pcxtoppm and ImageMagick disagree";
  }
  return image;
}

std::vector<Image> DecodePcx(const std::vector<std::string>& files, const std::string& work) {
  std::vector<Image> pages;
  for (const std::string& file : files) pages.push_back(DecodePcxFile(file, work));
  return pages;
}

// DCX: the page table read here, every page cut out and read as PCX; and
// ImageMagick's own DCX reader page by page.
std::vector<Image> DecodeDcx(const std::vector<std::string>& files, const std::string& work) {
  std::vector<Image> pages;
  std::vector<uint8_t> data = Bytes(files.at(0));
  if (data.size() < 4096 || faxtest::Get32(data, 0) != 987654321u) {
    ADD_FAILURE() << "no DCX header";
    return pages;
  }
  std::vector<uint32_t> offsets;
  for (size_t at = 4; at < 4096 && faxtest::Get32(data, at) != 0; at += 4) offsets.push_back(faxtest::Get32(data, at));
  for (size_t k = 0; k < offsets.size(); ++k) {
    const size_t end = k + 1 < offsets.size() ? offsets[k + 1] : data.size();
    if (offsets[k] < 4096 || end <= offsets[k] || end > data.size()) {
      ADD_FAILURE() << "page table entry " << k;
      break;
    }
    if (!Wanted(pages.size())) {
      pages.emplace_back();
      continue;
    }
    const std::string pcx = work + "/page.pcx";
    EXPECT_TRUE(faxtest::WriteFile(pcx, Slice(data, offsets[k], end)));
    pages.push_back(DecodePcxFile(pcx, work));
  }
  if (faxtest::HaveTool("identify")) {
    std::string count;
    EXPECT_EQ(faxtest::RunShell("identify " + Quote(files.at(0)) + " | wc -l", &count), 0);
    EXPECT_EQ(static_cast<size_t>(std::atoi(count.c_str())), offsets.size()) << "identify";
  }
  return pages;
}

// BMP: netpbm's bmptopnm; ImageMagick must agree.
std::vector<Image> DecodeBmp(const std::vector<std::string>& files, const std::string& work) {
  std::vector<Image> pages;
  for (const std::string& file : files) {
    Image image;
    DecodeWith("bmptopnm -quiet " + Quote(file), work + "/bmp.pnm", image);
    if (faxtest::HaveTool("convert")) {
      Image other;
      DecodeWith("convert " + Quote(file) + " pbm:-", work + "/bmp.pbm", other);
      EXPECT_EQ(ComparePage(image, other), "") << "bmptopnm and ImageMagick disagree";
    }
    pages.push_back(image);
  }
  return pages;
}

// ---------------------------------------------------------------------------

struct FormatCase {
  const char* label;
  std::vector<std::string> switches;  // after "job.pcl <output>"
  std::string output;                 // the output name given
  std::vector<std::string> files;     // the files written for a three-page job
  std::vector<const char*> tools;     // needed decoders
  std::function<Decoder(uint32_t rows)> decoder;
  uint32_t width;                     // decoded width: 1728 fax width, 1680 page width
};

Decoder Fixed(std::vector<Image> (*f)(const std::vector<std::string>&, const std::string&)) { return f; }

std::vector<FormatCase> FormatCases() {
  const std::vector<const char*> tiff = {"tiffinfo", "tiffcp", "tifftopnm"};
  const std::vector<const char*> g3 = {"g3topbm", "tifftopnm"};
  const std::vector<std::string> one = {"out.tif"};
  const std::vector<std::string> numbered = {"out.001", "out.002", "out.003"};
  auto tif = [](uint32_t) { return Fixed(DecodeTiffFiles); };
  auto gp3 = [](bool lsb, uint32_t header, bool rtc = true, int rowCountAt = -1) {
    return [=](uint32_t) { return Gp3Decoder({lsb, header, rtc, rowCountAt}); };
  };
  auto gp4 = [](bool lsb) { return [=](uint32_t rows) { return Gp4Decoder(lsb, rows); }; };
  return {
      {"TIFF default", {}, "out.tif", one, tiff, tif, 1728},
      {"TIFF -", {"-H-"}, "out.tif", one, tiff, tif, 1728},
      {"TIFF +", {"-H+"}, "out.tif", one, tiff, tif, 1728},
      {"TIFF 3", {"-H3"}, "out.tif", one, tiff, tif, 1728},
      {"TIFF 4", {"-H4"}, "out.tif", one, tiff, tif, 1728},
      {"TIFF F", {"-HF"}, "out.tif", numbered, tiff, tif, 1728},
      {"TIFF G", {"-HG"}, "out.tif", numbered, tiff, tif, 1728},
      {"GP3 default", {}, "out.gp3", {"out.gp3"}, g3, gp3(false, 0), 1728},
      {"GP3 *", {"-H*"}, "out.gp3", {"out.gp3"}, g3, gp3(false, 0), 1728},
      {"GP3 +", {"-H+"}, "out.gp3", {"out.gp3"}, g3, gp3(false, 0), 1728},
      {"GP3 =", {"-H="}, "out.gp3", {"out.gp3"}, g3, gp3(true, 0), 1728},
      {"GP3 -", {"-H-"}, "out.gp3", {"out.gp3"}, g3, gp3(true, 0), 1728},
      {"GP3 #", {"-H#"}, "out.gp3", numbered, g3, gp3(false, 0), 1728},
      {"GP3 _", {"-H_"}, "out.gp3", numbered, g3, gp3(true, 0), 1728},
      {"GP3 B", {"-HB"}, "out.gp3", {"out.301", "out.302", "out.303"}, g3, gp3(false, 128, true, 45), 1728},
      {"GP3 D", {"-HD"}, "out.gp3", numbered, {"tifftopnm"}, [](uint32_t) { return Fixed(DecodeLayoutD); }, 1728},
      {"GP3 J", {"-HJ"}, "out.gp3", {"out.qfx"}, {"tifftopnm"}, [](uint32_t) { return Fixed(DecodeLayoutJ); }, 1728},
      {"GP3 S", {"-HS"}, "out.gp3", {"out.qfx"}, g3, [](uint32_t) { return Fixed(DecodeQliiFax); }, 1728},
      {"GP3 Z", {"-HZ"}, "out.gp3", numbered, g3, gp3(true, 8, false, 6), 1728},
      {"GP4 default", {}, "out.gp4", {"out.gp4"}, {"tifftopnm"}, gp4(false), 1728},
      {"GP4 +", {"-H+"}, "out.gp4", {"out.gp4"}, {"tifftopnm"}, gp4(false), 1728},
      {"GP4 =", {"-H="}, "out.gp4", {"out.gp4"}, {"tifftopnm"}, gp4(true), 1728},
      {"GP4 -", {"-H-"}, "out.gp4", {"out.gp4"}, {"tifftopnm"}, gp4(true), 1728},
      {"GP4 #", {"-H#"}, "out.gp4", numbered, {"tifftopnm"}, gp4(false), 1728},
      {"GP4 _", {"-H_"}, "out.gp4", numbered, {"tifftopnm"}, gp4(true), 1728},
      {"PDF default", {}, "out.pdf", {"out.pdf"}, {"qpdf", "pdfimages", "pdftoppm"},
       [](uint32_t) { return Fixed(DecodePdf); }, 1728},
      {"PDF 3", {"-H3"}, "out.pdf", {"out.pdf"}, {"qpdf", "pdfimages", "pdftoppm"},
       [](uint32_t) { return Fixed(DecodePdf); }, 1728},
      {"PDF 4", {"-H4"}, "out.pdf", {"out.pdf"}, {"qpdf", "pdfimages", "pdftoppm"},
       [](uint32_t) { return Fixed(DecodePdf); }, 1728},
      {"PCX numbered name", {}, "out001.pcx", {"out001.pcx", "out002.pcx", "out003.pcx"}, {"pcxtoppm"},
       [](uint32_t) { return Fixed(DecodePcx); }, 1680},
      {"PCX I with -X001", {"-HI", "-X001", "-Opcx"}, "out.pcx", numbered, {"pcxtoppm"},
       [](uint32_t) { return Fixed(DecodePcx); }, 1728},
      {"DCX default", {}, "out.dcx", {"out.dcx"}, {"pcxtoppm"}, [](uint32_t) { return Fixed(DecodeDcx); }, 1680},
      {"DCX I", {"-HI"}, "out.dcx", {"out.dcx"}, {"pcxtoppm"}, [](uint32_t) { return Fixed(DecodeDcx); }, 1728},
      {"BMP numbered name", {}, "out001.bmp", {"out001.bmp", "out002.bmp", "out003.bmp"}, {"bmptopnm"},
       [](uint32_t) { return Fixed(DecodeBmp); }, 1680},
      {"BMP F with -X001", {"-HF", "-X001", "-Obmp"}, "out.bmp", numbered, {"bmptopnm"},
       [](uint32_t) { return Fixed(DecodeBmp); }, 1728},
  };
}

bool ToolsMissing(const std::vector<const char*>& tools, std::string& missing) {
  for (const char* tool : tools)
    if (!faxtest::HaveTool(tool)) missing += std::string(" ") + tool;
  return !missing.empty();
}

// Converts the job to one format and checks every decoded page against the
// RAW pages.
void CheckFormat(const FormatCase& c, const ScratchDir& dir, const std::string& job,
                 const std::vector<Image>& reference) {
  SCOPED_TRACE(c.label);
  const std::string sub = dir.File(std::string("case"));
  testsupport::Shell("rm -rf '" + sub + "' && mkdir '" + sub + "' && mkdir '" + sub + "/work'");
  std::vector<std::string> args = {job, c.output};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  auto r = RunMorvex(args, sub);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> names = ListDir(sub);
  names.erase(std::remove(names.begin(), names.end(), "work"), names.end());
  std::vector<std::string> expectedNames = c.files;
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(names, expectedNames);
  std::vector<std::string> files;
  for (const std::string& f : c.files) files.push_back(sub + "/" + f);
  std::vector<Image> pages = c.decoder(reference.at(0).height)(files, sub + "/work");
  ASSERT_EQ(pages.size(), reference.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    EXPECT_EQ(pages[p].width, c.width) << "page " << p + 1;
    EXPECT_EQ(ComparePage(reference[p], pages[p]), "") << "page " << p + 1;
  }
}

TEST(OutputFormats, EveryFormatAndSubTypeDecodesToTheRawPages) {
  ScratchDir dir;
  testsupport::WriteFile(dir.File("job.pcl"), LetterJob());
  auto r = RunMorvex({"job.pcl", "ref.raw"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<Image> reference = RawPages(dir.File("ref.raw"), 3);
  ASSERT_EQ(reference.size(), 3u);
  for (const Image& page : reference) ASSERT_TRUE(HasMarks(page));
  for (const FormatCase& c : FormatCases()) {
    std::string missing;
    if (ToolsMissing(c.tools, missing)) {
      std::printf("%s skipped, missing:%s\n", c.label, missing.c_str());
      continue;
    }
    CheckFormat(c, dir, dir.File("job.pcl"), reference);
  }
}

// A real print job from the corpus, one page, in the default sub-type of
// every format.
TEST(OutputFormats, CorpusJobInEveryFormat) {
  const std::string owl = std::string(MORVEX_CORPUS_DIR) + "/owl.pcl";
  if (!FileExists(owl)) GTEST_SKIP() << "no corpus";
  ScratchDir dir;
  auto r = RunMorvex({owl, "ref.raw"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<Image> reference = RawPages(dir.File("ref.raw"), 1);
  ASSERT_EQ(reference.size(), 1u);
  ASSERT_TRUE(HasMarks(reference[0]));
  for (const char* label : {"TIFF default", "TIFF 4", "GP3 default", "GP3 S", "GP4 default", "PDF default",
                            "PDF 4", "PCX numbered name", "DCX default", "BMP numbered name"}) {
    for (FormatCase c : FormatCases()) {
      if (std::string(c.label) != label) continue;
      std::string missing;
      if (ToolsMissing(c.tools, missing)) continue;
      if (c.files.size() > 1) c.files.resize(1);
      CheckFormat(c, dir, owl, reference);
    }
  }
}

// Multi-page formats with 1, 2 and 300 pages: the page count every reader
// sees, and the pixels of the first, a middle and the last page.
TEST(OutputFormats, OneTwoAndThreeHundredPages) {
  struct Multi {
    const char* label;
  } multi[] = {{"TIFF default"}, {"TIFF 4"}, {"GP3 default"}, {"GP3 J"}, {"GP3 S"},
               {"GP4 default"},  {"PDF default"}, {"PDF 4"}, {"DCX default"}};
  for (int count : {1, 2, 300}) {
    SCOPED_TRACE(testing::Message() << count << " pages");
    ScratchDir dir;
    testsupport::WriteFile(dir.File("job.pcl"), PagesJob(count));
    auto r = RunMorvex({"job.pcl", "ref.raw"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<Image> reference = RawPages(dir.File("ref.raw"), count);
    ASSERT_EQ(reference.size(), static_cast<size_t>(count));
    OnlyPages only(0, static_cast<size_t>(count / 2), static_cast<size_t>(count - 1));
    for (const Multi& m : multi) {
      for (FormatCase c : FormatCases()) {
        if (std::string(c.label) != m.label) continue;
        std::string missing;
        if (ToolsMissing(c.tools, missing)) continue;
        SCOPED_TRACE(c.label);
        const std::string sub = dir.File("case");
        testsupport::Shell("rm -rf '" + sub + "' && mkdir -p '" + sub + "/work'");
        std::vector<std::string> args = {dir.File("job.pcl"), c.output};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        auto run = RunMorvex(args, sub);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::vector<Image> pages = c.decoder(reference[0].height)({sub + "/" + c.files[0]}, sub + "/work");
        ASSERT_EQ(pages.size(), static_cast<size_t>(count));
        for (int p : {0, count / 2, count - 1})
          EXPECT_EQ(ComparePage(reference[p], pages[p]), "") << "page " << p + 1;
      }
    }
  }
}

TEST(OutputFormats, TiffPageNumbersAcrossDirectoriesAndFiles) {
  if (!faxtest::HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo not installed";
  ScratchDir dir;
  testsupport::WriteFile(dir.File("job.pcl"), PagesJob(3));
  ASSERT_EQ(RunMorvex({"job.pcl", "out.tif", "-H4"}, dir.path()).exitCode, 0);
  std::string info;
  faxtest::RunShell("tiffinfo " + Quote(dir.File("out.tif")) + " | grep 'Page Number'", &info);
  EXPECT_EQ(info, "  Page Number: 0-3\n  Page Number: 1-2\n  Page Number: 2-3\n");
  ASSERT_EQ(RunMorvex({"job.pcl", "out.tif", "-HF"}, dir.path()).exitCode, 0);
  for (int k = 1; k <= 3; ++k) {
    faxtest::RunShell("tiffinfo " + Quote(dir.File("out.00" + std::to_string(k))) + " | grep 'Page Number'", &info);
    EXPECT_EQ(info, "  Page Number: 0-" + std::to_string(k) + "\n");
  }
}

// ---------------------------------------------------------------------------
// Numbering and the one-page formats.

TEST(OutputFormats, NumberedSeriesRemovesOnlyTheStaleNextFile) {
  ScratchDir dir;
  testsupport::WriteFile(dir.File("job.pcl"), PagesJob(3));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> stale;     // files left from an earlier run
    std::vector<std::string> expected;  // the directory afterwards (besides job.pcl)
  } cases[] = {
      {{"out.bmp", "-X001"}, {"out.004", "out.005"}, {"out.001", "out.002", "out.003", "out.005"}},
      {{"out.pcx", "-X001"}, {"out.004"}, {"out.001", "out.002", "out.003"}},
      {{"out.tif", "-HF"}, {"out.004"}, {"out.001", "out.002", "out.003"}},
      {{"out.gp3", "-H#"}, {"out.004"}, {"out.001", "out.002", "out.003"}},
      {{"out.gp4", "-H_"}, {"out.004"}, {"out.001", "out.002", "out.003"}},
      {{"out.raw", "-X001"}, {"out.004"}, {"out.001", "out.002", "out.003"}},
      // Digits in the name: out001.bmp counts on; no stale-file rule there.
      {{"out001.bmp"}, {"out004.bmp"}, {"out001.bmp", "out002.bmp", "out003.bmp", "out004.bmp"}},
      {{"page7.pcx"}, {}, {"page7.pcx", "page8.pcx", "page9.pcx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    testsupport::Shell("cd '" + dir.path() + "' && rm -f out* page*");
    for (const std::string& s : c.stale) testsupport::WriteFile(dir.File(s), "stale");
    std::vector<std::string> args = {"job.pcl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunMorvex(args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> names = ListDir(dir.path());
    names.erase(std::remove(names.begin(), names.end(), "job.pcl"), names.end());
    EXPECT_EQ(names, c.expected);
    for (const std::string& name : c.expected)
      if (std::find(c.stale.begin(), c.stale.end(), name) == c.stale.end()) {
        EXPECT_NE(testsupport::ReadFile(dir.File(name)), "stale") << name;
      }
  }
}

TEST(OutputFormats, OnePageFormatsRefuseASecondPageWithoutNumbering) {
  ScratchDir dir;
  testsupport::WriteFile(dir.File("job.pcl"), PagesJob(2));
  testsupport::WriteFile(dir.File("one.pcl"), PagesJob(1));
  struct Case {
    const char* job;
    const char* output;
    int exitCode;
    const char* error;
    const char* hint;
  } cases[] = {
      {"job.pcl", "out.pcx", 54, "\nERROR: A PCX file can have only one page image per file.",
       "\nHINT: Use either an output file name of ?????001.PCX or use the -X001 switch."},
      {"job.pcl", "out.bmp", 54, "\nERROR: A BMP file can have only one page image per file.",
       "\nHINT: Use either an output file name of ?????001.BMP or use the -X001 switch."},
      {"one.pcl", "out.pcx", 0, nullptr, nullptr},
      {"one.pcl", "out.bmp", 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.job) + " " + c.output);
    auto r = RunMorvex({c.job, c.output}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.error != nullptr) {
      EXPECT_TRUE(Contains(r.output, c.error)) << r.output;
      EXPECT_TRUE(Contains(r.output, c.hint)) << r.output;
      EXPECT_TRUE(Contains(r.output, "\nExit Code: 54")) << r.output;
      // A failed job leaves no output behind.
      EXPECT_FALSE(FileExists(dir.File(c.output)));
    } else {
      EXPECT_TRUE(FileExists(dir.File(c.output)));
      ::unlink(dir.File(c.output).c_str());
    }
  }
}

// ---------------------------------------------------------------------------
// Failure paths.

// A tmpfs mounted for the test (root only); unmounted by the destructor.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, const std::string& options) : path_(path) {
    ::mkdir(path.c_str(), 0755);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  bool MakeReadOnly() { return mounted_ && ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string path_;
  bool mounted_ = false;
};

const char* const kFormats[] = {"out.tif", "out.gp3", "out.gp4", "out.pdf", "out.dcx", "out001.pcx", "out001.bmp", "out.raw"};

TEST(OutputFormats, MissingOutputDirectoryExits51) {
  ScratchDir dir;
  testsupport::WriteFile(dir.File("job.pcl"), PagesJob(2));
  for (const char* name : kFormats) {
    SCOPED_TRACE(name);
    auto r = RunMorvex({"job.pcl", std::string("nodir/") + name}, dir.path());
    EXPECT_EQ(r.exitCode, 51) << r.output;
    EXPECT_TRUE(Contains(r.output, "\nERROR: Opening Output file ")) << r.output;
    EXPECT_TRUE(Contains(r.output, "\nOS errno=2")) << r.output;
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"job.pcl"});
}

TEST(OutputFormats, ReadOnlyOutputDirectoryExits51) {
  ScratchDir dir;
  testsupport::WriteFile(dir.File("job.pcl"), PagesJob(2));
  const std::string target = dir.File("ro");
  TmpfsMount mount(target, "size=1m");
  if (mount.mounted()) {
    ASSERT_TRUE(mount.MakeReadOnly());
  } else {
    ::mkdir(target.c_str(), 0555);
    ::chmod(target.c_str(), 0555);
    if (::access(target.c_str(), W_OK) == 0) GTEST_SKIP() << "cannot make a directory read-only here";
  }
  for (const char* name : kFormats) {
    SCOPED_TRACE(name);
    auto r = RunMorvex({"job.pcl", "ro/" + std::string(name)}, dir.path());
    EXPECT_EQ(r.exitCode, 51) << r.output;
    EXPECT_TRUE(Contains(r.output, "\nERROR: Opening Output file ")) << r.output;
  }
  EXPECT_TRUE(ListDir(target).empty());
}

// A private copy of the executable (the PDF page files go beside it) with
// the configuration of the built one.
bool CopyExecutable(const std::string& dir) {
  const std::string exe = MORVEX_EXE;
  return testsupport::Shell("cp '" + exe + "' '" + dir + "/morvex' && cp '" + exe.substr(0, exe.size() - 6) +
                            "morvex.cfg' '" + dir + "/morvex.cfg'") == 0;
}

std::vector<std::string> TempFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : ListDir(dir))
    if (name.rfind("MXTMP", 0) == 0) found.push_back(name);
  return found;
}

TEST(OutputFormats, FullDiskExits58AndLeavesNothing) {
  ScratchDir dir;
  TmpfsMount mount(dir.File("full"), "size=64k");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  ASSERT_TRUE(CopyExecutable(dir.path()));
  testsupport::WriteFile(dir.File("job.pcl"), PagesJob(300));
  for (const char* name : kFormats) {
    SCOPED_TRACE(name);
    std::string out;
    int rc = testsupport::Shell("cd '" + dir.path() + "' && ./morvex job.pcl full/" + name + " < /dev/null", &out);
    EXPECT_EQ(rc, 58) << out;
    const std::string message = "\nERROR: Output file disk full full/";
    const size_t at = out.find(message);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string failed = out.substr(at + message.size(), out.find('\n', at + 1) - at - message.size());
    std::vector<std::string> left = ListDir(dir.File("full"));
    if (std::string(name).find("001") == std::string::npos) {
      EXPECT_TRUE(left.empty()) << "partial output left: " << left.front();
    } else {
      // A numbered series keeps the pages finished before the disk filled
      // up; the file that could not be completed is gone.
      EXPECT_EQ(std::count(left.begin(), left.end(), failed), 0) << failed;
    }
    EXPECT_TRUE(TempFiles(dir.path()).empty()) << "PDF page file left";
    testsupport::Shell("rm -f '" + dir.File("full") + "'/*");
  }
}

// The PDF page files live beside the executable: a full disk there while the
// pages are collected, and a directory where none can be made.
TEST(OutputFormats, PdfPageFilesFullOrImpossible) {
  ScratchDir dir;
  struct stat st;
  ASSERT_EQ(::stat(MORVEX_EXE, &st), 0);
  const std::string home = dir.File("home");
  TmpfsMount mount(home, "size=" + std::to_string(st.st_size + 8192 + 96 * 1024));
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  ASSERT_TRUE(CopyExecutable(home));
  testsupport::WriteFile(dir.File("job.pcl"), PagesJob(300));
  ::mkdir(dir.File("out").c_str(), 0755);

  std::string out;
  int rc = testsupport::Shell("cd '" + dir.path() + "' && home/morvex job.pcl out/a.pdf < /dev/null", &out);
  EXPECT_EQ(rc, 58) << out;
  EXPECT_TRUE(Contains(out, "\nERROR: Output file disk full ")) << out;
  EXPECT_TRUE(TempFiles(home).empty()) << "PDF page file left";
  EXPECT_TRUE(ListDir(dir.File("out")).empty()) << "partial output left";

  ASSERT_TRUE(mount.MakeReadOnly());
  rc = testsupport::Shell("cd '" + dir.path() + "' && home/morvex job.pcl out/b.pdf < /dev/null", &out);
  EXPECT_EQ(rc, 51) << out;
  EXPECT_TRUE(Contains(out, "\nERROR: Creating Temp PDF file ")) << out;
  EXPECT_TRUE(ListDir(dir.File("out")).empty()) << "partial output left";
}

}  // namespace
