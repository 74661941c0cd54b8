// PJL after a Universal Exit Language: the job resolution, the language
// switches whose jobs are skipped, and where PCL resumes. First on a real
// Reader and Page, then through the executable against bare PCL jobs.
#include "pcl/pjl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/pcl_state.h"
#include "support/pcl_job_fixture.h"
#include "support/run_morvex.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunMorvex;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Checks what becomes of a job once a Universal Exit Language hands it to PJL: which resolution is
// remembered, which foreign print data is passed over and where PCL takes up again. The first
// group runs bytes through the fixture and reads gPcl, the page and the console. The second writes
// jobs to a scratch directory, converts them with the executable and compares the RAW output with
// that of a bare PCL job, so that PJL or foreign data printed by mistake would show as a
// difference.
const std::string kEsc = "\x1b";
const std::string kUel = kEsc + "%-12345X";

class PjlTest : public testsupport::PclJobFixture {
 protected:
  // Runs the PCL job at 300 dpi without a Writer; returns Reader::Run's result.
  bool Run(const std::string& bytes, uint16_t bufferSize = 0) {
    SetDpi(300);
    // Warnings are on in each run through here; a test that needs them off has to call RunJob
    // itself.
    gSettings.flags2 |= Settings::warnings;
    gSettings.inputBufferSize = bufferSize;
    return RunJob(bytes);
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count as well: aa
    // occurs twice in aaa.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// At 300 dpi after a reset the cursor's column 10 lies at 60 + 10 x 30 dots.
constexpr int32_t kColumn10 = (60 + 300) * 120;

TEST_F(PjlTest, LinesSetTheResolutionAndSkipOtherLanguages) {
  // The body holds two near misses of the UEL, one that ends early and one with Y for X, so a
  // match on part of the nine bytes would stop the skipping too soon. The 3000 filler bytes span
  // many 64-byte buffers.
  const std::string postScript = "%!PS-Adobe-3.0\n/Times findfont 12 scalefont setfont\n(" + kEsc +
                                 "%-1X and " + kEsc + "%-12345Y are no exits) show\n" +
                                 std::string(3000, 'p') + "\nshowpage\n";
  // The stream ends in a lone ESC with the UEL right behind it: a matcher that fails on the second
  // ESC must start over with that same byte, or it misses the exit.
  const std::string pclXl = ") HP-PCL XL;2;0\r\n" + std::string(2000, '\xC0') + "\x1b";
  const std::string column10 = kEsc + "E" + kEsc + "&a10C";
  struct Case {
    const char* name;
    std::string pjl;  // after the UEL
    // This is the value remembered in gPcl, not the resolution of the page: SetDpi keeps that at
    // 300, so column 10 has the same cursor position in the 600 cases.
    int resolution;
    bool pclFollows;  // the column command after the PJL was carried out
    const char* message;
    // Zero demands that the message is absent: the word PostScript in a job name or comment must
    // not start a skip.
    size_t messageCount;
  } cases[] = {
      {"SET RESOLUTION 600, then PCL", "@PJL SET RESOLUTION = 600\n@PJL ENTER LANGUAGE = PCL\n" + column10, 600,
       true, nullptr, 0},
      {"without blanks and CR LF", "@PJL SET RESOLUTION=600\r\n" + column10, 600, true, nullptr, 0},
      {"any case", "@pjl set resolution = 600\r\n" + column10, 600, true, nullptr, 0},
      {"INITIALIZE goes back to 300", "@PJL SET RESOLUTION=600\n@PJL INITIALIZE\n" + column10, 300, true, nullptr, 0},
      {"RESET goes back to 300", "@PJL SET RESOLUTION=600\n@PJL RESET\n" + column10, 300, true, nullptr, 0},
      {"other values are 300", "@PJL SET RESOLUTION = 1200\n" + column10, 300, true, nullptr, 0},
      {"a short value leaves the next line alone",
       "@PJL SET RESOLUTION=6\n@PJL ENTER LANGUAGE=POSTSCRIPT\n" + postScript + kUel + column10, 300, true,
       "\nSkipping PostScript print data.", 1},
      {"unsupported SET warns once at the end", "@PJL SET COPIES=2\n@PJL SET DUPLEX=ON\n" + column10, 300, true,
       "\nWARNING: Unsupported PJL SET commands.", 1},
      {"PostScript is skipped up to the UEL",
       "@PJL ENTER LANGUAGE = POSTSCRIPT\n" + postScript + kUel + "@PJL SET RESOLUTION=600\n" + column10, 600,
       true, "\nWARNING: Unsupported token <ESC>%-12345X - LJ3 (PCL-5) PostScript print data.", 1},
      {"PCL XL is skipped up to the UEL", "@PJL ENTER LANGUAGE=PCLXL\n" + pclXl + kUel + column10, 300, true,
       "\nWARNING: Unsupported token <ESC>%-12345X - LJ6 (PCL-6) PCL-XL print data.\nSkipping PCL-XL print data.",
       1},
      {"an empty PCL XL job", "@PJL ENTER LANGUAGE=PCLXL\n" + kUel + "@PJL SET RESOLUTION=600\n" + column10, 600,
       true, "\nSkipping PCL-XL print data.", 1},
      {"words in a job name are no commands",
       "@PJL JOB NAME=\"PostScript Reset notes\"\n@PJL SET RESOLUTION=600\n" + column10, 600, true, "Skipping", 0},
      {"nor in a comment", "@PJL SET RESOLUTION=600\n@PJL COMMENT made by a PostScript driver, Reset\n" + column10,
       600, true, "Skipping", 0},
      {"the input ends inside PJL", "@PJL SET RESOLUTION=600", 600, false, nullptr, 0},
      {"the input ends inside the skipped job", "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + postScript + column10, 300,
       false, "\nSkipping PostScript print data.", 1},
  };
  // The 64-byte pass repeats each case with lines and skipped data running across buffer refills.
  for (uint16_t buffer : {0, 64}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (buffer ? " (64-byte buffer)" : ""));
      // Before the UEL the cursor is put at column 20, (60 + 600) x 120 = 79200. The column
      // command after the PJL moves it to 43200, and the two branches below tell from this whether
      // PCL resumed.
      ASSERT_TRUE(Run(kEsc + "E" + kEsc + "&a20C" + kUel + c.pjl, buffer)) << console;
      EXPECT_EQ(GetExitCode(), 0) << console;
      EXPECT_EQ(gPcl.pjlResolution, c.resolution);
      if (c.pclFollows) {
        EXPECT_EQ(page->GetXFraction().num, kColumn10);
      } else {
        EXPECT_NE(page->GetXFraction().num, kColumn10);
      }
      if (c.message) {
        EXPECT_EQ(Count(console, c.message), c.messageCount) << console;
      }
      TearDown();
      SetUp();
    }
  }
}

