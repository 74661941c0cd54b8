// PDF, PCX, DCX and BMP output read back by poppler, qpdf, netpbm and
// ImageMagick; ASCII85 and PCX run coding; one-page-per-file rules; failure
// paths that must leave neither output nor temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/ascii85.h"
#include "output/fax_writer_fixture.h"
#include "output/pcx_coder.h"

namespace faxtest {
namespace {

// The page count in pdfinfo's listing ("Pages:" and blanks, then the number);
// -1 when there is none.
int PdfPages(const std::string& info) {
  // The label counts only at the start of a line or of the whole text, so the same word inside a
  // title is not taken for it.
  const size_t at = info.find("\nPages:");
  const size_t line = at == std::string::npos ? (info.rfind("Pages:", 0) == 0 ? 0 : std::string::npos) : at + 1;
  if (line == std::string::npos) return -1;
  // 6 is the length of the label with its colon.
  size_t p = line + 6;
  while (p < info.size() && info[p] == ' ') ++p;
  // Without a digit here atoi would return 0, which would look like a real count; -1 keeps the two
  // apart.
  if (p >= info.size() || info[p] < '0' || info[p] > '9') return -1;
  return std::atoi(info.c_str() + p);
}

using Bytes = std::vector<uint8_t>;
using PdfWriterTest = FaxWriterFixture;
using PcxWriterTest = FaxWriterFixture;
using BmpWriterTest = FaxWriterFixture;
using OutputFailureTest = FaxWriterFixture;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Hidden files are listed too, so a leftover temporary file cannot escape notice by its name. The
// names come in the order ls sorts them, which the comparisons with fixed lists rely on.
std::vector<std::string> Listing(const std::string& dir) {
  std::string out;
  RunShell("ls -A '" + dir + "'", &out);
  std::vector<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

// Four bytes form one big-endian number, written as five base 85 digits counted from the
// exclamation mark. A short group is filled up with zeros and cut: 00 01 becomes 65536, with
// digits 0 0 9 6 1, of which the first three give !!*. A lone FF starts with 81 81, hence rr.
TEST(Ascii85, GroupsZeroGroupsAndPartialGroups) {
  struct Case {
    Bytes in;
    std::string out;
  } cases[] = {
      {{0, 0, 0, 0}, "z"},
      {{0, 1}, "!!*"},  // a final partial group: m + 1 characters, never "z"
      {{0, 0, 0}, "!!!!"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!"},
      {{'M', 'a', 'n', ' '}, "9jqo^"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, "zzrr"},
  };
  for (const Case& c : cases) {
    char out[64];
    uint32_t n = Ascii85Encode(c.in.data(), static_cast<uint32_t>(c.in.size()), out);
    EXPECT_EQ(std::string(out, n), c.out);
  }
}

// Decodes what Ascii85Encode wrote: "z" for a zero group, five characters
// for a whole one, m + 1 for a final partial group of m bytes.
Bytes Ascii85Decode(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == 'z') {
      out.insert(out.end(), 4, 0);
      ++i;
      continue;
    }
    const size_t count = std::min<size_t>(5, text.size() - i);
    uint64_t value = 0;
    for (size_t k = 0; k < 5; ++k) value = value * 85 + (k < count ? static_cast<uint8_t>(text[i + k]) - '!' : 84);
    for (size_t k = 0; k + 1 < count; ++k) out.push_back(static_cast<uint8_t>(value >> (24 - 8 * k)));
    i += count;
  }
  return out;
}

// The vector path takes sixteen groups at a time and leaves blocks with a
// zero group to the plain loop: every length around the block size, zero
// groups at every place of a block, the largest digits and unaligned input
// must give the plain path's characters, which decode to the input.
TEST(Ascii85, BothPathsAgreeAndDecode) {
  std::mt19937 rng(85);
  Bytes data(4 + 3 * 64 + 64);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  // Zero groups at every place g of a block, in three of the blocks.
  for (size_t g = 0; g < 16; ++g) std::fill_n(data.begin() + 64 * (1 + g % 3) + 4 * g, 4, 0);
  std::fill_n(data.begin() + 8, 4, 0xFF);                                                        // "s8W-!"
  const uint8_t multiple[4] = {0x03, 0x1C, 0x85, 0x06};  // 85^4 + 85: zero digits in the middle
  std::copy(multiple, multiple + 4, data.begin() + 16);
  std::vector<Ascii85Path> paths = {Ascii85Path::kPlain};
  if (Ascii85PathAvailable(Ascii85Path::kVector)) paths.push_back(Ascii85Path::kVector);
  for (size_t offset = 0; offset < 4; ++offset)
    for (size_t n = 0; n + offset <= data.size(); n += (n < 140 ? 1 : 13)) {
      std::string texts[2];
      for (size_t k = 0; k < paths.size(); ++k) {
        std::vector<char> out(5 * (n + 3) / 4 + 1);
        texts[k].assign(out.data(),
                        Ascii85Encode(data.data() + offset, static_cast<uint32_t>(n), out.data(), paths[k]));
      }
      ASSERT_EQ(Ascii85Decode(texts[0]), Bytes(data.begin() + offset, data.begin() + offset + n)) << n;
      if (paths.size() == 2) {
        ASSERT_EQ(texts[1], texts[0]) << "offset " << offset << ", " << n << " bytes";
      }
    }
}

TEST_F(PdfWriterTest, OnePageGroup3Document) {
  std::vector<Image> pages = RunJob(Job{Settings::outPdf, 0, "", "one.pdf"}, {PageImage(Kind::Text, 200, 31)});
  ASSERT_EQ(GetExitCode(), 0) << console;
  std::string pdf = Text(ReadFile(dir / "one.pdf"));
  EXPECT_EQ(pdf.rfind("%PDF-1.3\r\n", 0), 0u);
  EXPECT_NE(pdf.find("/Kids [ 5 0 R ]\r\n/Count 1"), std::string::npos);
  EXPECT_NE(pdf.find("/XObject << /Img00001 7 0 R >>"), std::string::npos);
  EXPECT_NE(pdf.find("/Width 1728\r\n/Height " + std::to_string(pages[0].height)), std::string::npos);
  EXPECT_NE(pdf.find("\t/K 0\r\n\t/EndOfLine true"), std::string::npos);
  // Nine entries are the free entry 0 and objects 1 to 8.
  EXPECT_NE(pdf.find("xref\r\n0 9\r\n0000000000 65535 f\r\n"), std::string::npos);
  size_t startxref = pdf.find("startxref\r\n");
  ASSERT_NE(startxref, std::string::npos);
  // The number after the 11 characters of the keyword and its line end must be the byte offset of
  // the table. Any miscounted byte earlier in the file would show here.
  EXPECT_EQ(pdf.compare(std::stoul(pdf.substr(startxref + 11)), 4, "xref"), 0);
  EXPECT_EQ(pdf.substr(pdf.size() - 9), "%%EOF\r\n\r\n");
  // The stream starts with the EOL 00 01: "!!*" would be its partial form; a
  // whole first group 00 01 xx xx gives "!!" and three more characters.
  EXPECT_NE(pdf.find("stream\r\n!!"), std::string::npos);
  EXPECT_TRUE(Listing(dir.path) == std::vector<std::string>{"one.pdf"}) << "temporary files left";
}

// Three readers look at different things: qpdf at syntax and streams, pdfinfo at the page count,
// and pdfimages at the pixels, which must match the pages that went in.
TEST_F(PdfWriterTest, ReadersAgreeWithThePages) {
  if (!HaveTool("qpdf") || !HaveTool("pdfimages") || !HaveTool("pdfinfo")) GTEST_SKIP() << "tools missing";
  for (char type : {'3', '4'}) {
    SCOPED_TRACE(testing::Message() << "sub-type " << type);
    ResetExitCodeForTests();
    std::string name = std::string("doc") + type + ".pdf";
    std::vector<Image> pages = RunJob(Job{Settings::outPdf, type, "", name},
                                      {PageImage(Kind::Dense, 200, 32), PageImage(Kind::LongRuns, 200, 33)});
    ASSERT_EQ(GetExitCode(), 0) << console;
    std::string path = dir / name, out;
    EXPECT_EQ(RunShell("qpdf --check '" + path + "'", &out), 0) << out;
    EXPECT_NE(out.find("No syntax or stream encoding errors"), std::string::npos) << out;
    EXPECT_EQ(RunShell("pdfinfo '" + path + "'", &out), 0) << out;
    EXPECT_EQ(PdfPages(out), 2) << out;
    // Leaving off the first letter matches the word with a capital or a small one.
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    ASSERT_EQ(RunShell("pdfimages '" + path + "' '" + dir / "img" + "'", &out), 0) << out;
    // The tool can succeed and still print complaints about damaged data, so its output must be
    // empty as well.
    EXPECT_EQ(out, "");
    for (int k = 0; k < 2; ++k) {
      Image decoded;
      ASSERT_TRUE(ReadPbm(dir / ("img-00" + std::to_string(k) + ".pbm"), decoded));
      EXPECT_EQ(Compare(pages[k], decoded), "") << "page " << k + 1;
    }
    // Rendering goes through the page description and not just the image stream. The low
    // resolution keeps it quick, and the result is not compared.
    if (HaveTool("pdftoppm")) {
      EXPECT_EQ(RunShell("pdftoppm -r 20 -mono '" + path + "' '" + dir / "r" + "'", &out), 0);
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(PdfWriterTest, ThreeHundredPagesAndAStaleTemporaryFile) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  // This name is of the kind the writer uses for its own temporary files, so it has to find others
  // without overwriting or deleting this one.
  WriteFile(dir / "MXTMP000.00001", {'x'});
  gSettings.flags0 |= Settings::shortPages;
  gSettings.shortPageRows = 2;
  std::vector<Image> images;
  for (uint32_t k = 0; k < 300; ++k) images.push_back(NumberedPage(200, k));
  RunJob(Job{Settings::outPdf, '4', "", "many.pdf"}, images);
  ASSERT_EQ(GetExitCode(), 0) << console.substr(0, 300);
  std::string out;
  EXPECT_EQ(RunShell("qpdf --check '" + dir / "many.pdf" + "'", &out), 0) << out.substr(0, 300);
  if (HaveTool("pdfinfo")) {
    RunShell("pdfinfo '" + dir / "many.pdf" + "'", &out);
    EXPECT_EQ(PdfPages(out), 300) << out;
  }
  // The stale file of an earlier run is left alone; ours are gone.
  EXPECT_TRUE((Listing(dir.path) == std::vector<std::string>{"MXTMP000.00001", "many.pdf"}));
}

TEST_F(PdfWriterTest, FailuresLeaveNoFiles) {
  // A temporary file that cannot be created: exit 51, no output.
  std::snprintf(gSettings.homePath, sizeof gSettings.homePath, "%s/missing/", dir.path.c_str());
  // The home directory does not exist while the output directory does, so it is the temporary file
  // that fails, and a.pdf must not be left behind either.
  RunJob(Job{Settings::outPdf, 0, "", "a.pdf"}, {PageImage(Kind::Text, 200, 34)});
  EXPECT_EQ(GetExitCode(), 51);
  EXPECT_NE(console.find("\nERROR: Creating Temp PDF file "), std::string::npos) << console;
  EXPECT_TRUE(Listing(dir.path).empty());
  // A job that fails after two pages: neither output nor temporary files.
  ResetExitCodeForTests();
  std::snprintf(gSettings.homePath, sizeof gSettings.homePath, "%s/", dir.path.c_str());
  Job job{Settings::outPdf, 0, "", "b.pdf"};
  // Keeps the writer open after the pages are written, so the unfinished state can be listed and
  // the job made to fail before it is closed.
  job.keepWriter = true;
  RunJob(job, {PageImage(Kind::Text, 200, 35), PageImage(Kind::Text, 200, 36)});
  EXPECT_EQ(Listing(dir.path).size(), 3u);  // b.pdf and two page files
  // As closing decides what happens to the files, the failure has to be recorded first.
  SetExitCode(2);
  Close();
  EXPECT_TRUE(Listing(dir.path).empty());
}

TEST(PcxRuns, RunCoding) {
  uint8_t out[32];
  Bytes white(210, 0);
  uint32_t n = PcxCoder::CodeRow(white.data(), 210, out);
  // Bytes are stored inverted, so white 00 becomes FF. A count byte is C0 plus at most 63: the 210
  // bytes are coded as 63 + 63 + 63 + 21, and 21 gives D5.
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD5, 0xFF}));
  // Inverted, 3F is C0, which a reader would take for a count, so even a single one needs C1 in
  // front. 41 becomes BE, below C0, and can stand alone.
  n = PcxCoder::CodeRun(0x3F, 1, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0xC1, 0xC0}));
  n = PcxCoder::CodeRun(0x41, 1, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0xBE}));
  n = PcxCoder::CodeRun(0x41, 2, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0xC2, 0xBE}));
  EXPECT_EQ(PcxCoder::CodeRun(0, 0, out), 0u);
}

