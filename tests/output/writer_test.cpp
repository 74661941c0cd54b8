/*
 * Drives the Writer through its whole life on real files in a scratch directory: naming and
 * opening the output, buffered writing, patching, stepping back, copying, and a teardown that
 * keeps or removes the file. MakeWriter builds a Writer from gSettings and EndWriter destroys it,
 * so a test changes settings before the first and reads the finished file after the second.
 * Results are judged by the file's bytes, the global exit code and the captured console text.
 * Loops that provoke several failures reset the exit code before each Writer, so no case can pass
 * on its predecessor's code. RowBatch and Ascii85Stream are compared with strings built by simpler
 * means.
 */
#include "output/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/reader.h"
#include "output/ascii85.h"
#include "output/format_util.h"
#include "output/writer_fixture.h"
#include "platform/file.h"
#include "support/run_morvex.h"

namespace writertest {
namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::Shell;

// The extension starts at the last dot, but only if that dot comes after the last separator of
// either kind. Without such a dot the new extension is appended, as "out" becoming "out.raw"
// shows.
TEST(WriterNamingTest, SetExtensionReplacesTheLastExtension) {
  struct Case {
    const char* name;
    const char* ext;
    const char* result;
  } cases[] = {
      {"out.tif", "pcx", "out.pcx"},
      {"out", "raw", "out.raw"},
      {"a.b.c", "001", "a.b.001"},
      {"dir.v2/out", "raw", "dir.v2/out.raw"},     // a dot in a directory is no extension
      {"dir.v2\\out", "raw", "dir.v2\\out.raw"},   // nor with the other separator
      {"dir\\x.y\\out.pcl", "tif", "dir\\x.y\\out.tif"},
      {"./out", "pcl", "./out.pcl"},
  };
  for (const Case& c : cases) {
    char name[kPathMax];
    std::strcpy(name, c.name);
    EXPECT_TRUE(Writer::SetExtension(name, c.ext));
    EXPECT_STREQ(name, c.result) << c.name;
  }
  // A name that would overflow is refused and left alone.
  char name[kPathMax];
  // The name has kPathMax - 4 characters and no dot, so ".pcl" would bring it to exactly kPathMax
  // and leave no room for the terminating zero: the smallest overflow there is.
  std::string longName(kPathMax - 4, 'n');
  std::strcpy(name, longName.c_str());
  EXPECT_FALSE(Writer::SetExtension(name, "pcl"));
  EXPECT_EQ(std::string(name), longName);
}

// The number is counted up in place and its width never grows. The result is false both when the
// digits wrap, as 999 does to 000, and when there is no digit at all; only the wrap changes the
// text.
TEST(WriterNamingTest, BumpNumberKeepsTheWidth) {
  struct Case {
    const char* text;
    const char* result;
    bool fitted;
  } cases[] = {
      {"001", "002", true}, {"009", "010", true}, {"999", "000", false}, {"0", "1", true},
      {"x09y", "x10y", true},  // counting starts at the first digit
      {"1y2", "2y2", true},    // only the digits that follow it
      {"abc", "abc", false},   // nothing to count
      {"0000009", "0000010", true},
  };
  for (const Case& c : cases) {
    char text[16];
    std::strcpy(text, c.text);
    EXPECT_EQ(Writer::BumpNumber(text), c.fitted) << c.text;
    EXPECT_STREQ(text, c.result) << c.text;
  }
}

using WriterTest = WriterFixture;

// The constructor settles the final name from the format and the extension override, and writes it
// back to gSettings.outputFile, where later messages and this test find it.
TEST_F(WriterTest, ConstructionNamesTheOutputFile) {
  struct Case {
    const char* output;
    int format;
    const char* ext;
    const char* created;
  } cases[] = {
      {"a.raw", Settings::outRaw, "", "a.raw"},
      {"b", Settings::outPcl, "", "b.pcl"},             // default extension of the format
      {"c.tif", Settings::outRaw, "-", "c.tif"},        // -X-: the name as given
      {"d.raw", Settings::outRaw, "001", "d.001"},      // numbered series
      {"e.pcl", Settings::outPcl, "prn", "e.prn"},      // an extension the format keeps
  };
  for (const Case& c : cases) {
    MakeWriter(c.output, c.format, c.ext);
    EXPECT_TRUE(writer->IsOpen()) << c.output << console;
    EXPECT_EQ(std::string(gSettings.outputFile), Path(c.created));
    EXPECT_EQ(writer->copies, 1);
    EXPECT_TRUE(writer->Put("x", 1));
    // Put may leave its byte in the buffer; ending the Writer is what brings it to the file, so
    // the contents are read only after this.
    EndWriter();
    EXPECT_EQ(ReadFile(Path(c.created)), "x") << c.created;
    EXPECT_EQ(GetExitCode(), 0);
  }
}

// The comparison has to be about the file and not the spelling of its name, since opening the
// output would destroy the job's input. Each spelling here leads to the same in.pcl.
TEST_F(WriterTest, RefusesToOverwriteTheInput) {
  std::string native = Path("in.pcl");
  std::string backslashed = native;
  // The leading slash is turned round too. Path() takes a leading backslash as absolute, so the
  // name reaches the Writer unchanged instead of being placed under the scratch directory again.
  for (char& ch : backslashed) {
    if (ch == '/') ch = '\\';
  }
  // The link's target is relative, so it resolves beside the link, to the in.pcl that the fixture
  // wrote.
  Shell("ln -s in.pcl '" + Path("link.pcl") + "'");
  const std::string outputs[] = {
      native,                         // the same name
      Path("in"),                     // becomes in.pcl with the default extension
      backslashed,                    // the same name with the other separator
      dir->path() + "/./in.pcl",      // another spelling of the same file
      Path("link.pcl"),               // a link to the input
  };
  for (const std::string& output : outputs) {
    ResetExitCodeForTests();
    console.clear();
    MakeWriter(output, Settings::outPcl);
    EXPECT_FALSE(writer->IsOpen()) << output;
    EXPECT_EQ(GetExitCode(), 9) << output;
    EXPECT_NE(console.find("\nERROR: Input and Output files would be identical."), std::string::npos);
    EndWriter();
    // Read after EndWriter on purpose: a refused job ends with an error code, and the teardown
    // that removes failed outputs must not remove the input in its place.
    EXPECT_EQ(ReadFile(native), "input data") << output;
  }
  // On this system names that differ in case are different files.
  ResetExitCodeForTests();
  MakeWriter("IN.PCL", Settings::outPcl);
  EXPECT_TRUE(writer->IsOpen());
  EndWriter();
  EXPECT_EQ(ReadFile(native), "input data");
}

TEST_F(WriterTest, OpenFailuresReportTheOsError) {
  // One path lies in a directory that does not exist, the other is itself a directory; neither can
  // be opened for writing.
  const std::string outputs[] = {Path("missing/out.pcl"), dir->path()};
  for (const std::string& output : outputs) {
    ResetExitCodeForTests();
    console.clear();
    // The override "-" keeps the name as given. With the default extension the directory's name
    // would gain one and no longer name the directory, and the message would not hold the name
    // compared below.
    MakeWriter(output, Settings::outPcl, "-");
    EXPECT_FALSE(writer->IsOpen());
    EXPECT_EQ(GetExitCode(), 51);
    EXPECT_NE(console.find("\nERROR: Opening Output file " + output + "\nOS errno="), std::string::npos) << console;
    EndWriter();
  }
  EXPECT_TRUE(testsupport::ListDir(dir->path()) == std::vector<std::string>{"in.pcl"});
}

TEST_F(WriterTest, ReadOnlyDirectoryIsAnOpenFailure) {
  std::string ro = Path("ro");
  Shell("mkdir -p '" + ro + "'");
  // Mounting needs privileges that a test run may lack, so a failed mount skips the test. A
  // read-only mount is used because plain permission bits do not stop a privileged user from
  // writing.
  if (Shell("mount -t tmpfs -o ro,size=64k tmpfs '" + ro + "' 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs here";
  }
  MakeWriter(ro + "/out.raw", Settings::outRaw);
  EXPECT_FALSE(writer->IsOpen());
  EXPECT_EQ(GetExitCode(), 51);
  EXPECT_NE(console.find("\nERROR: Opening Output file " + ro + "/out.raw"), std::string::npos);
  EndWriter();
  Shell("umount '" + ro + "'");
}

// A Writer that could not be set up must still be an object that can be called: later pages and
// Finish report failure, and destroying it is harmless to the directory.
TEST_F(WriterTest, UnavailableFormatWritesNoFile) {
  MakeWriter("out.xyz", 42, "xyz");
  EXPECT_FALSE(writer->IsOpen());
  EXPECT_EQ(GetExitCode(), 50);
  EXPECT_NE(console.find("\nERROR: "), std::string::npos);
  EXPECT_FALSE(writer->WritePage(0));
  EXPECT_FALSE(writer->Finish());
  EndWriter();
  EXPECT_FALSE(FileExists(Path("out.xyz")));
}

// Every buffered operation against a model of the file: small and default
// buffers, patches inside and outside the buffer, steps back over buffered
// and flushed bytes, writes larger than the buffer.
TEST_F(WriterTest, BufferedOperationsMatchAModelFile) {
  // Zero selects the default buffer size. The seed is set inside this loop, so both sizes go
  // through the same sequence of operations and differ only in where the buffer fills.
  for (uint16_t bufferSize : {uint16_t{1024}, uint16_t{0}}) {
    ResetExitCodeForTests();
    gSettings.outputBufferSize = bufferSize;
    MakeWriter("model.raw", Settings::outRaw);
    ASSERT_TRUE(writer->IsOpen());
    std::string model;
    size_t pos = 0;
    // The model follows file semantics: bytes overwrite from pos onwards and the string grows only
    // when they run past its end. The Writer's Position() must agree with pos after each operation
    // checked.
    auto put = [&](const std::string& bytes) {
      ASSERT_TRUE(writer->Put(bytes.data(), static_cast<uint32_t>(bytes.size())));
      if (model.size() < pos + bytes.size()) model.resize(pos + bytes.size());
      model.replace(pos, bytes.size(), bytes);
      pos += bytes.size();
    };
    uint32_t seed = 12345;
    auto next = [&](uint32_t range) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % range;
    };
    auto bytes = [&](size_t n) {
      std::string s(n, '\0');
      for (char& ch : s) ch = static_cast<char>('A' + next(26));
      return s;
    };
    for (int step = 0; step < 400; ++step) {
      switch (next(4)) {
        case 0:
          // Writes are 1 to 300 bytes, but on each fiftieth step up to 3000, which is more than
          // the 1024-byte buffer can hold at once.
          put(bytes(next(step % 50 == 0 ? 3000 : 300) + 1));
          break;
        case 1: {  // patch an earlier stretch
          if (pos == 0) break;
          // The patch stays within what is written: with pos 100 and at 90 its length is 1 to 10,
          // so it ends at 100 at most. PutAt must then leave the write position where it was.
          size_t at = next(static_cast<uint32_t>(pos));
          std::string patch = bytes(1 + next(static_cast<uint32_t>(std::min<size_t>(pos - at, 64))));
          ASSERT_TRUE(writer->PutAt(static_cast<uint32_t>(at), patch.data(), static_cast<uint32_t>(patch.size())));
          model.replace(at, patch.size(), patch);
          EXPECT_EQ(writer->Position(), pos);
          break;
        }
        case 2: {  // step back and write over it (never leaves a gap)
          // The step is cut to pos so that it cannot pass the start of the file. With pos 500 and
          // n 200 the position falls to 300, and the 201 bytes that follow end at 501, one past
          // the old end, so no old bytes remain behind the position.
          size_t n = std::min<size_t>(pos, next(2000));
          ASSERT_TRUE(writer->Back(static_cast<uint32_t>(n)));
          pos -= n;
          EXPECT_EQ(writer->Position(), pos);
          put(bytes(n + 1));
          break;
        }
        case 3:
          ASSERT_TRUE(writer->Flush());
          break;
      }
    }
    EXPECT_EQ(writer->Position(), pos);
    EndWriter();
    EXPECT_EQ(GetExitCode(), 0);
    EXPECT_TRUE(ReadFile(Path("model.raw")) == model) << "buffer size " << bufferSize;
  }
}

// The patch starts 4 bytes past the end: "ab" fills offsets 0 and 1, offsets 2 to 5 become zeros
// and "z" lands at 6. Unlike a patch inside the file, this one moves the position, to 7.
TEST_F(WriterTest, PatchBeyondTheEndReadsAsZeros) {
  MakeWriter("gap.raw", Settings::outRaw);
  ASSERT_TRUE(writer->Put("ab", 2));
  ASSERT_TRUE(writer->PutAt(6, "z", 1));
  EXPECT_EQ(writer->Position(), 7u);
  EndWriter();
  EXPECT_EQ(ReadFile(Path("gap.raw")), std::string("ab\0\0\0\0z", 7));
}

TEST_F(WriterTest, BufferSurvivesDefragmentationAndEviction) {
  // This block is allocated first so that the Writer's buffer, obtained at its first Put, comes to
  // lie above it. Freeing it later opens the hole that defragmentation closes by moving the
  // buffer.
  void* before;
  {
    MovableScope movable;
    before = gPool.Alloc(4000);
  }
  ASSERT_NE(before, nullptr);
  MakeWriter("moved.raw", Settings::outRaw);
  ASSERT_TRUE(writer->Put("first ", 6));
  uint8_t* oldBuffer = writer->buffer;
  gPool.Free(before, 4000);
  ASSERT_TRUE(gPool.HasHoles());
  testing::internal::CaptureStdout();
  gPool.Defragment();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(writer->buffer, oldBuffer);  // the buffer moved down
  // This Put must go through the updated pointer and land behind "first ", which moved along with
  // the buffer. A stale pointer or lost contents would show in the final file.
  ASSERT_TRUE(writer->Put("second ", 7));
  // Eviction: the pool asks the Writer for its buffer back.
  EXPECT_TRUE(writer->ReleaseMemory());
  // Giving the buffer up must first save the bytes still in it, as the final contents prove. A
  // size of zero means no buffer is held, and the next Put obtains a new one.
  EXPECT_EQ(writer->bufferSize, 0);
  ASSERT_TRUE(writer->Put("third", 5));
  EndWriter();
  EXPECT_EQ(ReadFile(Path("moved.raw")), "first second third");
}

TEST_F(WriterTest, NoBufferMemoryIsExitCode50) {
  gPool.freeBytes = 400;  // the arena it obtains is too small for any buffer
  MakeWriter("nomem.raw", Settings::outRaw);
  // Opening succeeds even without memory, because the buffer is not requested until the first Put;
  // the failure and its exit code belong to that call.
  ASSERT_TRUE(writer->IsOpen());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(writer->Put("x", 1));
  console += testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetExitCode(), 50);
  EXPECT_NE(console.find("\nERROR: Allocating memory for Writer buffer."), std::string::npos);
  EndWriter();
  EXPECT_FALSE(FileExists(Path("nomem.raw")));
}

