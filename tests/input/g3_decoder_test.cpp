// The Group 3 decoder on its own: files made by netpbm and Ghostscript decode
// to exactly the image they hold, and hand-made streams show the row, page
// and error rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "input/g3_decoder.h"
#include "input/g3_tables.h"
#include "input/g3_test_util.h"
#include "output/fax_test_util.h"

namespace {

using faxtest::Image;
using g3test::BitWriter;
using g3test::ImageSink;
using g3test::MemorySource;

// What one page decode leaves behind: how it ended, the rows it placed, and the two row counters
// the tests compare.
struct Decoded {
  G3End end;
  ImageSink sink;
  // Passed by reference into DecodePage, so it goes in as the number of rows allowed and comes out
  // as what remains: 4 allowed and 4 decoded leaves 0.
  uint32_t rowsLeft;
  uint32_t rowsCounted;
};

// Decodes one page from a whole byte vector held in memory. Without a shared decoder it uses one
// static decoder and resets it first, so nothing carries over from an earlier call. A decoder
// passed in is not reset and keeps its state.
Decoded Decode(const std::vector<uint8_t>& data, G3Options options, uint32_t rows = 10000,
               G3Decoder* shared = nullptr) {
  static G3Decoder decoder;
  G3Decoder& d = shared ? *shared : decoder;
  if (!shared) d.Reset();
  MemorySource source(data);
  // Failed only fills the field until DecodePage returns. The sink is built with the page's row
  // width, so bytes beyond that width are not stored.
  Decoded out{G3End::Failed, ImageSink(options.rowBytes), rows, 0};
  out.end = d.DecodePage(source, out.sink, options, out.rowsLeft);
  out.rowsCounted = d.RowsCounted();
  return out;
}

// Every pixel of the image against the decoded rows (the decoded rows may be
// wider; the extra pixels must be white).
std::string CompareRows(const Image& image, const ImageSink& sink, uint32_t rowBits, int factor = 1) {
  for (uint32_t y = 0; y < image.height; ++y)
    for (int copy = 0; copy < factor; ++copy)
      for (uint32_t x = 0; x < rowBits; ++x) {
        // The width test comes first so that Pixel is not asked for a column outside the image;
        // those columns are expected white.
        bool want = x < image.width && image.Pixel(x, y);
        // Black answers false for a row that was never put, so a white row the decoder only moved
        // past still matches.
        if (sink.Black(static_cast<int32_t>(y * factor + copy), x) != want)
          return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") copy " +
                 std::to_string(copy);
      }
  return "";
}

// Default options for a page row of 216 bytes, which is 1728 pixels. Tests change single fields on
// the returned copy.
G3Options Fine(uint16_t rowBytes = 216) {
  G3Options o;
  o.rowBytes = rowBytes;
  return o;
}

// --- Files made by other programs -------------------------------------------

struct ToolCase {
  faxtest::Kind kind;
  uint32_t width;
  const char* flags;
  // Has to agree with flags: true exactly for the cases that pass -reversebits.
  bool lsbFirst;
};

TEST(G3DecoderTest, DecodesPbmtog3OutputPixelForPixel) {
  if (!faxtest::HaveTool("pbmtog3")) GTEST_SKIP() << "pbmtog3 not installed";
  faxtest::TempDir dir;
  const ToolCase cases[] = {
      {faxtest::Kind::Text, 1728, "", false},
      {faxtest::Kind::Dense, 1728, "", false},
      {faxtest::Kind::LongRuns, 1728, "", false},
      {faxtest::Kind::Alternating, 1728, "-reversebits", true},
      {faxtest::Kind::LongRuns, 1728, "-reversebits -align8", true},
      {faxtest::Kind::Text, 1728, "-align8", false},
      {faxtest::Kind::Blank, 1728, "-align8", false},
      {faxtest::Kind::Text, 1000, "-align16", false},  // padded to 1728 by the tool
      {faxtest::Kind::LongRuns, 2592, "-nofixedwidth", false},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(std::string(faxtest::KindName(c.kind)) + " " + std::to_string(c.width) + " " + c.flags);
    Image image = faxtest::MakeImage(c.kind, c.width, 300, c.width);
    ASSERT_TRUE(faxtest::WritePbm(dir / "in.pbm", image));
    ASSERT_EQ(0, faxtest::RunShell(std::string("pbmtog3 ") + c.flags + " '" + (dir / "in.pbm") + "' > '" +
                              (dir / "out.g3") + "'"));
    // The 2592-pixel case needs 2592 / 8 = 324 bytes. The 1000-pixel case stays at 216 because the
    // tool pads its rows to 1728.
    G3Options o = Fine(static_cast<uint16_t>(c.width > 1728 ? c.width / 8 : 216));
    o.lsbFirst = c.lsbFirst;
    o.blankRow = kG3BlankRow200;
    o.blankLength = 4;
    Decoded d = Decode(faxtest::ReadFile(dir / "out.g3"), o);
    EXPECT_EQ(G3End::Rtc, d.end);
    EXPECT_EQ(300u, d.rowsCounted);
    // Without row doubling the cursor moves one row for each row counted, so both must reach the
    // image height.
    EXPECT_EQ(300, d.sink.cursor);
    EXPECT_EQ("", CompareRows(image, d.sink, 8u * o.rowBytes));
  }
}

// Ghostscript renders the same page twice, once as fax data and once as a plain bitmap, and the
// bitmap is the reference for the decoded rows.
TEST(G3DecoderTest, DecodesGhostscriptFaxg3PixelForPixel) {
  if (!faxtest::HaveTool("gs")) GTEST_SKIP() << "ghostscript not installed";
  faxtest::TempDir dir;
  std::string ps = dir / "page.ps";
  {
    // The enclosing block closes the stream, so the whole page is on disk before the shell command
    // reads it.
    std::ofstream out(ps);
    out << "%!PS\n/Times-Roman findfont 14 scalefont setfont\n"
           "0 1 40 { /i exch def 40 700 i 16 mul sub moveto (Ghostscript fax page line ) show i 10 string cvs show } for\n"
           "5 setlinewidth 300 100 moveto 600 500 lineto stroke\n"
           "newpath 450 300 80 0 360 arc fill\n"
           "0 0 moveto 612 0 rlineto 0 20 rlineto -612 0 rlineto closepath fill\n"
           "showpage\n";
  }
  for (const char* res : {"204x196", "204x98"}) {
    SCOPED_TRACE(res);
    // Both devices get the same size and resolution arguments; otherwise the two renderings could
    // not be compared pixel by pixel. The lower resolution halves the height, 2156 to 1078.
    std::string common = std::string(" -q -dNOPAUSE -dBATCH -dSAFER -g1728x") +
                         (std::string(res) == "204x196" ? "2156" : "1078") + " -r" + res + " ";
    ASSERT_EQ(0, faxtest::RunShell("gs -sDEVICE=faxg3" + common + "-sOutputFile='" + (dir / "p.g3") + "' '" + ps + "'"));
    ASSERT_EQ(0, faxtest::RunShell("gs -sDEVICE=pbmraw" + common + "-sOutputFile='" + (dir / "p.pbm") + "' '" + ps + "'"));
    Image image;
    ASSERT_TRUE(faxtest::ReadPbm(dir / "p.pbm", image));
    G3Options o = Fine();
    o.blankRow = kG3BlankRow200;
    o.blankLength = 4;
    Decoded d = Decode(faxtest::ReadFile(dir / "p.g3"), o);
    // Any ending but Invalid is accepted here; the row count and pixel comparison below show
    // whether the page is complete.
    EXPECT_NE(G3End::Invalid, d.end);
    EXPECT_EQ(image.height, d.rowsCounted);
    EXPECT_EQ("", CompareRows(image, d.sink, 1728));
  }
}

// --- Hand-made streams ----------------------------------------------------------

TEST(G3DecoderTest, RunsMakeUpCodesAndExtendedCodesBuildTheRow) {
  BitWriter w;
  w.Eol();
  // white 5, black 3, white 64 + 1, black 1792 + 7 (clipped at 1728), ...
  w.Row({5, 3, 65, 1799});
  w.Eol();
  // Rows start with white, so black at pixel 0 needs a zero white run first. The encoder splits
  // 2660 into make-up codes 2560 and 64 and a final code for 36.
  w.Row({0, 2560 + 100});  // black from the first pixel, longer than the row
  w.Eol();
  // Puts a single black pixel at the very end of the row, where an error of one in the row length
  // would show.
  w.Row({1727, 1});
  w.Rtc();
  Decoded d = Decode(w.bytes, Fine());
  ASSERT_EQ(G3End::Rtc, d.end);
  EXPECT_EQ(3u, d.rowsCounted);
  EXPECT_EQ(3, d.sink.cursor);
  for (uint32_t x = 0; x < 1728; ++x) {
    // The runs of the first row add up to these edges: black at 5 to 7, then 5 + 3 + 65 = 73
    // begins the run that is cut off at 1728.
    bool row0 = (x >= 5 && x < 8) || x >= 73;
    ASSERT_EQ(row0, d.sink.Black(0, x)) << x;
    ASSERT_TRUE(d.sink.Black(1, x)) << x;
    ASSERT_EQ(x == 1727, d.sink.Black(2, x)) << x;
  }
}

// The input seen through windows of a few bytes, as a Reader with a small
// buffer or a strip boundary shows it: runs, make-up codes and EOLs cut at
// every place must decode as they do from one window.
class WindowSource : public G3Source {
 public:
  // Keeps a reference to the data, so the vector must outlive the source. The window starts empty
  // and is opened by the first Grow.
  WindowSource(const std::vector<uint8_t>& data, uint32_t seed) : data_(data), seed_(seed) {
    next = end = data_.data();
    Grow();
  }
  // Moves only the end of the window, so bytes not yet read stay in place. False means the window
  // already reaches the end of the data.
  bool Refill() override { return Grow(); }
  // Widens the window until n bytes can be read from next, or up to the end of the data if fewer
  // remain. It does not shrink a window that is already large enough.
  void Ensure(uint16_t n) override {
    const uint8_t* stop = data_.data() + data_.size();
    if (end - next < n) end = std::min(stop, next + n);
  }

