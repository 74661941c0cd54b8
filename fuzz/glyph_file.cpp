// libFuzzer target: a glyph file of any bytes, read, searched for the key of
// every entry its index names, as a bitmap and as facts (and a key it does
// not hold), and written again with one more character and one more fact. The build identity is taken from the
// input's own header, so that the reader goes past its first check.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/glyph_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) {
    char dir[] = "/tmp/morvex_fuzz_glyphs_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    path = std::string(dir) + "/glyphs";
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  uint64_t program = 1;
  if (size >= 16) std::memcpy(&program, data + 8, sizeof program);
  if (program == 0) program = 1;
  kit::GlyphFile glyphs;
  glyphs.Open(path, program);
  uint32_t count = 0;
  if (size >= 32) std::memcpy(&count, data + 24, sizeof count);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    const size_t at = 32 + static_cast<size_t>(i) * 16;
    if (at + 16 > size) break;
    uint32_t offset = 0;
    std::memcpy(&offset, data + at + 8, sizeof offset);
    kit::GlyphKey key;
    if (offset <= size && size - offset >= sizeof key) std::memcpy(&key, data + offset, sizeof key);
    kit::StoredGlyph glyph;
    if (glyphs.Find(key, glyph)) {
      const size_t bytes = static_cast<size_t>(glyph.widthBytes) * glyph.height;
      for (size_t k = 0; k < bytes; ++k) sum += glyph.bits[k];
    }
    int32_t first = 0, second = 0;
    if (glyphs.FindFacts(key, first, second)) sum += static_cast<uint32_t>(first ^ second);
  }
  kit::GlyphKey fact;
  fact.index = kit::GlyphFile::kFactsFrom + 1;
  fact.xDpi = sum;
  glyphs.AddFacts(fact, static_cast<int32_t>(sum), 1);
  kit::GlyphKey absent;
  absent.index = kit::GlyphFile::kFactsFrom - 1;
  kit::StoredGlyph glyph;
  const uint8_t bits[2] = {static_cast<uint8_t>(sum), 0x80};
  if (!glyphs.Find(absent, glyph)) {
    glyph.widthBytes = 1;
    glyph.height = 2;
    glyph.bits = bits;
    glyphs.Add(absent, glyph);
  }
  glyphs.Save();
  return 0;
}
