#include "fonts/pattern_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "support/run_morvex.h"

namespace {

using testsupport::FileExists;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

class PatternStoreTest : public ::testing::Test {
 protected:
  // Leaves the store unbuilt, so that a test can first place files, change the path or choose
  // flags. The page is set to 200 dpi, which means patterns defined at 200 are not resampled and
  // their rows can be compared byte for byte.
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Init();
    dir = std::make_unique<testsupport::ScratchDir>();
    std::strcpy(gSettings.patternPath, dir->path().c_str());
    SetDpi(200);
  }
  // The store goes first, with its output swallowed, since its destructor still needs the settings
  // and the directory; the scratch directory goes last.
  void TearDown() override {
    testing::internal::CaptureStdout();
    store.reset();
    testing::internal::GetCapturedStdout();
    gPool.Release();
    gPool.Init();
    ResetSettings();
    ResetExitCodeForTests();
    dir.reset();
  }
  // Flags are ORed in, so those of an earlier Build in the same test stay set unless the test
  // clears flags2. The new store is constructed before the assignment would destroy an old one,
  // which is why tests that build twice call store.reset() first.
  void Build(uint16_t flags2 = 0) {
    gSettings.flags2 |= flags2;
    testing::internal::CaptureStdout();
    store = std::make_unique<PatternStore>();
    console = testing::internal::GetCapturedStdout();
  }
  // Downloads rows and defines them as pattern id.
  bool Define(uint16_t id, uint16_t width, uint16_t height, uint16_t res, const std::vector<uint8_t>& rows) {
    // The buffer is exactly as long as the rows given. False can therefore mean either that no
    // buffer was available or that the store refused the definition.
    uint8_t* buf = store->DownloadBuffer(static_cast<uint32_t>(rows.size()));
    if (buf == nullptr) return false;
    std::memcpy(buf, rows.data(), rows.size());
    return store->Define(id, PatternHeader{width, height, res, res});
  }
  std::string PatFile(const std::string& name) const { return dir->File(name); }
  // A .pat file as this store writes it.
  static std::string PatBytes(uint8_t version, uint8_t flags, uint16_t width, uint16_t height,
                              const std::vector<uint8_t>& rows) {
    // The header is 16 bytes with little-endian 16-bit fields. The two resolutions are 200 (0xC8),
    // which fits the low byte, so bytes 9 and 11 keep the zero fill.
    std::string s(16, '\0');
    s[0] = static_cast<char>(version);
    s[2] = static_cast<char>(flags);
    s[4] = static_cast<char>(width);
    s[5] = static_cast<char>(width >> 8);
    s[6] = static_cast<char>(height);
    s[7] = static_cast<char>(height >> 8);
    s[8] = static_cast<char>(200 & 0xFF);
    s[10] = static_cast<char>(200 & 0xFF);
    s.append(rows.begin(), rows.end());
    return s;
  }
  // Copies the bits out, so a comparison doesn't depend on store memory that a later call may
  // move. The size width / 8 * height needs a width that is a multiple of 8, which holds because
  // narrower patterns are tiled up to whole bytes.
  std::vector<uint8_t> CurrentRows() {
    const PatternEntry* e = store->Current();
    if (e == nullptr) return {};
    const uint8_t* bits = store->CurrentBits();
    return std::vector<uint8_t>(bits, bits + e->width / 8 * e->height);
  }

  std::unique_ptr<testsupport::ScratchDir> dir;
  std::unique_ptr<PatternStore> store;
  std::string console;
};

