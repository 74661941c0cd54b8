/*
 * Rebuilds a complete TrueType file in memory from a font header and its separately downloaded
 * characters. AssembleDownloaded() finds the global TrueType segment, copies its tables, collects
 * glyph data by glyph id, and makes new glyf and loca tables from them. It then writes the sorted
 * table directory and the table data. The helpers read and write big-endian numbers, as the format
 * requires.
 */
#include "kit/downloaded_font.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kit {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x >> 16);
  // Put16 keeps just the low 16 bits, so the upper half needs no masking.
  Put16(v, x);
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 24);
  v[at + 1] = static_cast<uint8_t>(x >> 16);
  v[at + 2] = static_cast<uint8_t>(x >> 8);
  v[at + 3] = static_cast<uint8_t>(x);
}

constexpr uint16_t kGlobalSegment = 0x4754;  // "GT"
constexpr uint16_t kNullSegment = 0xFFFF;
constexpr uint32_t kDescriptorMin = 72;

struct Table {
  uint32_t tag;
  std::vector<uint8_t> data;
};

constexpr uint32_t Tag(const char t[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint8_t>(t[3]);
}

// Sums big-endian 32-bit words modulo 2^32, with zeros filling the last one. The bytes 01 02 03 04
// 05 give 0x01020304 + 0x05000000 = 0x06020304.
uint32_t Checksum(const std::vector<uint8_t>& d) {
  uint32_t sum = 0;
  for (size_t i = 0; i < d.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < d.size() ? d[i + k] : 0);
    sum += word;
  }
  return sum;
}

}  // namespace

