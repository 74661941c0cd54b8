// PDF output: a PDF 1.3 document with one page per fax page, each page one
// 1-bit image coded as CCITT Group 3 (one-dimensional rows with byte-aligned
// EOLs; sub-type none or 3) or Group 4 (sub-type 4), then ASCII base-85
// encoded so that the file is plain text apart from its header.
//
// The object table and the page list can only be written once every page is
// known, so each page's coded image goes to a temporary file first
// (MXTMPnnn.00001, .00002 ... in the home directory) and the document is
// written in the end-of-job call. Temporary files are removed on every path:
// after being copied, at the end of a failed job, and when the writer goes.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/format_digits.h"
#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "output/ascii85.h"
#include "output/fax_encoder.h"
#include "output/format_util.h"
#include "output/format_writer.h"
#include "output/writer.h"
#include "page/page.h"
#include "platform/file.h"
#include "platform/signals.h"

namespace {

// What the document needs of each page once its image is in a temporary file.
struct PdfPage {
  uint32_t dataLength;  // characters of encoded image data
  uint32_t pageOffset;
  uint32_t contentsOffset;
  uint32_t imageOffset;
  uint32_t lengthOffset;
  uint16_t rows;
  uint16_t reserved;
};

constexpr uint16_t kFirstRecords = 64;

// The ASCII85 stage between the encoder and the Writer.
Ascii85Stream a85;

class PdfWriter final : public FormatWriter {
 public:
  ~PdfWriter() override {
    RemoveTempFiles();
    FreeRecords();
  }

  bool WritePage(Writer& writer) override {
    if (!gPage->StartReadOut()) return false;
    const uint16_t lineWidth = output::FaxLineWidth();
    if ((writer.flags & Writer::WR_STARTED) == 0) {
      group4 = gSettings.outputType == '4';
      if (group4)
        gFaxEncoder.Init2D(lineWidth, false);
      else
        gFaxEncoder.Init1D(lineWidth, false, true, 0);
      pageCount = 0;
      tempCount = 0;
      tempFirst = 1;
      writer.flags |= Writer::WR_STARTED;
    }

    // The page's temporary file; the Writer writes into it until the page ends.
    int fd = CreateTempFile(static_cast<uint16_t>(pageCount + 1));
    if (fd < 0) return FileError("Creating Temp PDF file ", 51, tempName);
    tempCount = static_cast<uint16_t>(pageCount + 1);
    if (!writer.Redirect(fd, tempName)) {
      platform::Close(fd);
      return false;
    }
    ++writer.pagesWritten;
    PdfPage* record = AddRecord();
    if (record == nullptr) return false;
    record->rows = gPage->rowsLeft;
    ++pageCount;

    a85.Start(writer);
    if (group4) {
      gFaxEncoder.StartPage();
    } else {
      static const uint8_t kEol[2] = {0x00, 0x01};
      if (!a85.Put(kEol, 2)) return false;
    }
    for (;;) {
      uint16_t codedLength;
      const int r = output::NextCodedRow(codedLength, "Encoding Group 3 FAX data.");
      if (r == 0) return false;
      if (r == 2) break;
      if (!a85.Put(gFaxEncoder.out, codedLength)) return false;
    }
    if (group4 && !a85.Put(gFaxEncoder.out, gFaxEncoder.FlushBits())) return false;
    if (!a85.Finish()) return false;
    Record(pageCount - 1u)->dataLength = a85.Characters();
    return writer.EndRedirect();
  }

  bool Finish(Writer& writer) override {
    bool ok = GetExitCode() == 0 && WriteDocument(writer);
    RemoveTempFiles();
    FreeRecords();
    return ok || GetExitCode() != 0;
  }

 private:
  // The name of page n's temporary file in tempName. For the first page a
  // free base name is chosen: MXTMP000, MXTMP001 ... whose first page file
  // does not exist yet; it is created exclusively, so that two runs never
  // share one name.
  int CreateTempFile(uint16_t n) {
    if (n == 1) {
      std::snprintf(tempName, sizeof tempName, "%sMXTMP000.00001", gSettings.homePath);
      numberAt = std::strlen(tempName) - 5;
      for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = platform::CreateExclusive(tempName);
        if (fd >= 0) {
          // The page files this run creates from now on are ours to delete
          // if a stop signal arrives while the job waits.
          tempWatch.Watch(tempName, 5);
          return fd;
        }
        if (!platform::Exists(tempName)) return fd;
        char* digits = tempName + numberAt - 4;  // the three digits before the dot
        char saved = digits[3];
        digits[3] = '\0';
        Writer::BumpNumber(digits);
        digits[3] = saved;
      }
      return -1;
    }
    FormatDigits(tempName + numberAt, 5, n);
    tempWatch.SetCount(n);
    return platform::CreateTruncate(tempName);
  }

