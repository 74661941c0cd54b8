// The fax encoder on its own: fixed codes of known rows, and whole pages of
// every kind coded in both modes and both bit orders, then decoded by netpbm
// and libtiff and compared pixel by pixel.
#include "output/fax_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "output/fax_tables.h"
#include "output/fax_test_util.h"

using faxtest::Image;
using faxtest::Kind;

namespace {

std::vector<uint8_t> Encode(FaxEncoder& encoder, const uint8_t* row, uint16_t n) {
  uint16_t length = encoder.EncodeRow(row, n);
  EXPECT_EQ(length & FaxEncoder::kFailed, 0);
  return std::vector<uint8_t>(encoder.out, encoder.out + (length & 0x7FFF));
}

std::vector<uint8_t> Precoded(uint16_t width, bool lsb, bool eol) {
  const uint8_t* bytes = nullptr;
  uint16_t length = 0;
  EXPECT_TRUE(PrecodedWhiteRow(width, lsb, eol, bytes, length));
  return std::vector<uint8_t>(bytes, bytes + length);
}

// Codes a whole image; one-dimensional rows are framed as a raw Group 3 file
// (leading EOL, RTC) when frame is set.
std::vector<uint8_t> EncodeImage(const Image& image, uint16_t width, bool twoD, bool lsb,
                                 bool frame) {
  static FaxEncoder encoder;
  if (twoD)
    encoder.Init2D(width, lsb);
  else
    encoder.Init1D(width, lsb, true, 0);
  encoder.StartPage();
  std::vector<uint8_t> data;
  uint8_t eol[2] = {0x00, static_cast<uint8_t>(lsb ? 0x80 : 0x01)};
  if (frame) data.insert(data.end(), eol, eol + 2);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.Row(y);
    bool white = true;
    for (uint32_t k = 0; k < image.RowBytes() && white; ++k) white = row[k] == 0;
    uint16_t length = white && twoD ? encoder.EncodeWhiteRow()
                                    : encoder.EncodeRow(row, static_cast<uint16_t>(image.RowBytes()));
    EXPECT_EQ(length & FaxEncoder::kFailed, 0);
    data.insert(data.end(), encoder.out, encoder.out + length);
  }
  if (twoD) {
    uint16_t length = encoder.FlushBits();
    data.insert(data.end(), encoder.out, encoder.out + length);
  } else if (frame) {
    for (int k = 0; k < 5; ++k) data.insert(data.end(), eol, eol + 2);
  }
  return data;
}

TEST(FaxEncoder, WhiteRowsMatchThePrecodedRows) {
  FaxEncoder encoder;
  std::vector<uint8_t> zeros(700, 0);
  for (uint16_t width : {1728, 2528, 5056})
    for (bool lsb : {false, true})
      for (bool eol : {false, true}) {
        SCOPED_TRACE(testing::Message() << width << " lsb " << lsb << " eol " << eol);
        encoder.Init1D(width, lsb, eol, 0);
        EXPECT_EQ(Encode(encoder, zeros.data(), width / 8), Precoded(width, lsb, eol));
        // A narrower page row is filled with white to the line width.
        EXPECT_EQ(Encode(encoder, zeros.data(), static_cast<uint16_t>(width / 8 - 6)),
                  Precoded(width, lsb, eol));
      }
  const uint8_t* bytes;
  uint16_t length;
  EXPECT_FALSE(PrecodedWhiteRow(1680, false, true, bytes, length));
}

TEST(FaxEncoder, KnownOneDimensionalRows) {
  FaxEncoder encoder;
  encoder.Init1D(1728, false, true, 0);
  std::vector<uint8_t> row(216, 0);
  // One black pixel at the left: white 0 (00110101), black 1 (010), white 1727
  // (make-up 1664 011000 + terminating 63 00110100) = 25 bits; the last byte
  // has one bit in use, so the EOL byte follows at once.
  row[0] = 0x80;
  EXPECT_EQ(Encode(encoder, row.data(), 216),
            (std::vector<uint8_t>{0x35, 0x4C, 0x1A, 0x00, 0x01}));
  // All black 1680 pixels: white 0, black 1664 (0000001100100) + 16
  // (0000010111), white 48 (00001011); 39 bits: the last byte has 7 bits in
  // use, so a zero byte comes before the EOL byte.
  std::fill(row.begin(), row.begin() + 210, 0xFF);
  EXPECT_EQ(Encode(encoder, row.data(), 210),
            (std::vector<uint8_t>{0x35, 0x03, 0x20, 0x2E, 0x16, 0x00, 0x01}));
  // The same in the other bit order.
  encoder.Init1D(1728, true, true, 0);
  std::vector<uint8_t> lsb = Encode(encoder, row.data(), 210);
  ASSERT_EQ(lsb.size(), 7u);
  EXPECT_EQ(lsb[0], kReverseBits[0x35]);
  EXPECT_EQ(lsb[4], kReverseBits[0x16]);
  EXPECT_EQ(lsb[6], 0x80);
  // Extra fill bytes go before the final EOL byte.
  encoder.Init1D(1728, false, true, 3);
  EXPECT_EQ(Encode(encoder, row.data(), 0), (std::vector<uint8_t>{0x4D, 0x9A, 0x80, 0, 0, 0, 0x01}));
}