TEST_F(PatternStoreTest, BuiltinsNeedNoFiles) {
  Build();
  EXPECT_EQ(console, "\nUsing Pattern path: " + dir->path() + "/");
  EXPECT_FALSE(store->Failed());
  struct Case {
    uint16_t id, width, height;
    std::vector<uint8_t> rows;
  };
  const Case cases[] = {
      {60001, 8, 6, {0x80, 0, 0, 0x08, 0, 0}},
      {60005, 8, 2, {0x88, 0x22}},
      {60007, 24, 2, {0xFF, 0xFF, 0xFF, 0xDB, 0x6D, 0xB6}},
      {60009, 8, 1, {0x08}},
      {60011, 8, 8, {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store->Get(c.id)) << c.id;
    EXPECT_EQ(store->Current()->width, c.width);
    EXPECT_EQ(store->Current()->height, c.height);
    EXPECT_EQ(CurrentRows(), c.rows) << c.id;
  }
  // An unknown id is a quiet miss: no message, and no file appears in the directory.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store->Get(7));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(ListDir(dir->path()).empty());
  // Built-ins cannot be redefined or deleted.
  EXPECT_TRUE(Define(60003, 8, 1, 200, {0xFF}));
  store->Delete(60003);
  store->DeleteUpTo(1);
  // Define reported success for 60003 above, yet the rows are still the built-in ones and not
  // 0xFF: the attempt is ignored, not reported as an error.
  ASSERT_TRUE(store->Get(60003));
  EXPECT_EQ(CurrentRows(), (std::vector<uint8_t>{0x80, 0x08}));
}

TEST_F(PatternStoreTest, StoresAndReadsBackAtPageResolution) {
  Build();
  ASSERT_TRUE(Define(7, 8, 3, 200, {0x81, 0x42, 0x24}));
  std::string file = ReadFile(PatFile("PID00007.pat"));
  // 16 header bytes plus three rows of one byte.
  ASSERT_EQ(file.size(), 19u);
  // The explicit length 12 is needed because the literal contains zero bytes. It covers version 5,
  // width 8, height 3 and 200 (0xC8) twice; bytes 12 to 15 are left unchecked.
  EXPECT_EQ(file.substr(0, 12), std::string("\x05\x00\x00\x00\x08\x00\x03\x00\xC8\x00\xC8\x00", 12));
  EXPECT_EQ(file.substr(16), "\x81\x42\x24");

  // Another download clears the buffer; Get reads the file again.
  ASSERT_TRUE(Define(8, 8, 1, 200, {0xFF}));
  ASSERT_TRUE(store->Get(7));
  EXPECT_EQ(CurrentRows(), (std::vector<uint8_t>{0x81, 0x42, 0x24}));
  // Get of the current id does not open the file.
  ASSERT_TRUE(testsupport::Shell("rm " + PatFile("PID00007.pat")) == 0);
  EXPECT_TRUE(store->Get(7));
  EXPECT_EQ(GetExitCode(), 0);
}

TEST_F(PatternStoreTest, ScalesToThePage) {
  Build();
  // 12 wide at the page's resolution: tiled twice to 24 bits.
  ASSERT_TRUE(Define(1, 12, 1, 200, {0xF0, 0x10}));
  ASSERT_TRUE(store->Get(1));
  EXPECT_EQ(store->Current()->width, 24);
  EXPECT_EQ(CurrentRows(), (std::vector<uint8_t>{0xF0, 0x1F, 0x01}));
  // A 300-dpi pattern on a 200-dpi page is reduced to two thirds by skipping:
  // columns 0, 1, 3, 4, 6, 7 ... and rows 0, 1 of every three.
  ASSERT_TRUE(Define(2, 24, 3, 300, {0xDB, 0x6D, 0xB6, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(store->Get(2));
  EXPECT_EQ(store->Current()->width, 16);
  EXPECT_EQ(store->Current()->height, 2);
  EXPECT_EQ(CurrentRows(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // HP-GL/2 raster fill 3 x 2 at 300 dpi: 2 pixels tiled to 8 bits.
  ASSERT_TRUE(Define(50001, 3, 2, 300, {0x80, 0x40}));
  ASSERT_TRUE(store->Get(50001));
  EXPECT_EQ(store->Current()->width, 8);
  EXPECT_EQ(CurrentRows()[0], 0xAA);
  // 150 dpi across, 200 down: every third pixel of 12 doubled to 16 columns,
  // the rows kept. The scaled row fits the source's two bytes, but the
  // second byte's pixels must be read before the first is stored.
  uint8_t* buf = store->DownloadBuffer(2);
  ASSERT_NE(buf, nullptr);
  buf[0] = 0xAA;
  buf[1] = 0xA0;
  ASSERT_TRUE(store->Define(3, PatternHeader{12, 1, 150, 200}));
  ASSERT_TRUE(store->Get(3));
  EXPECT_EQ(store->Current()->width, 16);
  EXPECT_EQ(CurrentRows(), (std::vector<uint8_t>{0xB4, 0xB4}));
}

TEST_F(PatternStoreTest, FileNamesAndCounter) {
  Build();
  ASSERT_TRUE(Define(7, 8, 1, 200, {0x01}));
  ASSERT_TRUE(Define(7, 8, 1, 200, {0x02}));
  // Redefining an id in the same run overwrites the file it already has instead of taking a new
  // name.
  EXPECT_EQ(ListDir(dir->path()), (std::vector<std::string>{"PID00007.pat"}));
  EXPECT_EQ(ReadFile(PatFile("PID00007.pat")).substr(16), "\x02");

  // Files of another run take the name: tilde, then the two-letter counter.
  WriteFile(PatFile("PID00009.pat"), "x");
  WriteFile(PatFile("~ID00009.pat"), "x");
  ASSERT_TRUE(Define(9, 8, 1, 200, {0x03}));
  // Both PID00009 and ~ID00009 are taken, so the counter moves from ID to IE. The stored name has
  // no extension.
  EXPECT_EQ(std::string(store->Find(9)->name), "~IE00009");
  EXPECT_EQ(ReadFile(PatFile("~IE00009.pat")).substr(16), "\x03");
}

TEST_F(PatternStoreTest, NoFreeNameFails) {
  // A directory that does not exist: every name fails.
  std::string missing = dir->File("missing");
  std::strcpy(gSettings.patternPath, missing.c_str());
  Build();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Define(4, 8, 1, 200, {0x01}));
  std::string out = testing::internal::GetCapturedStdout();
  // The message names ~ZZ00004, showing that the counter ran to ZZ before the store gave up. The
  // errno value itself is not compared.
  EXPECT_NE(out.find("\nERROR: Creating Pattern file " + missing + "/~ZZ00004.pat\nOS errno="), std::string::npos)
      << out;
  EXPECT_EQ(GetExitCode(), 93);
}

TEST_F(PatternStoreTest, KindsDecideWhatIsErased) {
  Build();
  ASSERT_TRUE(Define(1, 8, 1, 200, {0x01}));  // stays temporary
  ASSERT_TRUE(Define(2, 8, 1, 200, {0x02}));
  store->SetKind(2, PatternEntry::kPermanent);
  // Level 0 removes temporary patterns together with their files; level 1 below also drops
  // permanent ones from the store but leaves their files.
  store->DeleteUpTo(0);
  EXPECT_EQ(store->Find(1), nullptr);
  EXPECT_NE(store->Find(2), nullptr);
  EXPECT_EQ(ListDir(dir->path()), (std::vector<std::string>{"PID00002.pat"}));
  store->DeleteUpTo(1);
  EXPECT_EQ(store->Find(2), nullptr);
  EXPECT_NE(store->Find(60001), nullptr);
  EXPECT_EQ(ListDir(dir->path()), (std::vector<std::string>{"PID00002.pat"}));  // permanent file stays

  // -PT: even a permanent file is erased, at the end of the run.
  store.reset();
  Build(Settings::patternTemp);
  ASSERT_TRUE(Define(3, 8, 1, 200, {0x01}));
  // Under this flag the name starts with the tilde form at once, even though PID00003 is free.
  EXPECT_EQ(std::string(store->Find(3)->name), "~ID00003");
  store->SetKind(3, PatternEntry::kPermanent);
  store.reset();
  EXPECT_EQ(ListDir(dir->path()), (std::vector<std::string>{"PID00002.pat"}));

  // -PP keeps temporary files.
  gSettings.flags2 = Settings::patternPerm;
  // flags2 was assigned just above, not ORed, so patternTemp from the previous Build no longer
  // applies.
  Build();
  ASSERT_TRUE(Define(5, 8, 1, 200, {0x01}));
  store.reset();
  EXPECT_TRUE(FileExists(PatFile("PID00005.pat")));
}

TEST_F(PatternStoreTest, Autoload) {
  WriteFile(PatFile("PID00009.pat"), PatBytes(5, 0, 8, 2, {0x11, 0x22}));
  WriteFile(PatFile("PID00010.pat"), PatBytes(4, 0, 8, 1, {0x33}));  // old version: refused on use
  WriteFile(PatFile("~ID00011.pat"), PatBytes(5, 0, 8, 1, {0x44}));  // temporary: passed over
  Build(Settings::patternAutoload);
  EXPECT_NE(console.find("\nAutoLoading Patterns."), std::string::npos);
  // The version 4 file does not disturb autoloading; its version is only rejected when Get(10)
  // reads it below.
  EXPECT_EQ(GetExitCode(), 0);
  ASSERT_NE(store->Find(9), nullptr);
  EXPECT_EQ(store->Find(9)->kind, PatternEntry::kAutoloaded);
  EXPECT_EQ(store->Find(11), nullptr);
  ASSERT_TRUE(store->Get(9));
  EXPECT_EQ(CurrentRows(), (std::vector<uint8_t>{0x11, 0x22}));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(store->Get(10));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nERROR: Invalid version of Pattern file.");
  EXPECT_EQ(GetExitCode(), 90);
  ResetExitCodeForTests();

  // Autoloaded patterns survive pattern control; redefining one writes a
  // temporary file and leaves the autoloaded file alone.
  store->DeleteUpTo(1);
  // Has no effect on an autoloaded entry, as the next check shows.
  store->SetKind(9, PatternEntry::kTemporary);
  EXPECT_EQ(store->Find(9)->kind, PatternEntry::kAutoloaded);
  ASSERT_TRUE(Define(9, 8, 1, 200, {0x55}));
  EXPECT_EQ(std::string(store->Find(9)->name), "~ID00009");
  EXPECT_EQ(store->Find(9)->kind, PatternEntry::kTemporary);
  store.reset();
  // The destructor erased ~ID00009.pat, which this store wrote, but not ~ID00011.pat, which it had
  // passed over.
  EXPECT_EQ(ListDir(dir->path()), (std::vector<std::string>{"PID00009.pat", "PID00010.pat", "~ID00011.pat"}));
}

TEST_F(PatternStoreTest, HostileFiles) {
  struct Case {
    std::string bytes;
    const char* message;  // at autoload
    uint16_t code;
  };
  const Case cases[] = {
      {PatBytes(5, 0x08, 8, 1, {0x01}), "\nERROR: Pat file byte order is incorrect.", 90},
      {PatBytes(5, 0x01, 8, 1, {0x01}), "\nERROR: Pat file resolution mismatch.", 90},
      {std::string("\x05\x00\x00", 3), "\nERROR: Autoloading Pattern files.", 0},
  };
  for (const Case& c : cases) {
    WriteFile(PatFile("PID00001.pat"), c.bytes);
    Build(Settings::patternAutoload);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_EQ(GetExitCode(), c.code);
    EXPECT_EQ(store->Find(1), nullptr);
    // A bad file only costs its own entry: the store remains usable. For the three-byte file even
    // the exit code stays 0.
    EXPECT_FALSE(store->Failed());
    store.reset();
    ResetExitCodeForTests();
    gSettings.flags2 = 0;
  }

  // Truncated on use: header, then data.
  WriteFile(PatFile("PID00001.pat"), PatBytes(5, 0, 8, 4, {0x01}));
  // The header promises four rows but one byte follows. Autoload accepts this, and the shortage
  // only shows when Get reads the data.
  Build(Settings::patternAutoload);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store->Get(1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nERROR: Reading Pattern file data.");
  EXPECT_EQ(GetExitCode(), 95);
  ResetExitCodeForTests();
  // The entry from autoload still exists, but Get opens the file again and reads its header anew,
  // so shortening the file now is noticed.
  WriteFile(PatFile("PID00001.pat"), std::string("\x05\x00", 2));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store->Get(1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nERROR: Reading Pattern file header.");
  EXPECT_EQ(GetExitCode(), 95);
  ResetExitCodeForTests();
  std::remove(PatFile("PID00001.pat").c_str());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store->Get(1));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\nERROR: Opening Pattern file "), std::string::npos);
  EXPECT_EQ(GetExitCode(), 94);
}

TEST_F(PatternStoreTest, ExtremeSizes) {
  Build();
  // A download too big for the pool.
  testing::internal::CaptureStdout();
  EXPECT_EQ(store->DownloadBuffer(8192u * 65535u), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nERROR: Not enough memory for a 536862720 byte Pattern bitmap buffer.");
  EXPECT_EQ(GetExitCode(), 91);
  ResetExitCodeForTests();

  // One that fits unscaled but would scale beyond the scaler's limit.
  std::vector<uint8_t> rows(250u * 800u, 0x5A);
  testing::internal::CaptureStdout();
  // The rows take 250 * 800 = 200000 bytes, below 256 Kb. Scaling 150 to 200 dpi enlarges both
  // sides by 4/3, to about 2667 x 1067 pixels or some 356000 bytes, which is above it.
  EXPECT_FALSE(Define(3, 2000, 800, 150, rows));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("256 Kb."), std::string::npos) << out;
  EXPECT_EQ(GetExitCode(), 9);
  ResetExitCodeForTests();

  // Defining a pattern larger than the buffer it claims to be in is refused.
  store.reset();
  Build();
  ASSERT_NE(store->DownloadBuffer(2), nullptr);
  testing::internal::CaptureStdout();
  // Calls the store directly because the fixture's Define sizes the buffer from the rows. 64 x 64
  // pixels need 512 bytes, while the buffer holds 2.
  EXPECT_FALSE(store->Define(4, PatternHeader{64, 64, 200, 200}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nERROR: Unable to scale a pattern bitmap.");
  EXPECT_EQ(GetExitCode(), 90);
}

TEST_F(PatternStoreTest, SurvivesDefragmentationAndRelease) {
  Build();
  ASSERT_TRUE(Define(1, 8, 2, 200, {0x0F, 0xF0}));
  ASSERT_TRUE(Define(2, 8, 1, 200, {0x3C}));
  // Free a block below the store's blocks and compact: everything moves.
  store->Delete(1);
  gPool.Defragment();
  ASSERT_TRUE(store->Get(2));
  EXPECT_EQ(CurrentRows(), (std::vector<uint8_t>{0x3C}));
  EXPECT_TRUE(store->Get(60004));
  EXPECT_TRUE(store->Release());
  // The second call returns false because the first left nothing to release.
  EXPECT_FALSE(store->Release());
  // After the release the pattern can still be fetched, with its rows unchanged.
  ASSERT_TRUE(store->Get(2));
  EXPECT_EQ(CurrentRows(), (std::vector<uint8_t>{0x3C}));
}

}  // namespace
