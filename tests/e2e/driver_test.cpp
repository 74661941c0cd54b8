// The morvex command as a fax server or script runs it: exit codes, console
// lines, output files and what is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/run_morvex.h"

namespace {

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::RunMorvex;
using testsupport::ScratchDir;
using testsupport::WriteFile;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A private copy of the executable in dir, named name, with the configuration
// of the built one (its font directory) plus extra switches.
void CopyExecutable(const ScratchDir& dir, const std::string& name, const std::string& extra = "") {
  std::string exe = MORVEX_EXE;
  ASSERT_EQ(testsupport::Shell("cp '" + exe + "' '" + dir.File(name) + "'"), 0);
  std::string cfg = ReadFile(exe.substr(0, exe.size() - 6) + "morvex.cfg");
  WriteFile(dir.File(name + ".cfg"), cfg + "\n" + extra);
}

// Runs the private copy made by CopyExecutable.
int RunCopy(const ScratchDir& dir, const std::string& commandLine, std::string* output) {
  return testsupport::Shell("cd '" + dir.path() + "' && ./" + commandLine + " < /dev/null", output);
}

// Three pages ended by form feeds, with a mark on each page so that they are
// not empty (a filled rectangle).
const std::string kThreePages =
    "\x1b" "E" "\x1b*p300x300Y\x1b*c100a20b0P\f"
    "\x1b*p300x600Y\x1b*c100a20b0P\f"
    "\x1b*p300x900Y\x1b*c100a20b0P\f";

TEST(Driver, NoArgumentsShowsUsageAndExitsOne) {
  ScratchDir dir;
  auto r = RunMorvex({}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.output, "\nPress [ENTER] to continue..."));
  EXPECT_TRUE(Contains(r.output, " inputfilespec [outputfilespec] [switches]"));
  EXPECT_TRUE(Contains(r.output, "\n    -Jfilename     Error info file"));
  EXPECT_TRUE(Contains(r.output, "\nExit Code: 1"));
}

TEST(Driver, VersionRequestExitsEight) {
  ScratchDir dir;
  auto r = RunMorvex({"-V"}, dir.path());
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_TRUE(Contains(r.output, "\nVersion number (major): 8"));
  EXPECT_TRUE(Contains(r.output, "\nVersion number (minor): 4"));
  EXPECT_TRUE(Contains(r.output, "\nExit Code: 8"));
}