  void RemoveTempFiles() {
    if (tempCount == 0) return;
    for (uint32_t n = tempFirst; n <= tempCount; ++n) {
      FormatDigits(tempName + numberAt, 5, n);
      platform::Remove(tempName);
    }
    tempCount = 0;
    tempFirst = 1;
    tempWatch.Forget();
  }

  PdfPage* Record(uint32_t index) const {
    return static_cast<PdfPage*>(gPool.BlockOf(recordsHandle)) + index;
  }

  // A record for the next page, at index pageCount. The records are one
  // movable pool block, grown by doubling; its address is looked up through
  // the handle at every use.
  PdfPage* AddRecord() {
    if (pageCount >= recordCapacity) {
      uint32_t capacity = recordCapacity == 0 ? kFirstRecords : recordCapacity * 2u;
      if (capacity > 65535) capacity = 65535;
      void* block;
      {
        MovableScope movable;
        block = capacity > pageCount ? AllocWithEviction(capacity * sizeof(PdfPage), PoolSlot::Writer) : nullptr;
      }
      if (block == nullptr) {
        PrintError("Allocating memory for PDFpag.");
        SetExitCode(50);
        return nullptr;
      }
      if (recordCapacity != 0) {
        std::memcpy(block, gPool.BlockOf(recordsHandle), pageCount * sizeof(PdfPage));
        gPool.Free(gPool.BlockOf(recordsHandle), recordCapacity * sizeof(PdfPage));
      }
      recordsHandle = gPool.HandleOf(block);
      recordCapacity = static_cast<uint16_t>(capacity);
    }
    PdfPage* record = Record(pageCount);
    std::memset(record, 0, sizeof *record);
    return record;
  }

  void FreeRecords() {
    if (recordCapacity == 0) return;
    gPool.Free(gPool.BlockOf(recordsHandle), recordCapacity * sizeof(PdfPage));
    recordCapacity = 0;
    recordsHandle = 0;
  }

