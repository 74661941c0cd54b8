// Macros through the morvex executable: definitions recorded into .mac
// files, execute and call with the environment restored, the overlay macro
// on every page, macros kept across runs, the failure paths, and several
// processes sharing one macro directory. Pages are compared as RAW images
// (216 bytes per row, 2168 rows per Letter page at 200 dpi).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/run_morvex.h"

namespace {

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::RunMorvex;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

const std::string kEsc = "\x1b";
constexpr size_t kRowBytes = 216;
constexpr size_t kPageBytes = 2168 * kRowBytes;

std::string Esc(const std::string& s) { return kEsc + s; }
// ESC &f#Y ESC &f0X body ESC &f1X
std::string Define(int id, const std::string& body) {
  return Esc("&f" + std::to_string(id) + "Y") + Esc("&f0X") + body + Esc("&f1X");
}
std::string Call(int id) { return Esc("&f" + std::to_string(id) + "y3X"); }
std::string Execute(int id) { return Esc("&f" + std::to_string(id) + "y2X"); }

struct Job {
  RunResult run;
  std::vector<std::string> pages;
};

class MacroJobs : public ::testing::Test {
 protected:
  MacroJobs() {
    macroDir = dir.File("mac");
    std::filesystem::create_directory(macroDir);
  }
  // Converts pcl to RAW with the macro directory and the switches given.
  Job Convert(const std::string& pcl, std::vector<std::string> switches = {}) {
    WriteFile(dir.File("job.pcl"), pcl);
    std::filesystem::remove(dir.File("job.raw"));
    std::vector<std::string> args = {"job.pcl", "job.raw", "-M" + macroDir};
    args.insert(args.end(), switches.begin(), switches.end());
    Job job;
    job.run = RunMorvex(args, dir.path());
    std::string raw = FileExists(dir.File("job.raw")) ? ReadFile(dir.File("job.raw")) : "";
    EXPECT_EQ(raw.size() % kPageBytes, 0u);
    for (size_t at = 0; at + kPageBytes <= raw.size(); at += kPageBytes) job.pages.push_back(raw.substr(at, kPageBytes));
    return job;
  }
  std::string MacroFile(const std::string& name) const { return macroDir + "/" + name; }
  std::vector<std::string> MacroFiles() const { return ListDir(macroDir); }

  ScratchDir dir;
  std::string macroDir;
};

// Pages are equal image for image (a failure prints no megabytes of bytes).
void ExpectSamePages(const Job& job, const Job& reference) {
  ASSERT_EQ(job.pages.size(), reference.pages.size()) << job.run.output;
  for (size_t i = 0; i < job.pages.size(); ++i) EXPECT_TRUE(job.pages[i] == reference.pages[i]) << "page " << i + 1;
}

std::string Or(const std::string& a, const std::string& b) {
  std::string out = a;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] | b[i]);
  return out;
}