bool AssembleDownloaded(const uint8_t* header, uint32_t length, const DownloadSource& source,
                        std::vector<uint8_t>& font, uint16_t glyphOfCode[256]) {
  // Both outputs are cleared before the first check and filled after the last one, so false leaves
  // font empty and every code at 0.
  std::fill(glyphOfCode, glyphOfCode + 256, 0);
  font.clear();
  if (header == nullptr || length < kDescriptorMin || source.readSlot == nullptr || source.slots == nullptr) {
    return false;
  }
  // The data segments after the descriptor; the global TrueType data are
  // the one that counts here.
  const uint32_t descriptor = Be16(header);
  if (descriptor < kDescriptorMin || descriptor > length) return false;
  const uint8_t* gt = nullptr;
  uint32_t gtLength = 0;
  for (uint32_t pos = descriptor; pos + 4 <= length;) {
    const uint16_t id = Be16(header + pos);
    const uint32_t size = Be16(header + pos + 2);
    if (id == kNullSegment) break;
    // The loop condition guarantees pos + 4 <= length, so this subtraction cannot wrap and pos
    // never passes length.
    if (size > length - pos - 4) return false;
    if (id == kGlobalSegment) {
      gt = header + pos + 4;
      gtLength = size;
    }
    pos += 4 + size;
  }
  if (gt == nullptr || gtLength < 12) return false;
  const uint32_t count = Be16(gt + 4);
  // The table directory must lie inside the segment: 10 tables need 12 + 160 = 172 bytes.
  if (12 + 16ull * count > gtLength) return false;

  std::vector<Table> tables;
  const uint8_t* head = nullptr;
  const uint8_t* maxp = nullptr;
  bool haveMetrics[2] = {false, false};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = gt + 12 + 16 * i;
    const uint32_t tag = Be32(e);
    const uint32_t offset = Be32(e + 8);
    const uint32_t size = Be32(e + 12);
    // The glyph tables are made anew below from the downloaded characters, so copying these would
    // put their tags in the directory twice.
    if (tag == Tag("gdir") || tag == Tag("loca") || tag == Tag("glyf")) continue;
    if (size == 0) continue;
    // Compared by subtraction, because offset + size could wrap around in 32 bits.
    if (offset > gtLength || size > gtLength - offset) return false;
    const uint8_t* data = gt + offset;
    if (tag == Tag("head")) {
      // The format and checksum fields are overwritten further down, at bytes 50 and 51 and 8 to
      // 11, so the table must be long enough.
      if (size < 54) return false;
      head = data;
    }
    if (tag == Tag("maxp")) {
      if (size < 6) return false;
      maxp = data;
    }
    if (tag == Tag("hhea")) haveMetrics[0] = size >= 36;
    if (tag == Tag("hmtx")) haveMetrics[1] = true;
    tables.push_back({tag, std::vector<uint8_t>(data, data + size)});
  }
  if (head == nullptr || maxp == nullptr || !haveMetrics[0] || !haveMetrics[1]) return false;
  const uint32_t glyphs = Be16(maxp + 4);
  if (glyphs == 0) return false;

  // The downloaded characters by glyph id; the first character with an id
  // gives its data.
  std::vector<std::vector<uint8_t>> byId(glyphs);
  const uint16_t slots = source.slots();
  for (uint32_t slot = 0; slot < slots; ++slot) {
    uint32_t n = 0;
    const uint8_t* data = source.readSlot(static_cast<uint16_t>(slot), &n);
    if (data == nullptr || n < 4) continue;
    // data[2] is the length of the descriptor part that ends before the glyph id. With a value of
    // 2 the id is in bytes 6 and 7 and the glyph data start at byte 8.
    const uint32_t idAt = 4u + data[2];
    if (data[0] != 15 || idAt + 2 > n) continue;
    const uint16_t id = Be16(data + idAt);
    if (id >= glyphs) continue;
    // Slots from 256 up have no character code here but still supply glyph data.
    if (slot < 256) glyphOfCode[slot] = id;
    if (byId[id].empty()) byId[id].assign(data + idAt + 2, data + n);
  }

  // glyf and its long-offset loca.
  std::vector<uint8_t> glyf;
  std::vector<uint8_t> loca;
  for (uint32_t id = 0; id < glyphs; ++id) {
    // Each entry is the start of a glyph, and one more after the loop marks the end. Glyph lengths
    // 10, 0 and 8 give 0, 12, 12 and 20, where the equal pair marks the empty glyph.
    Put32(loca, static_cast<uint32_t>(glyf.size()));
    glyf.insert(glyf.end(), byId[id].begin(), byId[id].end());
    while (glyf.size() % 4 != 0) glyf.push_back(0);
  }
  Put32(loca, static_cast<uint32_t>(glyf.size()));
  // Has to come before the directory is written, since the checksum of head is taken over these
  // changed bytes.
  for (Table& t : tables) {
    if (t.tag == Tag("head")) {
      t.data[50] = 0;  // indexToLocFormat: long offsets
      t.data[51] = 1;
      std::fill(t.data.begin() + 8, t.data.begin() + 12, 0);  // checksum adjustment
    }
  }
  tables.push_back({Tag("glyf"), std::move(glyf)});
  tables.push_back({Tag("loca"), std::move(loca)});
  // The directory must be in ascending tag order, because readers may search it by halves.
  std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.tag < b.tag; });

  const uint32_t n = static_cast<uint32_t>(tables.size());
  uint32_t selector = 0;
  while ((2u << selector) <= n) ++selector;
  // These fields describe a binary search over the directory. For 10 tables selector is 3, range
  // is 128 and the remainder 160 - 128 = 32.
  const uint32_t range = 16u << selector;
  Put32(font, 0x00010000);
  Put16(font, n);
  Put16(font, range);
  Put16(font, selector);
  Put16(font, 16 * n - range);
  const size_t directory = font.size();
  // Room for the directory is reserved first and filled in per table, as an offset is known only
  // once the tables before it are in place.
  font.resize(directory + 16 * n);
  for (uint32_t i = 0; i < n; ++i) {
    Table& t = tables[i];
    while (font.size() % 4 != 0) font.push_back(0);
    const size_t e = directory + 16 * i;
    Set32(font, e, t.tag);
    Set32(font, e + 4, Checksum(t.data));
    Set32(font, e + 8, static_cast<uint32_t>(font.size()));
    // The length without padding; the fill bytes between tables are not part of it.
    Set32(font, e + 12, static_cast<uint32_t>(t.data.size()));
    font.insert(font.end(), t.data.begin(), t.data.end());
  }
  while (font.size() % 4 != 0) font.push_back(0);
  return true;
}

}  // namespace kit
