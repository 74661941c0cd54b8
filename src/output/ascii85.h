// ASCII base-85 encoding of the PDF writer's image data.
#pragma once

#include <cstdint>

class Writer;

// Encodes n bytes: each whole group of four (first byte most significant) as
// "z" when it is zero, else five characters '!' + the base-85 digits; a final
// partial group of m bytes (1..3) as the first m + 1 characters of its
// zero-padded group. Returns the characters written to out (at most
// 5 x (n + 3) / 4).
uint32_t Ascii85Encode(const uint8_t* bytes, uint32_t n, char* out);

// Collects bytes, encodes whole groups in chunks and writes the characters
// to the Writer, with CR LF after a chunk once a line holds 81 characters or
// more.
class Ascii85Stream {
 public:
  static constexpr uint32_t kChunk = 2856;

  void Start(Writer& target);
  bool Put(const uint8_t* bytes, uint32_t n);
  // Encodes what is pending as the final (partial) group.
  bool Finish();
  // Characters written since Start, line breaks included.
  uint32_t Characters() const { return characters; }

 private:
  bool EncodeChunk(uint32_t count);

  Writer* writer = nullptr;
  uint32_t pendingCount = 0;
  uint32_t lineChars = 0;
  uint32_t characters = 0;
  uint8_t pending[kChunk];
  char encoded[kChunk / 4 * 5 + 8];
};