// Rows of runs of every length, at every offset from the row's start, come
// back whole from the run coding (a PCX reader's decoding: a count byte
// 0xC0 | n repeats the next byte n times, any other byte stands for itself;
// bytes are stored inverted), and are coded as the longest runs: the same
// row coded again would give different bytes if a run were split.
TEST(PcxRuns, RowsOfAnyRunsDecodeBack) {
  uint32_t seed = 31;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int trial = 0; trial < 400; ++trial) {
    Bytes row;
    const uint32_t length = 1 + next(300);
    while (row.size() < length) {
      const uint8_t value = next(3) == 0 ? static_cast<uint8_t>(next(256)) : next(2) ? 0x00 : 0xFF;
      const uint32_t run = next(4) == 0 ? 1 + next(150) : 1 + next(9);
      row.insert(row.end(), std::min<size_t>(run, length - row.size()), value);
    }
    std::vector<uint8_t> out(2 * row.size() + 16);
    const uint32_t n = PcxCoder::CodeRow(row.data(), static_cast<uint32_t>(row.size()), out.data());
    Bytes back;
    for (uint32_t i = 0; i < n;) {
      if ((out[i] & 0xC0) == 0xC0) {
        ASSERT_LT(i + 1, n);
        back.insert(back.end(), out[i] & 0x3Fu, static_cast<uint8_t>(~out[i + 1]));
        i += 2;
      } else {
        back.push_back(static_cast<uint8_t>(~out[i++]));
      }
    }
    ASSERT_EQ(back, row) << "trial " << trial;
    Bytes longest;
    for (size_t i = 0; i < row.size();) {
      size_t j = i;
      while (j < row.size() && row[j] == row[i]) ++j;
      const uint8_t pcx = static_cast<uint8_t>(~row[i]);
      if (j - i == 1 && row[i] >= 0x40) {
        longest.push_back(pcx);
      } else {
        for (size_t left = j - i; left > 0;) {
          const size_t k = std::min<size_t>(left, 63);
          longest.push_back(static_cast<uint8_t>(0xC0 | k));
          longest.push_back(pcx);
          left -= k;
        }
      }
      i = j;
    }
    ASSERT_EQ(Bytes(out.begin(), out.begin() + n), longest) << "trial " << trial;
  }
}

