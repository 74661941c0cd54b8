// Strings embedded in PCL jobs, through the executable: "+FAX:" records in
// the EMB file (binary and text forms) read back field by field, the Tobit
// JOB file, "+VER:", "+PCX" with each placement letter, and the failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_morvex.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunMorvex;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

const std::string kEsc = "\x1b";

uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// One binary EMB record: 128 bytes, little-endian.
struct EmbRecord {
  uint16_t page = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t length = 0;  // of the embedded string in the stream
  uint32_t offset = 0;  // of its opening quote in the input file
  std::string text;     // up to the first NUL
  bool padded = true;   // every byte after the text is NUL
};

std::vector<EmbRecord> ReadEmb(const std::string& file) {
  std::vector<EmbRecord> records;
  EXPECT_EQ(file.size() % 128, 0u);
  for (size_t at = 0; at + 128 <= file.size(); at += 128) {
    EmbRecord r;
    r.page = static_cast<uint16_t>(Le(file, at, 2));
    r.x = static_cast<uint16_t>(Le(file, at + 2, 2));
    r.y = static_cast<uint16_t>(Le(file, at + 4, 2));
    r.length = static_cast<uint16_t>(Le(file, at + 6, 2));
    r.offset = Le(file, at + 8, 4);
    std::string field = file.substr(at + 12, 116);
    size_t end = field.find('\0');
    r.text = field.substr(0, end);
    r.padded = end != std::string::npos &&
               std::all_of(field.begin() + static_cast<long>(end), field.end(), [](char c) { return c == 0; });
    records.push_back(r);
  }
  return records;
}

