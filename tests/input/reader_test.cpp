/*
 * Runs Reader over small files written to a scratch directory and checks parsed values, buffer
 * movement, seeking, nested input and error reporting. Reader takes no constructor arguments: it
 * finds its input through the global gSettings, and its buffer depends on the global gPool, so
 * both must be ready before one is built. Failures are observed through the process-wide exit code
 * and text captured from stdout. Because all of that state is global, the fixture resets it on
 * both sides of each test.
 */
#include "input/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/messages.h"
#include "driver/settings.h"
#include "support/run_morvex.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteFile;

// A Reader over a file holding the given bytes, with a fresh pool.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Release();
    gPool.Init();
  }
  // The reader is destroyed first, while the pool that its buffer size depends on is still set up.
  void TearDown() override {
    reader.reset();
    gPool.Release();
    ResetExitCodeForTests();
    ResetSettings();
  }
  // Settings are filled in before the Reader is built, since construction is when it looks at
  // them. Each call rewrites the same in.pcl, and the returned reference lasts only until the next
  // Open or reader.reset(). A bufferSize of 0 leaves the choice to Reader.
  Reader& Open(const std::string& bytes, uint16_t dpi = 200, uint16_t bufferSize = 0) {
    SetDpi(dpi);
    std::string path = dir.File("in.pcl");
    WriteFile(path, bytes);
    std::snprintf(gSettings.inputFile, sizeof gSettings.inputFile, "%s", path.c_str());
    gSettings.inputFormat = Settings::inPcl;
    gSettings.inputBufferSize = bufferSize;
    reader = std::make_unique<Reader>();
    return *reader;
  }
  ScratchDir dir;
  std::unique_ptr<Reader> reader;
};

TEST_F(ReaderTest, ValueFieldsRoundAndOverflowAsPrinterDoes) {
  struct Case {
    const char* text;
    uint16_t dpi;
    int16_t valueInt;
    // Numerator over 36000 / dpi. At 300 dpi the denominator is 120, so 1.5 gives 180 and -0.25
    // gives -30; at 200 dpi it is 180, so the fraction .6789 adds 122.
    int32_t num;
    uint8_t next;  // the byte left current after the field
  } cases[] = {
      {"1.5X", 300, 1, 180, 'X'},
      {"-0.25X", 300, 0, -30, 'X'},
      {"12345.678912X", 200, 12345, 12345 * 180 + 122, 'X'},  // only .6789 counts
      {"5#3X", 200, 0, 0, 'X'},
      {"5-3X", 200, 5, 900, 'X'},
      {"40000X", 200, 32767, 32767 * 180, 'X'},
      {"-40000X", 200, -32767, -32767 * 180, 'X'},
      {"65535X", 200, -1, -180, 'X'},
      {" + 1 2X", 200, 12, 12 * 180, 'X'},
      {"1.5.5X", 200, 1, 180 + 90 + 90, 'X'},  // a second point counts tenths again
      {"X", 200, 0, 0, 'X'},
      // Plain digits before the parameter, with and without more input
      // behind it, and what ends the digits otherwise.
      {"7Wabcd", 200, 7, 7 * 180, 'W'},
      {"0Wabcd", 300, 0, 0, 'W'},
      {"1234Wabc", 300, 1234, 1234 * 120, 'W'},
      {"42W", 200, 42, 42 * 180, 'W'},
      {"98765Wabc", 200, 32767, 32767 * 180, 'W'},  // five digits: the full parse and its limit
      {"12 3Wabc", 200, 123, 123 * 180, 'W'},
      {"12.5Wabc", 200, 12, 12 * 180 + 90, 'W'},
      {"9999#Wabc", 200, 0, 0, 'W'},
      {"64+2Wabc", 200, 64, 64 * 180, 'W'},
  };
  for (const auto& c : cases) {
    Reader& r = Open(c.text, c.dpi);
    r.GetValue();
    EXPECT_EQ(r.valueInt, c.valueInt) << c.text;
    EXPECT_EQ(r.value.num, c.num) << c.text;
    EXPECT_EQ(r.value.den, 36000 / c.dpi) << c.text;
    uint8_t b = 0;
    ASSERT_TRUE(r.GetByte(b)) << c.text;
    EXPECT_EQ(b, c.next) << c.text;
    // Drops this reader before the next Open rewrites its file; otherwise the old one would live
    // until the new one had been constructed.
    reader.reset();
  }
}

TEST_F(ReaderTest, AThousandDigitsStayBoundedAndFast) {
  Reader& r = Open(std::string(1000, '9') + "X");
  r.GetValue();
  // The 16-bit integer part wraps; the field still ends at the terminator.
  uint8_t b = 0;
  ASSERT_TRUE(r.GetByte(b));
  EXPECT_EQ(b, 'X');
  EXPECT_EQ(GetExitCode(), 0);
}