// Decodes with an independent tool into an image.
bool Decode(const std::string& command, const std::string& scratch, Image& image, std::string& errors) {
  // Messages are handed back even when the tool succeeds, so that callers can insist on silence.
  if (RunToFile(command, scratch, &errors) != 0) return false;
  return ReadPbm(scratch, image);
}

TEST_F(PcxWriterTest, PagesDecodeAndNumberedFilesFollow) {
  if (!HaveTool("pcxtoppm") || !HaveTool("convert")) GTEST_SKIP() << "tools missing";
  struct Case {
    char type;
    uint16_t dpi;
    uint32_t width;
  } cases[] = {{0, 200, 1680}, {'I', 200, 1728}, {0, 300, 2520}, {'I', 300, 2520}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.type ? c.type : '-') << " " << c.dpi);
    ResetExitCodeForTests();
    std::vector<Image> pages = RunJob(Job{Settings::outPcx, c.type, "", "p001.pcx", c.dpi},
                                      {PageImage(Kind::Text, c.dpi, 41), PageImage(Kind::Dense, c.dpi, 42)});
    ASSERT_EQ(GetExitCode(), 0) << console;
    for (int k = 0; k < 2; ++k) {
      std::string name = dir / ("p00" + std::to_string(k + 1) + ".pcx");
      Bytes f = ReadFile(name);
      ASSERT_GT(f.size(), 128u);
      // The header holds the last column, counted from 0, so the width is one more. The field at
      // 66 is the number of bytes in a row.
      EXPECT_EQ(Get16(f, 8) + 1, c.width);
      EXPECT_EQ(Get16(f, 66), (c.width + 7) / 8);
      Image decoded;
      std::string errors;
      ASSERT_TRUE(Decode("pcxtoppm '" + name + "'", dir / "p.ppm", decoded, errors)) << errors;
      EXPECT_EQ(errors, "");
      EXPECT_EQ(decoded.width, c.width);
      EXPECT_EQ(Compare(pages[k], decoded), "");
      // ImageMagick reads 1-bit PCX as 0 = white whatever the palette says:
      // its image is the page inverted.
      if (c.dpi == 200 && c.type == 0) {
        ASSERT_TRUE(Decode("convert '" + name + "' -negate pbm:-", dir / "c.pbm", decoded, errors)) << errors;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(Compare(pages[k], decoded), "");
      }
    }
  }
  // Without a numbered name the second page is refused.
  ResetExitCodeForTests();
  console.clear();
  // This name has no digits to count up, so page 2 has nowhere to go.
  RunJob(Job{Settings::outPcx, 0, "", "one.pcx"}, {PageImage(Kind::Blank, 200, 1), PageImage(Kind::Blank, 200, 1)});
  EXPECT_EQ(GetExitCode(), 54);
  EXPECT_NE(console.find("\nERROR: A PCX file can have only one page image per file.\nHINT: Use either an output "
                         "file name of ?????001.PCX or use the -X001 switch."),
            std::string::npos)
      << console;
}