 private:
  bool Grow() {
    const uint8_t* stop = data_.data() + data_.size();
    if (end == stop) return false;
    // A fixed generator step with unsigned wraparound, so a given seed cuts the stream at the same
    // places each time and a failing trial can be repeated.
    seed_ = seed_ * 1103515245u + 12345u;
    // Adds 1 to 19 bytes. At least one byte is needed so that a true result means there is new
    // input to read.
    end = std::min(stop, end + 1 + (seed_ >> 16) % 19);
    return true;
  }
  const std::vector<uint8_t>& data_;
  uint32_t seed_;
};

TEST(G3DecoderTest, SmallWindowsDecodeAsOneWindow) {
  BitWriter w;
  w.Eol();
  uint32_t seed = 9;
  for (int row = 0; row < 120; ++row) {
    std::vector<uint32_t> runs;
    uint32_t left = 2592;
    while (left > 0) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t pick = (seed >> 8) % 100;
      // Mixes mostly short runs of 0 to 8, some of 10 to 209, and a few multiples of 64 up to 2816
      // that exercise make-up codes. Zero runs are allowed and just switch the colour.
      uint32_t run = pick < 70 ? pick % 9 : pick < 95 ? 10 + (seed >> 4) % 200 : 64 * ((seed >> 3) % 45);
      // Cutting the run to what is left makes each row add up to exactly 2592 pixels, the width of
      // 324 bytes.
      run = std::min(run, left);
      runs.push_back(run);
      left -= run;
    }
    // An odd count means the row ended on a white run. On every third row a zero-length black code
    // follows, which the decoder must accept although the row is already full.
    if (runs.size() % 2 == 1 && row % 3 == 0) runs.push_back(0);
    w.Row(runs);
    if (row % 7 == 0) w.Zeros(5 + row % 11);  // fill before the EOL
    if (row % 13 == 5) w.Zeros(60 + row % 17);  // more fill than the accumulator holds
    w.Eol();
  }
  w.Rtc();
  G3Options o = Fine(324);
  // The baseline: the stream decoded from one window, against which each windowed decode is
  // compared.
  const Decoded whole = Decode(w.bytes, o);
  ASSERT_EQ(G3End::Rtc, whole.end);
  ASSERT_EQ(120u, whole.rowsCounted);
  // The same stream least significant bit first decodes to the same rows,
  // and so do rows turned into pixels without the vector path.
  std::vector<uint8_t> reversed = w.bytes;
  for (uint8_t& b : reversed) b = kG3ReverseBits[b];
  // The returned value picks the first pass of the loop below; if it is false, both passes run
  // with the vector path off.
  const bool vectorPath = UseVectorRowRender(true);
  for (const bool vector : {vectorPath, false}) {
    UseVectorRowRender(vector);
    for (const bool lsb : {false, true}) {
      o.lsbFirst = lsb;
      // The bytes and the lsbFirst option must change together, since each order is readable only
      // with its own setting.
      const std::vector<uint8_t>& bytes = lsb ? reversed : w.bytes;
      for (uint32_t trial = 0; trial < 40; ++trial) {
        static G3Decoder decoder;
        decoder.Reset();
        WindowSource source(bytes, trial);
        ImageSink sink(o.rowBytes);
        uint32_t rows = 10000;
        ASSERT_EQ(G3End::Rtc, decoder.DecodePage(source, sink, o, rows)) << vector << lsb << " " << trial;
        EXPECT_EQ(whole.rowsCounted, decoder.RowsCounted()) << vector << lsb << " " << trial;
        // Compares the stored rows byte for byte, including how many there are.
        EXPECT_EQ(whole.sink.rows, sink.rows) << vector << lsb << " " << trial;
      }
    }
  }
  // The setting outlives this test, so it is turned back on for those that run after it.
  UseVectorRowRender(true);
}