TEST_F(ReaderTest, PeekAndSkipCrossBufferBoundaries) {
  std::string data;
  // The pattern repeats every 251 bytes, so being off by one 64-byte buffer yields a different
  // value.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i % 251);
  Reader& r = Open(data, 200, 64);
  uint8_t b = 0;
  ASSERT_TRUE(r.Skip(60));
  ASSERT_TRUE(r.PeekAt(b, 10));  // needs the buffer compacted and refilled
  EXPECT_EQ(b, 70 % 251);
  char out[300];
  // Peeking consumed nothing, so the read starts at byte 60 and ends at 359, spanning several
  // buffers. That leaves 640 bytes, too few for the last Skip.
  ASSERT_TRUE(r.Read(out, sizeof out));
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 60);
  EXPECT_EQ(static_cast<uint8_t>(out[299]), 359 % 251);
  EXPECT_FALSE(r.Skip(1000));  // the file ends first
}

TEST_F(ReaderTest, RePositionAsLargeAsTheBufferFails) {
  Reader& r = Open(std::string(200, 'a'), 200, 64);
  ASSERT_TRUE(r.SkipByte());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.RePosition(64));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nERROR: Could not fulfill a Reader buffer RePosition of 64"), std::string::npos);
  EXPECT_EQ(GetExitCode(), 40);
}

// Seek returns the new absolute position; origin 0 counts from the start and 1 from the current
// byte. Reading at 4000 leaves the position at 4001, so -1 returns to 4000.
TEST_F(ReaderTest, SeekInsideTheBufferMovesOnlyPointers) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>('A' + i % 26);
  Reader& r = Open(data, 200, 1024);
  uint8_t b = 0;
  ASSERT_TRUE(r.Skip(1500));
  EXPECT_EQ(r.Seek(0, 1100), 1100);
  ASSERT_TRUE(r.GetByte(b));
  EXPECT_EQ(b, 'A' + 1100 % 26);
  EXPECT_EQ(r.Seek(0, 4000), 4000);  // outside the window: the file moves
  ASSERT_TRUE(r.GetByte(b));
  EXPECT_EQ(b, 'A' + 4000 % 26);
  EXPECT_EQ(r.Seek(1, -1), 4000);  // back over the byte just read
  ASSERT_TRUE(r.GetByte(b));
  EXPECT_EQ(b, 'A' + 4000 % 26);
}

TEST_F(ReaderTest, EmptyFileEndsAtOnce) {
  Reader& r = Open("");
  // An empty file reports size 1, so the end shows only in GetByte returning false, which is not
  // an error.
  EXPECT_EQ(r.fileSize, 1);
  uint8_t b;
  EXPECT_FALSE(r.GetByte(b));
  EXPECT_EQ(GetExitCode(), 0);
}

TEST_F(ReaderTest, MissingInputReportsOpenFailure) {
  // Open is bypassed because it would create the file.
  std::snprintf(gSettings.inputFile, sizeof gSettings.inputFile, "%s", dir.File("none.pcl").c_str());
  testing::internal::CaptureStdout();
  Reader r;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(GetExitCode(), 41);
  EXPECT_NE(out.find("\nERROR: Opening Input file "), std::string::npos);
  EXPECT_NE(out.find("\nOS errno=2"), std::string::npos);
}

TEST_F(ReaderTest, PushedFileResumesAtTheExactByte) {
  std::string inner = dir.File("inner.pcl");
  WriteFile(inner, "");
  Reader& r = Open(std::string("abc") + std::string(100, 'd'), 200, 64);
  uint8_t b;
  ASSERT_TRUE(r.GetByte(b));
  ASSERT_TRUE(r.GetByte(b));  // "ab" consumed; the rest of the buffer is pending
  ASSERT_TRUE(r.PushInput(inner.c_str()));
  EXPECT_EQ(r.depth, 0);
  ASSERT_TRUE(r.GetByte(b));
  EXPECT_EQ(b, 'c');
  // The outer file has 103 bytes, more than the 64-byte buffer, so resuming must restore the file
  // position as well as the pending bytes.
  ASSERT_TRUE(r.Skip(100));
  EXPECT_FALSE(r.GetByte(b));
}

TEST_F(ReaderTest, RedirectionDeeperThanThreeFails) {
  Reader& r = Open("abc");
  // The depth is faked without pushing anything, then put back to 0 before the fixture destroys
  // the reader.
  r.depth = Reader::kMaxDepth;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.PushInput(dir.File("x").c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nERROR: Input ReDirection nesting too deep."), std::string::npos);
  EXPECT_EQ(GetExitCode(), 44);
  r.depth = 0;
}

TEST_F(ReaderTest, MacroNestedTooDeepIsDroppedWithAWarning) {
  Reader& r = Open("abc");
  gSettings.flags2 |= Settings::warnings;
  r.depth = Reader::kMaxDepth;
  // With this flag the same limit makes PushInput return true and leave the exit code at 0.
  r.flags |= Reader::RD_MACRO;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(r.PushInput(dir.File("x").c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nWARNING: Macro nesting too deep."), std::string::npos);
  EXPECT_EQ(GetExitCode(), 0);
  r.depth = 0;
}

TEST_F(ReaderTest, SmallPoolHalvesTheBuffer) {
  // Must come after SetUp's Init and before Open, because the reader picks its buffer size from
  // what is free.
  gPool.freeBytes = 16 * 1024;
  Reader& r = Open(std::string(100, 'a'));
  uint8_t b;
  ASSERT_TRUE(r.GetByte(b));
  EXPECT_LT(r.bufferSize, 16384);
  EXPECT_GE(r.bufferSize, 4096);
}

}  // namespace