TEST_F(WriterTest, BorrowsHalfOfTheReaderBuffer) {
  Input("in.pcl", std::string(3000, 'p'));
  gSettings.inputBufferSize = 2048;
  // The Reader's 2048 bytes leave at most 452 of these 2500, too little for a Writer buffer, which
  // forces the loan.
  gPool.freeBytes = 2500;  // room for the Reader's buffer, not for another
  testing::internal::CaptureStdout();
  Reader reader;
  gReader = &reader;
  uint8_t b = 0;
  // Reading one byte makes the Reader take and fill its buffer before the Writer looks for memory;
  // without it there would be nothing to borrow. This byte is the first of the 3000 counted below.
  bool read = reader.GetByte(b);
  console += testing::internal::GetCapturedStdout();
  ASSERT_TRUE(read) << console;
  MakeWriter("lent.raw", Settings::outRaw);
  testing::internal::CaptureStdout();
  std::string data(1500, 'w');
  EXPECT_TRUE(writer->Put(data.data(), static_cast<uint32_t>(data.size())));
  console += testing::internal::GetCapturedStdout();
  EXPECT_NE(writer->flags & Writer::WR_BORROWED, 0);
  EXPECT_NE(console.find("\nWARNING: Reader is sharing it's buffer with Writer."), std::string::npos);
  // The Reader still reads its input from the start of its buffer.
  uint32_t count = 1;
  while (reader.GetByte(b) && b == 'p') ++count;
  // The input is all 'p' and the output all 'w', so any output byte that leaked into the Reader's
  // share would end the count early.
  EXPECT_EQ(count, 3000u);
  // The Writer ends while the Reader still exists, since its unwritten bytes lie in the Reader's
  // buffer. The global pointer is cleared afterwards because the Reader is local to this test.
  EndWriter();
  gReader = nullptr;
  EXPECT_EQ(GetExitCode(), 0);
  EXPECT_EQ(ReadFile(Path("lent.raw")), data);
}