// Rows coded least significant bit first are the rows coded the other way
// with each byte's bits reversed: at widths the run tables reach and beyond,
// with and without EOLs and fill bytes, rows that end with either colour.
TEST(FaxEncoder, BothBitOrdersCodeTheSameRows) {
  FaxEncoder msb;
  FaxEncoder lsb;
  for (Kind kind : {Kind::Text, Kind::Dense, Kind::Alternating, Kind::LongRuns, Kind::Edges})
    for (uint16_t width : {1728, 2520, 5056})
      for (bool eol : {false, true})
        for (uint8_t fill : {0, 3}) {
          SCOPED_TRACE(testing::Message() << faxtest::KindName(kind) << " " << width << " eol " << eol
                                          << " fill " << static_cast<int>(fill));
          msb.Init1D(width, false, eol, fill);
          lsb.Init1D(width, true, eol, fill);
          const Image image = faxtest::MakeImage(kind, width, 40, 3);
          for (uint32_t y = 0; y < image.height; ++y) {
            const uint16_t n = static_cast<uint16_t>(image.RowBytes());
            std::vector<uint8_t> expected = Encode(msb, image.Row(y), n);
            for (uint8_t& b : expected) b = kReverseBits[b];
            ASSERT_EQ(Encode(lsb, image.Row(y), n), expected) << "row " << y;
          }
        }
}

TEST(FaxEncoder, EveryOneDimensionalRowEndsWithAnAlignedEol) {
  FaxEncoder encoder;
  encoder.Init1D(1728, false, true, 0);
  Image image = faxtest::MakeImage(Kind::LongRuns, 1728, 400, 7);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::vector<uint8_t> coded = Encode(encoder, image.Row(y), 216);
    ASSERT_GE(coded.size(), 2u);
    ASSERT_EQ(coded.back(), 0x01);
    // At least eleven zero bits before the final 1.
    uint32_t before = coded[coded.size() - 2];
    uint32_t zeros = 7 + (before == 0 ? 8 : __builtin_ctz(before));
    EXPECT_GE(zeros, 11u) << "row " << y;
  }
}

