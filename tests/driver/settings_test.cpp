/*
 * Tests how switches, file names and configuration text end up in the global settings, the dpi
 * values and the memory pool. Most tests go through Parse, which resets the settings, the exit
 * code and the pool, runs ParseCommandLine on a made-up argument list and returns its result with
 * the captured standard output. The test then reads gSettings and gPool directly, so the values
 * there belong to the latest Parse and are lost at the next one. Direct calls of ParseSwitch,
 * ParseConfigText and ParseCommandLine cover single pieces and states that the reset in Parse
 * would wipe out.
 */
#include "driver/settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/pool.h"
#include "support/run_morvex.h"

namespace {

struct ParseResult {
  bool ok = false;
  std::string output;
};

// Settings, exit code and pool are globals, so they are reset on both sides of a test: nothing
// leaks in from an earlier test or out to a later one.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    ResetSettings();
    ResetExitCodeForTests();
    // The pool is part of the reset because -b and -m write to it, and because an arena left over
    // from one case would make a later -b do nothing.
    gPool.Init();
  }

  // Runs the command-line set-up on a fresh record, as "morvex_t args...".
  static ParseResult Parse(const std::vector<std::string>& args) {
    Reset();
    // The strings own the text that argv points into. The pointers are taken only after the last
    // insert, since a growing vector moves its strings and would leave earlier pointers dangling.
    std::vector<std::string> storage = {"morvex_t"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    // The list ends with a null pointer as a real argv does. The count passed below comes from
    // storage, so it leaves that entry out: two arguments give a count of 3.
    argv.push_back(nullptr);
    ParseResult result;
    testing::internal::CaptureStdout();
    result.ok = ParseCommandLine(gSettings, static_cast<int>(storage.size()), argv.data());
    result.output = testing::internal::GetCapturedStdout();
    return result;
  }
};

// One row of the command-line table. A null message means the output is not looked at, and an
// empty check means the settings are not.
struct Case {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  const char* message;  // expected somewhere in the output, or null
  std::function<void(const Settings&)> check;
};