TEST(G3DecoderTest, BlackRunsStopAtThePageRowLength) {
  BitWriter w;
  w.Eol();
  // The coded row is 1728 pixels but the page row has 210 * 8 = 1680, so only 80 of the 128 black
  // pixels may be placed.
  w.Row({1600, 128});
  w.Rtc();
  Decoded d = Decode(w.bytes, Fine(210));  // a 1680-pixel page row
  ASSERT_EQ(1u, d.sink.rows.size());
  for (uint32_t x = 0; x < 1680; ++x) ASSERT_EQ(x >= 1600, d.sink.Black(0, x)) << x;
}

TEST(G3DecoderTest, BlackOnlyInTheFirstByteIsPlaced) {
  BitWriter w;
  w.Eol();
  w.Row({2, 3, 1723});
  w.Rtc();
  Decoded d = Decode(w.bytes, Fine());
  // The black pixels 2 to 4 all lie in byte 0, and the row must still be put exactly once rather
  // than taken for white.
  EXPECT_EQ(1, d.sink.puts);
  EXPECT_TRUE(d.sink.Black(0, 2));
  EXPECT_TRUE(d.sink.Black(0, 4));
  EXPECT_FALSE(d.sink.Black(0, 5));
}

TEST(G3DecoderTest, AllWhiteRowsMoveDownWithoutPlacing) {
  BitWriter w;
  w.Eol();
  w.Row({1728});
  w.Eol();
  // The zero black run splits the white in two, yet 1000 + 728 fills the row and it must count as
  // all white.
  w.Row({1000, 0, 728});
  w.Eol();
  w.Row({10, 10, 1708});
  w.Rtc();
  Decoded d = Decode(w.bytes, Fine());
  // Only the third row has black, so there is one put, while the cursor still moves down three
  // rows.
  EXPECT_EQ(1, d.sink.puts);
  EXPECT_EQ(3, d.sink.cursor);
  EXPECT_TRUE(d.sink.Black(2, 10));
}