TEST(FaxEncoder, TwoDimensionalWhiteRowsAndFlush) {
  FaxEncoder encoder;
  encoder.Init2D(1728, false);
  encoder.StartPage();
  // Seven V0 bits stay pending; the eighth completes a byte of ones.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(encoder.EncodeWhiteRow(), 0);
  EXPECT_EQ(encoder.pendingBits, 7);
  EXPECT_EQ(encoder.EncodeWhiteRow(), 1);
  EXPECT_EQ(encoder.out[0], 0xFF);
  // Nothing pending: FlushBits gives FF, PadBits nothing.
  EXPECT_EQ(encoder.PadBits(), 0);
  EXPECT_EQ(encoder.FlushBits(), 1);
  EXPECT_EQ(encoder.out[0], 0xFF);
  // Three pending V0 bits: padded with zeros or ones.
  for (int k = 0; k < 3; ++k) encoder.EncodeWhiteRow();
  EXPECT_EQ(encoder.PadBits(), 1);
  EXPECT_EQ(encoder.out[0], 0xE0);
  // An all-white row coded through EncodeRow is the same single V0 bit.
  std::vector<uint8_t> zeros(216, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(encoder.EncodeRow(zeros.data(), 216), 0);
  EXPECT_EQ(encoder.FlushBits(), 1);
  EXPECT_EQ(encoder.out[0], 0xFF);  // 111 and five fill ones
  // The other bit order reverses the flushed byte.
  encoder.Init2D(1728, true);
  for (int k = 0; k < 3; ++k) encoder.EncodeWhiteRow();
  EXPECT_EQ(encoder.PadBits(), 1);
  EXPECT_EQ(encoder.out[0], 0x07);
  // A black row changes the reference: the white row after it is coded
  // against it (not as a single V0) and StartPage returns to a white reference.
  encoder.Init2D(1728, false);
  std::vector<uint8_t> black(216, 0xFF);
  encoder.EncodeRow(black.data(), 216);
  encoder.EncodeWhiteRow();
  encoder.PadBits();
  encoder.StartPage();
  EXPECT_EQ(encoder.EncodeWhiteRow(), 0);
  EXPECT_EQ(encoder.pendingBits, 1);
}

// Page rows wider than the line are cut to it: the pixels beyond the line
// width, black here, change nothing, whether the row is read where it lies
// or copied first.
TEST(FaxEncoder, RowsWiderThanTheLineAreCut) {
  struct Case {
    uint32_t pageWidth;
    uint16_t lineWidth;
  };
  for (Case c : {Case{1800, 1728}, Case{1100, 1001}, Case{1735, 1728}}) {
    SCOPED_TRACE(testing::Message() << c.pageWidth << " to " << c.lineWidth);
    Image wide = faxtest::MakeImage(Kind::Edges, c.pageWidth, 200, 9);
    Image cut = Image::Blank(c.lineWidth, wide.height);
    for (uint32_t y = 0; y < wide.height; ++y)
      for (uint32_t x = 0; x < c.lineWidth; ++x)
        if (wide.Pixel(x, y)) cut.Set(x, y);
    for (bool twoD : {false, true}) {
      std::vector<uint8_t> expected = EncodeImage(cut, c.lineWidth, twoD, false, false);
      EXPECT_EQ(EncodeImage(wide, c.lineWidth, twoD, false, false), expected) << (twoD ? "G4" : "G3");
    }
  }
}

struct RoundTrip {
  Kind kind;
  uint32_t pageWidth;  // pixels of the page row
  uint16_t lineWidth;  // coded width
};

class FaxEncoderRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(FaxEncoderRoundTrip, OneDimensionalThroughG3Topbm) {
  if (!faxtest::HaveTool("g3topbm")) GTEST_SKIP() << "g3topbm not installed";
  const RoundTrip& p = GetParam();
  faxtest::TempDir dir;
  Image image = faxtest::MakeImage(p.kind, p.pageWidth, 300, 3);
  for (bool lsb : {false, true}) {
    SCOPED_TRACE(lsb ? "lsb first" : "msb first");
    std::string g3 = dir / "page.g3";
    ASSERT_TRUE(faxtest::WriteFile(g3, EncodeImage(image, p.lineWidth, false, lsb, true)));
    std::string errors;
    std::string command = "g3topbm -stop_error -width=" + std::to_string(p.lineWidth) +
                          (lsb ? " -reversebits '" : " '") + g3 + "'";
    ASSERT_EQ(faxtest::RunToFile(command, dir / "page.pbm", &errors), 0) << errors;
    EXPECT_EQ(errors, "");
    Image decoded;
    ASSERT_TRUE(faxtest::ReadPbm(dir / "page.pbm", decoded));
    EXPECT_EQ(decoded.width, p.lineWidth);
    EXPECT_EQ(faxtest::Compare(image, decoded), "");
  }
}

TEST_P(FaxEncoderRoundTrip, BothModesThroughLibtiff) {
  if (!faxtest::HaveTool("tifftopnm")) GTEST_SKIP() << "tifftopnm not installed";
  const RoundTrip& p = GetParam();
  faxtest::TempDir dir;
  Image image = faxtest::MakeImage(p.kind, p.pageWidth, 300, 5);
  for (bool twoD : {false, true})
    for (bool lsb : {false, true}) {
      SCOPED_TRACE(testing::Message() << (twoD ? "G4" : "G3") << (lsb ? " lsb" : " msb"));
      std::string tif = dir / "page.tif";
      // With fill bits the decoder expects an EOL before every row.
      std::vector<uint8_t> data = EncodeImage(image, p.lineWidth, twoD, lsb, !twoD);
      ASSERT_TRUE(faxtest::WriteFile(
          tif, faxtest::MinimalTiff(p.lineWidth, image.height, twoD ? 4 : 3, lsb ? 2 : 1,
                                    twoD ? 0 : 4, data)));
      Image decoded;
      std::string errors;
      ASSERT_TRUE(faxtest::DecodeTiff(tif, decoded, errors)) << errors;
      EXPECT_EQ(errors, "");
      EXPECT_EQ(decoded.width, p.lineWidth);
      EXPECT_EQ(faxtest::Compare(image, decoded), "");
    }
}

// libtiff cannot decode a full 2528-pixel row that alternates from its first
// pixel on (one run more than its run buffer holds, also for rows libtiff
// codes itself); page rows are narrower than the line width, so the
// alternating page uses the real 2520-pixel page width.
INSTANTIATE_TEST_SUITE_P(
    Pages, FaxEncoderRoundTrip,
    testing::Values(RoundTrip{Kind::Blank, 1680, 1728}, RoundTrip{Kind::Text, 1680, 1728},
                    RoundTrip{Kind::Dense, 1728, 1728}, RoundTrip{Kind::Alternating, 1680, 1728},
                    RoundTrip{Kind::LongRuns, 1728, 1728}, RoundTrip{Kind::Text, 2520, 2528},
                    RoundTrip{Kind::LongRuns, 2528, 2528}, RoundTrip{Kind::Alternating, 2520, 2528},
                    RoundTrip{Kind::Dense, 2520, 2528},
                    // Runs longer than 2560 take more than one extended make-up code.
                    RoundTrip{Kind::LongRuns, 5056, 5056},
                    // Edge rows at every line width, and at a width that is
                    // neither a whole number of bytes nor of 64-bit words.
                    RoundTrip{Kind::Edges, 1728, 1728}, RoundTrip{Kind::Edges, 2520, 2528},
                    RoundTrip{Kind::Edges, 5056, 5056}, RoundTrip{Kind::Edges, 1001, 1001}),
    [](const testing::TestParamInfo<RoundTrip>& info) {
      return std::string(faxtest::KindName(info.param.kind)) + "_" +
             std::to_string(info.param.pageWidth);
    });

}  // namespace