// After the 4-byte mark comes a table of page offsets, closed by a zero. The offsets must rise,
// and each must lead to 0A, the byte a PCX image starts with.
TEST_F(PcxWriterTest, DcxPageTableAndPages) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  std::vector<Image> pages = RunJob(Job{Settings::outDcx, 'I', "", "d.dcx"},
                                    {PageImage(Kind::Text, 200, 43), PageImage(Kind::Blank, 200, 44),
                                     PageImage(Kind::LongRuns, 200, 45)});
  ASSERT_EQ(GetExitCode(), 0) << console;
  Bytes f = ReadFile(dir / "d.dcx");
  EXPECT_EQ(Get32(f, 0), 987654321u);
  EXPECT_EQ(Get32(f, 4), 4096u);
  EXPECT_GT(Get32(f, 8), Get32(f, 4));
  EXPECT_GT(Get32(f, 12), Get32(f, 8));
  EXPECT_EQ(Get32(f, 16), 0u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(f[Get32(f, 4 + 4 * k)], 0x0A);
    Image decoded;
    std::string errors;
    ASSERT_TRUE(Decode("convert 'dcx:" + dir / "d.dcx" + "[" + std::to_string(k) + "]' -negate pbm:-", dir / "d.pbm", decoded,
                       errors))
        << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(decoded.width, 1728u);
    EXPECT_EQ(Compare(pages[k], decoded), "") << "page " << k + 1;
  }
}