TEST_F(SettingsTest, CommandLineCases) {
  // Each row runs on fresh settings, so the switches within a row act only on each other, from
  // left to right. In the fix-bit row, -G9513 gives 0x15: digits 1, 3 and 5 set bits 0, 2 and 4 (1
  // + 4 + 16), whatever their order, and the 9 adds nothing.
  const Case cases[] = {
      {"format name anywhere in -O", {"in.pcl", "-Otiff"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_EQ(s.inputFormat, Settings::inPcl);
         EXPECT_EQ(s.outputFormat, Settings::outTif);
         // With no output name given, the name is taken from the input with its extension cut off:
         // in.pcl becomes in.
         EXPECT_STREQ(s.outputFile, "in");
       }},
      {"GP3 is searched first, so -Ogp4 is GP4", {"in.pcl", "-Ogp4"}, true, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.outputFormat, Settings::outGp4); }},
      {"-i70000 is capped", {"in.pcl", "o.tif", "-i70000"}, true, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.inputBufferSize, 65532); }},
      {"-i alone keeps the default", {"in.pcl", "o.tif", "-i4096", "-i"}, true, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.inputBufferSize, 4096); }},
      {"-i- keeps the value, a negative one is capped", {"in.pcl", "o.tif", "-o-5", "-i100", "-i-"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_EQ(s.inputBufferSize, 100);
         EXPECT_EQ(s.outputBufferSize, 65532);
       }},
      {"-d3 is 300 dpi", {"in.pcl", "o.tif", "-d3"}, true, "\nOutput image dpi set to 300x300",
       [](const Settings&) {
         EXPECT_EQ(gDpi, 300);
         // At 300 dots to the inch, 120 units to the dot make 36,000 units to the inch.
         EXPECT_EQ(gUnitsPerDot, 120);
       }},
      {"-d9 is lowered to 300", {"in.pcl", "o.tif", "-d9"}, true, "\nOutput image dpi set to 300x300", nullptr},
      {"-d1 is raised to 200", {"in.pcl", "o.tif", "-d300", "-d1"}, true, "\nOutput image dpi set to 200x200",
       [](const Settings&) { EXPECT_EQ(gDpi, 200); }},
      {"standard fax mode needs 200 dpi", {"in.pcl", "o.tif", "-MS", "-d3"}, false,
       "\nUnsupported -Ms switch while not also using -d200 switch.", nullptr},
      {"-HF on TIF numbers the pages", {"in.pcl", "o.tif", "-HF"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_STREQ(s.extOverride, "001");
         EXPECT_EQ(s.outputType, 'F');
       }},
      {"-X wins over the -H extension", {"in.pcl", "o.tif", "-X-", "-Hg"}, true, nullptr,
       [](const Settings& s) { EXPECT_STREQ(s.extOverride, "-"); }},
      {"GP3 layout letters pick their extensions", {"in.pcl", "o.gp3", "-HJ"}, true, nullptr,
       [](const Settings& s) { EXPECT_STREQ(s.extOverride, "qfx"); }},
      {"an unknown output extension is kept", {"in.pcl", "out.fax", "-Otif"}, true, nullptr,
       [](const Settings& s) {
         // The format has to come from -O here, because the name's own extension says nothing
         // about it; that extension then survives as the override.
         EXPECT_EQ(s.outputFormat, Settings::outTif);
         EXPECT_STREQ(s.extOverride, "fax");
       }},
      {"a long unknown extension is cut to 7", {"in.pcl", "out.faxpages", "-Otif"}, true, nullptr,
       [](const Settings& s) { EXPECT_STREQ(s.extOverride, "faxpage"); }},
      {"-u takes the formats from the names", {"-Ipcl", "-Opdf", "-u", "in.pcx", "out.tif"}, true, nullptr,
       [](const Settings& s) {
         // Without -u the -I and -O switches would name PCL and PDF; the row shows that the names
         // win even though the switches come first.
         EXPECT_EQ(s.inputFormat, Settings::inPcx);
         EXPECT_EQ(s.outputFormat, Settings::outTif);
         EXPECT_STREQ(s.inputFile, "in.pcx");
       }},
      {"-I appends its extension to a bare name", {"scan", "out.tif", "-Ipcx"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_STREQ(s.inputFile, "scan.pcx");
         EXPECT_EQ(s.inputFormat, Settings::inPcx);
       }},
      {"extension of a directory is no extension", {"dir.v2/scan", "out.tif"}, false,
       "\nNo Input file format specified.", nullptr},
      {"unsupported output letter", {"in.pcl", "o.tif", "-Hq"}, false, "\nUnsupported output switch -HQ", nullptr},
      {"-H after -I describes the input", {"-Igp3", "-Hx", "in.g3", "o.tif"}, false,
       "\nUnsupported input switch -HX", nullptr},
      {"GP3 input letter accepted", {"-Igp3", "-Hd", "in", "o.tif"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_EQ(s.inputType, 'D');
         // The letter went to the input side because -H followed -I, so the output type must still
         // be untouched.
         EXPECT_EQ(s.outputType, 0);
         EXPECT_STREQ(s.inputFile, "in.gp3");
       }},
      {"PCL output defaults to type 4", {"in.pcl", "o.pcl"}, true, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.outputType, '4'); }},
      {"second -H letter is the modifier", {"in.pcl", "o.gp3", "-Hbl"}, true, nullptr,
       [](const Settings& s) {
         // Comparing with the mask itself, not with zero, demands every bit of the modifier.
         EXPECT_EQ(s.flags5 & Settings::subTypeModifier, Settings::subTypeModifier);
         EXPECT_STREQ(s.extOverride, "301");
       }},
      {"unknown input extension", {"in.xyz", "o.tif"}, false, "\nUnsupported Input file format: xyz", nullptr},
      {"unknown output extension", {"in.pcl", "o.tiff"}, false, "\nUnsupported Output file format: tiff", nullptr},
      {"output name from the input needs a format", {"in.pcl"}, false, "\nNo Output file format specified.", nullptr},
      {"no input file", {"-w"}, false, "\nNo Input File specified.", nullptr},
      {"bad -I", {"-Ifoo", "in.pcl"}, false, "\nUnsupported Input file format switch FOO", nullptr},
      {"bad -O", {"in.pcl", "-Ojpeg"}, false, "\nUnsupported Output file format switch JPEG", nullptr},
      {"extra argument", {"in.pcl", "o.tif", "c.pcl"}, true, "\nIgnoring extra non-switch argument c.pcl", nullptr},
      {"unknown switch", {"in.pcl", "o.tif", "-Y9"}, true, "\nIgnoring unsupported switch -Y9", nullptr},
      {"fax modes", {"in.pcl", "o.tif", "-Ms+", "-MSI"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_TRUE(s.Has0(Settings::faxStandard));
         EXPECT_TRUE(s.Has0(Settings::faxStandardOr));
         // That an input mode was given is kept apart from which mode it was: this row has both
         // flags set, while -MFI in the next row sets the first and leaves the second clear.
         EXPECT_TRUE(s.Has2(Settings::inputFaxModeGiven));
         EXPECT_TRUE(s.Has2(Settings::inputFaxStandard));
       }},
      {"-MS- clears the OR mode, -MF standard", {"in.pcl", "o.tif", "-MS+", "-MS-", "-MFI"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_TRUE(s.Has0(Settings::faxStandard));
         EXPECT_FALSE(s.Has0(Settings::faxStandardOr));
         EXPECT_TRUE(s.Has2(Settings::inputFaxModeGiven));
         EXPECT_FALSE(s.Has2(Settings::inputFaxStandard));
       }},
      {"store letters and paths", {"in.pcl", "o.tif", "-SAIT", "-SP", "-MAT", "-Mmacros/", "-PAP", "-PN"}, true,
       nullptr,
       [](const Settings& s) {
         // Whole bit groups are compared, so a stray bit fails the test as well as a missing one.
         // After -SAIT the later -SP leaves the permanent flag in the group next to those for A
         // and I. For macros, the path switch -Mmacros/ must not disturb the flags that -MAT set,
         // and -PN must clear all that -PAP set.
         EXPECT_EQ(s.flags0 & 0x0F00, Settings::softFontAutoload | Settings::softFontById | Settings::softFontPerm);
         EXPECT_EQ(s.flags0 & 0x7000, Settings::macroAutoload | Settings::macroTemp);
         EXPECT_STREQ(s.macroPath, "macros/");
         EXPECT_EQ(s.flags2 & 0x0700, 0);
       }},
      {"error info file from the program name", {"in.pcl", "o.tif", "-J"}, true, "\nUsing Error Info file morvex_t.err",
       [](const Settings& s) { EXPECT_TRUE(s.Has2(Settings::writeErrorInfo)); }},
      {"error info file keeps a given extension", {"in.pcl", "o.tif", "-Jfax.log"}, true,
       "\nUsing Error Info file fax.log", nullptr},
      {"control file default", {"in.pcl", "o.tif", "-c"}, true, "\nUsing Control file control.pcl",
       [](const Settings& s) { EXPECT_TRUE(s.Has0(Settings::useControlFile)); }},
      {"non-PCX page image refused", {"in.pcl", "o.tif", "-Zpage.pcx", "-znote.txt"}, true,
       "\nIgnoring -z switch non-PCX file note.txt",
       [](const Settings& s) {
         // The refused second file switches the page image off altogether, but the name from the
         // first switch stays. The flag, not the name, therefore tells whether there is a page
         // image.
         EXPECT_FALSE(s.Has0(Settings::defaultPcxPage));
         EXPECT_STREQ(s.pcxPageFile, "page.pcx");
       }},
      {"PCX page image kept as written", {"in.pcl", "o.tif", "-ZPages/Cover.Pcx"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_TRUE(s.Has0(Settings::defaultPcxPage));
         EXPECT_STREQ(s.pcxPageFile, "Pages/Cover.Pcx");
       }},
      {"RAM disk letter", {"in.pcl", "o.tif", "-Rx"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_TRUE(s.Has0(Settings::ramDisk));
         EXPECT_STREQ(s.tempPath, "x:/");
       }},
      {"quoted temp path keeps its blank", {"in.pcl", "o.tif", "-T\"/tmp/my dir\"", "-R+", "-R-"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_STREQ(s.tempPath, "/tmp/my dir");
         EXPECT_FALSE(s.Has0(Settings::ramDisk));
       }},
      {"fix bits with warnings", {"in.pcl", "o.tif", "-G9513", "-w"}, true, "\nUsing General Fix switch 1 3 5 ",
       [](const Settings& s) { EXPECT_EQ(s.fixBits, 0x15); }},
      {"-G0 clears", {"in.pcl", "o.tif", "-G12", "-G0", "-w"}, true, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.fixBits, 0); }},
      {"numbers and limits", {"in.pcl", "o.tif", "-h1", "-q7", "-B300", "-E-4", "-s", "-g-", "-n+", "-r-", "-Q"},
       true, nullptr,
       [](const Settings& s) {
         // Out-of-range numbers are treated differently from switch to switch: -h1 is raised to 3,
         // -q7 is lowered to 5, -B300 keeps only its low byte (300 - 256 = 44) and -E-4 becomes 0.
         // A bare -s stands for 16 rows.
         EXPECT_EQ(s.iftHandles, 3);
         EXPECT_EQ(s.iftDarkness, 5);
         EXPECT_EQ(s.iftBufferKb, 300 & 0xFF);
         EXPECT_EQ(s.invalidTokenLimit, 0);
         EXPECT_EQ(s.shortPageRows, 16);
         EXPECT_TRUE(s.Has0(Settings::shortPages));
         EXPECT_FALSE(s.Has2(Settings::writeEmb));
         EXPECT_TRUE(s.Has2(Settings::networkSharingOnly));
         EXPECT_FALSE(s.Has2(Settings::noNetworkSharing));
         EXPECT_TRUE(s.Has2(Settings::rasterSkip));
         EXPECT_TRUE(s.Has2(Settings::pauseAtEnd));
       }},
      {"EMB variants", {"in.pcl", "o.tif", "-gF", "-gt", "-s-40"}, true, nullptr,
       [](const Settings& s) {
         EXPECT_TRUE(s.Has2(Settings::writeEmb));
         // The two variants exclude each other: -gt, coming later, takes the place of -gF. A
         // negative -s value, unlike a negative -E, is stored as it is.
         EXPECT_FALSE(s.Has2(Settings::embVariantF));
         EXPECT_TRUE(s.Has2(Settings::embVariantT));
         EXPECT_EQ(s.shortPageRows, -40);
       }},
      {"older switches warn always", {"in.pcl", "o.tif", "-A", "-D"}, true,
       "\nWARNING: The older use of the -A switch is no longer supported."
       "\nWARNING: Use new -J switch in place of older -D switch.",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = Parse(c.args);
    EXPECT_EQ(r.ok, c.ok) << r.output;
    if (c.message != nullptr) {
      // The message is searched for anywhere in the output, because the set-up also prints lines
      // of its own, such as the home path.
      EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    if (c.check) c.check(gSettings);
  }
}