TEST(G3DecoderTest, RtcAndEmptyEols) {
  struct Case {
    const char* name;
    int leadingEols;
    int rows;
    // Includes the EOL that closes the last row: six in a row after it make the RTC, five do not.
    int trailingEols;
    G3End end;
    uint32_t counted;
  };
  const Case cases[] = {
      {"eols before the first row do not count", 7, 2, 6, G3End::Rtc, 2},
      {"rtc after rows", 1, 3, 6, G3End::Rtc, 3},
      {"five eols are not yet rtc", 1, 1, 5, G3End::InputEnd, 1},
      {"no rows at all", 9, 0, 0, G3End::InputEnd, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    for (int i = 0; i < c.leadingEols; ++i) w.Eol();
    for (int r = 0; r < c.rows; ++r) {
      // Only separates rows. The last row gets no EOL here, so trailingEols alone decides what
      // follows it.
      if (r > 0) w.Eol();
      w.Row({100, 5, 1623});
    }
    for (int i = 0; i < c.trailingEols; ++i) w.Eol();
    Decoded d = Decode(w.bytes, Fine());
    EXPECT_EQ(c.end, d.end);
    EXPECT_EQ(c.counted, d.rowsCounted);
    EXPECT_EQ(static_cast<int>(c.counted), d.sink.cursor);
  }
}

TEST(G3DecoderTest, TwoPagesSeparatedByRtcDecodeOneAfterTheOther) {
  BitWriter w;
  for (int page = 0; page < 2; ++page) {
    // The first page gets two rows and the second three, which the cursor check page + 2 relies
    // on.
    for (int r = 0; r <= page + 1; ++r) {
      w.Eol();
      w.Row({static_cast<uint32_t>(10 * page), 3, 1715u - 10 * page});
    }
    w.Rtc();
  }
  // One decoder and one source serve both pages with no reset between them, because the decoder
  // may already hold input bytes that belong to the second page.
  G3Decoder decoder;
  G3Options o = Fine();
  MemorySource source(w.bytes);
  for (int page = 0; page < 2; ++page) {
    ImageSink sink(216);
    uint32_t rows = 100;
    EXPECT_EQ(G3End::Rtc, decoder.DecodePage(source, sink, o, rows));
    EXPECT_EQ(page + 2, sink.cursor);
    EXPECT_TRUE(sink.Black(0, 10 * page));
  }
  // Unread bytes in the source and those buffered in the decoder are added up, so input left in
  // either place after the last page is caught.
  EXPECT_LT(static_cast<size_t>(source.end - source.next) + decoder.BufferedBytes(), 8u);
}

TEST(G3DecoderTest, BlankRowImagesAreSkippedWholeAndWithExtraFill) {
  std::vector<uint8_t> data = {0x00, 0x01};  // EOL ending on a byte boundary
  // The leading EOL ends on a byte boundary, so each four-byte copy starts on one as well and can
  // be matched as whole bytes.
  for (int i = 0; i < 2000; ++i) data.insert(data.end(), kG3BlankRow200, kG3BlankRow200 + 4);
  // A blank row whose EOL has two more fill bytes.
  data.insert(data.end(), {0x4D, 0x9A, 0x80, 0x00, 0x00, 0x01});
  BitWriter w;
  w.Row({8, 8, 1712});
  w.Rtc();
  data.insert(data.end(), w.bytes.begin(), w.bytes.end());
  G3Options o = Fine();
  o.blankRow = kG3BlankRow200;
  o.blankLength = 4;
  Decoded d = Decode(data, o);
  EXPECT_EQ(G3End::Rtc, d.end);
  // 2000 plain blank rows, one with extra fill and one coded row, which puts the coded row at
  // index 2001.
  EXPECT_EQ(2002u, d.rowsCounted);
  EXPECT_EQ(2002, d.sink.cursor);
  EXPECT_EQ(1, d.sink.puts);
  EXPECT_TRUE(d.sink.Black(2001, 8));

  // Standard resolution doubles skipped and decoded rows alike.
  o.doubleRows = true;
  // With doubling, row 2001 lands on rows 4002 and 4003 and the cursor ends at 2 * 2002 = 4004.
  Decoded s = Decode(data, o);
  EXPECT_EQ(4004, s.sink.cursor);
  EXPECT_TRUE(s.sink.Black(4002, 8));
  EXPECT_TRUE(s.sink.Black(4003, 8));
}

TEST(G3DecoderTest, RowsLeftEndsThePage) {
  BitWriter w;
  for (int r = 0; r < 10; ++r) {
    w.Eol();
    w.Row({static_cast<uint32_t>(r), 1, 1727u - r});
  }
  w.Rtc();
  // The stream holds ten rows but only four are allowed, so the row limit ends the page before the
  // RTC is reached.
  Decoded d = Decode(w.bytes, Fine(), 4);
  EXPECT_EQ(G3End::RowsDone, d.end);
  EXPECT_EQ(4u, d.rowsCounted);
  EXPECT_EQ(0u, d.rowsLeft);
}

TEST(G3DecoderTest, InvalidCodeFailsOrResynchronises) {
  BitWriter w;
  w.Eol();
  w.Row({20, 4, 1704});
  w.Eol();
  w.Row({30, 4});
  // An EOL has eleven zeros before its 1, so this pattern cannot pass for one either.
  w.Bits("0000000001");  // nine zeros and a 1: no code
  w.Bits("1011");
  w.Eol();
  w.Row({40, 4, 1684});
  w.Rtc();

  Decoded strict = Decode(w.bytes, Fine());
  EXPECT_EQ(G3End::Invalid, strict.end);

  G3Options o = Fine();
  o.resync = true;
  Decoded d = Decode(w.bytes, o);
  EXPECT_EQ(G3End::Rtc, d.end);
  EXPECT_EQ(2u, d.rowsCounted);  // the damaged row is dropped
  EXPECT_TRUE(d.sink.Black(0, 20));
  // Since the damaged row takes no place on the page, the row after it lands at index 1, and none
  // of the damaged row's black may remain there.
  EXPECT_FALSE(d.sink.Black(1, 30));
  EXPECT_TRUE(d.sink.Black(1, 40));

  // On the last row allowed an invalid code only ends the page.
  Decoded last = Decode(w.bytes, Fine(), 2);
  EXPECT_EQ(G3End::RowsDone, last.end);
  // The part of the row decoded before the invalid code is still placed.
  EXPECT_TRUE(last.sink.Black(1, 30));
}

TEST(G3DecoderTest, TruncatedInputKeepsTheRowsDecoded) {
  BitWriter w;
  w.Eol();
  w.Row({20, 4, 1704});
  w.Eol();
  // The row stops after 56 pixels with no EOL. It must still be counted, and its black pixels 50
  // to 55 kept.
  w.Row({50, 6});
  Decoded d = Decode(w.bytes, Fine());
  EXPECT_EQ(G3End::InputEnd, d.end);
  EXPECT_EQ(2u, d.rowsCounted);
  EXPECT_TRUE(d.sink.Black(1, 55));
  EXPECT_EQ(2, d.sink.cursor);

  // Cuts the stream at every shorter byte length, from empty upwards. A code broken off by the end
  // of the data must be reported as the end of input, not as an invalid code.
  for (size_t cut = 0; cut < w.bytes.size(); ++cut) {
    std::vector<uint8_t> part(w.bytes.begin(), w.bytes.begin() + cut);
    Decoded p = Decode(part, Fine());
    EXPECT_EQ(G3End::InputEnd, p.end);
  }
}

TEST(G3DecoderTest, InvertedImagesPaintTheWhiteCodeRuns) {
  BitWriter w;
  w.Eol();
  w.Row({10, 1718});
  w.Rtc();
  G3Options o = Fine();
  o.inverted = true;
  Decoded d = Decode(w.bytes, o);
  // The 10 pixels coded white come out black, and the 1718 coded black stay unpainted.
  for (uint32_t x = 0; x < 1728; ++x) ASSERT_EQ(x < 10, d.sink.Black(0, x)) << x;
}

TEST(G3DecoderTest, SinkFailureStopsDecoding) {
  BitWriter w;
  w.Eol();
  w.Row({10, 10, 1708});
  w.Rtc();
  // Set up by hand instead of through Decode, because the sink must be told to fail before
  // decoding starts.
  G3Decoder decoder;
  MemorySource source(w.bytes);
  ImageSink sink(216);
  sink.fail = true;
  uint32_t rows = 10;
  EXPECT_EQ(G3End::Failed, decoder.DecodePage(source, sink, Fine(), rows));
}

TEST(G3DecoderTest, DceRecordsAndSeparator) {
  // Records: a coded row, a blank record, an empty record, the separator,
  // then a record of the next page.
  BitWriter row;
  row.Row({100, 20, 1608});
  std::vector<uint8_t> data;
  // Writes a two-byte length, low byte first, and then the data: 300 bytes would start with 0x2C,
  // 0x01. The length must fit in 16 bits.
  auto record = [&](const std::vector<uint8_t>& bytes) {
    data.push_back(static_cast<uint8_t>(bytes.size()));
    data.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    data.insert(data.end(), bytes.begin(), bytes.end());
  };
  record(row.bytes);
  data.insert(data.end(), kG3DceBlankRecord, kG3DceBlankRecord + 5);
  record({});
  record(row.bytes);
  data.insert(data.end(), kG3DceSeparator, kG3DceSeparator + 8);
  record(row.bytes);
  G3Options o = Fine();
  o.dce = true;
  G3Decoder decoder;
  MemorySource source(data);
  ImageSink sink(216);
  uint32_t rows = 100;
  EXPECT_EQ(G3End::Separator, decoder.DecodePage(source, sink, o, rows));
  // The blank record and the empty record each take up a row, so the second coded row is at index
  // 3.
  EXPECT_EQ(4, sink.cursor);
  EXPECT_TRUE(sink.Black(0, 100));
  EXPECT_TRUE(sink.Black(3, 119));
  EXPECT_FALSE(sink.Black(3, 120));
  ImageSink next(216);
  // Carries on with the same decoder and source just after the separator. No separator follows
  // this page, so it ends with the input.
  EXPECT_EQ(G3End::InputEnd, decoder.DecodePage(source, next, o, rows));
  EXPECT_EQ(1, next.cursor);
  EXPECT_TRUE(next.Black(0, 100));
}

}  // namespace