TEST_F(PjlTest, SkippingLineShowsWithoutWarnings) {
  SetDpi(300);
  // RunJob is called directly since Run would switch warnings on. With them, both the PostScript
  // job and SET COPIES would warn; the Skipping line has to appear regardless.
  RunJob(kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS\nshowpage\n" + kUel + "@PJL SET COPIES=3\n");
  EXPECT_NE(console.find("\nSkipping PostScript print data."), std::string::npos) << console;
  EXPECT_EQ(console.find("WARNING"), std::string::npos) << console;
}

// --- Through the executable ---------------------------------------------------

struct Converted {
  RunResult run;
  std::string raw;
};

Converted Convert(ScratchDir& dir, const std::string& name, const std::string& bytes,
                  std::vector<std::string> switches = {}) {
  WriteFile(dir.File(name + ".pcl"), bytes);
  // Output left by an earlier call with the same name would otherwise be read as the result of
  // this run.
  std::filesystem::remove(dir.File(name + ".raw"));
  std::vector<std::string> args = {name + ".pcl", name + ".raw"};
  args.insert(args.end(), switches.begin(), switches.end());
  Converted out;
  out.run = RunMorvex(args, dir.path());
  if (testsupport::FileExists(dir.File(name + ".raw"))) out.raw = ReadFile(dir.File(name + ".raw"));
  return out;
}

// A two-page letter with text, a rule and raster, as the bare job.
std::string Letter() {
  // The form feed after the raster ends page one and the closing ESC E ends page two, so the job
  // yields two pages.
  return kEsc + "E" + kEsc + "(s0p12h10v0s0b3T" + kEsc + "&a5R" + "Dear customer,\r\n\r\nYour order has shipped.\r\n" +
         kEsc + "*c600a4b0P" + kEsc + "*t100R" + kEsc + "*r1A" + kEsc + "*b2W\xF0\x0F" + kEsc + "*b2W\x0F\xF0" +
         kEsc + "*rB\fPage two\r\n" + kEsc + "E";
}

// What a Windows driver sends around a PCL job.
std::string WindowsWrapped(const std::string& pcl) {
  return kUel + "@PJL JOB NAME=\"Letter to customer.doc\"\r\n@PJL SET RESOLUTION = 600\r\n" +
         "@PJL SET ECONOMODE = OFF\r\n@PJL ENTER LANGUAGE = PCL\r\n" + pcl + kUel + "@PJL EOJ NAME=\"Letter\"\r\n" +
         kUel;
}

TEST(PjlEndToEnd, WrappedJobPrintsAsTheBareJob) {
  ScratchDir dir;
  Converted bare = Convert(dir, "bare", Letter());
  ASSERT_EQ(bare.run.exitCode, 0) << bare.run.output;
  // Two pages of 2168 rows with 216 bytes, or 1728 pixels, to a row; this settles the reference
  // before anything is compared with it.
  ASSERT_EQ(bare.raw.size(), 2u * 2168 * 216);
  Converted wrapped = Convert(dir, "wrapped", WindowsWrapped(Letter()));
  EXPECT_EQ(wrapped.run.exitCode, 0) << wrapped.run.output;
  // Comparing to a bool keeps 936576 bytes of RAW data out of the failure text. Equality also
  // means that SET RESOLUTION = 600 does not change the output.
  EXPECT_TRUE(wrapped.raw == bare.raw) << wrapped.run.output;

  // A job whose PJL header ends in a text line: PCL starts at that line.
  Converted text = Convert(dir, "text", kUel + "@PJL JOB\r\nDear customer,\r\n\r\nYour order has shipped.\f");
  Converted plain = Convert(dir, "plain", kEsc + "EDear customer,\r\n\r\nYour order has shipped.\f");
  EXPECT_EQ(text.run.exitCode, 0) << text.run.output;
  // Two runs without output would compare equal, so the reference must hold something.
  EXPECT_FALSE(plain.raw.empty());
  EXPECT_TRUE(text.raw == plain.raw);
}

// Jobs in other languages made by real tools are skipped; only the PCL job's
// pages come out.
TEST(PjlEndToEnd, PostScriptAndPclXlJobsAreSkipped) {
  ScratchDir dir;
  Converted bare = Convert(dir, "bare", Letter());
  ASSERT_EQ(bare.run.exitCode, 0) << bare.run.output;

  bool ran = false;
  if (testsupport::HaveTool("groff")) {
    ASSERT_EQ(testsupport::Shell("printf '.LP\\nA PostScript page\\n.bp\\nAnd another\\n' | groff -Tps > " +
                                 dir.File("doc.ps")),
              0);
    std::string ps = ReadFile(dir.File("doc.ps"));
    ASSERT_NE(ps.find("%!PS"), std::string::npos);
    // No UEL is added after the PostScript; the one that opens the wrapped job has to end the
    // skipping.
    Converted mixed =
        Convert(dir, "mixed", kUel + "@PJL ENTER LANGUAGE = POSTSCRIPT\r\n" + ps + WindowsWrapped(Letter()));
    EXPECT_EQ(mixed.run.exitCode, 0) << mixed.run.output;
    EXPECT_NE(mixed.run.output.find("\nSkipping PostScript print data."), std::string::npos) << mixed.run.output;
    EXPECT_TRUE(mixed.raw == bare.raw);
    ran = true;
  }
  // groff is required too, because Ghostscript reads the doc.ps made above.
  if (testsupport::HaveTool("gs") && testsupport::HaveTool("groff")) {
    // Ghostscript's PCL XL driver writes a whole job: UEL, PJL, the PCL XL
    // stream and the closing UEL.
    ASSERT_EQ(testsupport::Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pxlmono -sOutputFile=" +
                                 dir.File("doc.pxl") + " " + dir.File("doc.ps")),
              0);
    std::string pxl = ReadFile(dir.File("doc.pxl"));
    ASSERT_NE(pxl.find("PCLXL"), std::string::npos);
    Converted mixed = Convert(dir, "mixedxl", pxl + WindowsWrapped(Letter()), {"-w"});
    EXPECT_EQ(mixed.run.exitCode, 0) << mixed.run.output;
    EXPECT_NE(mixed.run.output.find("LJ6 (PCL-6) PCL-XL print data.\nSkipping PCL-XL print data."),
              std::string::npos)
        << mixed.run.output;
    EXPECT_TRUE(mixed.raw == bare.raw);

    // PCL first, then the PCL XL job: its pages do not follow.
    Converted after = Convert(dir, "afterxl", WindowsWrapped(Letter()) + pxl);
    EXPECT_EQ(after.run.exitCode, 0) << after.run.output;
    EXPECT_TRUE(after.raw == bare.raw);
  }
  if (!ran) GTEST_SKIP() << "groff not installed";
}