// A version request is no error, yet it returns false so that no conversion starts; exit code 8 is
// what tells it apart.
TEST_F(SettingsTest, VersionRequestStopsWithCode8) {
  ParseResult r = Parse({"in.pcl", "o.tif", "-V"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(GetExitCode(), 8);
  EXPECT_NE(r.output.find("\nVersion number (major): 8\nVersion number (minor): 4"
                          "\nVersion format string : Iall5eTtfHpgl|Oall|MVC|UTL|WNT|x00dpi|Retail"),
            std::string::npos)
      << r.output;

  // An exit code already recorded stops the set-up before anything prints.
  std::vector<std::string> storage = {"morvex_t", "in.pcl", "o.tif"};
  char* argv[] = {storage[0].data(), storage[1].data(), storage[2].data(), nullptr};
  testing::internal::CaptureStdout();
  // Called directly and not through Parse, whose reset would clear the exit code 8 left by the
  // first half, and that code is what this call must stop on.
  EXPECT_FALSE(ParseCommandLine(gSettings, 3, argv));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SettingsTest, HomePathProgramNameAndMemorySwitches) {
  ParseResult r = Parse({"in.pcl", "o.tif"});
  ASSERT_TRUE(r.ok) << r.output;
  // A copy, since the later Parse calls reset the settings that hold the path.
  std::string home = gSettings.homePath;
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.back(), '/');
  EXPECT_STREQ(gSettings.programName, "morvex_t");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the home path has to be the first thing printed.
  EXPECT_EQ(r.output.rfind("\nHome path is: " + home, 0), 0u) << r.output;
  EXPECT_NE(r.output.find("\nCould not open CFG file " + home + "morvex_t.cfg"), std::string::npos);
  EXPECT_EQ(gPool.reserve, 8192u);

  struct MemoryCase {
    std::vector<std::string> args;
    uint32_t total;
    uint32_t reserve;
    const char* message;
  };
  // Sizes are in units of 1024 bytes. A positive -m gives the amount to use and the reserve is
  // what remains: with -b16, -m8 leaves 16384 - 8192 = 8192, and -m100 leaves 0. A negative -m
  // gives the reserve itself: -m-2 makes it 2048, and -m-100 is limited to the total of 16384. For
  // -b, zero and negative values keep the default, and a huge one is cut to 2097151 KB, which is
  // 1024 bytes short of 2 GB.
  const MemoryCase cases[] = {
      {{"-b16"}, 16384, 8192, "\nSystem Memory reset to 16384"},
      {{"-b4"}, 4096, 8192, nullptr},  // the reserve is only re-limited by -m
      {{"-b16", "-m8"}, 16384, 8192, "\nMemory reserve reset to 8192"},
      {{"-b16", "-m-2"}, 16384, 2048, "\nMemory reserve reset to 2048"},
      {{"-b16", "-m-100"}, 16384, 16384, nullptr},
      {{"-b16", "-m100"}, 16384, 0, nullptr},
      {{"-b-5", "-b0"}, Pool::kDefaultTotal, 8192, nullptr},
      {{"-b99999999"}, 2097151u * 1024u, 8192, nullptr},
  };
  for (const MemoryCase& c : cases) {
    std::vector<std::string> args = {"in.pcl", "o.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    r = Parse(args);
    EXPECT_TRUE(r.ok);
    // No arena exists yet at this point, so freeBytes still holds the total chosen for it.
    EXPECT_EQ(gPool.freeBytes, c.total);
    EXPECT_EQ(gPool.reserve, c.reserve);
    if (c.message != nullptr) {
      EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
  }

  // Once the arena exists the total no longer changes.
  Reset();
  gPool.freeBytes = 8192;
  // The first allocation is what creates the arena, so a block is taken and given back at once,
  // just to fix the total at 8192.
  gPool.Free(gPool.Alloc(8), 8);
  // ParseSwitch gets its text without the leading dash, in an array that may be written to.
  char b[] = "b64";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ParseSwitch(gSettings, b));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gPool.arenaSize, 8192u);
}

TEST_F(SettingsTest, ConfigText) {
  struct ConfigCase {
    const char* text;
    std::function<void(const Settings&)> check;
  };
  // The rows pin down how text is split into switches. Quotes may open in the middle of a switch
  // and are dropped, so -Ot"if" reads as -Otif, and blanks inside them do not end it. Text outside
  // a switch is skipped, but a dash within it still starts one: text-w turns the warnings on. An
  // unclosed quote swallows everything to the end, so the -w behind it is only part of the path.
  const ConfigCase cases[] = {
      {"-Sc:\\fonts -w",
       [](const Settings& s) {
         EXPECT_STREQ(s.softFontPath, "c:\\fonts");
         EXPECT_TRUE(s.Has2(Settings::warnings));
       }},
      {"-T\"C:\\My Temp\" -w\r\n-Ot\"if\"",
       [](const Settings& s) {
         EXPECT_STREQ(s.tempPath, "C:\\My Temp");
         EXPECT_TRUE(s.Has2(Settings::warnings));
         EXPECT_EQ(s.outputFormat, Settings::outTif);
       }},
      {"; comment text-w\tand more", [](const Settings& s) { EXPECT_TRUE(s.Has2(Settings::warnings)); }},
      {"-T\"unclosed path -w", [](const Settings& s) {
         EXPECT_STREQ(s.tempPath, "unclosed path -w");
         EXPECT_FALSE(s.Has2(Settings::warnings));
       }},
      {"-w", [](const Settings& s) { EXPECT_TRUE(s.Has2(Settings::warnings)); }},
      {"", [](const Settings& s) { EXPECT_EQ(s.flags2, 0); }},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.text);
    Reset();
    // The parser takes a writable buffer, so each literal is copied; two zero bytes close the
    // copy.
    std::vector<char> text(c.text, c.text + std::strlen(c.text));
    text.push_back('\0');
    text.push_back('\0');
    EXPECT_TRUE(ParseConfigText(gSettings, text.data()));
    c.check(gSettings);
  }

  Reset();
  // The written zero and the literal's own terminator make the same two closing bytes as in the
  // loop above.
  char bad[] = "-w -Ixyz -u\0";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ParseConfigText(gSettings, bad));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nUnsupported Input file format switch XYZ");
  EXPECT_FALSE(gSettings.Has0(Settings::formatsFromExtensions)) << "parsing stops at the failing switch";
}