TEST(Driver, FailuresGiveTheirExitCodesAndLeaveNoOutput) {
  ScratchDir dir;
  WriteFile(dir.File("job.pcl"), kThreePages);
  ::mkdir(dir.File("adir.pcl").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
    const char* output;  // must not exist afterwards
  } cases[] = {
      {{"missing.pcl", "out.raw"}, 41, "\nERROR: Opening Input file missing.pcl\nOS errno=2", "out.raw"},
      {{"adir.pcl", "out.raw"}, 41, "\nERROR: Opening Input file adir.pcl", "out.raw"},
      {{"job.pcl", "nodir/out.raw"}, 51, "\nERROR: Opening Output file ", "nodir/out.raw"},
      {{"job.pcl", "job.pcl", "-Opcl"}, 9, "Input and Output files would be identical.", "job.raw"},
      {{"job.pcl", "out.xyz"}, 1, "\nUnsupported Output file format: ", "out.xyz"},
      {{"job.pcl", "out.raw", "-d3", "-MS"}, 1, "\nUnsupported -Ms switch while not also using -d200 switch.",
       "out.raw"},
  };
  for (const auto& c : cases) {
    auto r = RunMorvex(c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << "\n" << r.output;
    EXPECT_TRUE(Contains(r.output, c.message)) << r.output;
    EXPECT_FALSE(FileExists(dir.File(c.output))) << c.output;
  }
  EXPECT_EQ(ReadFile(dir.File("job.pcl")), kThreePages);  // never overwritten
}

// The error-information file lives in the home path, the executable's
// directory: run a private copy of the executable from the scratch directory.
TEST(Driver, ErrorInfoFileOnlyOnFailure) {
  ScratchDir dir;
  CopyExecutable(dir, "morvex");
  WriteFile(dir.File("job.pcl"), kThreePages);

  std::string out;
  RunCopy(dir, "morvex missing.pcl out.raw -J", &out);
  EXPECT_EQ(ReadFile(dir.File("morvex.err")), "ExitCode=00041\r\n") << out;

  ::unlink(dir.File("morvex.err").c_str());
  int rc = RunCopy(dir, "morvex job.pcl out.raw -Jjob", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_FALSE(FileExists(dir.File("job.err")));
  EXPECT_FALSE(FileExists(dir.File("morvex.err")));
}

TEST(Driver, ConfigurationFileBesideTheExecutableIsRead) {
  ScratchDir dir;
  CopyExecutable(dir, "fax", "-w -Oraw\r\n-d3\r\n");
  WriteFile(dir.File("job.pcl"), kThreePages.substr(0, kThreePages.find('\f') + 1));
  std::string out;
  int rc = RunCopy(dir, "fax job.pcl out.bin", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(Contains(out, "\nUsing CFG file ")) << out;
  EXPECT_TRUE(Contains(out, "\nOutput image dpi set to 300x300")) << out;
  // RAW output at 300 dpi: 324 bytes a row, 3252 rows for a letter page.
  EXPECT_EQ(ReadFile(dir.File("out.bin")).size(), 324u * 3252u);
}

struct RawCase {
  std::vector<std::string> switches;
  size_t rowBytes;
  size_t rowsPerPage;
};

TEST(Driver, FormFeedsGiveRawPagesOfTheRightSize) {
  ScratchDir dir;
  WriteFile(dir.File("job.pcl"), kThreePages);
  const RawCase cases[] = {
      {{}, 216, 2168},
      {{"-d3"}, 324, 3252},
      {{"-MS"}, 216, 1084},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"job.pcl", "out.raw"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    auto r = RunMorvex(args, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(dir.File("out.raw")).size(), 3 * c.rowBytes * c.rowsPerPage) << r.output;
  }
}

TEST(Driver, ShortPagesEndSixteenRowsBelowTheLastMark) {
  ScratchDir dir;
  WriteFile(dir.File("job.pcl"), "\x1b" "E\x1b*p0x300Y\x1b*c100a20b0P\f");
  auto full = RunMorvex({"job.pcl", "full.raw"}, dir.path());
  ASSERT_EQ(full.exitCode, 0) << full.output;
  std::string page = ReadFile(dir.File("full.raw"));
  size_t lastMark = page.find_last_not_of('\0');
  ASSERT_NE(lastMark, std::string::npos);
  size_t lastRow = lastMark / 216;

  auto r = RunMorvex({"job.pcl", "short.raw", "-s"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string shortPage = ReadFile(dir.File("short.raw"));
  EXPECT_EQ(shortPage.size(), (lastRow + 1 + 16) * 216);
  EXPECT_EQ(shortPage, page.substr(0, shortPage.size()));
}

TEST(Driver, SwapFilePageGivesTheSameOutputAsFlatMemory) {
  ScratchDir dir;
  std::string job = ReadFile(std::string(MORVEX_SOURCE_DIR) + "/examples/letter.pcl");
  ASSERT_FALSE(job.empty());
  WriteFile(dir.File("job.pcl"), job + kThreePages);
  // A stale swap file from a crashed run must not block the next one.
  CopyExecutable(dir, "morvex");
  WriteFile(dir.File("morvex.swp"), std::string(1000, 'x'));

  std::string flatOut, swapOut;
  int rc = RunCopy(dir, "morvex job.pcl flat.raw", &flatOut);
  ASSERT_EQ(rc, 0) << flatOut;
  EXPECT_TRUE(Contains(flatOut, "bytes of flat memory for Page Image.")) << flatOut;
  rc = RunCopy(dir, "morvex job.pcl swap.raw -b300", &swapOut);
  ASSERT_EQ(rc, 0) << swapOut;
  EXPECT_TRUE(Contains(swapOut, "\nUsing swap file: ")) << swapOut;
  std::string flat = ReadFile(dir.File("flat.raw"));
  EXPECT_EQ(flat.size(), 4u * 216 * 2168);
  EXPECT_NE(flat.find_first_not_of('\0'), std::string::npos);  // the job has marks
  EXPECT_TRUE(flat == ReadFile(dir.File("swap.raw")));
  EXPECT_FALSE(FileExists(dir.File("morvex.swp")));
}

TEST(Driver, PoolTooSmallForTheObjectsFailsCleanly) {
  ScratchDir dir;
  WriteFile(dir.File("job.pcl"), kThreePages);
  auto r = RunMorvex({"job.pcl", "out.raw", "-b40"}, dir.path());
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "\nExit Code: ")) << r.output;
  EXPECT_FALSE(FileExists(dir.File("out.raw")));
}

TEST(Driver, EmptyInputGivesNoPage) {
  ScratchDir dir;
  WriteFile(dir.File("empty.pcl"), "");
  auto r = RunMorvex({"empty.pcl", "out.raw"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(dir.File("out.raw")).size(), 0u);
}

// A failed job whose output name is a symbolic link (a script writing to
// /dev/stdout redirected into a file) keeps the link and empties the file it
// points to; a successful one writes through the link.
TEST(Driver, FailedJobThroughASymbolicLinkKeepsTheLink) {
  ScratchDir dir;
  WriteFile(dir.File("good.pcl"), kThreePages);
  WriteFile(dir.File("bad.pcl"), kThreePages + "\x1b*z5Q\x1b*z5Q\x1b*z5Q");
  ASSERT_EQ(::symlink("target.raw", dir.File("link.raw").c_str()), 0);

  auto ok = RunMorvex({"good.pcl", "link.raw"}, dir.path());
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_FALSE(ReadFile(dir.File("target.raw")).empty());

  auto failed = RunMorvex({"bad.pcl", "link.raw", "-E1"}, dir.path());
  EXPECT_EQ(failed.exitCode, 2) << failed.output;
  struct stat st;
  ASSERT_EQ(::lstat(dir.File("link.raw").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(FileExists(dir.File("target.raw")));
  EXPECT_TRUE(ReadFile(dir.File("target.raw")).empty());
}

}  // namespace
