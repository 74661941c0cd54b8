// End-to-end checks of the PCL interpreter through the morvex executable:
// exit codes, warning lines, and the number and length of the pages written
// as RAW (216 bytes per row at 200 dpi).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/run_morvex.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunMorvex;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Kept as a string of its own and joined with +, because a hex escape takes in every hex digit
// after it: written as one literal, ESC followed by E would read as \x1bE.
const std::string kEsc = "\x1b";
constexpr size_t kRowBytes200 = 216;

// raw stays empty when the run left no output file, so a run without pages and a run without a
// file both measure 0 bytes; exitCode tells success from failure.
struct Job {
  RunResult run;
  std::string raw;
};

Job Convert(ScratchDir& dir, const std::string& pcl, std::vector<std::string> switches = {}) {
  WriteFile(dir.File("job.pcl"), pcl);
  // The cases of a test share one scratch directory. Without this, a run that writes nothing would
  // be measured by the pages of the case before it. Removing a file that does not exist is no
  // error.
  std::filesystem::remove(dir.File("job.raw"));
  std::vector<std::string> args = {"job.pcl", "job.raw"};
  args.insert(args.end(), switches.begin(), switches.end());
  Job job;
  job.run = RunMorvex(args, dir.path());
  if (testsupport::FileExists(dir.File("job.raw"))) job.raw = ReadFile(dir.File("job.raw"));
  return job;
}

TEST(PclEndToEnd, PageSizesGiveTheirLengthAt200Dpi) {
  struct Case {
    const char* command;
    size_t rows;
  } cases[] = {
      {"&l3A", 2772},   // Legal
      {"&l26A", 2312},  // A4
      {"&l1A", 2070},   // Executive
      {"&l2A", 2168},   // Letter
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The size command comes while the page is still empty, so it applies to this page and ends
    // none. The exact size then proves both the row count and that a single page came out: Legal
    // gives 2772 * 216 = 598752 bytes.
    Job job = Convert(dir, kEsc + "E" + kEsc + c.command + "Text\f");
    ASSERT_EQ(job.run.exitCode, 0) << job.run.output;
    EXPECT_EQ(job.raw.size(), c.rows * kRowBytes200);
  }
}