  __attribute__((format(printf, 3, 4))) bool Text(Writer& writer, const char* format, ...) {
    char text[640];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) n = static_cast<int>(std::strlen(text));
    return writer.Put(text, static_cast<uint32_t>(n));
  }

  bool ObjectStart(Writer& writer, uint32_t number, bool dictionary) {
    return Text(writer, "%u 0 obj\r\n%s", number, dictionary ? "<<\r\n" : "");
  }

  bool WriteDocument(Writer& writer) {
    uint32_t offsets[4];
    const uint32_t n = pageCount;
    if (!writer.PutText("%PDF-1.3\r\n\r\n")) return false;
    offsets[0] = writer.Position();
    if (!ObjectStart(writer, 1, true) ||
        !Text(writer, "/Type /Catalog\r\n/Outlines 3 0 R\r\n/Pages %u 0 R\r\n", 4u) ||
        !writer.PutText(">>\r\nendobj\r\n\r\n")) {
      return false;
    }
    offsets[1] = writer.Position();
    if (!ObjectStart(writer, 2, true) ||
        !Text(writer, "/Creator (%s)\r\n/CreationDate (%s)\r\n/Author (%s)\r\n/Producer (%s)\r\n", "Unknown",
              "Unknown", "Unknown", output::kProducer) ||
        !writer.PutText(">>\r\nendobj\r\n\r\n")) {
      return false;
    }
    offsets[2] = writer.Position();
    if (!ObjectStart(writer, 3, true) || !writer.PutText("/Type /Outlines\r\n/Count 0\r\n") ||
        !writer.PutText(">>\r\nendobj\r\n\r\n")) {
      return false;
    }
    offsets[3] = writer.Position();
    if (!ObjectStart(writer, 4, true) || !writer.PutText("/Type /Pages\r\n/Kids [ ")) return false;
    for (uint32_t k = 1; k <= n; ++k)
      if (!Text(writer, "%u 0 R ", 4 * k + 1)) return false;
    if (!Text(writer, "]\r\n/Count %u\r\n", n) || !writer.PutText(">>\r\nendobj\r\n\r\n")) return false;

    const uint16_t lineWidth = output::FaxLineWidth();
    for (uint32_t k = 1; k <= n; ++k) {
      const uint32_t p = 4 * k + 1;
      const PdfPage page = *Record(k - 1);
      uint32_t pageOffset = writer.Position();
      if (!ObjectStart(writer, p, true) ||
          !Text(writer,
                "/Type /Page\r\n/Parent %u 0 R\r\n/Resources\r\n\t<<\r\n\t/ProcSet [ /PDF /Text /ImageB ]\r\n"
                "\t/XObject << /Img%05u %u 0 R >>\r\n\t>>\r\n/MediaBox [ 0 0 612 792 ]\r\n/Contents %u 0 R\r\n",
                4u, k, p + 2, p + 1) ||
          !writer.PutText(">>\r\nendobj\r\n\r\n")) {
        return false;
      }
      uint32_t contentsOffset = writer.Position();
      if (!ObjectStart(writer, p + 1, true) ||
          !Text(writer, "/Length 41\r\n>>\r\nstream\r\nq 0 0 m 610 0 0 780 0 4 cm /Img%05u Do Q\r\n", k) ||
          !writer.PutText("endstream\r\nendobj\r\n\r\n")) {
        return false;
      }
      uint32_t imageOffset = writer.Position();
      if (!ObjectStart(writer, p + 2, true) ||
          !Text(writer,
                "/Type /XObject\r\n/Subtype /Image\r\n/Name /Img%05u\r\n/Width %u\r\n/Height %u\r\n"
                "/BitsPerComponent 1\r\n/ColorSpace /DeviceGray\r\n/Decode [ 0 1 ]\r\n"
                "/Filter [ %s /CCITTFaxDecode ]\r\n/DecodeParms [ null <<\r\n\t/K %d\r\n\t/EndOfLine %s\r\n"
                "\t/EncodedByteAlign %s\r\n\t/Columns %u\r\n\t/Rows %u\r\n\t/EndOfBlock false\r\n"
                "\t/BlackIs1 false\r\n\t>> ]\r\n/Length %u 0 R\r\n>>\r\n",
                k, lineWidth, page.rows, "/ASCII85Decode", group4 ? -1 : 0, group4 ? "false" : "true",
                group4 ? "false" : "true", lineWidth, page.rows, p + 3) ||
          !writer.PutText("stream\r\n") || !CopyTempFile(writer, static_cast<uint16_t>(k)) ||
          !writer.PutText("~>\r\nendstream\r\nendobj\r\n\r\n")) {
        return false;
      }
      uint32_t lengthOffset = writer.Position();
      if (!ObjectStart(writer, p + 3, false) || !Text(writer, "%u\r\n", page.dataLength + 2) ||
          !writer.PutText("endobj\r\n\r\n")) {
        return false;
      }
      PdfPage* record = Record(k - 1);
      record->pageOffset = pageOffset;
      record->contentsOffset = contentsOffset;
      record->imageOffset = imageOffset;
      record->lengthOffset = lengthOffset;
    }

    const uint32_t xref = writer.Position();
    if (!Text(writer, "xref\r\n0 %u\r\n0000000000 65535 f\r\n", 4 * n + 5)) return false;
    for (uint32_t offset : offsets)
      if (!Text(writer, "%010lu 00000 n\r\n", static_cast<unsigned long>(offset))) return false;
    for (uint32_t k = 1; k <= n; ++k) {
      const PdfPage page = *Record(k - 1);
      for (uint32_t offset : {page.pageOffset, page.contentsOffset, page.imageOffset, page.lengthOffset})
        if (!Text(writer, "%010lu 00000 n\r\n", static_cast<unsigned long>(offset))) return false;
    }
    if (!Text(writer, "trailer\r\n<<\r\n/Size %u\r\n/Root 1 0 R\r\n/Info 2 0 R\r\n>>\r\nstartxref\r\n%lu\r\n",
              4 * n + 5, static_cast<unsigned long>(xref))) {
      return false;
    }
    return writer.PutText("%%EOF\r\n\r\n");
  }

  // Copies page k's temporary file into the document and removes it.
  bool CopyTempFile(Writer& writer, uint16_t k) {
    FormatDigits(tempName + numberAt, 5, k);
    platform::File file(platform::OpenRead(tempName));
    if (!file.IsOpen()) return FileError("Opening Temp PDF file ", 51, tempName);
    const uint32_t expected = Record(k - 1u)->dataLength;
    const long copied = writer.CopyFrom(file.fd(), expected);
    if (copied < 0) return false;
    if (copied != static_cast<long>(expected)) return FileError("Reading Temp PDF file ", 50, tempName);
    file.Reset();
    // Files are copied in order: the ones before the next are gone.
    if (platform::Remove(tempName) && tempFirst == k) tempFirst = static_cast<uint16_t>(k + 1);
    return true;
  }

  bool group4 = false;
  uint16_t pageCount = 0;       // pages with a record
  uint16_t tempCount = 0;       // temporary files .00001 .. this one may exist
  uint16_t tempFirst = 1;       // those before this one are removed
  uint16_t recordsHandle = 0;
  uint16_t recordCapacity = 0;
  size_t numberAt = 0;          // where the five-digit page number starts in tempName
  char tempName[kPathMax + 16] = {};
  platform::RemoveOnStop tempWatch;  // page files .00001 .. the last one created
};

}  // namespace

FormatWriter* CreatePdfWriter(FormatWriterStorage& storage) { return BuildFormatWriter<PdfWriter>(storage); }