TEST_F(SettingsTest, ConfigFileComesFirstAndCommandLineOverrides) {
  testsupport::ScratchDir dir;
  std::string cfg = dir.File("fax.cfg");
  testsupport::WriteFile(cfg, "-w -Otif\r\n-T\"/tmp/swap area\" -d3\r\n");

  // The file asks for 300 dpi and the arguments for 200, and the file asks for TIF while the
  // output name says PDF, so both orders of precedence show in a single run.
  ParseResult r = Parse({"-@" + cfg, "in.pcl", "out.pdf", "-d2"});
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_NE(r.output.find("\nUsing CFG file " + cfg), std::string::npos) << r.output;
  EXPECT_TRUE(gSettings.Has2(Settings::warnings));
  EXPECT_EQ(gSettings.outputFormat, Settings::outTif) << "-O from the file beats the output name";
  EXPECT_STREQ(gSettings.tempPath, "/tmp/swap area");
  EXPECT_EQ(gDpi, 200) << "the command line comes after the file";

  // A bad switch in the file stops the run.
  testsupport::WriteFile(cfg, "-Obad");
  // The bad switch stands in the file while the arguments are valid, so a false result can only
  // come from the file.
  r = Parse({"-@" + cfg, "in.pcl", "out.pdf"});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.output.find("\nUnsupported Output file format switch BAD"), std::string::npos);

  // A missing file is only reported.
  r = Parse({"-@" + dir.File("none.cfg"), "in.pcl", "out.pdf"});
  EXPECT_TRUE(r.ok);
  EXPECT_NE(r.output.find("\nCould not open CFG file " + dir.File("none.cfg")), std::string::npos);
}