// The text form: page number (2 bytes), the text, one NUL.
std::vector<std::pair<uint16_t, std::string>> ReadEmbText(const std::string& file) {
  std::vector<std::pair<uint16_t, std::string>> records;
  size_t at = 0;
  while (at + 2 < file.size()) {
    uint16_t page = static_cast<uint16_t>(Le(file, at, 2));
    size_t end = file.find('\0', at + 2);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text record without its NUL";
      break;
    }
    records.emplace_back(page, file.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  EXPECT_EQ(at, file.size());
  return records;
}

RunResult RunJob(ScratchDir& dir, const std::string& pcl, std::vector<std::string> switches,
              const std::string& output = "job.tif") {
  WriteFile(dir.File("job.pcl"), pcl);
  std::filesystem::remove(dir.File(output));
  std::vector<std::string> args = {"job.pcl", output};
  args.insert(args.end(), switches.begin(), switches.end());
  return RunMorvex(args, dir.path());
}

// At 200 dpi: ESC *p300x450Y puts the cursor at column 40 + 200, row
// 100 + 300; the default font's HMI is 20 dots.
const std::string kAt240x400 = kEsc + "*p300x450Y";

std::string FaxJob() {
  return kEsc + "E" + "First page\f" + kAt240x400 + "\"+FAX:Fax to office\"\"+fax:0049 30 1234\" tail\r\n" +
         "\"+FAX:" + std::string(120, 'A') + "\r\nEnd\f" + "\"+FAX:";
}

TEST(EmbeddedStrings, FaxStringsAreRecordedInTheEmbFile) {
  ScratchDir dir;
  const std::string job = FaxJob();
  RunResult run = RunJob(dir, job, {"-g"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(FileExists(dir.File("job.EMB"))) << run.output;
  std::vector<EmbRecord> records = ReadEmb(ReadFile(dir.File("job.EMB")));
  ASSERT_EQ(records.size(), 4u);

  const size_t first = job.find("\"+FAX:Fax");
  EXPECT_EQ(records[0].page, 2);
  EXPECT_EQ(records[0].x, 240);
  EXPECT_EQ(records[0].y, 400);
  EXPECT_EQ(records[0].length, 20);
  EXPECT_EQ(records[0].offset, first);
  EXPECT_EQ(records[0].text, "Fax to office");
  EXPECT_TRUE(records[0].padded);

  // The cursor moved 20 columns; the lower-case keyword counts too.
  EXPECT_EQ(records[1].page, 2);
  EXPECT_EQ(records[1].x, 240 + 20 * 20);
  EXPECT_EQ(records[1].y, 400);
  EXPECT_EQ(records[1].length, 19);
  EXPECT_EQ(records[1].offset, first + 20);
  EXPECT_EQ(records[1].text, "0049 30 1234");

  // No closing quote within 115 bytes: 115 bytes are recorded, and the
  // string in the stream is what was taken of it.
  EXPECT_EQ(records[2].page, 2);
  EXPECT_EQ(records[2].text, std::string(115, 'A'));
  EXPECT_EQ(records[2].length, 121);
  EXPECT_EQ(records[2].offset, job.find("\"+FAX:AAA"));
  EXPECT_GT(records[2].y, 400);

  // At the very end of the input, on page 3, with no text at all.
  EXPECT_EQ(records[3].page, 3);
  EXPECT_EQ(records[3].text, "");
  EXPECT_EQ(records[3].offset, job.size() - 6);

  // The text form of the same job.
  run = RunJob(dir, job, {"-gF"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  auto text = ReadEmbText(ReadFile(dir.File("job.EMB")));
  ASSERT_EQ(text.size(), 4u);
  EXPECT_EQ(text[0], (std::pair<uint16_t, std::string>{2, "Fax to office"}));
  EXPECT_EQ(text[1], (std::pair<uint16_t, std::string>{2, "0049 30 1234"}));
  EXPECT_EQ(text[2], (std::pair<uint16_t, std::string>{2, std::string(115, 'A')}));
  EXPECT_EQ(text[3], (std::pair<uint16_t, std::string>{3, ""}));

  // Without -g there is no EMB file, and the strings print as text.
  std::filesystem::remove(dir.File("job.EMB"));
  std::string withEmb = ReadFile(dir.File("job.tif"));
  run = RunJob(dir, job, {});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(FileExists(dir.File("job.EMB")));
  EXPECT_NE(ReadFile(dir.File("job.tif")), withEmb);
}

TEST(EmbeddedStrings, TobitLinesGoToTheJobFile) {
  ScratchDir dir;
  const std::string job = kEsc + "E" + kAt240x400 + "@@NUMBER 123@@" + "\"+FAX:not recorded\" @@NAME " + kEsc +
                          "(s3BBob@@\r\n" + "@@ SUBJECT Hello@@" + "\f" + "@@END\fLast page @ home\f";
  RunResult run = RunJob(dir, job, {"-gT"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(FileExists(dir.File("job.EMB")));
  ASSERT_TRUE(FileExists(dir.File("job.JOB"))) << run.output;
  // Each command line, then its position line; FF CR LF at each page end.
  const std::string expected =
      "@@NUMBER 123\r\n@@;0240,0400\r\n"
      // "+FAX:" is printed in Tobit mode: 20 columns of 20 dots.
      "@@NAME  Bob\r\n@@;0640,0400\r\n"  // the escape sequence became one space
      // Indented: the cursor first moves on by the line's 18 bytes (after
      // CR LF it was at the left margin, one line down).
      "@@ SUBJECT Hello\r\n@@;0400,0433\r\n"
      "\f\r\n"
      // The form feed that ends the line still ends page 2.
      "@@END\r\n@@;0040,0125\r\n\f\r\n"
      "\f\r\n";
  EXPECT_EQ(ReadFile(dir.File("job.JOB")), expected);

  // Three pages: the command lines print nothing, the rest prints.
  std::string info;
  if (testsupport::HaveTool("tiffinfo")) {
    testsupport::Shell("tiffinfo " + dir.File("job.tif"), &info);
    size_t pages = 0;
    for (size_t p = info.find("Image Width"); p != std::string::npos; p = info.find("Image Width", p + 1)) ++pages;
    EXPECT_EQ(pages, 3u) << info;
  }
}

TEST(EmbeddedStrings, EmbFileThatCannotBeCreated) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* blocker;  // a directory in the way of the file
    std::string switches;
    const char* file;
  } cases[] = {
      {"EMB", "job.EMB", "-g", "job.EMB"},
      {"JOB", "job.JOB", "-gT", "job.JOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkdir(dir.File(c.blocker).c_str(), 0700), 0);
    RunResult run = RunJob(dir, kEsc + "E\"+FAX:123\"\f", {c.switches});
    EXPECT_EQ(run.exitCode, 45) << run.output;
    EXPECT_NE(run.output.find(std::string("\nERROR: Creating EMB file ") + c.file + "\nOS errno="),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(FileExists(dir.File("job.tif")));
    std::filesystem::remove(dir.File(c.blocker));
  }
  // An input file named like the EMB file is never truncated.
  WriteFile(dir.File("fax.EMB"), kEsc + "EText\f");
  RunResult run = RunMorvex({"fax.EMB", "out.tif", "-g", "-IPCL"}, dir.path());
  EXPECT_EQ(run.exitCode, 45) << run.output;
  EXPECT_EQ(ReadFile(dir.File("fax.EMB")), kEsc + "EText\f");
}

// A device that is always full stands in for a disk that fills up.
TEST(EmbeddedStrings, EmbFileThatCannotBeWritten) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* link;
    std::string switches;
    std::string pcl;
    int exitCode;
    const char* message;
  } cases[] = {
      {"a fax record", "job.EMB", "-g", kEsc + "EPage\f\"+FAX:123\"\f", 46, "\nERROR: Writing EMB file job.EMB"},
      {"a text record", "job.EMB", "-gF", kEsc + "E\"+FAX:123\"\f", 46, "\nERROR: Writing EMB file job.EMB"},
      {"a Tobit line", "job.JOB", "-gT", kEsc + "E@@NUMBER 1@@\f", 46, "\nERROR: Writing EMB file job.JOB"},
      {"a Tobit page end", "job.JOB", "-gT", kEsc + "EPage\f", 44, "\nERROR: Writing Tobit JOB file job.JOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.File(c.link));
    std::filesystem::create_symlink("/dev/full", dir.File(c.link));
    RunResult run = RunJob(dir, c.pcl, {c.switches});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(std::string(c.message) + "\nOS errno="), std::string::npos) << run.output;
    std::filesystem::remove(dir.File(c.link));
  }
}

// --- Pages as pictures ---------------------------------------------------------

struct Bitmap {
  int width = 0, height = 0;
  std::string bits;  // P4 rows
  bool Black(int x, int y) const {
    return (static_cast<uint8_t>(bits[static_cast<size_t>(y) * ((width + 7) / 8) + x / 8]) & (0x80 >> (x % 8))) != 0;
  }
  struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
  };
  // Black pixels inside the rows top..bottom.
  Box Ink(int top, int bottom) const {
    Box b;
    for (int y = std::max(top, 0); y <= bottom && y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (!Black(x, y)) continue;
        if (b.left < 0 || x < b.left) b.left = x;
        b.right = std::max(b.right, x);
        if (b.top < 0) b.top = y;
        b.bottom = y;
      }
    }
    return b;
  }
};

// One page of a TIFF decoded by libtiff's tiffsplit and netpbm's tifftopnm.
bool DecodePage(const std::string& tif, Bitmap& out) {
  std::string pbm = tif + ".pbm";
  std::string notes;
  if (testsupport::Shell("{ tifftopnm '" + tif + "' > '" + pbm + "'; }", &notes) != 0) return false;
  std::string data = ReadFile(pbm);
  size_t pos = 2;
  auto number = [&]() {
    while (pos < data.size() && (isspace(static_cast<unsigned char>(data[pos])) || data[pos] == '#')) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    int v = 0;
    while (pos < data.size() && isdigit(static_cast<unsigned char>(data[pos]))) v = v * 10 + (data[pos++] - '0');
    return v;
  };
  if (data.rfind("P4", 0) != 0) return false;
  out.width = number();
  out.height = number();
  out.bits = data.substr(pos + 1);
  return out.bits.size() == static_cast<size_t>((out.width + 7) / 8) * out.height;
}

// A 403 x 60 letterhead made by netpbm: a frame and a bar.
bool MakeLetterhead(ScratchDir& dir, const std::string& name) {
  const int w = 403, h = 60;
  std::string pbm = "P4\n403 60\n";
  for (int y = 0; y < h; ++y) {
    std::string row((w + 7) / 8, '\0');
    for (int x = 0; x < w; ++x) {
      bool ink = x < 3 || x >= w - 3 || y < 3 || y >= h - 3 || (y >= 25 && y < 35 && x >= 50 && x < 350);
      if (ink) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    pbm += row;
  }
  WriteFile(dir.File("head.pbm"), pbm);
  std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
  return testsupport::Shell("(ppmtopcx " + dir.File("head.pbm") + " > '" + dir.File(name) + "')") == 0;
}

TEST(EmbeddedStrings, PcxStringsPlaceTheImage) {
  if (!testsupport::HaveTool("ppmtopcx") || !testsupport::HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  ScratchDir dir;
  // The name as a DOS job writes it: a drive-relative path with backslashes.
  ASSERT_TRUE(MakeLetterhead(dir, "c:/fax/logo.pcx"));
  const std::string name = "c:\\fax\\logo.pcx";

  // Where the image lands on the page, for each letter, with the cursor at
  // column 240, row 400 and the default margins 40 and 1640.
  struct Case {
    char letter;
    int left, top;  // page dots
  } cases[] = {
      {'C', 640, 400}, {'H', 240, 400}, {'L', 40, 400}, {'P', 240, 400}, {'R', 1240, 400}, {'T', 640, 0},
  };
  int shift = 0;  // columns the TIFF page adds left of the page image
  bool haveShift = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    std::string job = kEsc + "E" + kAt240x400 + "\"+PCX" + std::string(1, c.letter) + ":" + name + "\"" +
                      "\"+FAX:after\"\f";
    RunResult run = RunJob(dir, job, {"-g"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Bitmap page;
    ASSERT_TRUE(DecodePage(dir.File("job.tif"), page));
    Bitmap::Box box = page.Ink(c.top, c.top + 59);
    if (!haveShift && c.letter == 'L') {
      shift = box.left - 40;
      haveShift = true;
    }
    EXPECT_EQ(box.right - box.left, 402);
    EXPECT_EQ(box.top, c.top);
    EXPECT_EQ(box.bottom, c.top + 59);
    // The bar inside the frame.
    EXPECT_TRUE(page.Black(box.left + 100, c.top + 30));
    EXPECT_FALSE(page.Black(box.left + 20, c.top + 30));
    // The cursor moved on by the room of the whole string: 15 + 8 columns.
    std::vector<EmbRecord> records = ReadEmb(ReadFile(dir.File("job.EMB")));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].x, 240 + 23 * 20);
    EXPECT_EQ(records[0].y, 400);
  }
  ASSERT_TRUE(haveShift);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("position ") + c.letter);
    std::string job = kEsc + "E" + kAt240x400 + "\"+pcx" + std::string(1, static_cast<char>(std::tolower(c.letter))) +
                      ":" + name + "\"\f";
    RunResult run = RunJob(dir, job, {});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Bitmap page;
    ASSERT_TRUE(DecodePage(dir.File("job.tif"), page));
    EXPECT_EQ(page.Ink(c.top, c.top + 59).left - shift, c.left);
  }
}

// -Z puts the image on every page; -z only on the pages printed from the
// manual feed (ESC &l2H), from the next page on.
TEST(EmbeddedStrings, DefaultAndManualFeedPages) {
  if (!testsupport::HaveTool("ppmtopcx") || !testsupport::HaveTool("tiffsplit")) GTEST_SKIP() << "tools missing";
  ScratchDir dir;
  ASSERT_TRUE(MakeLetterhead(dir, "form.pcx"));
  const std::string job = kEsc + "E" + kEsc + "&a10RTray page" + kEsc + "&l2H" + kEsc + "&a10RManual one\f" + kEsc +
                          "&a10RManual two" + kEsc + "&l1H" + kEsc + "&a10RTray again\f";
  struct Case {
    const char* name;
    std::string switches;
    std::vector<bool> image;  // per page
  } cases[] = {
      {"-Z on every page", "-Zform.pcx", {true, true, true, true}},
      {"-z on manual-feed pages", "-zform.pcx", {false, true, true, false}},
      {"no switch", "-w", {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunJob(dir, job, {c.switches});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::filesystem::remove_all(dir.File("split"));
    std::filesystem::create_directories(dir.File("split"));
    ASSERT_EQ(testsupport::Shell("tiffsplit " + dir.File("job.tif") + " " + dir.File("split/p")), 0);
    std::vector<std::string> pages = testsupport::ListDir(dir.File("split"));
    ASSERT_EQ(pages.size(), c.image.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      Bitmap page;
      ASSERT_TRUE(DecodePage(dir.File("split/" + pages[i]), page));
      // The image sits at the top-left corner, above all text.
      Bitmap::Box box = page.Ink(0, 59);
      EXPECT_EQ(box.top == 0 && box.bottom == 59, c.image[i]) << "page " << i + 1;
    }
  }
}

TEST(EmbeddedStrings, FailingPcxKeepsThePagesWritten) {
  ScratchDir dir;
  WriteFile(dir.File("broken.pcx"), "not an image at all");
  WriteFile(dir.File("passwd.pcx"), std::string(200, 'x'));
  struct Case {
    const char* name;
    std::string pcx;
    const char* message;
  } cases[] = {
      {"missing", "missing.pcx", "\nERROR: opening PCX file missing.pcx\nOS errno=2"},
      {"malformed", "broken.pcx", "\nERROR: reading PCX header in file broken.pcx"},
      {"not a PCX image", "passwd.pcx", "\nIgnoring unacceptable PCX file image passwd.pcx"},
      {"a system file", "/etc/passwd", "\nIgnoring unacceptable PCX file image /etc/passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunJob(dir, kEsc + "EPage one\fPage two\fThen \"+PCXL:" + c.pcx + "\" fails\fPage four\f", {});
    EXPECT_EQ(run.exitCode, 67) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    ASSERT_TRUE(FileExists(dir.File("job.tif")));
    if (testsupport::HaveTool("tiffinfo")) {
      std::string info;
      EXPECT_EQ(testsupport::Shell("tiffinfo " + dir.File("job.tif"), &info), 0) << info;
      size_t pages = 0;
      for (size_t p = info.find("Image Width"); p != std::string::npos; p = info.find("Image Width", p + 1)) ++pages;
      EXPECT_EQ(pages, 2u) << info;
    }
  }
  // A -Z image that fails on the first page leaves no output file at all.
  RunResult run = RunJob(dir, kEsc + "EPage one\f", {"-Zmissing.pcx"});
  EXPECT_EQ(run.exitCode, 67) << run.output;
  EXPECT_FALSE(FileExists(dir.File("job.tif")));
}

TEST(EmbeddedStrings, IdentificationPrintsFourLines) {
  if (!testsupport::HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  ScratchDir dir;
  auto textLines = [&](const std::string& job) {
    RunResult run = RunJob(dir, job, {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    Bitmap page;
    EXPECT_TRUE(DecodePage(dir.File("job.tif"), page));
    // Bands of rows with ink, separated by white rows.
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < page.height; ++y) {
      bool ink = page.Ink(y, y).left >= 0;
      if (ink && !inBand) ++bands;
      inBand = ink;
    }
    return bands;
  };
  EXPECT_EQ(textLines(kEsc + "E\"+VER:\"\f"), 4);
  EXPECT_EQ(textLines(kEsc + "E\"+ver:\"\f"), 4);
  // Anything else after "+VER:" is text: one line.
  EXPECT_EQ(textLines(kEsc + "E\"+VER:x\f"), 1);
  EXPECT_EQ(textLines(kEsc + "E\"+VER:"), 1);
}

}  // namespace