TEST_F(BmpWriterTest, PagesDecodeAndTheHeaderIsRight) {
  if (!HaveTool("bmptopnm") || !HaveTool("identify")) GTEST_SKIP() << "tools missing";
  std::vector<Image> pages = RunJob(Job{Settings::outBmp, 0, "001", "b.bmp"},
                                    {PageImage(Kind::Text, 200, 51), PageImage(Kind::Alternating, 200, 52)});
  ASSERT_EQ(GetExitCode(), 0) << console;
  for (int k = 0; k < 2; ++k) {
    std::string name = dir / ("b.00" + std::to_string(k + 1));
    Bytes f = ReadFile(name);
    EXPECT_EQ(Get32(f, 18), 1680u);
    EXPECT_EQ(Get32(f, 22), pages[k].height);
    // 62 bytes are the file header of 14, the info header of 40 and two palette entries of 4. Rows
    // are padded to a multiple of 4 bytes, so the 210 bytes of 1680 pixels take 212.
    EXPECT_EQ(Get32(f, 2), 62 + pages[k].height * 212);
    EXPECT_EQ(f.size(), 62 + pages[k].height * 212);
    // Resolution is stored in pixels per metre: 200 / 0.0254 is 7874.
    EXPECT_EQ(Get32(f, 38), 7874u);
    Image decoded;
    std::string errors;
    ASSERT_TRUE(Decode("bmptopnm '" + name + "'", dir / "b.pnm", decoded, errors)) << errors;
    EXPECT_EQ(Compare(pages[k], decoded), "");
    std::string out;
    EXPECT_EQ(RunShell("identify 'bmp:" + name + "'", &out), 0) << out;
    EXPECT_NE(out.find("1680x" + std::to_string(pages[k].height)), std::string::npos) << out;
  }
  EXPECT_FALSE(FileExists(dir / "b.003"));
  // Fax width and the refusal of a second page without numbering.
  ResetExitCodeForTests();
  console.clear();
  std::vector<Image> fax = RunJob(Job{Settings::outBmp, 'F', "", "f.bmp", 200, true},
                                  {PageImage(Kind::Text, 200, 53), PageImage(Kind::Blank, 200, 1)});
  EXPECT_EQ(GetExitCode(), 54);
  EXPECT_NE(console.find("\nERROR: A BMP file can have only one page image per file.\nHINT: Use either an output "
                         "file name of ?????001.BMP or use the -X001 switch."),
            std::string::npos);
  // Page 1 had already been accepted when page 2 was refused, but a failed job must not leave its
  // file.
  EXPECT_FALSE(FileExists(dir / "f.bmp"));
}