TEST_F(WriterTest, TeardownKeepsOutputOnlyForTheToleratedCodes) {
  struct Case {
    uint16_t code;
    bool kept;
  } cases[] = {{0, true}, {2, false}, {44, true}, {52, false}, {67, true}, {100, false}};
  for (const Case& c : cases) {
    ResetExitCodeForTests();
    MakeWriter("job.raw", Settings::outRaw);
    ASSERT_TRUE(writer->Put("page", 4));
    // Flushing puts the bytes on disk first, so where the file is missing afterwards, teardown
    // must have deleted it and not merely failed to write it.
    ASSERT_TRUE(writer->Flush());
    if (c.code != 0) SetExitCode(c.code);
    EndWriter();
    EXPECT_EQ(FileExists(Path("job.raw")), c.kept) << c.code;
  }
  // An output that nothing was written to is not kept, whatever the code.
  for (uint16_t code : {44, 67}) {
    ResetExitCodeForTests();
    MakeWriter("empty.raw", Settings::outRaw);
    SetExitCode(code);
    EndWriter();
    EXPECT_FALSE(FileExists(Path("empty.raw"))) << code;
  }
}

TEST_F(WriterTest, DiskFullIsExitCode58AndLeavesNoFile) {
  std::string small = Path("small");
  Shell("mkdir -p '" + small + "'");
  if (Shell("mount -t tmpfs -o size=64k tmpfs '" + small + "' 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  MakeWriter(small + "/full.raw", Settings::outRaw);
  ASSERT_TRUE(writer->IsOpen());
  std::string chunk(4096, 'd');
  testing::internal::CaptureStdout();
  bool ok = true;
  // Forty chunks of 4096 bytes make 163840, well over the 65536 that the file system holds. The
  // loop stops at the first refusal, and the Flush after it catches a failure that buffering has
  // put off.
  for (int i = 0; i < 40 && ok; ++i) ok = writer->Put(chunk.data(), static_cast<uint32_t>(chunk.size()));
  if (ok) ok = writer->Flush();
  console += testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetExitCode(), 58);
  EXPECT_NE(console.find("\nERROR: Output file disk full " + small + "/full.raw\nOS errno="), std::string::npos)
      << console;
  // Later pages are refused at once.
  EXPECT_FALSE(WritePage(0));
  // The Writer has to close its file before the unmount below, because a file system with an open
  // file is busy and cannot be unmounted.
  EndWriter();
  EXPECT_FALSE(FileExists(small + "/full.raw"));
  Shell("umount '" + small + "'");
}

// A file's bytes land behind the buffered ones: copied by the system from a
// plain file, through the buffer from anything else (a device here); a
// source shorter than asked gives what it has.
TEST_F(WriterTest, CopyFromPutsAFileBehindTheBufferedBytes) {
  std::string data(40000, '\0');
  // The letters repeat only after 26 bytes, as 7 and 26 share no factor, so bytes that were
  // dropped, doubled or shifted by less than that show up in the comparison.
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>('a' + k * 7 % 26);
  testsupport::WriteFile(Path("source"), data);
  for (uint16_t bufferSize : {uint16_t{1024}, uint16_t{0}}) {
    SCOPED_TRACE(bufferSize);
    ResetExitCodeForTests();
    gSettings.outputBufferSize = bufferSize;
    MakeWriter("copy.raw", Settings::outRaw);
    // These 4 bytes are still in the buffer when the copy starts. CopyFrom has to write them out
    // first, or the copied data would land in front of them.
    ASSERT_TRUE(writer->Put("head", 4));
    int fd = platform::OpenRead(Path("source").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writer->CopyFrom(fd, 30000), 30000);
    EXPECT_EQ(writer->Position(), 30004u);
    ASSERT_TRUE(writer->Put("mid", 3));
    // The copy goes on from the descriptor's own position. The first call took 30000 of the 40000
    // bytes, so only 10000 are left, and a short count is no error.
    EXPECT_EQ(writer->CopyFrom(fd, 20000), 10000);
    platform::Close(fd);
    int zero = platform::OpenRead("/dev/zero");
    ASSERT_GE(zero, 0);
    EXPECT_EQ(writer->CopyFrom(zero, 5000), 5000);
    platform::Close(zero);
    ASSERT_TRUE(writer->Put("tail", 4));
    // The sum of the pieces: 4 + 30000 + 3 + 10000 + 5000 + 4 = 45011.
    EXPECT_EQ(writer->Position(), 45011u);
    EndWriter();
    EXPECT_EQ(GetExitCode(), 0);
    EXPECT_TRUE(ReadFile(Path("copy.raw")) ==
                "head" + data.substr(0, 30000) + "mid" + data.substr(30000) + std::string(5000, '\0') + "tail");
  }
}

// Rows gathered by the batch reach the file as they would through the
// Writer alone: pieces from 1 byte to more than the batch holds, a take-back
// of bytes the batch holds, positions read after a flush, and the Writer's
// own buffer at 1024 bytes and at its default.
TEST_F(WriterTest, RowBatchWritesWhatTheWriterWould) {
  std::mt19937 rng(65536);
  std::vector<std::string> pieces;
  for (int k = 0; k < 400; ++k) {
    // Of 50 kinds, one gives a piece larger than the whole batch, four give 3000 to 11999 bytes,
    // and the rest give 1 to 90 bytes, like coded rows.
    const uint32_t kind = rng() % 50;
    const size_t n = kind == 0  ? output::RowBatch::kSize + 1 + rng() % 5000
                     : kind < 5 ? 3000 + rng() % 9000
                                : 1 + rng() % 90;
    std::string piece(n, '\0');
    for (char& c : piece) c = static_cast<char>(rng());
    pieces.push_back(piece);
  }
  std::string expected;
  for (const std::string& piece : pieces) expected += piece;
  // Dropping the last byte mirrors the batch's Back of 1 below, and "end" is what the Writer then
  // puts in its place.
  expected.pop_back();
  expected += "end";
  for (uint16_t bufferSize : {uint16_t{1024}, uint16_t{0}}) {
    SCOPED_TRACE(bufferSize);
    ResetExitCodeForTests();
    gSettings.outputBufferSize = bufferSize;
    MakeWriter("batch.raw", Settings::outRaw);
    output::RowBatch& batch = output::gRowBatch;
    for (const std::string& piece : pieces)
      ASSERT_TRUE(
          batch.Put(*writer, reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(piece.size())));
    ASSERT_TRUE(batch.Back(*writer, 1));
    // The batch must be emptied before the Writer is used directly. Otherwise "end" would overtake
    // the bytes still in the batch and Position() would not count them.
    ASSERT_TRUE(batch.Flush(*writer));
    EXPECT_EQ(writer->Position(), expected.size() - 3);
    ASSERT_TRUE(writer->Put("end", 3));
    EndWriter();
    EXPECT_EQ(GetExitCode(), 0);
    EXPECT_TRUE(ReadFile(Path("batch.raw")) == expected);
  }
}

TEST_F(WriterTest, CopyIntoAFullDiskIsExitCode58) {
  std::string small = Path("small");
  Shell("mkdir -p '" + small + "'");
  if (Shell("mount -t tmpfs -o size=64k tmpfs '" + small + "' 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  testsupport::WriteFile(Path("big"), std::string(200000, 'b'));
  MakeWriter(small + "/full.raw", Settings::outRaw);
  ASSERT_TRUE(writer->IsOpen());
  int fd = platform::OpenRead(Path("big").c_str());
  testing::internal::CaptureStdout();
  // A copy that fails part of the way returns -1, not the number of bytes that fitted.
  EXPECT_EQ(writer->CopyFrom(fd, 200000), -1);
  console += testing::internal::GetCapturedStdout();
  platform::Close(fd);
  EXPECT_EQ(GetExitCode(), 58);
  EXPECT_NE(console.find("\nERROR: Output file disk full " + small + "/full.raw\nOS errno="), std::string::npos)
      << console;
  EndWriter();
  EXPECT_FALSE(FileExists(small + "/full.raw"));
  Shell("umount '" + small + "'");
}

TEST_F(WriterTest, SeekFailureIsExitCode53AndAPipeIsNotDeleted) {
  std::string fifo = Path("pipe");
  ASSERT_EQ(Shell("mkfifo '" + fifo + "'"), 0);
  // The override "-" keeps the name, so the Writer opens the pipe itself and not a new file beside
  // it named with the format's extension.
  MakeWriter(fifo, Settings::outRaw, "-");
  ASSERT_TRUE(writer->IsOpen());
  ASSERT_TRUE(writer->Put("header", 6));
  testing::internal::CaptureStdout();
  // A pipe has no file position, so the system refuses the seek. This gives a reliable seek error
  // on an output that did open.
  EXPECT_LT(writer->Seek(0, 0), 0);
  console += testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetExitCode(), 53);
  EXPECT_NE(console.find("\nERROR: Seeking Output file " + fifo + "\nOS errno="), std::string::npos);
  EndWriter();
  EXPECT_TRUE(FileExists(fifo));
}

// The stream holds many chunks before it encodes them, but its characters
// and line breaks must be those of encoding every chunk as it forms: the
// whole groups pending after a Put, or kChunk bytes.
TEST_F(WriterTest, Ascii85StreamBreaksLinesAfterItsChunks) {
  std::mt19937 rng(2856);
  std::vector<std::vector<uint8_t>> puts;
  size_t total = 0;
  // The total exceeds three times what the stream holds, so it has to encode in the middle of the
  // data several times and not just in Finish.
  while (total < 3 * Ascii85Stream::kHeld + 5000) {
    const uint32_t kind = rng() % 8;
    // Lengths of 1 to 3 bytes leave groups incomplete between Puts, and those of 3000 and more
    // bring long stretches in one call. The all-zero kind produces "z" groups, which shorten the
    // lines.
    std::vector<uint8_t> bytes(kind == 0 ? 3000 + rng() % 3000 : 1 + rng() % (kind == 1 ? 3 : 120));
    for (uint8_t& b : bytes) b = kind == 2 ? 0 : static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    total += bytes.size();
    puts.push_back(bytes);
  }
  std::string expected;
  std::vector<uint8_t> pending;
  uint32_t line = 0;
  // A break is considered only after a whole chunk, so lines may run past 81 characters. Two
  // chunks of 40 bytes without zero groups give 50 characters and then 100, and the break follows
  // the second.
  auto chunk = [&](size_t count) {
    std::string chars(count / 4 * 5 + 8, '\0');
    chars.resize(Ascii85Encode(pending.data(), static_cast<uint32_t>(count), chars.data()));
    expected += chars;
    line += static_cast<uint32_t>(chars.size());
    if (line >= 81) {
      expected += "\r\n";
      line = 0;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(count));
  };
  for (const std::vector<uint8_t>& bytes : puts) {
    for (uint8_t b : bytes) {
      pending.push_back(b);
      if (pending.size() == Ascii85Stream::kChunk) chunk(Ascii85Stream::kChunk);
    }
    // Only whole groups are encoded at the end of a Put: with 10 bytes pending, 8 go out and 2
    // wait for the next Put to complete their group.
    if (pending.size() >= 4) chunk(pending.size() & ~size_t{3});
  }
  // At most 3 bytes can still be pending here, which give at most 4 characters. No line break
  // follows them, whatever the line's length.
  std::string last(8, '\0');
  last.resize(Ascii85Encode(pending.data(), static_cast<uint32_t>(pending.size()), last.data()));
  expected += last;

  MakeWriter("a85.raw", Settings::outRaw);
  ASSERT_TRUE(writer->IsOpen());
  static Ascii85Stream stream;
  stream.Start(*writer);
  for (const std::vector<uint8_t>& bytes : puts) ASSERT_TRUE(stream.Put(bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(stream.Finish());
  // The count includes the line breaks, as the expected string does.
  EXPECT_EQ(stream.Characters(), expected.size());
  // Finish hands its characters to the Writer, whose buffer may still hold some, so they must be
  // flushed before the file is read while the Writer is open.
  ASSERT_TRUE(writer->Flush());
  const std::string written = ReadFile(Path("a85.raw"));
  EndWriter();
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace writertest