TEST(PclEndToEnd, PageEndsFollowTheMarks) {
  // Pages are counted by size alone, and landscape pages are expected at the same 2168 rows as
  // portrait ones. Most jobs here stop without a form feed, so the counts also rely on the end of
  // the input writing out a marked page. The 70 line feeds exceed the 66 lines that 11 inches hold
  // at the default 6 lines per inch.
  struct Case {
    const char* name;
    std::string pcl;
    size_t letterPages;
  } cases[] = {
      {"form feed on an empty page still ends it", kEsc + "E\f\f", 2},
      {"orientation on a marked page ends it", kEsc + "EText" + kEsc + "&l1OMore", 2},
      {"orientation on an empty page does not", kEsc + "E" + kEsc + "&l1OText", 1},
      {"same orientation again changes nothing", kEsc + "E" + kEsc + "&l1OText" + kEsc + "&l1OMore", 1},
      {"page size on a marked page ends it", kEsc + "EText" + kEsc + "&l2AMore", 2},
      {"page size on an empty page does not", kEsc + "E" + kEsc + "&l2AText", 1},
      {"reset ends a marked page only", kEsc + "EText" + kEsc + "E" + kEsc + "E" + kEsc + "E", 1},
      {"repeated resets are one", kEsc + "E" + kEsc + "E" + kEsc + "EText", 1},
      {"flush pages", kEsc + "EText" + kEsc + "&r1FMore" + kEsc + "&r0F", 2},
      {"UEL ends a marked page, reads PJL, resets",
       kEsc + "EText" + kEsc + "%-12345X@PJL SET RESOLUTION = 600\n@PJL ENTER LANGUAGE = PCL\n" + kEsc + "EMore", 2},
      {"line feeds past the bottom margin skip the perforation", kEsc + "EText" + std::string(70, '\n') + "More", 2},
      {"no perforation skip", kEsc + "E" + kEsc + "&l0LText" + std::string(70, '\n') + "More", 1},
      {"macro definition is not printed", kEsc + "E" + kEsc + "&f1y0XText\f" + kEsc + "&f1X", 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = Convert(dir, c.pcl);
    ASSERT_EQ(job.run.exitCode, 0) << job.run.output;
    // For 0 pages the expected size is 0, which Convert also gives when no file was written.
    EXPECT_EQ(job.raw.size(), c.letterPages * 2168 * kRowBytes200) << job.run.output;
  }
}

TEST(PclEndToEnd, ExitCodesAndMessages) {
  std::string tooMany = kEsc + "EText";
  // Eleven unknown commands exceed the default limit and end the run with code 2; the same bytes
  // pass under -E20.
  for (int i = 0; i < 11; ++i) tooMany += kEsc + "&k5Q";
  struct Case {
    const char* name;
    std::string pcl;
    std::vector<std::string> switches;
    int exitCode;
    const char* message;
  } cases[] = {
      {"eleven invalid tokens, then ESC", tooMany + kEsc + "&a1C", {}, 2,
       "\nERROR: Too many Invalid PCL Tokens encountered."},
      {"the -E limit raises it", tooMany + kEsc + "&a1C", {"-E20"}, 0, nullptr},
      {"HP-GL/2 without a way back", kEsc + "E" + kEsc + "%0BIN;PA10,10;PD;", {}, 100,
       "\nERROR: Failure processing HP-GL/2 data."},
      {"HP-GL/2 entered and left", kEsc + "E" + kEsc + "%0BIN;" + kEsc + "%0A" + kEsc + "%1BPD;" + kEsc + "%0A", {"-w"}, 0,
       "\n  Begin HP-GL/2 processing..."},
      {"invalid warning with -w", kEsc + "E" + kEsc + "&k5Q", {"-w"}, 0, "\nWARNING: Invalid token <ESC>&k5Q - "},
      {"Skipping line without -w", kEsc + "E" + kEsc + "(f3WABC", {}, 0, "\nSkipping Symbol set download data."},
      {"page size warning", kEsc + "E" + kEsc + "&l27A", {"-w"}, 0,
       "\nWARNING: Using default for Unsupported PageSize=A3"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = Convert(dir, c.pcl, c.switches);
    EXPECT_EQ(job.run.exitCode, c.exitCode) << job.run.output;
    // A null message means that only the exit code counts. The texts are searched as substrings,
    // and their leading newline ties them to the start of an output line.
    if (c.message) {
      EXPECT_NE(job.run.output.find(c.message), std::string::npos) << job.run.output;
    }
  }
  // Each entry into HP-GL/2 is interpreted and ends where PCL takes over again.
  Job twice = Convert(dir, kEsc + "E" + kEsc + "%0BIN;" + kEsc + "%0A" + kEsc + "%1BPD;" + kEsc + "%0A", {"-w"});
  const std::string& out = twice.run.output;
  size_t first = out.find("Begin HP-GL/2 processing...");
  ASSERT_NE(first, std::string::npos) << out;
  // The search starts one past the first hit, so it cannot find the same line again and needs a
  // second entry.
  EXPECT_NE(out.find("Begin HP-GL/2 processing...", first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("<ESC>%0B"), std::string::npos) << out;
}

TEST(PclEndToEnd, NestedFilesAreParsedInPlace) {
  ScratchDir dir;
  WriteFile(dir.File("inner.pcl"), "Inner page\f");
  // The file name runs straight into Tail, so exit code 0 depends on the name being taken to end
  // at .pcl. The three pages are Outer, the inner file's page and Tail.
  Job job = Convert(dir, kEsc + "EOuter\f" + kEsc + "+inner.pclTail\f");
  ASSERT_EQ(job.run.exitCode, 0) << job.run.output;
  EXPECT_EQ(job.raw.size(), 3 * 2168 * kRowBytes200);

  // A chain that includes itself nests too deep.
  WriteFile(dir.File("loop.pcl"), "x" + kEsc + "+loop.pcl");
  job = Convert(dir, kEsc + "E" + kEsc + "+loop.pcl");
  EXPECT_EQ(job.run.exitCode, 44) << job.run.output;
  // Code 44 also stands for a nested file that is missing, so the message is what shows that the
  // depth limit ended the chain.
  EXPECT_NE(job.run.output.find("nesting too deep."), std::string::npos) << job.run.output;

  // A missing file.
  job = Convert(dir, kEsc + "E" + kEsc + "+absent.pcl");
  EXPECT_EQ(job.run.exitCode, 44) << job.run.output;
}

// Runs of printable bytes print alike whatever cuts them: input buffers of
// any size, a nested file that ends inside a line, font changes and line
// ends between words.
TEST(PclEndToEnd, TextRunsPrintAlikeHoweverTheInputIsCut) {
  ScratchDir dir;
  std::string words;
  for (int line = 0; line < 30; ++line) {
    words += "Line " + std::to_string(line) + ": the quick brown fox";
    words += line % 3 == 0 ? kEsc + "(s3B" : kEsc + "(s0B";
    words += " jumps over the lazy dog\r\n";
  }
  // No line end here: the outer job's " and after." has to continue on the same printed line for
  // the nested form to equal the inline one.
  WriteFile(dir.File("inner.pcl"), " inside a nested file, ended mid-line");
  const std::string inline_ = kEsc + "E" + words + "Outer text inside a nested file, ended mid-line and after.\f";
  const std::string nested = kEsc + "E" + words + "Outer text" + kEsc + "+inner.pcl and after.\f";
  const Job expected = Convert(dir, inline_);
  ASSERT_EQ(expected.run.exitCode, 0) << expected.run.output;
  ASSERT_EQ(expected.raw.size(), 2168 * kRowBytes200);
  // If the reference were blank, other blank pages would match it and the comparisons below would
  // prove nothing.
  ASSERT_NE(expected.raw.find_first_not_of('\0'), std::string::npos);
  // The two small sizes make buffer ends fall at shifting places, inside words as well as escape
  // sequences.
  for (const char* buffer : {"-i16384", "-i9", "-i61"}) {
    for (const std::string* pcl : {&inline_, &nested}) {
      SCOPED_TRACE(testing::Message() << buffer << (pcl == &nested ? " nested" : " inline"));
      const Job job = Convert(dir, *pcl, {buffer});
      ASSERT_EQ(job.run.exitCode, 0) << job.run.output;
      // Compared as a bool so that a mismatch does not print two images of 468288 bytes each.
      EXPECT_TRUE(job.raw == expected.raw);
    }
  }
}

// Hostile input ends with a clear exit code, never a crash or a hang.
TEST(PclEndToEnd, HostileInputEndsCleanly) {
  ScratchDir dir;
  // The fixed seed gives the same bytes in every run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    std::string bytes(20000, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    if (round % 2) {
      // Denser in escape sequences.
      for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = '\x1b';
    }
    // The raised limit keeps the noise from ending the run after the first few invalid tokens, so
    // more of the input gets parsed.
    Job job = Convert(dir, bytes, {"-E65000"});
    SCOPED_TRACE(round);
    // Random bytes may legitimately end in one of the failures tested above: too many invalid
    // tokens (2), a nested file (44) or HP-GL/2 data (100). Any other code fails the round.
    EXPECT_TRUE(job.run.exitCode == 0 || job.run.exitCode == 2 || job.run.exitCode == 44 ||
                job.run.exitCode == 100)
        << job.run.exitCode << job.run.output.substr(0, 2000);
  }

  // A thousand digits overflow every built-in integer type. The value is tried as a column, as a
  // vertical position and as the byte count of a raster transfer, where far more data is announced
  // than follows. Only the exit code is checked, not what prints.
  std::string thousand(1000, '9');
  Job job = Convert(dir, kEsc + "E" + kEsc + "&a" + thousand + "C" + kEsc + "*p" + thousand + "Y" + kEsc + "*b" +
                             thousand + "WText\f");
  EXPECT_EQ(job.run.exitCode, 0) << job.run.output;
}

// The real samples: each runs to exit code 0 with its page count, and no
// warning names a sequence that the parser carries out.
TEST(PclEndToEnd, CorpusFilesConvert) {
  struct Case {
    const char* file;
    size_t pages;
  } cases[] = {
      {"bitfont.pcl", 0}, {"fills.pcl", 1},  {"fonts.pcl", 1},   {"gl-chars.pcl", 1},
      {"grashopp.pcl", 1}, {"grid.pcl", 1},   {"lineprinter.pcl", 1}, {"opaque.pcl", 1},
      {"origins.pcl", 1},  {"owl.pcl", 1},    {"owl2.pcl", 1},    {"pattern.pcl", 1},
  };
  // Warnings that the corpus may give: sequences outside the handled table.
  const std::vector<std::string> expected = {
      "<ESC>&l1T - LJ3 (PCL-5) ",          // unsupported catalogue
      "<ESC>*l51O - LJ5 (PCL-5E) ",        // unsupported logical operation
      "Invalid token <ESC>*r2Q - ",        // not a PCL 5e raster parameter
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = std::string(MORVEX_CORPUS_DIR) + "/" + c.file;
    // The skip returns from the whole test, so the first missing sample also leaves out the ones
    // after it.
    if (!testsupport::FileExists(path)) GTEST_SKIP() << "corpus missing";
    std::filesystem::remove(dir.File("out.raw"));
    RunResult run = RunMorvex({path, "out.raw", "-w"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    size_t size = testsupport::FileExists(dir.File("out.raw")) ? ReadFile(dir.File("out.raw")).size() : 0;
    EXPECT_EQ(size, c.pages * 2168 * kRowBytes200) << run.output;
    size_t at = 0;
    while ((at = run.output.find("\nWARNING: ", at)) != std::string::npos) {
      size_t end = run.output.find('\n', at + 1);
      // Cuts out the warning without its leading newline; a warning on the last line runs to the
      // end of the output.
      std::string line = run.output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      // Steps over the 10 characters of "\nWARNING: " and stays within this line, so the next
      // search finds the next warning and the loop ends.
      at += 10;
      // Warnings that name no escape sequence, such as the one for an unsupported page size, are
      // not judged here.
      if (line.find("token <ESC>") == std::string::npos) continue;
      bool known = false;
      // The list only permits warnings: an entry that no sample triggers is no failure.
      for (const std::string& e : expected) known = known || line.find(e) != std::string::npos;
      EXPECT_TRUE(known) << line;
    }
  }
}

}  // namespace