// An argument counts as a path by its last character (colon, slash or backslash) or when it is a
// lone dot. This is what separates a path from option letters such as APT after the same switch.
TEST_F(SettingsTest, IsPathArgument) {
  EXPECT_TRUE(IsPathArgument("c:"));
  EXPECT_TRUE(IsPathArgument("fonts\\"));
  EXPECT_TRUE(IsPathArgument("fonts/"));
  EXPECT_TRUE(IsPathArgument("."));
  EXPECT_FALSE(IsPathArgument("APT"));
  EXPECT_FALSE(IsPathArgument(""));
}

TEST_F(SettingsTest, UsageWithoutArgumentsPausesThreeTimes) {
  // The pauses read standard input: give them an empty one.
  std::fflush(stdin);
  // Keeps a second descriptor for the real standard input, so that it can be put back after the
  // run.
  int saved = dup(0);
  int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(saved, 0);
  ASSERT_GE(null, 0);
  // Reads from descriptor 0 now meet the end of file at once, so the pauses cannot hang the test.
  // The descriptor from open can be closed, because 0 refers to the same open file on its own.
  dup2(null, 0);
  close(null);

  ParseResult r = Parse({});

  // Put back before the expectations, so that standard input is whole again whatever they report.
  dup2(saved, 0);
  close(saved);
  // The end of file met by the pauses stays recorded in the stream; without clearing it, later
  // reads of stdin in this process could fail although the descriptor is back.
  std::clearerr(stdin);

  EXPECT_FALSE(r.ok);
  const std::string prompt = "\nPress [ENTER] to continue...";
  EXPECT_EQ(r.output.rfind(prompt + "\n  Syntax:   morvex_t inputfilespec [outputfilespec] [switches]", 0), 0u)
      << r.output;
  size_t count = 0;
  // Each search starts one character past the last match, so every prompt is counted once. The
  // checks around the count fix where the three stand: at the very start, before -F, and between
  // -g and -E.
  for (size_t at = r.output.find(prompt); at != std::string::npos; at = r.output.find(prompt, at + 1)) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_NE(r.output.find(prompt + "\n    -Fpath         Intellifont support file path"), std::string::npos);
  EXPECT_NE(r.output.find("\n    -g[-]          Generate an EMB file of \"+FAX:\" embedded strings" + prompt +
                          "\n    -Ennnn"),
            std::string::npos);
  const std::string last = "\n    -Jfilename     Error info file (on error create file, dflt is morvex_t.ERR)";
  // Comparing the tail shows that the text ends with this line, with neither a line break nor a
  // fourth prompt after it.
  EXPECT_EQ(r.output.substr(r.output.size() - last.size()), last);
}

}  // namespace