TEST_F(MacroJobs, DefinitionsAreStoredByteForByte) {
  const std::string big(12000, 'w');  // more than two bufferfuls of recording
  struct Case {
    const char* name;
    std::string pcl;
    std::string file;  // MID00005.mac
    size_t pages;
  } cases[] = {
      {"text and the stop command", Define(5, "Hello\r\n"), "Hello\r\n" + Esc("&f1X"), 0},
      {"a long body", Define(5, big), big + Esc("&f1X"), 0},
      {"combined start keeps the sequence going",
       Esc("&f5y0x0SHello") + Esc("&f1X"), Esc("&f0SHello") + Esc("&f1X"), 0},
      {"runs of ESC", Esc("&f5Y") + Esc("&f0XA") + kEsc + Esc("&f1X"), "A" + kEsc + Esc("&f1X"), 0},
      {"1X only at the start of a parameter",
       Define(5, "A" + Esc("&f11XB") + Esc("&f21XC") + "&f1X"),
       "A" + Esc("&f11XB") + Esc("&f21XC") + "&f1X" + Esc("&f1X"), 0},
      {"a stop inside a combined sequence ends it there, stored upper case",
       Esc("&f5Y") + Esc("&f0XA") + Esc("&f7y1xB") + Esc("&f1X"), "A" + Esc("&f7y1X"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = Convert(Esc("E") + c.pcl, {"-MP"});
    ASSERT_EQ(job.run.exitCode, 0) << job.run.output;
    EXPECT_EQ(job.pages.size(), c.pages);
    EXPECT_EQ(ReadFile(MacroFile("MID00005.mac")), c.file);
    std::filesystem::remove(MacroFile("MID00005.mac"));
  }
  // Without -MP a temporary macro's file goes with the run.
  Job job = Convert(Esc("E") + Define(5, "Hello"));
  ASSERT_EQ(job.run.exitCode, 0) << job.run.output;
  EXPECT_TRUE(MacroFiles().empty());
}

TEST_F(MacroJobs, UnfinishedDefinitionsAreNotKept) {
  Job reference = Convert(Esc("E") + "World");
  ASSERT_EQ(reference.pages.size(), 1u);

  // A printer reset ends the definition, deletes the macro and resets.
  Job reset = Convert(Esc("E") + Esc("&f5Y") + Esc("&f0XHello") + Esc("EWorld") + Call(5), {"-MP"});
  ASSERT_EQ(reset.run.exitCode, 0) << reset.run.output;
  ExpectSamePages(reset, reference);
  EXPECT_TRUE(MacroFiles().empty());

  // The end of the input inside a definition: the pages before it print.
  Job cut = Convert(Esc("E") + "World\f" + Esc("&f5Y") + Esc("&f0XHello"), {"-MP", "-w"});
  EXPECT_EQ(cut.run.exitCode, 0) << cut.run.output;
  ExpectSamePages(cut, reference);
  EXPECT_NE(cut.run.output.find("\nWARNING: Macro definition not ended before the end of the input; macro 5 deleted."),
            std::string::npos)
      << cut.run.output;
  EXPECT_TRUE(MacroFiles().empty());
}

TEST_F(MacroJobs, CallRestoresTheEnvironmentAndExecuteDoesNot) {
  // The macro draws a box, changes the font, HMI, VMI, left margin and
  // units, and prints.
  const std::string body = Esc("*c30a30b0P") + Esc("(s3B") + Esc("&k20H") + Esc("&l12D") + Esc("&a10L") +
                           Esc("&u600D") + "M";
  // What undoes it, as the job would write it by hand.
  const std::string undo = Esc("(s0B") + Esc("&k12H") + Esc("&l6D") + Esc("&a0L") + Esc("&u300D");
  const std::string after = Esc("*p+60X") + "t\r\nline" + Esc("*c60a10b0P");
  const std::string positions[] = {Esc("*p100x150Y"), Esc("*p1200x900Y"), Esc("*p500x2400Y")};

  std::string called = Esc("E") + Define(4, body), inline_ = Esc("E"), executed = Esc("E") + Define(4, body),
              executedInline = Esc("E");
  for (const std::string& at : positions) {
    called += at + Call(4) + after;
    inline_ += at + body + undo + after;
    executed += at + Execute(4) + after;
    executedInline += at + body + after;
  }
  Job reference = Convert(inline_);
  ASSERT_EQ(reference.run.exitCode, 0) << reference.run.output;
  ASSERT_EQ(reference.pages.size(), 1u);
  Job call = Convert(called);
  ASSERT_EQ(call.run.exitCode, 0) << call.run.output;
  ExpectSamePages(call, reference);

  Job executeReference = Convert(executedInline);
  Job execute = Convert(executed);
  ASSERT_EQ(execute.run.exitCode, 0) << execute.run.output;
  ExpectSamePages(execute, executeReference);
  EXPECT_FALSE(execute.pages[0] == call.pages[0]);
}

TEST_F(MacroJobs, NestedCallsRestoreEachLevelAndStopAtThree) {
  // Macro 1 prints A, turns bold and calls itself: three levels run, the
  // fourth call is dropped with a warning, and every level's font returns.
  const std::string job = Esc("E") + Esc("&f1Y") + Esc("&f0XA") + Esc("(s3B") + Call(1) + Esc("&f1X") + Call(1) + "B";
  Job reference = Convert(Esc("E") + "A" + Esc("(s3B") + "AA" + Esc("(s0B") + "B");
  Job nested = Convert(job, {"-w"});
  ASSERT_EQ(nested.run.exitCode, 0) << nested.run.output;
  EXPECT_NE(nested.run.output.find("\nWARNING: Macro nesting too deep."), std::string::npos) << nested.run.output;
  ExpectSamePages(nested, reference);
}

TEST_F(MacroJobs, LetterheadOverlayOnEveryPageOfALetter) {
  const std::string letterhead = Esc("*p0x0Y") + Esc("*c2300a12b0P") + Esc("*p0x80Y") + Esc("(s1p14v3B") +
                                 "Acme Fax Services" + Esc("*p0x120Y") + Esc("(s0p10h12v0B") + "12 Harbour Road";
  const std::string bodies[] = {Esc("*p0x400Y") + "Dear customer,\r\nthis is page one.",
                                Esc("*p0x400Y") + "Page two of the letter.",
                                Esc("*p0x400Y") + "Page three, yours sincerely."};
  std::string letter = Esc("E") + Define(1, letterhead) + Esc("&f1y4X");
  std::string reference = "";
  for (int i = 0; i < 3; ++i) {
    letter += bodies[i] + (i < 2 ? "\f" : "");
    reference += Esc("E") + bodies[i] + letterhead;
  }
  reference += Esc("E");
  Job expected = Convert(reference);
  ASSERT_EQ(expected.pages.size(), 3u);
  Job job = Convert(letter);
  ASSERT_EQ(job.run.exitCode, 0) << job.run.output;
  ExpectSamePages(job, expected);
}

TEST_F(MacroJobs, OverlayRunsInDefaultsAndThePageSettingsReturn) {
  // A box at the logical page's origin, 150 units square at the overlay's
  // 300 units per inch.
  const std::string box = Esc("*p0x0Y") + Esc("*c150a150b0P");
  Job boxPage = Convert(Esc("E") + box);
  ASSERT_EQ(boxPage.pages.size(), 1u);

  // The pages change units, font and line spacing; page two goes on in
  // them after the overlay ran at the end of page one.
  const std::string pages = Esc("&u600D") + Esc("(s3B") + Esc("&l12D") + Esc("*p400x600Y") + "Bold one\r\nand two\f" +
                            "Still bold\r\nclose lines" + Esc("*p+200X") + Esc("*c200a200b0P");
  Job plain = Convert(Esc("E") + Define(2, box) + pages);
  Job overlaid = Convert(Esc("E") + Define(2, box) + Esc("&f2y4X") + pages);
  ASSERT_EQ(overlaid.run.exitCode, 0) << overlaid.run.output;
  ASSERT_EQ(plain.pages.size(), 2u);
  ASSERT_EQ(overlaid.pages.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(overlaid.pages[i] == Or(plain.pages[i], boxPage.pages[0])) << "page " << i + 1;

  // Page-size and orientation commands in an overlay keep the page it
  // draws on.
  Job sized = Convert(Esc("E") + Define(3, Esc("&l2A") + box) + Esc("&f3y4X") + pages);
  ASSERT_EQ(sized.run.exitCode, 0) << sized.run.output;
  ASSERT_EQ(sized.pages.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(sized.pages[i] == Or(plain.pages[i], boxPage.pages[0])) << "page " << i + 1;
  // (An orientation command also switches the overlay off.)
  Job turned = Convert(Esc("E") + Define(3, Esc("&l1O") + Esc("&l0O") + box) + Esc("&f3y4X") + pages);
  ASSERT_EQ(turned.pages.size(), 2u);
  EXPECT_TRUE(turned.pages[0] == Or(plain.pages[0], boxPage.pages[0]));
  EXPECT_TRUE(turned.pages[1] == plain.pages[1]);

  // A job that only enables an overlay yields its one page; a reset or an
  // orientation change turns the overlay off.
  Job only = Convert(Esc("E") + Define(2, box) + Esc("&f2y4X"));
  ASSERT_EQ(only.run.exitCode, 0) << only.run.output;
  ExpectSamePages(only, boxPage);
  Job off = Convert(Esc("E") + Define(2, box) + Esc("&f2y10X") + Esc("&f2y4XOne") + Esc("&l1O") + "Two");
  ASSERT_EQ(off.pages.size(), 2u);
  EXPECT_TRUE(off.pages[0] == Or(off.pages[0], boxPage.pages[0]));
  EXPECT_FALSE(off.pages[1] == Or(off.pages[1], boxPage.pages[0]));
}

TEST_F(MacroJobs, PermanentMacroPrintsInTheNextRunWithAutoload) {
  const std::string form = Esc("*p0x300Y") + Esc("*c1500a600b10g2P") + Esc("*p100x400Y") + "Order form";
  Job first = Convert(Esc("E") + Define(7, form) + Esc("&f7y10X") + Call(7));
  ASSERT_EQ(first.run.exitCode, 0) << first.run.output;
  ASSERT_EQ(first.pages.size(), 1u);
  EXPECT_EQ(MacroFiles(), std::vector<std::string>{"MID00007.mac"});

  Job second = Convert(Esc("E") + Call(7), {"-MA", "-w"});
  ASSERT_EQ(second.run.exitCode, 0) << second.run.output;
  EXPECT_NE(second.run.output.find("\nAutoLoading Macros."), std::string::npos);
  ExpectSamePages(second, first);
  // Without autoload the run does not know macro 7.
  EXPECT_TRUE(Convert(Esc("E") + Call(7)).pages.empty());
  // A redefinition in a run that loaded it leaves the file alone.
  Job redefined = Convert(Esc("E") + Define(7, "Other") + Esc("&f7y10X") + Call(7), {"-MA"});
  ASSERT_EQ(redefined.pages.size(), 1u);
  EXPECT_EQ(ReadFile(MacroFile("MID00007.mac")), form + Esc("&f1X"));
  EXPECT_EQ(MacroFiles().size(), 1u);
  // Deleted between runs: the macro is simply unknown.
  std::filesystem::remove(MacroFile("MID00007.mac"));
  Job gone = Convert(Esc("E") + Call(7), {"-MA"});
  EXPECT_EQ(gone.run.exitCode, 0) << gone.run.output;
  EXPECT_TRUE(gone.pages.empty());
}

TEST_F(MacroJobs, DeleteAndKindCommands) {
  struct Case {
    const char* name;
    std::string commands;  // after defining macro 3
    bool printed;          // a call afterwards still prints
    bool kept;             // MID00003.mac outlives the run
  } cases[] = {
      {"temporary by default", "", true, false},
      {"made permanent", Esc("&f3y10X"), true, true},
      {"permanent, then temporary", Esc("&f3y10X") + Esc("&f3y9X"), true, false},
      {"deleted", Esc("&f3y8X"), false, false},
      {"delete all temporary", Esc("&f7X"), false, false},
      // Deleting follows the end-of-run rule: a permanent macro's file stays.
      {"delete all", Esc("&f3y10X") + Esc("&f6X"), false, true},
      {"a permanent macro survives deleting the temporary ones", Esc("&f3y10X") + Esc("&f7X"), true, true},
      {"printer reset deletes temporary macros", Esc("E"), false, false},
      {"stop command outside a definition", Esc("&f1X"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = Convert(Esc("E") + Define(3, "Mark") + c.commands + Call(3));
    ASSERT_EQ(job.run.exitCode, 0) << job.run.output;
    EXPECT_EQ(job.pages.size(), c.printed ? 1u : 0u);
    EXPECT_EQ(FileExists(MacroFile("MID00003.mac")), c.kept);
    std::filesystem::remove(MacroFile("MID00003.mac"));
    EXPECT_TRUE(MacroFiles().empty());
  }
  // Inside a running macro only definitions, execute and call are carried
  // out: a delete there does nothing.
  Job inside = Convert(Esc("E") + Define(3, "Mark") + Define(4, Esc("&f3y8X")) + Call(4) + Call(3));
  EXPECT_EQ(inside.pages.size(), 1u);
}

TEST_F(MacroJobs, FailurePaths) {
  // The macro directory cannot take files.
  WriteFile(dir.File("plainfile"), "");
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"missing directory", dir.File("missing") + "/"}, {"a file, not a directory", dir.File("plainfile")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("job.pcl"), Esc("E") + "Page" + Define(1, "x"));
    RunResult run = RunMorvex({"job.pcl", "job.raw", "-M" + c.path}, dir.path());
    EXPECT_EQ(run.exitCode, 83) << run.output;
    EXPECT_NE(run.output.find("\nERROR: Creating Macro file " + c.path), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nOS errno="), std::string::npos);
    EXPECT_FALSE(FileExists(dir.File("job.raw")));
  }
}

TEST_F(MacroJobs, MacroFileDeletedWhileAnotherProcessHoldsIt) {
  // Another process writes MID00009.mac under its lock and then deletes it;
  // the run that loaded it waits for the lock and reports the missing file.
  WriteFile(MacroFile("MID00009.mac"), "Form" + Esc("&f1X"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = platform::OpenReadWrite(MacroFile("MID00009.mac").c_str());
    platform::LockRange(fd, 0, 0, true);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    usleep(1500 * 1000);
    unlink(MacroFile("MID00009.mac").c_str());
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  Job job = Convert(Esc("E") + "Before" + Call(9) + "After", {"-MA"});
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(job.run.exitCode, 84) << job.run.output;
  EXPECT_NE(job.run.output.find("\nERROR: Macro open file " + MacroFile("MID00009.mac") + "\nOS errno="),
            std::string::npos)
      << job.run.output;
}

TEST_F(MacroJobs, EightProcessesShareOneMacroDirectory) {
  // Job A defines a letterhead (made permanent) and a box, calls the box at
  // two places and uses the letterhead as overlay on two pages; job B only
  // uses the two macros as the directory holds them.
  const std::string letterhead = Esc("*p0x0Y") + Esc("*c2300a12b0P") + Esc("*p0x80YShared letterhead");
  const std::string box = Esc("*c90a90b25g2P") + "Box";
  const std::string jobA = Esc("E") + Define(1, letterhead) + Esc("&f1y10X") + Define(2, box) + Esc("&f1y4X") +
                           Esc("*p300x600Y") + Call(2) + "A1\f" + Esc("*p900x900Y") + Call(2) + "A2";
  const std::string jobB = Esc("E") + Esc("&f1y4X") + Esc("*p600x700Y") + Call(2) + "B1\f" + Execute(2) + "B2";
  WriteFile(dir.File("a.pcl"), jobA);
  WriteFile(dir.File("b.pcl"), jobB);

  // One process after the other, in a directory of its own.
  const std::string single = dir.File("single");
  std::filesystem::create_directory(single);
  for (const char* name : {"a", "b"}) {
    RunResult run =
        RunMorvex({std::string(name) + ".pcl", std::string(name) + "_ref.raw", "-M" + single + "/", "-MA", "-MP"},
                  dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  ASSERT_EQ(ListDir(single), (std::vector<std::string>{"MID00001.mac", "MID00002.mac"}));

  // Eight processes, fifty jobs each, alternating A and B. (Output names
  // carry no digits: the Writer would number them per page.)
  std::string script = "cd '" + dir.path() + "' && for p in a b c d e f g h; do (for j in $(seq 1 50); do " +
                       "if [ $((j % 2)) = 1 ]; then n=a; else n=b; fi; " +
                       "'" + MORVEX_EXE + "' $n.pcl out$p.raw -M'" + macroDir + "/' -MA -MP </dev/null >log$p 2>&1 " +
                       "|| echo \"exit $? $p $j\" >>failures; " +
                       "cmp -s out$p.raw ${n}_ref.raw || echo \"differs $p $j $n\" >>failures; done) & done; wait";
  std::string output;
  ASSERT_EQ(testsupport::Shell(script, &output), 0) << output;
  EXPECT_FALSE(FileExists(dir.File("failures"))) << ReadFile(dir.File("failures"));
  ASSERT_EQ(MacroFiles(), (std::vector<std::string>{"MID00001.mac", "MID00002.mac"}));
  EXPECT_EQ(ReadFile(MacroFile("MID00001.mac")), ReadFile(single + "/MID00001.mac"));
  EXPECT_EQ(ReadFile(MacroFile("MID00002.mac")), box + Esc("&f1X"));
}

}  // namespace