TEST_F(OutputFailureTest, FullDiskLeavesNoOutput) {
  std::string mount = dir / "small";
  RunShell("mkdir -p '" + mount + "'");
  // Mounting needs rights that an ordinary user may not have; the test is then skipped, not
  // failed.
  if (RunShell("mount -t tmpfs -o size=64k tmpfs '" + mount + "'") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Case {
    int format;
    char type;
    const char* name;
  } cases[] = {{Settings::outTif, 0, "small/x.tif"},
               {Settings::outGp3, 0, "small/x.gp3"},
               {Settings::outPdf, 0, "small/x.pdf"},
               {Settings::outDcx, 0, "small/x.dcx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetExitCodeForTests();
    // Temporary files go to the small disk too, so the PDF case can run out of room in its page
    // files as well as in the output.
    std::snprintf(gSettings.homePath, sizeof gSettings.homePath, "%s/", mount.c_str());
    RunJob(Job{c.format, c.type, "", c.name}, {PageImage(Kind::Dense, 200, 61), PageImage(Kind::Dense, 200, 62)});
    EXPECT_EQ(GetExitCode(), 58) << console.substr(0, 400);
    EXPECT_NE(console.find("\nERROR: Output file disk full "), std::string::npos);
    EXPECT_TRUE(Listing(mount).empty());
  }
  // The checks in the loop do not stop the test when they fail, so the disk is unmounted in either
  // case.
  RunShell("umount '" + mount + "'");
}

}  // namespace
}  // namespace faxtest