// The corpus sample carries a PJL header (a comment and SET RESOLUTION=600)
// before its PCL: it prints as its PCL alone.
TEST(PjlEndToEnd, CorpusLinePrinterJob) {
  std::string path = std::string(MORVEX_CORPUS_DIR) + "/lineprinter.pcl";
  if (!testsupport::FileExists(path)) GTEST_SKIP() << "corpus missing";
  std::string job = ReadFile(path);
  size_t pcl = job.find(kEsc + "E");
  // A search with rfind from position 0 can match just at the start, so this checks that the
  // sample opens with the UEL and the comment.
  ASSERT_EQ(job.rfind(kUel + "@PJL COMMENT", 0), 0u);
  ASSERT_NE(pcl, std::string::npos);
  ScratchDir dir;
  Converted whole = Convert(dir, "whole", job, {"-w"});
  Converted bare = Convert(dir, "bare", job.substr(pcl));
  EXPECT_EQ(whole.run.exitCode, 0) << whole.run.output;
  EXPECT_EQ(whole.raw.size(), 2168u * 216);
  EXPECT_TRUE(whole.raw == bare.raw);
  // Warnings were on, so the missing text shows that SET RESOLUTION is not reported as
  // unsupported.
  EXPECT_EQ(whole.run.output.find("PJL SET"), std::string::npos) << whole.run.output;
}

}  // namespace
